#!/usr/bin/env bash
# Builds the Debian package and checks it as an administrator meets it: its
# metadata and file list, lintian (only the findings listed in
# packaging/lintian-accepted may show), then installed with dpkg on this
# machine: the unit passes `systemd-analyze verify` and is enabled, the
# program answers --help, the manual page renders, both completions load and
# complete, and the installed service, started by hand as an unprivileged
# user in namespaces of its own, reads the packaged configuration, writes
# its log where the unit lets it and makes no system call that the unit's
# filter refuses. Then a reinstall keeps a changed configuration, a removal
# keeps it, and a purge leaves nothing of the package behind. The unit
# itself is never started.
#
# Needs root. It installs into /usr and /etc of this machine, so ctest runs
# it alone. A quorumscope package that this test did not install makes it
# fail without touching anything; /etc/orvan-exporter/quorumscope.yaml as it
# was before the test is put back afterwards.
#
# Usage: package_test.sh BUILD_DIR DEB_FILE VERSION ACCEPTED_FINDINGS WORK_DIR
set -euo pipefail

build_dir=$1 deb=$2 version=$3 accepted=$4 work=$5
readonly unit=/lib/systemd/system/quorumscope.service
readonly module=/usr/lib/quorumscope/quorumscope-protobuf.so
readonly json_module=/usr/lib/quorumscope/quorumscope-json.so
readonly config=/etc/orvan-exporter/quorumscope.yaml
readonly wants=/etc/systemd/system/multi-user.target.wants/quorumscope.service
# Present while this test's own install may be on the machine.
readonly marker=$work/installed-by-package-test
# What was there before the install: this folder is there once the copy is
# made, holding had-folder when /etc/orvan-exporter existed and a copy of
# quorumscope.yaml when that did.
readonly backup=$work/before-install

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== [${SECONDS}s] $*"; }
# expect_in TEXT NEEDLE WHAT
expect_in() { grep -qF -- "$2" <<<"$1" || fail "$3: '$2' not found in:"$'\n'"$1"; }

package_state() { dpkg-query -W -f='${Status}' quorumscope 2>/dev/null || true; }

cleanup() {
  if [ -e "$marker" ]; then
    if dpkg --purge quorumscope > "$work/cleanup-purge.log" 2>&1; then
      rm -f "$marker"
    else
      echo "cleanup: dpkg --purge failed, see $work/cleanup-purge.log" >&2
    fi
  fi
  if [ -d "$backup" ]; then
    [ ! -e "$backup/had-folder" ] || mkdir -p -m 0755 /etc/orvan-exporter
    [ ! -e "$backup/quorumscope.yaml" ] || cp -a "$backup/quorumscope.yaml" "$config"
    rm -rf "$backup"
  fi
  [ -z "${made_log_private:-}" ] || rmdir /var/log/private 2>/dev/null || true
}

[ "$(id -u)" -eq 0 ] || die "the package test installs the package and needs root"
mkdir -p "$work"

# ---- The package ------------------------------------------------------------
step "building the package"
cmake --build "$build_dir" --target package_deb > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; die "package_deb failed"; }
[ -f "$deb" ] || die "$deb was not written"

step "metadata"
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
for pair in "Package=quorumscope" "Version=$version" "Architecture=$arch" "Section=net" "Priority=optional"; do
  got=$(field "${pair%%=*}")
  [ "$got" = "${pair#*=}" ] || fail "field ${pair%%=*} is '$got', not '${pair#*=}'"
done
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long text: $description"
# Every shared library the program or its modules need comes from a package
# it depends on.
depends=$(field Depends | sed -e 's/ *([^)]*)//g' -e 's/ *[,|] */\n/g')  # package names, one a line
mkdir -p "$work/extracted" && rm -rf "$work/extracted"/* && dpkg-deb -x "$deb" "$work/extracted"
# The program also loads libssl.so.3 when TLS is set up, and libzstd.so.1
# when a scrape first asks for zstd.
for lib in $( (objdump -p "$work/extracted/usr/bin/quorumscope" "$work/extracted$module" "$work/extracted$json_module" | awk '$1 == "NEEDED" { print $2 }'
               echo libssl.so.3; echo libzstd.so.1) | sort -u); do
  # (no reader in these pipes stops early: with pipefail, a writer cut off
  # by SIGPIPE would end the test)
  path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && !found { print $NF; found = 1 }')
  owner=$( (dpkg-query -S "$path" || dpkg-query -S "$(realpath "$path")") 2>/dev/null | awk -F: 'NR == 1 { print $1 }')
  grep -qxF "$owner" <<<"$depends" || fail "the program needs $lib from $owner, which Depends lacks: $(field Depends)"
done
[ "$(dpkg-deb -I "$deb" conffiles)" = "$config" ] || fail "conffiles is '$(dpkg-deb -I "$deb" conffiles)'"
info=$(dpkg-deb -I "$deb")
for script in postinst prerm postrm; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh$" <<<"$info" || fail "no executable $script"
done

step "contents"
# Every file with its mode and owner; folders are root's and 0755.
expected_files="-rw-r--r-- root/root ./etc/orvan-exporter/quorumscope.yaml
-rw-r--r-- root/root ./lib/systemd/system/quorumscope.service
-rwxr-xr-x root/root ./usr/bin/quorumscope
-rw-r--r-- root/root .$json_module
-rw-r--r-- root/root .$module
-rw-r--r-- root/root ./usr/share/bash-completion/completions/quorumscope
-rw-r--r-- root/root ./usr/share/doc/quorumscope/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quorumscope/copyright
-rw-r--r-- root/root ./usr/share/man/man1/quorumscope.1.gz
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_quorumscope"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | sort -k3,3)
[ "$files" = "$expected_files" ] || fail "the package holds:"$'\n'"$files"$'\n'"instead of:"$'\n'"$expected_files"
odd_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' <<<"$listing")
[ -z "$odd_dirs" ] || fail "folders with other modes or owners:"$'\n'"$odd_dirs"
[[ "$(file "$work/extracted/usr/bin/quorumscope")" == *", stripped"* ]] || fail "the program is not stripped"
[[ "$(file "$work/extracted$module")" == *"shared object"*", stripped"* ]] || fail "the protobuf module is not stripped"
[[ "$(file "$work/extracted$json_module")" == *"shared object"*", stripped"* ]] || fail "the JSON module is not stripped"

step "lintian"
lintian --display-info --pedantic --tag-display-limit 0 --fail-on none "$deb" > "$work/lintian.txt" 2> "$work/lintian.err" ||
  { cat "$work/lintian.err" >&2; die "lintian failed to run"; }
# A listed line accepts the finding it equals or, when it is a bare tag,
# every finding of that tag.
mapfile -t accepted_lines < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$accepted")
while IFS= read -r line; do
  [[ "$line" =~ ^[EWIPX]:\ quorumscope(\ [a-z]+)?:\ (.*)$ ]] || { fail "unexpected lintian line: $line"; continue; }
  finding=${BASH_REMATCH[2]}
  ok=""
  for a in "${accepted_lines[@]}"; do
    if [ "$finding" = "$a" ] || [[ "$a" != *" "* && "$finding" == "$a "* ]]; then ok=1; break; fi
  done
  [ -n "$ok" ] || fail "lintian: $line"
done < "$work/lintian.txt"

[ "$failures" -eq 0 ] || die "$failures check(s) of the package file failed"

# ---- Installed --------------------------------------------------------------
state=$(package_state)
if [ -n "$state" ] && [ "$state" != "unknown ok not-installed" ]; then
  [ -e "$marker" ] || die "quorumscope is on this machine ($state) and this test did not put it there: remove it first"
  dpkg --purge quorumscope > "$work/leftover-purge.log" 2>&1 || die "could not purge the package an earlier run left"
fi
trap cleanup EXIT
# An administrator's file there would be taken over as the package's
# conffile and deleted by the purge: it is kept aside until the end. (A copy
# that an interrupted run left is the original.)
if [ ! -d "$backup" ]; then
  rm -rf "$backup.tmp" && mkdir -p "$backup.tmp"
  [ ! -d /etc/orvan-exporter ] || touch "$backup.tmp/had-folder"
  [ ! -e "$config" ] || cp -a "$config" "$backup.tmp/"
  mv "$backup.tmp" "$backup"
fi
rm -f "$config"

step "dpkg -i"
touch "$marker"
dpkg -i "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; die "dpkg -i failed"; }
[ "$(package_state)" = "install ok installed" ] || die "after dpkg -i the package is '$(package_state)'"
[ "$(readlink "$wants")" = "$unit" ] || fail "the unit is not enabled: $wants -> '$(readlink "$wants")'"
cmp -s "$config" "$work/extracted$config" || fail "$config is not the packaged file"

step "systemd-analyze"
verify=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify failed: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify reports:"$'\n'"$verify"
# The sandbox stays tight: systemd's own exposure rating, 0 (best) to 10.
security=$(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -n1)
[[ "$security" =~ exposure\ level\ for\ quorumscope.service:\ ([0-9.]+) ]] || fail "systemd-analyze security: $security"
echo "   $security"
awk -v e="${BASH_REMATCH[1]:-10}" 'BEGIN { exit !(e <= 2.0) }' || fail "the unit's exposure is above 2.0: $security"

step "the program"
help_status=0
help=$(COLUMNS=100 quorumscope --help 2>&1) || help_status=$?
[ "$help_status" -eq 0 ] || fail "quorumscope --help exited $help_status"
expect_in "$help" "usage: quorumscope [<flags>]" "--help"
expect_in "$help" '--config="/etc/orvan-exporter/quorumscope.yaml"' "--help"
expect_in "$help" "quorumscope version: $version" "the installed program's version line"

step "the manual page"
[ "$(man -w quorumscope)" = /usr/share/man/man1/quorumscope.1.gz ] || fail "man -w quorumscope gives '$(man -w quorumscope)'"
page=$(MANWIDTH=80 man --warnings -E UTF-8 -l /usr/share/man/man1/quorumscope.1.gz 2> "$work/man.err") || fail "man -l failed"
[ ! -s "$work/man.err" ] || fail "man --warnings: $(cat "$work/man.err")"
for text in NAME SYNOPSIS OPTIONS "quorumscope - Serves the figures" "--config" "--rate_limit_interval"; do
  expect_in "$page" "$text" "the rendered manual page"
done

step "completions"
# bash-completion's own loader finds the file by the command's name; the
# completion function calls the installed program back.
bash_out=$(bash --norc --noprofile -c '
source /usr/share/bash-completion/bash_completion
__load_completion quorumscope || exit 9
complete -p quorumscope
COMP_WORDS=(quorumscope --rate_limit_s); COMP_CWORD=1; COMPREPLY=()
_quorumscope_complete; echo "${COMPREPLY[*]}"' 2>&1) || fail "bash completion failed: $bash_out"
[ "$bash_out" = $'complete -o default -F _quorumscope_complete quorumscope\n--rate_limit_size' ] ||
  fail "bash completion gives:"$'\n'"$bash_out"
# zsh's compinit finds the file in its default function path by its first
# line; compadd only works inside a completion widget, so a stand-in prints
# what it is given.
zsh_out=$(zsh -f -c '
autoload -Uz compinit && compinit -u -D
print -r -- "found $_comps[quorumscope]"
compadd() { print -r -- "compadd $*" }
words=(quorumscope --rate_limit_s); CURRENT=2; $_comps[quorumscope]
print -r -- "then $_comps[quorumscope]"' 2>&1) || fail "zsh completion failed: $zsh_out"
[ "$zsh_out" = $'found _quorumscope\ncompadd -- --rate_limit_size\nthen _quorumscope_complete' ] ||
  fail "zsh completion gives:"$'\n'"$zsh_out"

step "the installed service, by hand, as the unit would run it"
# Its own network namespace (the fixed port 8080 clashes with nothing) and
# mount namespace, where /var/log is empty but for the log folder that
# LogsDirectory= would make; run as nobody without any capability, under
# strace to learn which system calls it makes.
rm -f "$work"/service.*
run_status=0
unshare --net --mount --fork bash -euo pipefail -c '
work=$1
ip link set lo up
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /var/log
install -d -o 65534 -g 65534 -m 0750 /var/log/quorumscope
ulimit -Sn 1024  # systemd'"'"'s soft limit for services, which the program raises
strace -f -qq -o "$work/service.strace" \
  setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
  /usr/bin/quorumscope -c /etc/orvan-exporter/quorumscope.yaml > "$work/service.out" 2> "$work/service.err" &
tracer=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null http://127.0.0.1:8080/healthz 2>/dev/null && break
  kill -0 "$tracer" 2>/dev/null || break
  sleep 0.1
done
curl -fsS --max-time 10 http://127.0.0.1:8080/metrics > "$work/service.metrics" || echo "no answer on /metrics" >&2
curl -fsS --max-time 10 -o /dev/null http://127.0.0.1:8080/ || echo "no answer on /" >&2
# The protobuf format, from the installed module.
curl -fsS --max-time 10 -o /dev/null -D "$work/service.proto-headers" \
  -H "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited" \
  http://127.0.0.1:8080/metrics || echo "no protobuf answer on /metrics" >&2
kill -TERM "$(pgrep -P "$tracer")" 2>/dev/null || true
status=0
wait "$tracer" || status=$?  # strace ends with the status of the program it ran
cp /var/log/quorumscope/exporter.log "$work/service.log" 2>/dev/null || true
exit "$status"' package-test "$work" || run_status=$?
[ "$run_status" -eq 0 ] || fail "the service exited $run_status; its standard error:"$'\n'"$(cat "$work/service.err")"
err=$(cat "$work/service.err")
expect_in "$err" "Loaded config file from: $config" "the service's standard error"
grep -q 'Failed to' "$work/service.err" && fail "the service reports a failure:"$'\n'"$err"
grep -qx 'zookeeper_up 0' "$work/service.metrics" || fail "/metrics without zookeeper_up 0: $(cat "$work/service.metrics")"
grep -qi '^content-type: application/vnd.google.protobuf; ' "$work/service.proto-headers" ||
  fail "a protobuf scrape was answered as: $(cat "$work/service.proto-headers")"
[ -s "$work/service.log" ] || fail "no log file in /var/log/quorumscope"
grep -qF 'Exit exporter server completed' "$work/service.log" || fail "the log file does not end with the stop"

# Every system call the service made (from its exec on) is one that the
# unit's SystemCallFilter= lines let through: a refused call would fail only
# under systemd, which no test here runs.
syscall_names() {  # the names given, with systemd's sets (@...) expanded
  local name
  for name in "$@"; do
    case "$name" in
      @*) syscall_names $(systemd-analyze syscall-filter "$name" | sed -e '1d' -e 's/#.*//') ;;
      *) echo "$name" ;;
    esac
  done
}
allowed=$(syscall_names $(sed -n 's/^SystemCallFilter=\([^~]\)/\1/p' "$unit") | sort -u)
refused=$(syscall_names $(sed -n 's/^SystemCallFilter=~//p' "$unit") | sort -u)
used=$(awk '/execve\("\/usr\/bin\/quorumscope"/ { on = 1 }
            on { sub(/^[0-9]+ +/, ""); if (match($0, /^[a-z_0-9]+\(/)) print substr($0, 1, RLENGTH - 1) }' \
         "$work/service.strace" | sort -u)
[ "$(wc -l <<<"$used")" -ge 20 ] || fail "strace saw too few system calls: $used"
for call in $used; do
  grep -qx "$call" <<<"$allowed" || fail "the unit's SystemCallFilter= does not allow $call, which the service makes"
  ! grep -qx "$call" <<<"$refused" || fail "the unit's SystemCallFilter= refuses $call, which the service makes"
done

step "reinstall keeps a changed configuration"
sed -i 's/^zookeeper_uri: .*/zookeeper_uri: zk1.example:2181/' "$config"
dpkg -i "$deb" > "$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log" >&2; die "the second dpkg -i failed"; }
grep -qx 'zookeeper_uri: zk1.example:2181' "$config" || fail "the reinstall replaced the changed $config"
[ "$(readlink "$wants")" = "$unit" ] || fail "the unit is not enabled after the reinstall"

step "dpkg --remove keeps the configuration"
dpkg --remove quorumscope > "$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; die "dpkg --remove failed"; }
[ "$(package_state)" = "deinstall ok config-files" ] || fail "after dpkg --remove the package is '$(package_state)'"
[ ! -e /usr/bin/quorumscope ] || fail "dpkg --remove left /usr/bin/quorumscope"
grep -qx 'zookeeper_uri: zk1.example:2181' "$config" || fail "dpkg --remove did not keep $config"

step "dpkg --purge leaves nothing"
# What systemd's LogsDirectory= with DynamicUser= would have made.
[ -d /var/log/private ] || { mkdir -m 0700 /var/log/private; made_log_private=1; }
mkdir -p /var/log/private/quorumscope && echo line > /var/log/private/quorumscope/exporter.log
ln -sfn private/quorumscope /var/log/quorumscope
dpkg --purge quorumscope > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; die "dpkg --purge failed"; }
rm -f "$marker"
state=$(package_state)
[ -z "$state" ] || [ "$state" = "unknown ok not-installed" ] || fail "after dpkg --purge the package is '$state'"
while read -r path; do
  [ ! -e "$path" ] || fail "dpkg --purge left $path"
done < <(awk '$1 !~ /^d/ { print substr($6, 2) }' <<<"$listing")
for path in "$wants" /etc/systemd/system/quorumscope.service /var/log/quorumscope /var/log/private/quorumscope \
  /var/lib/systemd/deb-systemd-helper-enabled/quorumscope.service.dsh-also \
  /var/lib/systemd/deb-systemd-helper-masked/quorumscope.service; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "dpkg --purge left $path"
done

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
echo "package test passed"
