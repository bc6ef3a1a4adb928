#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one for the given number
# of seconds (default 20) on its seed corpus and its regression inputs. Exits non-zero when a
# target crashes; the crashing input is left in build-fuzz/fuzz-artifacts/<target>/.
#   scripts/fuzz.sh [seconds-per-target]
# A crashing input becomes a regression: fix the fault, then keep the input as
# tests/fuzz/regressions/<target>/<name>; the unit tests codecs_fuzz_regressions_test and
# engine_fuzz_regressions_test feed every such file through the same entry in every ctest.
# Environment: PEELBOX_FUZZ_TARGETS (names, default all), PEELBOX_FUZZ_WORKERS (parallel
# processes per target, default 1).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-20}"
workers="${PEELBOX_FUZZ_WORKERS:-1}"
targets=(${PEELBOX_FUZZ_TARGETS:-archive inflate deflate64 explode unshrink unreduce crypto bzip2 lzma xz zstd aes ppmd})

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (package clang)"; exit 2; }
CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$build" -DPEELBOX_FUZZ=ON \
  -DPEELBOX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
cmake --build "$build" --target fuzz_targets || exit 2

failed=0
for target in "${targets[@]}"; do
  program="$build/tests/fuzz/fuzz_$target"
  work="$build/fuzz-corpus/$target"        # grows while fuzzing; the seeds stay as they are
  artifacts="$build/fuzz-artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  inputs=("$work" "$root/tests/fuzz/corpus/$target")
  [ -d "$root/tests/fuzz/regressions/$target" ] && inputs+=("$root/tests/fuzz/regressions/$target")
  max_len=4096
  [ "$target" = archive ] && max_len=16384
  parallel=()
  [ "$workers" -gt 1 ] && parallel=(-fork="$workers")
  echo "== fuzz_$target: ${seconds}s, $workers worker(s)"
  "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${parallel[@]}" "${inputs[@]}" \
    >"$build/fuzz-$target.log" 2>&1
  status=$?
  tail -n 12 "$build/fuzz-$target.log" | grep -E "^(stat::|#[0-9]+.*DONE|==[0-9]+==ERROR|SUMMARY)" || true
  if [ $status -ne 0 ]; then
    echo "fuzz_$target: FAILED (status $status), see $build/fuzz-$target.log"
    failed=1
  fi
done
exit $failed
