#!/usr/bin/env bash
# Sets everything up, builds the service and runs it in the foreground with
# its defaults (Ctrl-C stops it). Arguments are passed to the service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release > /dev/null
cmake --build --preset release --target quorumscope
exec build/release/src/quorumscope "$@"
