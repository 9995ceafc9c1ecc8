#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the optimised build first,
# then the AddressSanitizer+UndefinedBehaviorSanitizer build, then the
# ThreadSanitizer build of the concurrency tests, then a short run of each
# fuzz target (clang, libFuzzer). Stops at the first red run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

run_preset() {
  local preset=$1 target=$2
  echo "==> ${preset}: configure and build (${target})"
  cmake --preset "${preset}" -DQS_WERROR=ON > /dev/null
  cmake --build --preset "${preset}" --target "${target}"
  echo "==> ${preset}: test"
  ctest --preset "${preset}"
}

run_preset release all
run_preset asan test_programs
run_preset tsan concurrency_tests
run_preset fuzz fuzz_targets
