#!/usr/bin/env bash
# Runs one throwaway ZooKeeper 3.8 server of Debian's `zookeeper` package in
# the foreground, for tests and for scripts/run.sh. Everything it writes stays
# in DIR: the configuration (DIR/zoo.cfg), the data (DIR/data) and, through
# standard error, whatever the caller redirects there. It listens on 127.0.0.1
# only, and runs its AdminServer (HTTP, or HTTPS) only when given a port for
# it. The process becomes the JVM (exec), so the caller stops it by signalling
# this process id (or its process group).
#
#   server.sh --dir DIR --port CLIENT_PORT [--whitelist WORDS] [--admin-port PORT]
#             [--secure-port PORT] [--tls-dir DIR] [--client-auth need|want|none]
#             [--admin-https]
#             [--id N --server N=127.0.0.1:PEER_PORT:ELECTION_PORT ...]
#
# --whitelist   the four-letter words ZooKeeper answers, comma-separated
#               (default "mntr,srst,srvr,ruok")
# --admin-port  the AdminServer's port on 127.0.0.1 (default: no AdminServer);
#               it needs the servlet API, Jetty 9 and Jackson jars
# --secure-port a second client port on 127.0.0.1 that speaks TLS only
#               (secureClientPort), beside the plain CLIENT_PORT, which keeps
#               serving as before. Needs --tls-dir. It runs every client port
#               on Netty (serverCnxnFactory), so it needs Netty's jars.
# --tls-dir     the certificates of tests/support/make_test_certs.sh: the
#               server presents server.p12 (server.pem, signed by ca.pem) and
#               trusts the client certificates that ca.pem signed
#               (truststore.p12). The secure port speaks TLS 1.2 only (the
#               default ssl.protocol of ZooKeeper 3.8); a TLS 1.3 or 1.1 client
#               gets the alert "protocol version".
# --client-auth whether the secure port asks for a client certificate:
#               "need" (default), "want" or "none". With "need" a client without
#               a certificate gets the alert "bad certificate" (42) in the
#               handshake; with "need" or "want" a client whose certificate
#               ca.pem did not sign gets "certificate unknown" (46), also in the
#               handshake; with "none" any client is served.
# --admin-https the AdminServer serves HTTPS only (admin.forceHttps), TLS 1.2
#               or 1.3, with server.p12 and truststore.p12 of --tls-dir. It
#               takes them from the ssl.quorum.* settings, not from the ssl.*
#               ones of the client ports. It never asks for a client
#               certificate: --client-auth does not apply to it, and a client
#               that offers one, trusted or not, is served all the same. A plain
#               HTTP request gets a TLS alert record back.
# --id/--server for one member of an ensemble: its own id and every member,
#               itself included; without them the server runs standalone.
set -euo pipefail

dir="" port="" whitelist="mntr,srst,srvr,ruok" id="" admin_port=""
secure_port="" tls_dir="" client_auth=need admin_https=false
servers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --whitelist) whitelist=$2; shift 2 ;;
    --admin-port) admin_port=$2; shift 2 ;;
    --secure-port) secure_port=$2; shift 2 ;;
    --tls-dir) tls_dir=$2; shift 2 ;;
    --client-auth) client_auth=$2; shift 2 ;;
    --admin-https) admin_https=true; shift ;;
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
case "$client_auth" in
  need | want | none) ;;
  *) echo "server.sh: --client-auth takes need, want or none, not: $client_auth" >&2; exit 2 ;;
esac
if [ "$admin_https" = true ] && [ -z "$admin_port" ]; then
  echo "server.sh: --admin-https needs --admin-port" >&2
  exit 2
fi
if { [ -n "$secure_port" ] || [ "$admin_https" = true ]; } && [ -z "$tls_dir" ]; then
  echo "server.sh: --secure-port and --admin-https need --tls-dir" >&2
  exit 2
fi
if [ -n "$tls_dir" ]; then
  for f in server.p12 truststore.p12; do
    if [ ! -r "$tls_dir/$f" ]; then
      echo "server.sh: $tls_dir/$f is missing: make it with tests/support/make_test_certs.sh" >&2
      exit 1
    fi
  done
  tls_dir=$(cd "$tls_dir" && pwd)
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
  if [ -n "$secure_port" ]; then
    echo "secureClientPort=$secure_port"
    echo "secureClientPortAddress=127.0.0.1"
    echo "serverCnxnFactory=org.apache.zookeeper.server.NettyServerCnxnFactory"
    echo "ssl.keyStore.location=$tls_dir/server.p12"
    echo "ssl.keyStore.password=testpass"
    echo "ssl.keyStore.type=PKCS12"
    echo "ssl.trustStore.location=$tls_dir/truststore.p12"
    echo "ssl.trustStore.password=testpass"
    echo "ssl.trustStore.type=PKCS12"
    echo "ssl.clientAuth=$client_auth"
  fi
  if [ "$admin_https" = true ]; then
    # The AdminServer reads its stores from the quorum's settings.
    echo "admin.forceHttps=true"
    echo "ssl.quorum.keyStore.location=$tls_dir/server.p12"
    echo "ssl.quorum.keyStore.password=testpass"
    echo "ssl.quorum.keyStore.type=PKCS12"
    echo "ssl.quorum.trustStore.location=$tls_dir/truststore.p12"
    echo "ssl.quorum.trustStore.password=testpass"
    echo "ssl.quorum.trustStore.type=PKCS12"
  fi
  echo "4lw.commands.whitelist=$whitelist"
  # Every client comes from 127.0.0.1: no cap of connections per address, so
  # that many scrapes at once (a load benchmark's) are not refused as one.
  echo "maxClientCnxns=0"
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
if [ -n "$secure_port" ]; then
  # Netty serves the client ports; zookeeper.jar's manifest names only some
  # of its jars.
  for j in netty-handler netty-buffer netty-codec netty-common netty-transport netty-resolver \
    netty-transport-native-epoll netty-transport-native-unix-common; do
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
