#!/usr/bin/env bash
# A long soak of quorumscope, for the record: runs the soak test program
# (tests/hardening/soak_test.cpp: steady scrapes of /metrics from six clients
# against a real ZooKeeper 3.8, with /healthz and / mixed in) for
# SOAK_SECONDS, then the connection-flood test program (10,000 idle
# keep-alive and 1,000 slow-header connections held at once), and prints
# their figures: the service's resident size, threads and descriptors every
# SOAK_EVERY seconds, the answers served, and the memory with the held
# connections.
#
# Both programs also judge (no growth of threads or descriptors, no steady
# growth of the resident size, every answer right); the exit status is
# non-zero when one of them failed or could not run.
#
# Settings (environment):
#   QS_BENCH_BUILD  build folder (default: build/bench), configured with the
#                   release preset; only the two programs and the service are built
#   SOAK_SECONDS=240 SOAK_EVERY=10
#
# Needs root (the programs run the service in namespaces of their own) and
# Debian's zookeeper package (scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QS_BENCH_BUILD:-$root/build/bench}
seconds=${SOAK_SECONDS:-240}
every=${SOAK_EVERY:-10}
work=$(mktemp -d /tmp/quorumscope-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT

say() { printf 'soak: %s\n' "$*" >&2; }

say "building quorumscope, soak_test and connection_flood_test in $build"
cmake -S "$root" --preset release -B "$build" -DQS_TESTS=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target quorumscope soak_test connection_flood_test -j2 >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; exit 1; }

status=0
say "soaking for ${seconds}s (plus ZooKeeper's start and a warm-up)"
QS_SOAK_SECONDS=$seconds timeout $((seconds + 300)) "$build/tests/hardening/soak_test" >"$work/soak.out" 2>&1 ||
  status=$?
say "holding 10,000 idle and 1,000 slow-header connections"
timeout 300 "$build/tests/hardening/connection_flood_test" >"$work/flood.out" 2>&1 || status=$?

echo
echo "quorumscope soak, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Steady scrapes against ZooKeeper 3.8, every ${every}th second after the warm-up:"
awk -v every="$every" '
  $1 == "second" { print; next }
  $1 ~ /^[0-9]+$/ && NF == 5 { if ($1 % every == 0 || $1 == 1) print }
  /^(answers|rss_kib|threads) / { summary = summary $0 "\n" }
  END { printf "\n%s", summary }' "$work/soak.out"
echo
echo "Held connections:"
grep -E '^(idle|with|and|all closed):? ' "$work/flood.out" || true
echo
if [ "$status" -ne 0 ]; then
  echo "a test failed (status $status); its output:"
  grep -E 'Failure|Expected|Which is|actual|FAILED' "$work/soak.out" "$work/flood.out" | head -40 || true
fi
exit "$status"
