#!/usr/bin/env bash
# Builds the programs and tests with ThreadSanitizer in build-tsan and runs the tests that take
# the member pipeline's parallel paths (extraction, test mode, prompts, interrupts, encrypted
# members, the differential runs of one worker against eight, Abort at every message) with four
# workers, and those of a member's writer thread. Any data race fails the test that ran into it.
#   scripts/tsan.sh [ctest arguments...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PEELBOX_TSAN_BUILD:-$root/build-tsan}"
jobs="${PEELBOX_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}"

cmake -G Ninja -S "$root" -B "$build" -DPEELBOX_SANITIZE_THREAD=ON -DPEELBOX_BENCH=OFF \
  -DPEELBOX_UI_X11=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
export PEELBOX_THREADS=4
# The real archives of old compressors beside the checkout, as the README's test command reads
# them: the encrypted ones among them go through the workers too.
legacy="$root/../shared/fixtures/legacy"
if [ -z "${PEELBOX_LEGACY_FIXTURES:-}" ] && [ -d "$legacy" ]; then
  export PEELBOX_LEGACY_FIXTURES="$(cd "$legacy" && pwd)"
fi
cd "$build"
ctest --output-on-failure -j "$jobs" \
  -R 'e2e_test_(extract|test_mode|prompts|interrupts|encrypted|parallel|output_thread)$|KnownNames|ReadAhead|MemberPipelineAbort' "$@"
