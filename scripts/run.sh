#!/usr/bin/env bash
# Sets everything up, builds the service and runs it in the foreground with
# its defaults (Ctrl-C stops it). Arguments are passed to the service.
#
# When nothing listens on localhost:2181, a throwaway ZooKeeper 3.8 (Debian's
# package, through scripts/zookeeper/server.sh) is started there first: on
# 127.0.0.1 only, its data and log in a temporary folder, "mntr", "srst",
# "srvr" and "ruok" answered. The service reads the ZooKeeper address from
# /etc/orvan-exporter/quorumscope.yaml; when that file is missing, an example
# naming localhost:2181 is written there (an existing file is left alone).
# On Ctrl-C (SIGINT) or SIGTERM the signal goes to the service, which stops
# in order; then ZooKeeper is stopped and its folder removed. The exit status
# is the service's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release > /dev/null
cmake --build --preset release --target quorumscope

readonly config=/etc/orvan-exporter/quorumscope.yaml
service_pid="" zk_pid="" zk_dir=""

say() { echo "run.sh: $*" >&2; }

# Sends a four-letter word to 127.0.0.1:$1 and prints the reply; a server
# that is still starting may hold the connection, hence the time limit.
four_letter_word() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf %s "$1" >&3 && cat <&3' "$1" "$2" 2>/dev/null
}

stop_zookeeper() {
  [ -n "$zk_pid" ] || return 0
  kill -TERM -- "-$zk_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$zk_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$zk_pid" 2>/dev/null || true
  wait "$zk_pid" 2>/dev/null || true
  zk_pid=""
  rm -rf "$zk_dir"
  say "stopped ZooKeeper"
}

cleanup() {
  trap - INT TERM EXIT
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  stop_zookeeper
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if (exec 3<>/dev/tcp/localhost/2181) 2>/dev/null; then
  say "something already listens on localhost:2181; the service will use it"
else
  zk_dir=$(mktemp -d /tmp/quorumscope-zookeeper.XXXXXX)
  # A session of its own: Ctrl-C reaches this script alone, which stops
  # ZooKeeper itself, after the service.
  setsid bash scripts/zookeeper/server.sh --dir "$zk_dir" --port 2181 --whitelist mntr,srst,srvr,ruok \
    > "$zk_dir/zookeeper.log" 2>&1 < /dev/null &
  zk_pid=$!
  say "starting ZooKeeper 3.8 on 127.0.0.1:2181 (data and log in $zk_dir)"
  deadline=$((SECONDS + 60))
  until four_letter_word 2181 srvr | grep -q '^Mode: standalone'; do
    if ! kill -0 "$zk_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      say "ZooKeeper did not start; its log:"
      cat "$zk_dir/zookeeper.log" >&2
      exit 1
    fi
    sleep 0.2
  done
  say "ZooKeeper serves on 127.0.0.1:2181"
fi

if [ ! -e "$config" ]; then
  if mkdir -p "$(dirname "$config")" && cat > "$config" <<'EOF'; then
# quorumscope's settings, written as an example by scripts/run.sh.
# The ZooKeeper server to watch, as host:port. The service reads this key
# again on every scrape of /metrics.
zookeeper_uri: localhost:2181
# The other settings, with their defaults:
# log:
#   level: debug
#   log_path: /var/log/exporter.log
#   max_size: 10MB
#   max_age: 168h
# address: 0.0.0.0
# port: 8080
# metricsPath: /metrics
EOF
    say "wrote $config naming localhost:2181"
  else
    say "could not write $config; the service will use localhost:2181"
  fi
fi

# The service runs in a session of its own too, so that it gets exactly one
# signal: the one this script forwards.
setsid build/release/src/quorumscope "$@" &
service_pid=$!
trap 'kill -INT "$service_pid" 2>/dev/null || true' INT
trap 'kill -TERM "$service_pid" 2>/dev/null || true' TERM
# A trapped signal ends `wait` early; wait again until the service has ended.
while kill -0 "$service_pid" 2>/dev/null; do
  wait "$service_pid" 2>/dev/null || true
done
status=0
wait "$service_pid" || status=$?
service_pid=""
exit "$status"
