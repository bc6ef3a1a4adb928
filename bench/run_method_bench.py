#!/usr/bin/env python3
"""The library methods end to end: `peelbox -t` on a one-member archive of each method beside
the distribution's own decompressor on the same compressed stream (`bzip2 -d -c`, `xz -d -c`
for XZ and for the same LZMA1 data in the .lzma form, `zstd -d -c`, output to /dev/null), in
the same rounds, alternating the order. Prints best and median wall time and CPU time (user +
system, which a machine busy with other work disturbs less), the ratios (reference time / our
time: 1.0 or more means we are at least as fast, the goal is 0.95) and our peak memory beside
the dictionary the stream states.

Needs a build folder with `peelbox` and `bench/bench_zlib_reference` (its launcher mode times
a child and takes its max RSS). Payloads and archives are made once into
BUILD_DIR/bench-scratch/methods.

usage: run_method_bench.py BUILD_DIR [--megabytes N] [--reps N]
"""
import argparse
import bz2
import lzma
import os
import shutil
import statistics
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import gen_methods  # noqa: E402
from run_benchmarks import run_child  # noqa: E402

DICTIONARY = 8 << 20  # LZMA and XZ streams are written with an 8 MiB dictionary


def payload(megabytes):
    """Mixed data: text-like lines and runs of less compressible bytes, deterministic."""
    import random
    rng = random.Random(93)
    words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(2, 10))) for _ in range(4000)]
    out = bytearray()
    target = megabytes << 20
    while len(out) < target:
        if rng.random() < 0.8:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        else:
            out += rng.randbytes(200)
    return bytes(out[:target])


def cpu_seconds(command, cwd):
    """User + system CPU seconds of one run (output to /dev/null)."""
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execve(command[0], command, dict(os.environ, PEELBOX_UI="console"))
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % command[0])
    return usage.ru_utime + usage.ru_stime


def make(folder, megabytes):
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, "made-%d" % megabytes)
    if os.path.exists(stamp):
        return
    data = payload(megabytes)
    crc = zlib.crc32(data)
    lzma_filters = [{"id": lzma.FILTER_LZMA1, "dict_size": DICTIONARY, "lc": 3, "lp": 0, "pb": 2}]
    raw_lzma = lzma.compress(data, format=lzma.FORMAT_RAW, filters=lzma_filters)
    props = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", DICTIONARY)
    streams = {
        "bzip2": bz2.compress(data, 9),
        "lzma": struct.pack("<BBH", 9, 20, 5) + props + raw_lzma,
        "xz": lzma.compress(data, format=lzma.FORMAT_XZ, filters=[
            {"id": lzma.FILTER_LZMA2, "dict_size": DICTIONARY}]),
        "zstd": subprocess.run(["zstd", "-q", "-c", "-9"], input=data, stdout=subprocess.PIPE,
                               check=True).stdout,
    }
    # The references' files: the same compressed bytes in each tool's own container.
    with open(os.path.join(folder, "data.bz2"), "wb") as f:
        f.write(streams["bzip2"])
    with open(os.path.join(folder, "data.xz"), "wb") as f:
        f.write(streams["xz"])
    with open(os.path.join(folder, "data.zst"), "wb") as f:
        f.write(streams["zstd"])
    with open(os.path.join(folder, "data.lzma"), "wb") as f:  # .lzma: props, dict, size, data
        f.write(props + struct.pack("<Q", len(data)) + raw_lzma)
    for method, stream in streams.items():
        member = {"name": "data", "method": gen_methods.METHOD_NUMBERS[method], "size": len(data),
                  "crc": crc, "data": stream, "flags": 2 if method == "lzma" else 0}
        with open(os.path.join(folder, method + ".zip"), "wb") as f:
            f.write(gen_methods.build_zip([member]))
    open(stamp, "w").close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--megabytes", type=int, default=64)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args(argv[1:])
    build = os.path.abspath(args.build_dir)
    peelbox = os.path.join(build, "peelbox")
    launcher = os.path.join(build, "bench", "bench_zlib_reference")
    folder = os.path.join(build, "bench-scratch", "methods")
    make(folder, args.megabytes)

    tools = {name: shutil.which(name) for name in ("bzip2", "xz", "zstd")}
    cases = [
        ("bzip2", [peelbox, "-t", "bzip2.zip"], [tools["bzip2"], "-d", "-c", "data.bz2"]),
        ("lzma", [peelbox, "-t", "lzma.zip"], [tools["xz"], "-d", "-c", "--format=lzma", "data.lzma"]),
        ("xz", [peelbox, "-t", "xz.zip"], [tools["xz"], "-d", "-c", "-T1", "data.xz"]),
        ("zstd", [peelbox, "-t", "zstd.zip"], [tools["zstd"], "-d", "-c", "-q", "data.zst"]),
    ]
    times = {(m, t): [] for m, _, _ in cases for t in ("peelbox", "reference")}
    cpu = {(m, t): [] for m, _, _ in cases for t in ("peelbox", "reference")}
    rss = {m: 0 for m, _, _ in cases}
    for rep in range(-1, args.reps):
        for method, ours, reference in cases:
            order = [("peelbox", ours), ("reference", reference)]
            if rep % 2:
                order.reverse()
            for tool, command in order:
                seconds, code, max_rss, err = run_child(launcher, command, folder, 600)
                if code != 0:
                    print("%s %s failed (%d): %s" % (method, tool, code, err.strip()[-300:]))
                    return 1
                if rep >= 0:
                    times[(method, tool)].append(seconds)
                    cpu[(method, tool)].append(cpu_seconds(command, folder))
                    if tool == "peelbox":
                        rss[method] = max(rss[method], max_rss)
        print("round %d of %d done" % (rep + 1, args.reps), file=sys.stderr)

    print("library methods, %d MiB payload, %d timed runs each (best / median seconds)"
          % (args.megabytes, args.reps))
    for title, table in (("wall", times), ("cpu", cpu)):
        print()
        print("%-6s %-4s %10s %10s %10s %10s %8s %8s %12s" % (
            "method", "", "ours best", "ours med", "ref best", "ref med", "ratio b", "ratio m",
            "our max RSS"))
        for method, _, _ in cases:
            ours, ref = table[(method, "peelbox")], table[(method, "reference")]
            print("%-6s %-4s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %8.1f MiB" % (
                method, title, min(ours), statistics.median(ours), min(ref), statistics.median(ref),
                min(ref) / min(ours), statistics.median(ref) / statistics.median(ours),
                rss[method] / 1024.0))
    print("ratio = reference time / our time (goal at least 0.95); LZMA and XZ dictionaries %d MiB"
          % (DICTIONARY >> 20))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
