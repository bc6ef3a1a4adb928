#!/usr/bin/env python3
"""End-to-end benchmarks of peelbox beside the zlib reference loop (bench_zlib_reference).

Builds nothing: takes a build folder that holds `peelbox` and `bench/bench_zlib_reference`.
Generates the archives (make_bench_archives.py) into BUILD_DIR/bench-scratch when missing, then
runs every case interleaved with the reference, several repetitions each, and prints best and
median wall time, throughput, the ratio ours/reference and peak memory (max RSS of the child).
Before the timed runs each tool runs once untimed: that run warms the page cache, and its output
is compared with Python's zipfile reading of every member, so a wrong result cannot pass as fast.

usage: run_benchmarks.py BUILD_DIR [--reps N] [--no-verify] [--timeout SECONDS] [--before PEELBOX]
                         [--cpus LIST] [--only CASE ...]

--before names a second peelbox (say, one built from an earlier commit) that runs every case
beside ours and the reference in the same rounds, for before/after figures of one run.
"extract 100000z64" extracts the 100,000 members of the ZIP64 archive into 50 folders (the names
kept by the layer reach their bound there; it has no reference, only the one-worker run beside it).
The 20,000-file extraction runs twice: into the build folder's file system ("extract 20000")
and into a folder on tmpfs ("extract 20000 tmpfs", /dev/shm, where it exists).
The one-member case (one200mb.zip: one Deflate member of 200 MB, whose output runs on a writer
thread beside its decode) runs the same way into both ("extract 1x200mb", "extract 1x200mb
tmpfs"), and as a test ("test 1x200mb"); beside the other tools, peelbox without that thread.
--only runs the named cases alone (say --only "extract 20000" "extract 20000 tmpfs").
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_bench_archives  # noqa: E402

MEMORY_GOAL_MIB = 8.0


class Result:
    def __init__(self):
        self.times = []
        self.rss_kib = []
        self.failures = []

    def fail(self, text):
        if text not in self.failures:
            self.failures.append(text)


def run_child(launcher, argv, cwd, timeout):
    """Runs one program through the reference's launcher mode, which forks from a small process
    (a child forked from this interpreter would count the interpreter's memory as its own).
    Returns (seconds, exit status, max RSS in KiB, standard error text)."""
    env = dict(os.environ, PEELBOX_UI="console")
    with open(os.devnull, "rb") as devnull_in, open(os.devnull, "wb") as devnull_out, \
            tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as result:
        full = [launcher, "run", result.name, str(int(timeout))] + argv
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                os.dup2(devnull_in.fileno(), 0)
                os.dup2(devnull_out.fileno(), 1)
                os.dup2(err.fileno(), 2)
                os.execve(full[0], full, env)
            finally:
                os._exit(127)
        # The launcher ends its child at the time limit; should the launcher itself hang, it is
        # ended by its own id a little later.
        timer = threading.Timer(timeout + 30, lambda: os.kill(pid, signal.SIGKILL))
        timer.start()
        try:
            _, status = os.waitpid(pid, 0)
        finally:
            timer.cancel()
        err.seek(0)
        text = err.read().decode("latin-1")
        fields = result.read().split()
    if os.waitstatus_to_exitcode(status) != 0 or len(fields) != 3:
        return 0.0, 255, 0, "launcher failed: " + text
    return float(fields[0]), int(fields[1]), int(fields[2]), text


def clear_folder(path):
    """Empties the output folder and flushes the page cache's dirty pages (outside the timing)."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    os.sync()


def verify_extraction(archive, out_dir):
    """Returns a list of faults: members whose file differs from zipfile's reading of them."""
    faults = []
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            path = os.path.join(out_dir, info.filename)
            if info.is_dir():
                if not os.path.isdir(path):
                    faults.append("missing folder " + info.filename)
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                faults.append("%s: %s" % (info.filename, e.strerror))
                continue
            if data != z.read(info):
                faults.append("%s: content differs" % info.filename)
            if len(faults) > 10:
                break
    return faults


def member_stats(archive):
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    files = [i for i in infos if not i.is_dir()]
    return len(infos), len(files), sum(i.file_size for i in files)


def median(values):
    return statistics.median(values) if values else None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--reps", type=int, default=5, help="timed repetitions per tool and case")
    parser.add_argument("--no-verify", action="store_true", help="skip the output check")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    parser.add_argument("--before", help="another peelbox program to run beside ours")
    parser.add_argument("--cpus", help="run every tool on these processors only (taskset -c LIST)")
    parser.add_argument("--only", nargs="+", help="these cases alone")
    args = parser.parse_args(argv[1:])

    build = os.path.abspath(args.build_dir)
    peelbox = os.path.join(build, "peelbox")
    reference = os.path.join(build, "bench", "bench_zlib_reference")
    scratch = os.path.join(build, "bench-scratch")
    out_dir = os.path.join(scratch, "out")
    have_peelbox = os.access(peelbox, os.X_OK)
    if not os.access(reference, os.X_OK):
        print("bench_zlib_reference not built in the build folder", file=sys.stderr)
        return 0
    if not have_peelbox:
        print("note: peelbox not built in the build folder; reference figures only\n")

    # 1. Cases: key, archive, the argument tail of each tool (None: not run), writes output. A
    #    case that writes does so into "out" (in the scratch folder) or the folder its tail names
    #    after -D.
    shm_root = tempfile.mkdtemp(prefix="peelbox-bench-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
    shm_out = os.path.join(shm_root, "out") if shm_root else None
    cases = [
        ("list 65000", "big65000.zip", {"peelbox": ["-v", "big65000.zip"], "reference": None}, False),
        # ZIP64 at scale: per entry against the 65,000-entry listing (the reference reads no
        # ZIP64).
        ("list 100000z64", "zip64_100000.zip", {"peelbox": ["-v", "zip64_100000.zip"],
                                                "reference": None}, False),
        ("extract 100000z64", "zip64_100000.zip", {"peelbox": ["-o", "zip64_100000.zip", "-D", "out"],
                                                   "reference": None}, True),
        ("extract 200mb", "200mb.zip", {"peelbox": ["-o", "200mb.zip", "-D", "out"],
                                        "reference": ["extract", "200mb.zip", "out"]}, True),
        ("extract 20000", "20000.zip", {"peelbox": ["-o", "20000.zip", "-D", "out"],
                                        "reference": ["extract", "20000.zip", "out"]}, True),
    ] + ([
        ("extract 20000 tmpfs", "20000.zip", {"peelbox": ["-o", "20000.zip", "-D", shm_out],
                                              "reference": ["extract", "20000.zip", shm_out]}, True),
    ] if shm_out else []) + [
        ("test 200mb", "200mb.zip", {"peelbox": ["-t", "200mb.zip"],
                                     "reference": ["test", "200mb.zip"]}, False),
        ("extract 100kb", "100kb.zip", {"peelbox": ["-o", "100kb.zip", "-D", "out"],
                                        "reference": ["extract", "100kb.zip", "out"]}, True),
        # One large member: its decode beside its output's CRC and writes (the writer thread).
        ("extract 1x200mb", "one200mb.zip", {"peelbox": ["-o", "one200mb.zip", "-D", "out"],
                                             "reference": ["extract", "one200mb.zip", "out"]},
         True),
    ] + ([
        ("extract 1x200mb tmpfs", "one200mb.zip",
         {"peelbox": ["-o", "one200mb.zip", "-D", shm_out],
          "reference": ["extract", "one200mb.zip", shm_out]}, True),
    ] if shm_out else []) + [
        ("test 1x200mb", "one200mb.zip", {"peelbox": ["-t", "one200mb.zip"],
                                          "reference": ["test", "one200mb.zip"]}, False),
    ]
    if args.only:
        cases = [c for c in cases if c[0] in args.only]

    # 2. The archives of those cases.
    wanted = sorted({c[1] for c in cases})
    missing = [n for n in wanted if not os.path.exists(os.path.join(scratch, n))]
    if missing:
        t0 = time.perf_counter()
        make_bench_archives.generate(scratch, missing)
        print("generated %s in %.1f s" % (", ".join(missing), time.perf_counter() - t0))
    stats = {n: member_stats(os.path.join(scratch, n)) for n in make_bench_archives.ARCHIVES
             if os.path.exists(os.path.join(scratch, n))}

    def out_of(tails):
        tail = tails["peelbox"]
        return tail[tail.index("-D") + 1] if "-D" in tail else "out"

    tools = [("peelbox", peelbox)] if have_peelbox else []
    if args.before and have_peelbox:
        tools.append(("before", os.path.abspath(args.before)))
    tools.append(("reference", reference))
    # Beside them: peelbox with one worker (the serial path), peelbox without writer thread (on
    # the one-member cases), and bsdtar where installed.
    if have_peelbox:
        tools.append(("serial", "/usr/bin/env"))
        tools.append(("no writer", "/usr/bin/env"))
    bsdtar = shutil.which("bsdtar")
    if bsdtar:
        tools.append(("bsdtar", bsdtar))

    def tail_of(tails, tool):
        if tool == "serial":
            return ["PEELBOX_THREADS=1", peelbox] + tails["peelbox"]
        if tool == "no writer":
            if "one200mb.zip" not in tails["peelbox"]:
                return None
            return ["PEELBOX_OUTPUT_THREAD=0", peelbox] + tails["peelbox"]
        if tool == "bsdtar":
            # The same archives: extraction into the output folder, test as extraction to
            # standard output (which goes to /dev/null).
            tail = tails["peelbox"]
            if tail[0] == "-o":
                return ["-xf", tail[1], "-C", out_of(tails)]
            if tail[0] == "-t":
                return ["-xOf", tail[1]]
            return None
        return tails["peelbox" if tool == "before" else tool]

    results = {(key, tool): Result() for key, _, tails, _ in cases for tool, _ in tools
               if tail_of(tails, tool) is not None}

    def one_run(key, archive, tool, argv, writes, timed):
        out_dir = os.path.join(scratch, out_of(next(c[2] for c in cases if c[0] == key)))
        if writes:
            clear_folder(out_dir)
        if args.cpus:
            argv = ["/usr/bin/taskset", "-c", args.cpus] + argv
        seconds, code, rss, err = run_child(reference, argv, scratch, args.timeout)
        r = results[(key, tool)]
        if code != 0:
            detail = err.strip()[-300:]
            r.fail("exit status %d%s" % (code, ": " + detail if detail else ""))
        if timed:
            r.times.append(seconds)
            r.rss_kib.append(rss)
        elif writes and not args.no_verify:
            faults = verify_extraction(os.path.join(scratch, archive), out_dir)
            if faults:
                r.fail("wrong output: " + "; ".join(faults[:5]))

    # 3. One untimed run each (warm-up and check), then the timed repetitions, interleaved, the
    #    tools alternating their order from round to round.
    for rep in range(-1, args.reps):
        for key, archive, tails, writes in cases:
            order = tools if rep % 2 == 0 else list(reversed(tools))
            for tool, program in order:
                if tail_of(tails, tool) is not None:
                    one_run(key, archive, tool, [program] + tail_of(tails, tool), writes, rep >= 0)
        print("round %d of %d done" % (rep + 1, args.reps), file=sys.stderr)
    shutil.rmtree(out_dir, ignore_errors=True)
    if shm_root:
        shutil.rmtree(shm_root, ignore_errors=True)

    # 4. Report.
    def throughput(key, seconds):
        archive = next(c[1] for c in cases if c[0] == key)
        entries, files, size = stats[archive]
        if key.startswith("list"):
            return entries / seconds, "entries/s"
        if key in ("extract 20000", "extract 20000 tmpfs", "extract 100000z64"):
            return files / seconds, "files/s"
        return size / seconds / 1e6, "MB/s"

    print()
    print("peelbox end-to-end benchmarks, %d timed runs each (best / median); MB = 10^6 bytes" % args.reps)
    for archive, (entries, files, size) in stats.items():
        print("  %-13s %6d entries, %6d files, %10d bytes of output, %10d bytes archive"
              % (archive, entries, files, size, os.path.getsize(os.path.join(scratch, archive))))
    print()
    header = "%-22s %-10s %9s %9s %12s %12s %-9s %9s" % (
        "case", "tool", "best s", "median s", "best", "median", "unit", "max RSS")
    print(header)
    if args.cpus:
        print("(every tool on processors %s only)" % args.cpus)
    print("-" * len(header))
    for key, _, _, _ in cases:
        for tool, _ in tools:
            r = results.get((key, tool))
            if r is None:
                continue
            if r.failures or not r.times:
                # A run that failed or wrote wrong files has no figures worth showing.
                print("%-22s %-10s FAILED" % (key, tool))
                for fault in r.failures[:3]:
                    print("    fault: " + fault)
                continue
            best, med = min(r.times), median(r.times)
            rate_best, unit = throughput(key, best)
            rate_med, _ = throughput(key, med)
            print("%-22s %-10s %9.3f %9.3f %12.1f %12.1f %-9s %5.2f MiB" % (
                key, tool, best, med, rate_best, rate_med, unit, max(r.rss_kib) / 1024.0))
    def print_ratios(other, title):
        print()
        print(title)
        for key, _, _, _ in cases:
            a, b = results.get((key, "peelbox")), results.get((key, other))
            if not a or not b or not a.times or not b.times or a.failures or b.failures:
                continue
            print("  %-22s best %5.2f   median %5.2f" % (
                key, min(b.times) / min(a.times), median(b.times) / median(a.times)))

    if have_peelbox:
        print_ratios("reference",
                     "ratio ours/reference (throughput; 1.0 or more means peelbox is at least as fast)")
        if args.before:
            print_ratios("before", "ratio ours/before (throughput; above 1.0 means faster than before)")
        print_ratios("serial", "ratio ours/one worker (throughput; above 1.0: the workers gain)")
        print_ratios("no writer", "ratio ours/no writer thread (throughput; above 1.0: the writer gains)")
        if bsdtar:
            print_ratios("bsdtar", "ratio ours/bsdtar (throughput; 1/ratio is our time as a share of bsdtar's)")
        # The goal: 8 MiB and 1 MiB per worker (the processors we may use, at most 8 for
        # extraction and 16 for test mode; none for the listing, which is serial).
        processors = len(os.sched_getaffinity(0))
        if args.cpus:
            processors = sum(len(range(int(a), int(b) + 1)) if b else 1 for a, _, b in
                             (part.partition("-") for part in args.cpus.split(",")))
        print()
        print("peelbox peak memory (max RSS; goal %.0f MiB and 1 MiB per worker)" % MEMORY_GOAL_MIB)
        for key in ("extract 100kb", "extract 200mb", "extract 20000", "extract 20000 tmpfs",
                    "extract 100000z64", "test 200mb", "list 65000", "extract 1x200mb",
                    "extract 1x200mb tmpfs", "test 1x200mb"):
            r = results.get((key, "peelbox"))
            if r and r.rss_kib and not r.failures:
                workers = 0 if key.startswith("list") else min(processors, 16 if key.startswith("test") else 8)
                goal = MEMORY_GOAL_MIB + workers
                peak = max(r.rss_kib) / 1024.0
                print("  %-22s %7.2f MiB  goal %4.0f MiB  %s" % (key, peak, goal, "ok" if peak < goal else "OVER"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
