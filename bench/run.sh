#!/usr/bin/env bash
# Measures quorumscope's speed and memory and prints one table of figures:
#   - Google Benchmark: the exposition encoders (prom_benchmark: eighteen
#     families in text, delimited protobuf, text with gzip, text with zstd) and
#     the mntr reply parser and the reading of every key for all_keys
#     (parse_benchmark, on ZooKeeper 3.8's leader reply);
#   - wrk on 127.0.0.1 against the service's /healthz and, with the same
#     threads, connections and duration, against Debian's nginx answering the
#     same 200 JSON body from a `return` rule; runs alternate, the best counts;
#     the servers' CPU time per request (from /proc) is shown beside, as it
#     suffers less than requests per second from other work on the machine;
#   - the service's resident size (VmRSS) and thread count idle after start,
#     while bench/hold_connections holds idle connections to it, and after
#     they are closed: once with keep-alive connections that have had one
#     /healthz answer each, once with connections that never sent a byte (each
#     on a freshly started service).
# bench/scrape.sh measures the scrape path (the service's added time, its CPU
# time per scrape, many overlapping scrapes).
#
# It reports and does not judge: the goals are printed beside the figures and
# the exit status is 0 whether they are met or not. It exits non-zero when a
# figure could not be measured (a build failure, a program that did not
# start, wrk without a result, a client that could not open its connections).
#
# Every process it starts listens or connects on 127.0.0.1 only, runs for a
# bounded time, and is stopped when the script ends, also on failure or ^C.
#
# Settings (environment):
#   QS_BENCH_BUILD    build folder (default: build/bench); configured with the
#                     release preset, only the targets needed are built
#   QS_SERVICE_BINARY the service program to measure (default: the build's
#                     own), to set another build beside it
#   WRK_THREADS=2 WRK_CONNECTIONS=64 WRK_DURATION=10 WRK_RUNS=2
#   HOLD_CONNECTIONS=10000
#
# Needs: cmake, ninja, g++, Google Benchmark, wrk, nginx, curl, python3, ss
# (all in scripts/install-deps.sh). Run as root for nginx's workers, or as a
# user allowed to raise the open-file limit to HOLD_CONNECTIONS + 256.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QS_BENCH_BUILD:-$root/build/bench}
service_binary=${QS_SERVICE_BINARY:-$build/src/quorumscope}
wrk_threads=${WRK_THREADS:-2}
wrk_connections=${WRK_CONNECTIONS:-64}
wrk_duration=${WRK_DURATION:-10}
wrk_runs=${WRK_RUNS:-2}
hold_count=${HOLD_CONNECTIONS:-10000}
cores=$(nproc)

say() { printf 'bench: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

for tool in cmake wrk nginx curl python3 ss timeout; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh"
done

# ---- processes and cleanup ---------------------------------------------------
work=$(mktemp -d /tmp/quorumscope-bench.XXXXXX)
STOP_GRACE=5  # nginx is stopped with SIGQUIT, its graceful stop
# shellcheck source=bench/processes.sh
source "$root/bench/processes.sh"
# shellcheck source=bench/table.sh
source "$root/bench/table.sh"

# A loopback port that nothing listens on now.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 10000))
    if [ -z "$(ss -Htln "sport = :$port")" ]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# A number field of /proc/PID/status (VmRSS in KiB, Threads); fails when absent.
proc_field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status" 2>/dev/null | grep -E '^[0-9]+$'; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# Waits until URL answers 200, while process PID lives; at most 10 s.
wait_ready() {
  local pid=$1 url=$2
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "$url" 2>/dev/null)" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}

# Starts the service on a free port; sets svc_pid, svc_port, svc_dir.
start_service() {
  svc_dir=$(mktemp -d "$work/service.XXXX")
  svc_port=$(free_port) || return 1
  printf 'address: 127.0.0.1\nport: %s\nlog:\n  log_path: %s/quorumscope.log\n' "$svc_port" "$svc_dir" \
    >"$svc_dir/config.yaml"
  "$service_binary" -c "$svc_dir/config.yaml" >"$svc_dir/stdout" 2>"$svc_dir/stderr" &
  svc_pid=$!
  started+=("$svc_pid")
  if ! wait_ready "$svc_pid" "http://127.0.0.1:$svc_port/healthz"; then
    say "the service did not come up on 127.0.0.1:$svc_port; its output:"
    cat "$svc_dir/stdout" "$svc_dir/stderr" >&2 || true
    return 1
  fi
}

# Starts nginx with a prefix and configuration of its own; sets ngx_pid, ngx_port.
start_nginx() {
  local dir="$work/nginx"
  mkdir -p "$dir/logs"
  ngx_port=$(free_port) || return 1
  cat >"$dir/nginx.conf" <<EOF
# The comparison point: the same answer as quorumscope's /healthz.
worker_processes $cores;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  # As the service, do not end a keep-alive connection after some requests.
  keepalive_requests 1000000;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$ngx_port;
    location = /healthz {
      default_type application/json;
      return 200 '{"status":"ok","message":"quorumscope is running normally."}\n';
    }
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" >"$dir/stdout" 2>"$dir/stderr" &
  ngx_pid=$!
  started+=("$ngx_pid")
  if ! wait_ready "$ngx_pid" "http://127.0.0.1:$ngx_port/healthz"; then
    say "nginx did not come up on 127.0.0.1:$ngx_port; its output:"
    cat "$dir/stdout" "$dir/stderr" "$dir/logs/error.log" >&2 2>/dev/null || true
    return 1
  fi
}

# ---- build ---------------------------------------------------------------------
say "building quorumscope, parse_benchmark, prom_benchmark and hold_connections in $build"
run_waited cmake -S "$root" --preset release -B "$build" -DQS_TESTS=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; die "configuring failed"; }
run_waited cmake --build "$build" --target quorumscope parse_benchmark prom_benchmark hold_connections -j2 \
  >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; die "building failed"; }

# ---- results -------------------------------------------------------------------

# ---- Google Benchmark ------------------------------------------------------------
# Median of three repetitions, CPU time per operation.
run_benchmark() {
  local program=$1 label=$2
  local out="$work/$label.json"
  say "running $label"
  if ! run_waited timeout 600 "$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json >"$work/$label.console" 2>&1; then
    cat "$work/$label.console" >&2
    return 1
  fi
  python3 - "$out" >"$work/$label.rows" <<'EOF'
import json, sys
names = {
    "BM_Text": "encode 18 families, text",
    "BM_ProtoDelimited": "encode 18 families, protobuf delimited",
    "BM_TextCompressed/gzip": "encode 18 families, text + gzip",
    "BM_TextCompressed/zstd": "encode 18 families, text + zstd",
    "BM_ParseLeaderReply": "ParseMetrics, leader mntr reply",
    "BM_CannotFailToParseLeaderReply": "CannotFailToParse, leader mntr reply",
    "BM_EveryKeyLeaderReply": "EveryKey (all_keys), leader mntr reply",
}
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
data = json.load(open(sys.argv[1]))
found = 0
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
    name = b["run_name"]
    us = b["cpu_time"] * scale[b["time_unit"]]
    note = []
    if "body_bytes" in b:
        note.append(f"{int(b['plain_bytes'])} B -> {int(b['body_bytes'])} B")
    if "reply_bytes" in b:
        note.append(f"{int(b['reply_bytes'])} B, {b['bytes_per_second'] / 2**20:.0f} MiB/s")
    if "samples" in b:
        note.append(f"{int(b['samples'])} samples")
    print(f"{names.get(name, name)}|{us:.2f} us/op||{', '.join(note)}")
    found += 1
if not found:
    sys.exit("no results")
EOF
}

for bench in "platform/prom/prom_benchmark:prom_benchmark" "bench/parse_benchmark:parse_benchmark"; do
  if run_benchmark "$build/${bench%%:*}" "${bench##*:}"; then
    while IFS= read -r line; do rows+=("$line"); done <"$work/${bench##*:}.rows"
  else
    missing+=("${bench##*:}")
    row "${bench##*:}" "not measured"
  fi
done

# ---- wrk: the service against nginx -----------------------------------------------
# CPU time (user + system, in clock ticks) used so far by the given processes.
cpu_ticks() {
  local pid total=0 t
  for pid in "$@"; do
    t=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || return 1
    total=$((total + t))
  done
  echo "$total"
}

# One wrk run against a server made of the processes PIDS...: sets rps to its
# requests per second, and adds its request count and the servers' CPU ticks
# to requests_sum and ticks_sum. Fails on no result, on socket errors or on
# answers other than 2xx/3xx.
run_wrk() {
  local url=$1 log=$2
  shift 2
  local before after
  rps=
  before=$(cpu_ticks "$@") || return 1
  run_waited timeout $((wrk_duration + 60)) wrk -t"$wrk_threads" -c"$wrk_connections" -d"${wrk_duration}s" \
    --timeout 5s "$url" >"$log" 2>&1 || return 1
  grep -q -e '^  Non-2xx' -e '^  Socket errors' "$log" && return 1
  after=$(cpu_ticks "$@") || return 1
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$log")
  local count
  count=$(awk '$2 == "requests" && $3 == "in" {print $1}' "$log")
  [ -n "$rps" ] && [ -n "$count" ] || return 1
  requests_sum=$((requests_sum + count))
  ticks_sum=$((ticks_sum + after - before))
}

# Server CPU time per request in microseconds, from requests_sum and ticks_sum.
cpu_per_request() {
  python3 -c "print(f'{$ticks_sum * 1e6 / $(getconf CLK_TCK) / $requests_sum:.1f} us')"
}

measure_wrk() {
  start_service || return 1
  start_nginx || return 1
  local svc_body ngx_body
  svc_body=$(curl -s -D "$work/service.headers" "http://127.0.0.1:$svc_port/healthz") || return 1
  ngx_body=$(curl -s -D "$work/nginx.headers" "http://127.0.0.1:$ngx_port/healthz") || return 1
  if [ "$svc_body" != "$ngx_body" ]; then
    say "the two servers answer different bodies: '$svc_body' and '$ngx_body'"
    return 1
  fi
  local ngx_pids
  mapfile -t ngx_pids < <(echo "$ngx_pid"; pgrep -P "$ngx_pid")
  local svc_best=0 ngx_best=0 rps run requests_sum ticks_sum
  local svc_requests=0 svc_ticks=0 ngx_requests=0 ngx_ticks=0
  for run in $(seq "$wrk_runs"); do
    say "wrk run $run/$wrk_runs: quorumscope"
    requests_sum=$svc_requests ticks_sum=$svc_ticks
    run_wrk "http://127.0.0.1:$svc_port/healthz" "$work/wrk-service-$run.log" "$svc_pid" ||
      { say "wrk against the service gave no clean result:"; cat "$work/wrk-service-$run.log" >&2; return 1; }
    svc_requests=$requests_sum svc_ticks=$ticks_sum
    svc_best=$(python3 -c "print(max($svc_best, $rps))")
    say "wrk run $run/$wrk_runs: nginx"
    requests_sum=$ngx_requests ticks_sum=$ngx_ticks
    run_wrk "http://127.0.0.1:$ngx_port/healthz" "$work/wrk-nginx-$run.log" "${ngx_pids[@]}" ||
      { say "wrk against nginx gave no clean result:"; cat "$work/wrk-nginx-$run.log" >&2; return 1; }
    ngx_requests=$requests_sum ngx_ticks=$ticks_sum
    ngx_best=$(python3 -c "print(max($ngx_best, $rps))")
  done
  local ratio verdict
  ratio=$(python3 -c "print(f'{$svc_best / $ngx_best:.2f}')")
  verdict=$(python3 -c "print('met' if $svc_best / $ngx_best >= 0.8 else 'missed')")
  local shape="wrk -t$wrk_threads -c$wrk_connections -d${wrk_duration}s, best of $wrk_runs"
  row "/healthz req/s, quorumscope" "$(printf '%.0f' "$svc_best")" "" "$shape"
  row "/healthz req/s, nginx $(nginx -v 2>&1 | sed 's|.*nginx/||')" "$(printf '%.0f' "$ngx_best")" "" \
    "$cores workers, access_log off"
  row "req/s ratio quorumscope / nginx" "$ratio" ">= 0.80" "$verdict"
  requests_sum=$svc_requests ticks_sum=$svc_ticks
  row "server CPU per request, quorumscope" "$(cpu_per_request)" "" "user + system, all wrk runs"
  requests_sum=$ngx_requests ticks_sum=$ngx_ticks
  row "server CPU per request, nginx" "$(cpu_per_request)" "" "master and workers, all wrk runs"
  stop_pid "$ngx_pid" QUIT
  stop_pid "$svc_pid"
}

if ! measure_wrk; then
  missing+=("wrk")
  row "/healthz req/s" "not measured"
fi

# ---- memory and threads with idle connections ---------------------------------------
# Raise the open-file limit for the service and the client (both inherit it).
need_fds=$((hold_count + 256))
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt "$need_fds" ]; then
  ulimit -Hn "$need_fds" 2>/dev/null || true
  hard=$(ulimit -Hn)
fi
fds_ok=1
if [ "$hard" = unlimited ] || [ "$hard" -ge 65536 ]; then
  ulimit -n 65536
elif [ "$hard" -ge "$need_fds" ]; then
  ulimit -n "$hard"
else
  say "the open-file limit cannot be raised to $need_fds (hard limit $hard)"
  fds_ok=0
fi

# One measurement on a fresh service. MODE: keepalive or silent.
measure_memory() {
  local mode=$1 path=()
  [ "$mode" = keepalive ] && path=(/healthz)
  start_service || return 1
  sleep 1
  local rss_idle rss_anon rss_file thr_idle fds_idle
  rss_idle=$(proc_field "$svc_pid" VmRSS) || return 1
  rss_anon=$(proc_field "$svc_pid" RssAnon) || return 1
  rss_file=$(proc_field "$svc_pid" RssFile) || return 1
  thr_idle=$(proc_field "$svc_pid" Threads) || return 1
  fds_idle=$(fd_count "$svc_pid")

  say "opening $hold_count $mode connections"
  local hold_out="$work/hold-$mode.out"
  "$build/bench/hold_connections" "$svc_port" "$hold_count" "${path[@]}" >"$hold_out" 2>"$work/hold-$mode.err" &
  local hold_pid=$!
  started+=("$hold_pid")
  # Wait for the client to hold them all, and the service to have accepted them all.
  local ok=0
  for _ in $(seq 600); do
    if grep -q '^held' "$hold_out" && [ "$(fd_count "$svc_pid")" -ge $((fds_idle + hold_count)) ]; then
      ok=1
      break
    fi
    kill -0 "$hold_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$ok" -ne 1 ]; then
    say "the $mode connections were not all established:"
    cat "$work/hold-$mode.err" >&2
    return 1
  fi
  sleep 1
  local rss_held thr_held
  rss_held=$(proc_field "$svc_pid" VmRSS) || return 1
  thr_held=$(proc_field "$svc_pid" Threads) || return 1

  stop_pid "$hold_pid"
  local closed
  closed=$(awk '$1 == "closed_by_peer" {print $2}' "$hold_out")
  [ -n "$closed" ] || { say "the client did not report how it ended"; return 1; }
  for _ in $(seq 300); do
    [ "$(fd_count "$svc_pid")" -le $((fds_idle + 2)) ] && break
    sleep 0.1
  done
  sleep 1
  local rss_after thr_after
  rss_after=$(proc_field "$svc_pid" VmRSS) || return 1
  thr_after=$(proc_field "$svc_pid" Threads) || return 1
  stop_pid "$svc_pid"

  local label per verdict
  if [ "$mode" = keepalive ]; then label="keep-alive, one answer each"; else label="connected, never sent a byte"; fi
  per=$(python3 -c "print(f'{($rss_held - $rss_idle) / $hold_count:.2f}')")
  verdict=$(python3 -c "print('met' if ($rss_held - $rss_idle) / $hold_count <= 4 else 'missed')")
  local idle_verdict
  idle_verdict=$(python3 -c "print('met' if $rss_idle <= 4096 else 'missed')")
  row "RSS idle after start [$mode]" "$(python3 -c "print(f'{$rss_idle / 1024:.1f} MiB')")" "<= 4 MiB" \
    "$idle_verdict; of which anonymous $rss_anon KiB, files $rss_file KiB; threads $thr_idle"
  row "RSS with $hold_count conns [$mode]" "$(python3 -c "print(f'{$rss_held / 1024:.1f} MiB')")" "" "$label"
  row "RSS growth per connection [$mode]" "$per KiB" "<= 4 KiB" "$verdict"
  local thr_verdict=met
  [ "$thr_idle" = "$thr_held" ] && [ "$thr_idle" = "$thr_after" ] || thr_verdict=missed
  row "threads idle / held / closed [$mode]" "$thr_idle / $thr_held / $thr_after" "unchanged" "$thr_verdict"
  row "RSS after closing them [$mode]" "$(python3 -c "print(f'{$rss_after / 1024:.1f} MiB')")" "" \
    "closed by the service while held: $closed"
}

for mode in keepalive silent; do
  if [ "$fds_ok" -ne 1 ] || ! measure_memory "$mode"; then
    missing+=("memory [$mode]")
    row "memory with idle connections [$mode]" "not measured"
  fi
done

# ---- the table ---------------------------------------------------------------------
print_table "quorumscope benchmarks" \
  "Google Benchmark figures: median CPU time of 3 repetitions." 18
