#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in build-asan and runs it with ctest. Any sanitizer report fails
# the test that caused it; leaks are reported at the exit of each program.
#   scripts/sanitize.sh [ctest arguments...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PEELBOX_ASAN_BUILD:-$root/build-asan}"
jobs="${PEELBOX_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}"

cmake -G Ninja -S "$root" -B "$build" -DPEELBOX_SANITIZE=ON -DPEELBOX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# halt_on_error and exitcode make a report fail the run; the programs' own exits are kept
# apart from sanitizer failures by the distinct exit codes.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
# Leaks inside system libraries (font caches of the X11 backend) are suppressed by name.
export LSAN_OPTIONS="exitcode=88:suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
# The real archives of old compressors beside the checkout, as the README's test command reads them.
legacy="$root/../shared/fixtures/legacy"
if [ -z "${PEELBOX_LEGACY_FIXTURES:-}" ] && [ -d "$legacy" ]; then
  export PEELBOX_LEGACY_FIXTURES="$(cd "$legacy" && pwd)"
fi
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
