#!/usr/bin/env bash
# Sets up a fresh Debian machine for peelbox, builds it, and then either runs peelbox on the
# bundled sample archive (no argument) or runs every test ("test").
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PEELBOX_BUILD:-$root/build}"
mode="${1:-sample}"

packages=(g++ cmake ninja-build python3 libgtest-dev libgmock-dev zlib1g-dev
          libbz2-dev liblzma-dev libzstd-dev libssl-dev pkg-config 7zip zstd xz-utils bzip2
          libx11-dev libxft-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core xvfb xdotool x11-utils strace
          x11-apps openbox xclip librsvg2-bin)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "Please install these packages first (as root):"
    echo "  apt-get install ${missing[*]}"
    exit 1
  fi
fi

cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEELBOX_BENCH=OFF
cmake --build "$build"

case "$mode" in
  sample)
    # On the console, so that the run ends by itself also on a desktop.
    export PEELBOX_UI=console
    cd "$build"
    "$build/peelbox" -v "$root/sample/sample.zip"
    rm -rf "$build/sample-out"
    "$build/peelbox" -o "$root/sample/sample.zip" -D "$build/sample-out"
    ;;
  test)
    legacy="$root/../shared/fixtures/legacy"
    if [ -d "$legacy" ]; then export PEELBOX_LEGACY_FIXTURES="$(cd "$legacy" && pwd)"; fi
    status=0
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
    # What was skipped and why, one line per reason; PEELBOX_REQUIRE_SETUP (legacy,x11) names
    # set-ups the caller provided, whose tests must then have run.
    python3 "$root/tests/skip_report.py" "$build" --require "${PEELBOX_REQUIRE_SETUP:-}" || { [ "$status" -ne 0 ] || status=1; }
    exit "$status"
    ;;
  *)
    echo "usage: $0 [test]" >&2
    exit 2
    ;;
esac
