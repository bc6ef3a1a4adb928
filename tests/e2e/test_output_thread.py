"""A member's output on a writer thread of its own (PEELBOX_OUTPUT_THREAD=1: every member that can
take one) changes nothing that is shown, asked or left on disk: each case runs without it, with it
on the member loop's own thread and with it on pipeline workers, and the exit status, standard
output and error and the files are the same. Cases: every fixture archive (every method, damaged
and truncated members, bad CRCs) with and without line-end conversion of every member; large
members with a good and a bad CRC, data that turn bad or end early, converted or not, handed
out in pieces of any length; a write
that fails mid-member (a file-size limit) answered No and Yes, also when the member's data turn
bad after the failure (the question comes first; after No the error is never said); an interrupt
mid-member (the member being written stays, nothing after it)."""
import bz2
import concurrent.futures
import os
import pathlib
import random
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import peelbox_run
from extract_common import TempFolder
from test_parallel import snapshot, fixture_archives

BASE = {"PEELBOX_THREADS": "1", "PEELBOX_OUTPUT_THREAD": "0", "TZ": "UTC"}
SPLIT = [
    ("writer, serial", {"PEELBOX_THREADS": "1", "PEELBOX_OUTPUT_THREAD": "1", "TZ": "UTC"}),
    ("writer, 4 workers", {"PEELBOX_THREADS": "4", "PEELBOX_OUTPUT_THREAD": "1", "TZ": "UTC"}),
]
DOS_TIME, DOS_DATE = (12 << 11) | (30 << 5), ((2021 - 1980) << 9) | (3 << 5) | 4


def mixed_text(size, seed):
    """Text lines with every kind of line end (LF, CR LF, a lone CR), some at piece borders."""
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\r", b"\r\n", b"\n", b"x" * 40]
    parts, total = [], 0
    while total < size:
        w = rng.choice(words)
        parts.append(w + (b" " if rng.random() < 0.7 else b""))
        total += len(parts[-1])
    return b"".join(parts)[:size]


def write_zip(path, members):
    """members: (name, packed bytes, method, crc, size, compressed size as stated or None)."""
    with open(path, "wb") as f:
        central, offset = [], 0
        for name, packed, method, crc, size, stated in members:
            raw = name.encode()
            csize = len(packed) if stated is None else stated
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, DOS_TIME, DOS_DATE,
                                crc, csize, size, len(raw), 0)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method,
                                       DOS_TIME, DOS_DATE, crc, csize, size, len(raw), 0, 0, 0,
                                       0, 0x20, offset) + raw)
            f.write(local + raw + packed)
            offset += len(local) + len(raw) + len(packed)
        directory = b"".join(central)
        f.write(directory)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                            len(directory), offset, 0))


def bzipped(name, data):
    """bzip2 hands its output out in pieces of any length (whatever a refill of input yields),
    so the ring's pieces start at any offset."""
    return (name, bz2.compress(data, 9), 12, zlib.crc32(data), len(data), None)


def deflated(name, data, crc=None, tail=b"", stated=None):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = c.compress(data) + c.flush(zlib.Z_FULL_FLUSH if tail else zlib.Z_FINISH) + tail
    return (name, packed, 8, zlib.crc32(data) if crc is None else crc, len(data), stated)


def run_limited(args, folder, env, answers, limit=None, merged=False):
    """The run under a file-size limit (its signal ignored, as a caller may); merged: standard
    error goes with standard output, in the order written (output is flushed before a prompt)."""
    full = dict(os.environ, PEELBOX_UI="console", **env)

    def prepare():
        if limit is not None:
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    done = subprocess.run([peelbox_run.program()] + args, cwd=folder, input=answers, env=full,
                          stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          preexec_fn=prepare, timeout=120)
    return done.returncode, done.stdout, done.stderr


class OutputThreadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()

    def tearDown(self):
        self.tmp.cleanup()

    def outcomes(self, args, answers=b"", limit=None, merged=False):
        """The run without writer thread and with it (each in a fresh folder): [(label, status,
        output, errors, files)], the first one the reference."""
        found = []
        for label, env in [("no writer", BASE)] + SPLIT:
            folder = tempfile.mkdtemp(dir=self.tmp.path)
            status, out, err = run_limited(args, folder, env, answers, limit, merged)
            found.append((label, status, out, err, snapshot(folder)))
        return found

    def assertAllSame(self, found, what):
        reference = found[0]
        for other in found[1:]:
            for i, part in ((1, "status"), (2, "output"), (3, "errors"), (4, "files")):
                self.assertEqual(reference[i], other[i], "%s: %s differs with %s"
                                 % (what, part, other[0]))

    def test_every_fixture_with_and_without_line_end_conversion(self):
        # Not the 4 GiB members of zip64-big: each run would write gigabytes, for nothing the
        # large members below do not show.
        rows = [(os.path.relpath(a, peelbox_run.fixtures()), options + [a])
                for a in fixture_archives() if "zip64-big" not in a
                for options in ([], ["-o", "-aa"])]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            found = list(pool.map(lambda row: self.outcomes(row[1]), rows))
        for (label, args), outcome in zip(rows, found):
            with self.subTest(label, options=args[1:]):
                self.assertAllSame(outcome, label)

    def test_large_members_good_bad_converted_cut_short(self):
        text = mixed_text(3 << 20, 1)
        binary = random.Random(2).randbytes(1 << 20) * 3
        path = os.path.join(self.tmp.path, "large.zip")
        good = deflated("good.txt", text)
        cut = deflated("cut.bin", binary)
        write_zip(path, [
            good,
            deflated("badcrc.bin", binary, crc=0x12345678),
            # Valid data, then a block of the reserved type: an error after 3 MiB of output.
            deflated("turns_bad.txt", text, tail=b"\x07\x00\x00"),
            # Stated as half its compressed size: the data end mid-stream.
            cut[:5] + (len(cut[1]) // 2,),
            deflated("after.txt", text[:100000]),
            bzipped("pieces.txt", text),
        ])
        for options in ([], ["-a"], ["-aa"], ["-t"]):
            with self.subTest(options=options):
                found = self.outcomes(["-o"] + options + [path])
                self.assertAllSame(found, "large members %s" % options)
                self.assertIn(b"bad CRC", found[0][2] + found[0][3])

    def test_failed_write_mid_member(self):
        # The file-size limit falls inside the first member; its data turn bad after that point.
        text = mixed_text(1 << 20, 3)
        path = os.path.join(self.tmp.path, "limit.zip")
        write_zip(path, [deflated("a/first.txt", text, tail=b"\x07\x00\x00"),
                         deflated("a/second.txt", text)])
        for options in ([], ["-a"]):
            for answers in (b"n\n", b"y\n"):
                with self.subTest(options=options, answers=answers):
                    found = self.outcomes(["-o"] + options + [path], answers, limit=300000,
                                          merged=True)
                    self.assertAllSame(found, "limit %s %s" % (options, answers))
                    errors = found[0][2]
                    self.assertIn(b"disk may be full", errors)
                    asked = errors.index(b"disk may be full")
                    if answers == b"y\n":
                        self.assertGreater(errors.find(b"Invalid compressed data"), asked)
                    else:
                        self.assertNotIn(b"Invalid compressed data", errors)
                        self.assertNotIn("a/second.txt", found[0][4])

    def test_interrupt_mid_member_keeps_that_member_and_nothing_after(self):
        size = 200 << 20
        path = os.path.join(self.tmp.path, "long.zip")
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        block = random.Random(4).randbytes(1 << 10) * 1024
        packed, crc = [], 0
        for _ in range(size >> 20):
            packed.append(c.compress(block))
            crc = zlib.crc32(block, crc)
        packed.append(c.flush())
        members = [("big/long.bin", b"".join(packed), 8, crc, size, None)]
        members += [deflated("later/m%02d.txt" % i, b"later %d\n" % i * 500) for i in range(20)]
        write_zip(path, members)
        for label, env in SPLIT:
            with self.subTest(label):
                folder = os.path.join(self.tmp.path, "interrupted%d" % len(label))
                os.makedirs(folder)
                child = subprocess.Popen([peelbox_run.program(), path], cwd=folder,
                                         env=dict(os.environ, PEELBOX_UI="console", **env),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                target = pathlib.Path(folder, "big/long.bin")
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and child.poll() is None:
                    if target.exists() and target.stat().st_size > (8 << 20):
                        break
                    time.sleep(0.001)
                child.send_signal(signal.SIGINT)
                child.wait(timeout=60)
                self.assertEqual(child.returncode, 130)
                files = sorted(p.relative_to(folder).as_posix()
                               for p in pathlib.Path(folder).rglob("*") if p.is_file())
                self.assertEqual(files, ["big/long.bin"])
                written = target.stat().st_size
                self.assertLess(written, size)
                with open(target, "rb") as f:
                    data = f.read()
                self.assertEqual(data, (block * (written // len(block) + 1))[:written])


if __name__ == "__main__":
    unittest.main()
