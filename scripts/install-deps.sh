#!/usr/bin/env bash
# Installs every Debian package that building, running and testing quorumscope
# needs. Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang lld cmake ninja-build pkg-config
  libclang-rt-14-dev
  # libraries
  libboost-dev libfmt-dev libyaml-dev libprotobuf-dev protobuf-compiler
  zlib1g-dev libzstd-dev libsimdjson-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev locales
  util-linux iproute2 curl procps man-db bash-completion zsh
  # the landing page's browser test: headless Chromium with its WebDriver
  # server, Debian's python3 for the test script, fonts with Arial's metrics
  chromium chromium-driver python3 fonts-liberation
  # promtool (and the Prometheus server) for checking what the service serves,
  # and a JSON reader for the tests that read Prometheus's API and the
  # Grafana dashboard, and for the JSON benchmark's comparison
  prometheus nlohmann-json3-dev
  # bench/run.sh: wrk for the load runs, nginx as the comparison point;
  # bench/scrape.sh: valgrind to count the service's instructions per scrape
  wrk nginx-light valgrind
  # the Debian package: dpkg-shlibdeps for its dependencies, lintian to check
  # it, systemd-analyze to check its unit, strace to see the system calls
  # of the installed service (the package test installs it)
  dpkg-dev lintian systemd file strace
  # a real ZooKeeper 3.8 for the tests in tests/zookeeper and for
  # scripts/run.sh (it brings Debian's default Java runtime), with the jars
  # its AdminServer needs
  zookeeper libservlet-api-java libjetty9-java libjackson2-databind-java
  libjackson2-core-java libjackson2-annotations-java
  # TLS: OpenSSL for the service's TLS client; the openssl command line and
  # Java's keytool (from the Java runtime that zookeeper brings) for the test
  # certificates; Netty for ZooKeeper's secure client port
  libssl-dev openssl libnetty-java
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
