#!/usr/bin/env bash
# Measures quorumscope's scrape path and prints one table of figures:
#   - scrape_overhead: against one real ZooKeeper 3.8, a scrape of /metrics
#     over a keep-alive HTTP connection, with the headers Prometheus 2.42
#     sends (text format, gzip), against the two
#     exchanges it needs ("mntr", then "srst", each on its own connection)
#     made directly with plain sockets; the two alternate over SCRAPE_ROUNDS
#     rounds; medians of both and the median of the per-round ratio; the
#     same for a second instance of the service logging at level warn and
#     for three reference servers that make the exchanges and nothing else
#     (blocking; on the service's event loops; the same with the connection
#     for "srst" begun while "mntr" is answered, when the service begins
#     it); and the HTTP hop alone (a reference answering with no exchange),
#     a bound under which no exporter's ratio can come;
#   - scrape_cpu: the service's user + system time per scrape (from
#     /proc/PID/stat) over SCRAPE_CPU_COUNT scrapes, against the same kind
#     of ZooKeeper;
#   - scrape_instructions: the instructions the service runs per scrape
#     (valgrind's callgrind, user space only) over SCRAPE_INSTRUCTION_COUNT
#     scrapes, and the parts of them in the reply's reader and parser, the
#     gather, the exposition and the log lines; steadier than any time when
#     judging a change to the scrape path;
#   - scrape_overlap: SCRAPE_OVERLAP_COUNT scrapes sent at once while a fake
#     ZooKeeper (one thread, epoll) holds each "mntr" for SCRAPE_DELAY_MS:
#     the answers that were right, the wall time for all of them, the
#     service's thread count before, during and after, and its peak resident
#     size;
#   - the sources: for each of words (mntr + srst), words-all-keys (the same
#     with all_keys: true, every key of the reply), admin (the AdminServer
#     over HTTP), auto-srvr (source auto falling back to "srvr"), words-tls
#     (the four-letter words over TLS to the secure client port, client
#     certificate needed) and admin-https (the AdminServer over HTTPS), a
#     ZooKeeper set up for it and the service configured for it:
#     scrape_overhead --source (the per-round ratio of a scrape to the bare
#     exchanges of that source made by this client, median and quartiles,
#     over SOURCE_ROUNDS rounds) and scrape_cpu --source (the service's CPU
#     per scrape over SOURCE_CPU_COUNT scrapes), and the size of an answer;
#   - scrape_overlap --probe: the same overlap through GET /probe;
#   - probe_load: one service probing the three members of a real ensemble
#     at PROBE_RATE probes a second for PROBE_SECONDS, every answer checked,
#     and the service's CPU per probe, threads and resident size at the
#     start, halfway and at the end;
#   - tls_handshake: the handshake's share of a TLS exchange, and whether the
#     secure client port and the HTTPS AdminServer resume TLS sessions and
#     what that saves (wall and CPU time), with a bare OpenSSL client over
#     TLS_ROUNDS alternating rounds.
# Each program runs in network and mount namespaces of its own (as the
# process tests do), where the service finds its ZooKeeper address in a
# private /etc/orvan-exporter/quorumscope.yaml; nothing of the machine's /etc
# or /var/log is touched. bench/run.sh measures the encoders, /healthz and
# memory.
#
# It reports and does not judge: the goals are printed beside the figures and
# the exit status is 0 whether they are met or not. It exits non-zero when a
# figure could not be measured (a build failure, a program that failed or
# ran out of time).
#
# Every process it starts listens or connects on the loopback of those
# namespaces only, runs for a bounded time, and is stopped when the script
# ends, also on failure or ^C (the programs stop their ZooKeeper and service
# on SIGTERM, and these die with them in any case).
#
# Settings (environment):
#   QS_BENCH_BUILD    build folder (default: build/bench); configured with the
#                     release preset, only the targets needed are built
#   QS_SERVICE_BINARY the service program the benchmarks start (default: the
#                     build's own), to measure another build beside it
#   QS_BENCH_ZOOKEEPER_HOST a host name for ZooKeeper (say localhost, as in the
#                     default address) that the service must look up, in
#                     place of 127.0.0.1
#   QS_BENCH_CONFIG_LINES more lines for the service's configuration file (say
#                     "all_keys: true")
#   SCRAPE_ROUNDS=300 SCRAPE_CPU_COUNT=3000 SCRAPE_INSTRUCTION_COUNT=500
#   SCRAPE_OVERLAP_COUNT=1000 SCRAPE_DELAY_MS=2000
#   SCRAPE_LOAD_CONNECTIONS=64 SCRAPE_LOAD_SECONDS=10
#   SOURCE_ROUNDS=300 SOURCE_CPU_COUNT=2000 TLS_ROUNDS=300 PROBE_RATE=50 PROBE_SECONDS=60
#   SCRAPE_ONLY_SOURCES=1   only the sources and tls_handshake (a few minutes)
#   SCRAPE_SOURCES="words words-all-keys admin auto-srvr words-tls admin-https"
#
# Needs: root (for the namespaces and the open-file limit), cmake, ninja,
# g++, and Debian's zookeeper package (all in scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QS_BENCH_BUILD:-$root/build/bench}
rounds=${SCRAPE_ROUNDS:-300}
cpu_count=${SCRAPE_CPU_COUNT:-3000}
instruction_count=${SCRAPE_INSTRUCTION_COUNT:-500}
overlap_count=${SCRAPE_OVERLAP_COUNT:-1000}
delay_ms=${SCRAPE_DELAY_MS:-2000}
load_connections=${SCRAPE_LOAD_CONNECTIONS:-64}
load_seconds=${SCRAPE_LOAD_SECONDS:-10}
source_rounds=${SOURCE_ROUNDS:-300}
source_cpu_count=${SOURCE_CPU_COUNT:-2000}
tls_rounds=${TLS_ROUNDS:-300}
probe_rate=${PROBE_RATE:-50}
probe_seconds=${PROBE_SECONDS:-60}
only_sources=${SCRAPE_ONLY_SOURCES:-0}
read -r -a sources <<<"${SCRAPE_SOURCES:-words words-all-keys admin auto-srvr words-tls admin-https}"

say() { printf 'bench: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" = 0 ] || die "run as root: each benchmark makes network and mount namespaces of its own"
for tool in cmake timeout java valgrind wrk; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh"
done
[ -r /usr/share/java/zookeeper.jar ] || die "Debian's zookeeper package is missing: run scripts/install-deps.sh"

# ---- processes and cleanup ---------------------------------------------------
work=$(mktemp -d /tmp/quorumscope-scrape-bench.XXXXXX)
STOP_GRACE=15  # a benchmark program stops its ZooKeeper first
# shellcheck source=bench/processes.sh
source "$root/bench/processes.sh"
# shellcheck source=bench/table.sh
source "$root/bench/table.sh"

# ---- build ---------------------------------------------------------------------
programs=(scrape_overhead scrape_cpu tls_handshake)
[ "$only_sources" = 1 ] || programs+=(scrape_instructions scrape_overlap probe_load)
say "building quorumscope and ${programs[*]} in $build"
run_waited cmake -S "$root" --preset release -B "$build" -DQS_TESTS=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; die "configuring failed"; }
run_waited cmake --build "$build" --target quorumscope "${programs[@]}" -j2 >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; die "building failed"; }

# ---- the benchmarks ------------------------------------------------------------

# Runs one program for at most LIMIT seconds; its "row|..." lines join the
# table, its progress goes to standard error.
run_program() {
  local limit=$1 name=$2
  shift 2
  local out
  out="$work/$(IFS=_ && echo "$name $*" | tr ' ' _).out"
  say "running $name $*"
  if ! run_waited timeout --kill-after=15 "$limit" "$build/bench/$name" "$@" >"$out"; then
    say "$name $* failed or ran out of time ($limit s)"
    missing+=("$name $*")
    rows+=("$name $*|not measured||")
  fi
  local line
  while IFS= read -r line; do
    [[ $line == row\|* ]] && rows+=("${line#row|}")
  done <"$out"
}

if [ "$only_sources" != 1 ]; then
  run_program 300 scrape_overhead "$rounds"
  run_program 300 scrape_cpu "$cpu_count"
  run_program 300 scrape_cpu --load "$load_connections" "$load_seconds"
  run_program 300 scrape_instructions "$instruction_count"
  run_program 180 scrape_overlap "$overlap_count" "$delay_ms"
  run_program 180 scrape_overlap --probe "$overlap_count" "$delay_ms"
  run_program 300 probe_load "$probe_rate" "$probe_seconds"
fi
for source in "${sources[@]}"; do
  run_program 300 scrape_overhead --source "$source" "$source_rounds"
  run_program 300 scrape_cpu --source "$source" "$source_cpu_count"
done
run_program 600 tls_handshake "$tls_rounds"

# ---- the table ---------------------------------------------------------------------
print_table "quorumscope scrape benchmarks" \
  "Every figure is taken on a machine that runs other work too; the client and ZooKeeper share its cores." 22
