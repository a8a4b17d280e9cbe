#!/usr/bin/env bash
# Builds the suites of the core, NetQt, the download engine, the archiver and the
# installer with sanitizers, in a build folder of their own, and runs them.
#   bash scripts/sanitize.sh                      AddressSanitizer + UBSan, build-asan/
#   bash scripts/sanitize.sh thread               ThreadSanitizer, the engine only, build-tsan/
#   bash scripts/sanitize.sh address,undefined -R tst_cipher   further arguments go to ctest
# A report fails its test. Suppressions (Qt and system only) are in tests/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-address,undefined}
[ $# -gt 0 ] && shift
case "$kind" in
  thread) dir=build-tsan; suites=(downloader) ;;
  *)      dir=build-asan; suites=(core net downloader archive installer) ;;
esac

bash scripts/setup.sh --packages-only
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON -DORVANE_SANITIZE="$kind"

# The suites' tests by folder; a test's name is its target's name.
tests=()
for suite in "${suites[@]}"; do
  while read -r name; do
    tests+=("$name")
  done < <(ctest --test-dir "$dir/tests/$suite" -N | sed -n 's/^ *Test *#[0-9]*: //p')
done
cmake --build "$dir" -j"$(nproc)" --target "${tests[@]}"

source scripts/test-sandbox.sh
supp="$PWD/tests/sanitizers"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

cd "$dir"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -R "$regex" "$@"
