#!/usr/bin/env python3
"""PPMd (method 98) beside 7-Zip on the same members: `7zz t` on a one-member archive against
our decoder on that member's data (bench_codecs_ppmd, the decode alone, output folded into the
CRC) and, when the build's peelbox decodes method 98, `peelbox -t` on the same archive, in the
same rounds, alternating the order. Prints the best wall time of each, the ratio (7zz time /
our time: 1.0 or more means we are at least as fast) and the peak memory of `peelbox -t` (of
the codec bench when peelbox cannot) beside the model memory the member states.

Members: 8 MB of text-like and of binary-like data, each at order 6 with 16 MiB (restart) and
order 8 with 64 MiB written at 7-Zip's top level (cut-off). Made once into
BUILD_DIR/bench-scratch/ppmd. Needs a build with benchmarks on (bench/bench_codecs_ppmd and
bench/bench_zlib_reference, whose launcher mode times a child and takes its max RSS).

usage: run_ppmd_bench.py BUILD_DIR [--megabytes N] [--reps N]
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import gen_ppmd  # noqa: E402
from run_benchmarks import run_child  # noqa: E402

MEMBERS = {
    "text_o6_16m": ("text", 6, 16, 0),
    "text_o8_64m_cut": ("text", 8, 64, 1),
    "binary_o6_16m": ("binary", 6, 16, 0),
    "binary_o8_64m_cut": ("binary", 8, 64, 1),
}


def make(scratch, megabytes):
    os.makedirs(scratch, exist_ok=True)
    data = {"text": gen_ppmd.text_data(megabytes << 20, 21),
            "binary": gen_ppmd.binary_data(megabytes << 20, 22)}
    made = {}
    for name, (kind, order, memory, restore) in MEMBERS.items():
        archive = os.path.join(scratch, name + ".zip")
        raw = os.path.join(scratch, name + ".ppmd")
        if not os.path.exists(raw):
            source = os.path.join(scratch, "data.bin")
            with open(source, "wb") as f:
                f.write(data[kind])
            if os.path.exists(archive):
                os.unlink(archive)
            subprocess.run(["7zz", "a", "-tzip", "-mx=9" if restore else "-mx=5", "-mtc=off",
                            "-mm=PPMd:o=%d:mem=%dm" % (order, memory), archive, source],
                           check=True, stdout=subprocess.DEVNULL, cwd=scratch)
            os.unlink(source)
            with open(raw, "wb") as f:
                f.write(gen_ppmd.member_data(archive)[1])
        made[name] = (archive, raw, len(data[kind]), memory)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--megabytes", type=int, default=8)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    launcher = os.path.join(build, "bench", "bench_zlib_reference")
    ours = os.path.join(build, "bench", "bench_codecs_ppmd")
    peelbox = os.path.join(build, "peelbox")
    scratch = os.path.join(build, "bench-scratch", "ppmd")
    members = make(scratch, args.megabytes)
    print("%-20s %9s %9s %7s %9s %7s %10s" % ("member", "7zz s", "decode s", "ratio",
                                             "peelbox s", "ratio", "RSS/model"))
    for name, (archive, raw, size, memory) in members.items():
        best = {"7zz": 1e9, "decode": 1e9, "peelbox": 1e9}
        rss = {"decode": 0, "peelbox": 0}
        peelbox_ok = True
        for rep in range(args.reps):
            runs = [("7zz", ["/usr/bin/7zz", "t", archive]),
                    ("decode", [ours, raw, str(size), "--reps", "1"]),
                    ("peelbox", [peelbox, "-t", archive])]
            if rep % 2:
                runs.reverse()
            for label, argv in runs:
                if label == "peelbox" and not peelbox_ok:
                    continue
                seconds, status, max_rss, err = run_child(launcher, argv, scratch, 600)
                if status != 0:
                    if label == "peelbox":
                        peelbox_ok = False
                        continue
                    sys.exit("%s failed on %s: %s" % (label, name, err))
                best[label] = min(best[label], seconds)
                if label in rss:
                    rss[label] = max(rss[label], max_rss)
        model_kib = memory << 10
        shown = ("%9.3f %7.2f" % (best["peelbox"], best["7zz"] / best["peelbox"])) if peelbox_ok else \
            "%9s %7s" % ("-", "-")
        # Peak memory of peelbox -t when it ran (the codec bench also holds the whole member).
        peak = rss["peelbox"] if peelbox_ok else rss["decode"]
        print("%-20s %9.3f %9.3f %7.2f %s %5d/%-5d MiB" % (
            name, best["7zz"], best["decode"], best["7zz"] / best["decode"], shown,
            peak >> 10, model_kib >> 10))


if __name__ == "__main__":
    main()
