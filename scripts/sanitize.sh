#!/usr/bin/env bash
# Builds tests with sanitizers in a folder of their own and runs them.
#   scripts/sanitize.sh address   every test, with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer (build-asan)
#   scripts/sanitize.sh thread    the concurrency tests with ThreadSanitizer
#                                 (build-tsan)
# A finding fails the test that made it; servers and commands that tests
# start get the same options, and their findings fail their test too.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/sanitize.sh address|thread}
jobs=$(nproc)

# The tests that run threads against each other: the connection pool and
# the line of writes, the permission check, the search under load, sales and
# added payments, returns, the task queue and the stock movement.
concurrency_tests=(
  database_pool_test database_group_commit_test auth_permission_test product_search_load_test
  order_order_create_test order_order_payments_test order_return_return_http_test
  taskqueue_queue_test taskqueue_worker_pool_test
  warehouse_stock_movement_test warehouse_concurrent_update_test
)

case "$kind" in
  address)
    dir=build-asan
    sanitize=address,undefined
    targets=()
    labels=""
    ;;
  thread)
    dir=build-tsan
    sanitize=thread
    targets=(quelmar "${concurrency_tests[@]}")
    labels=$(IFS='|'; echo "^(${concurrency_tests[*]})\$")
    ;;
  *)
    echo "unknown sanitizer: $kind" >&2
    exit 2
    ;;
esac

# -O1 and line tables only: a sanitizer build compiles in about half the
# time of a full debug-info build and still names every frame.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_SANITIZE="$sanitize" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
build_args=()
for t in "${targets[@]}"; do build_args+=(--target "$t"); done
cmake --build "$dir" --parallel "$jobs" "${build_args[@]}"

supp="$PWD/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
cd "$dir"
if [ -n "$labels" ]; then
  ctest --output-on-failure --no-label-summary --parallel "$jobs" --timeout 1800 -L "$labels"
else
  ctest --output-on-failure --no-label-summary --parallel "$jobs" --timeout 1800
fi
