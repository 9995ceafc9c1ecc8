#!/usr/bin/env bash
# Runs one throwaway ZooKeeper 3.8 server of Debian's `zookeeper` package in
# the foreground, for tests and for scripts/run.sh. Everything it writes stays
# in DIR: the configuration (DIR/zoo.cfg), the data (DIR/data) and, through
# standard error, whatever the caller redirects there. It listens on 127.0.0.1
# only, and runs its AdminServer (HTTP) only when given a port for it. The process becomes the JVM (exec), so the
# caller stops it by signalling this process id (or its process group).
#
#   server.sh --dir DIR --port CLIENT_PORT [--whitelist WORDS] [--admin-port PORT]
#             [--id N --server N=127.0.0.1:PEER_PORT:ELECTION_PORT ...]
#
# --whitelist   the four-letter words ZooKeeper answers, comma-separated
#               (default "mntr,srst,srvr,ruok")
# --admin-port  the AdminServer's port on 127.0.0.1 (default: no AdminServer);
#               it needs the servlet API, Jetty 9 and Jackson jars
# --id/--server for one member of an ensemble: its own id and every member,
#               itself included; without them the server runs standalone.
set -euo pipefail

dir="" port="" whitelist="mntr,srst,srvr,ruok" id="" admin_port=""
servers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --whitelist) whitelist=$2; shift 2 ;;
    --admin-port) admin_port=$2; shift 2 ;;
    --id) id=$2; shift 2 ;;
    --server) servers+=("$2"); shift 2 ;;
    *) echo "server.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$dir" ] || [ -z "$port" ]; then
  echo "server.sh: --dir and --port are required" >&2
  exit 2
fi
if [ -n "$id" ] && [ "${#servers[@]}" -eq 0 ]; then
  echo "server.sh: --id needs the ensemble's --server entries" >&2
  exit 2
fi

jar=/usr/share/java/zookeeper.jar
if [ ! -r "$jar" ]; then
  echo "server.sh: $jar is missing: install Debian's zookeeper package (scripts/install-deps.sh)" >&2
  exit 1
fi

dir=$(cd "$dir" && pwd)
mkdir -p "$dir/data"
{
  echo "dataDir=$dir/data"
  echo "clientPort=$port"
  echo "clientPortAddress=127.0.0.1"
  if [ -n "$admin_port" ]; then
    echo "admin.enableServer=true"
    echo "admin.serverAddress=127.0.0.1"
    echo "admin.serverPort=$admin_port"
  else
    echo "admin.enableServer=false"
  fi
  echo "4lw.commands.whitelist=$whitelist"
  # Short ticks so that an ensemble elects its leader within a few seconds.
  echo "tickTime=200"
  echo "initLimit=20"
  echo "syncLimit=10"
  if [ -n "$id" ]; then
    for s in "${servers[@]}"; do echo "server.${s}"; done
  fi
} > "$dir/zoo.cfg"
if [ -n "$id" ]; then
  echo "$id" > "$dir/data/myid"
fi

# zookeeper.jar names its other jars in its manifest; slf4j-simple (from
# libslf4j-java, a dependency of the package) sends ZooKeeper's log to
# standard error. A small heap, no perf-data files in /tmp, and the quick
# compiler keep a throwaway server light.
classpath="$jar:/usr/share/java/slf4j-simple.jar"
admin_enabled=false
if [ -n "$admin_port" ]; then
  admin_enabled=true
  # The AdminServer starts only with these beside zookeeper.jar.
  for j in servlet-api jetty9-server jetty9-servlet jetty9-http jetty9-io jetty9-util jetty9-security \
    jetty9-util-ajax jackson-databind jackson-core jackson-annotations; do
    classpath="$classpath:/usr/share/java/$j.jar"
  done
fi
exec java -Xmx256m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -XX:-UsePerfData \
  -cp "$classpath" \
  -Dorg.slf4j.simpleLogger.showDateTime=true \
  -Dorg.slf4j.simpleLogger.dateTimeFormat=HH:mm:ss.SSS \
  -Dzookeeper.jmx.log4j.disable=true \
  -Dzookeeper.admin.enableServer=$admin_enabled \
  org.apache.zookeeper.server.quorum.QuorumPeerMain "$dir/zoo.cfg"
