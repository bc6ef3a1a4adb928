"""Faults of the system around a run: standard output that is full, closed early, non-blocking or
taking nothing; standard input that is non-blocking or fails; a failed close of a member file; read
errors on the archive; a folder made by another process at the same time; a time zone that cannot
be loaded; and the memory of a run against the number of members.

Single system-call faults are injected with strace (-P limits them to one file); where strace
cannot trace here those tests skip with a message."""
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest
import zipfile

import peelbox_run
from extract_common import TempFolder

STRACE = shutil.which("strace")


def strace_works():
    """None when strace can trace and inject here, else why not."""
    if STRACE is None:
        return "strace is not installed"
    try:
        done = subprocess.run([STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "strace cannot run: %s" % e
    if done.returncode != 0:
        return "strace cannot trace here: %s" % done.stderr.decode(errors="replace").strip()
    return None


STRACE_PROBLEM = strace_works()


def environment(extra=None, traced=False):
    """The environment of a run; traced: the run is under strace, where the leak checker of a
    sanitizer build cannot work (it needs ptrace itself), so it is off for that run."""
    env = dict(os.environ)
    env["PEELBOX_UI"] = "console"
    env["TZ"] = "UTC"
    if traced and "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    if extra:
        env.update(extra)
    return env


def sanitizer_build():
    """Whether the program under test was built with AddressSanitizer (its allocator keeps freed
    memory in quarantine, so its peak memory says nothing about the program's own)."""
    with open(peelbox_run.program(), "rb") as f:
        return b"__asan_init" in f.read()


def make_archive(path, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (2020, 5, 17, 12, 30, 10)), data, method)


def with_faults(rules, path, args):
    """The command that runs args under strace with the injection rules (strace -e inject=...),
    limited to the calls on path."""
    return [STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + rules.split(":")[0],
            "-e", "inject=" + rules, "-P", os.path.abspath(path)] + args


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def many_members(self, count=3000):
        """An archive whose report is well over the 64 KiB of the standard-output buffer."""
        archive = self.path("many.zip")
        if not os.path.exists(archive):
            make_archive(archive, [("folder/member_with_a_long_name_%05d.txt" % i, b"line %d\n" % i * 40)
                                   for i in range(count)])
        return archive


class StandardOutputTest(Folder):
    def test_full_device(self):
        """A listing into /dev/full: one line on standard error and status 50, not a silent 0."""
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            done = subprocess.run([peelbox_run.program(), "-v", self.many_members()], stdout=full,
                                  stderr=subprocess.PIPE, env=environment(), timeout=60)
        self.assertEqual(done.returncode, 50)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(lines, ["peelbox: cannot write standard output: No space left on device"])

    def test_reader_gone(self):
        """A pipe closed early ends the run with 141 at the next message with no member file
        open: every file written is whole, and nothing is said on standard error."""
        archive = self.many_members()
        out = self.path("out")
        read_end, write_end = os.pipe()
        os.close(read_end)
        done = subprocess.run([peelbox_run.program(), "-o", "-d", archive, "-D", out], stdout=write_end,
                              stderr=subprocess.PIPE, env=environment(), timeout=60)
        os.close(write_end)
        self.assertEqual(done.returncode, 141)
        self.assertEqual(done.stderr, b"")
        written = []
        for root, _, files in os.walk(out):
            written += [os.path.relpath(os.path.join(root, f), out) for f in files]
        self.assertGreater(len(written), 0)
        self.assertLess(len(written), 3000, "the run went on after its reader left")
        with zipfile.ZipFile(archive) as z:
            for name in written:
                with open(os.path.join(out, name), "rb") as f:
                    self.assertEqual(f.read(), z.read(name), name)

    def test_non_blocking_slow_reader(self):
        """A non-blocking standard output and a slow reader: every byte arrives."""
        archive = self.many_members()
        whole = subprocess.run([peelbox_run.program(), "-v", archive], stdout=subprocess.PIPE,
                               env=environment(), timeout=60).stdout
        self.assertGreater(len(whole), 4 * 65536)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        got = bytearray()

        def slow_reader():
            while True:
                piece = os.read(read_end, 8192)
                if not piece:
                    return
                got.extend(piece)
                time.sleep(0.002)

        reader = threading.Thread(target=slow_reader)
        reader.start()
        try:
            status = subprocess.run([peelbox_run.program(), "-v", archive], stdout=write_end,
                                    stderr=subprocess.PIPE, env=environment(), timeout=60).returncode
        finally:
            os.close(write_end)
            reader.join(60)
            os.close(read_end)
        self.assertEqual(status, 0)
        self.assertEqual(bytes(got), whole)

    @unittest.skipIf(STRACE_PROBLEM, "fault injection: %s" % STRACE_PROBLEM)
    def test_writes_that_take_nothing(self):
        """Every write to standard output returns 0: a failure after a few tries, not a spin."""
        log = self.path("report.txt")
        with open(log, "wb") as f:
            done = subprocess.run(with_faults("write:retval=0", log, [peelbox_run.program(), "-v", self.many_members()]),
                                  stdout=f, stderr=subprocess.PIPE, env=environment(traced=True), timeout=60)
        self.assertEqual(done.returncode, 50)
        self.assertIn(b"cannot write standard output", done.stderr)


class StandardInputTest(Folder):
    def setUp(self):
        super().setUp()
        self.archive = self.path("one.zip")
        make_archive(self.archive, [("a.txt", b"new\n")])
        with open(self.path("a.txt"), "wb") as f:
            f.write(b"old\n")

    def test_late_answer_on_non_blocking_input(self):
        """The overwrite prompt waits for an answer that comes late on a non-blocking pipe."""
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        child = subprocess.Popen([peelbox_run.program(), self.archive], cwd=self.dir, stdin=read_end,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
        os.close(read_end)
        time.sleep(0.5)
        os.write(write_end, b"y\n")
        os.close(write_end)
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, out + err)
        with open(self.path("a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new\n")

    @unittest.skipIf(STRACE_PROBLEM, "fault injection: %s" % STRACE_PROBLEM)
    def test_read_error_is_said(self):
        """EIO while reading the answer: said on standard error, then the prompt is cancelled."""
        answers = self.path("answers.txt")
        with open(answers, "wb") as f:
            f.write(b"y\n")
        with open(answers, "rb") as f:
            done = subprocess.run(with_faults("read:error=EIO", answers, [peelbox_run.program(), self.archive]),
                                  cwd=self.dir, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=environment(traced=True), timeout=60)
        self.assertEqual(done.returncode, 255)
        self.assertIn(b"peelbox: cannot read standard input: Input/output error\n", done.stderr)
        with open(self.path("a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old\n")



@unittest.skipIf(STRACE_PROBLEM, "fault injection: %s" % STRACE_PROBLEM)
class InjectedFaultTest(Folder):
    """One row per class of fault: the rule, the file it hits, the command, the status, what
    must be said and what must not."""

    def test_faults(self):
        two = self.path("two.zip")
        make_archive(two, [("a.txt", b"first\n" * 100), ("b.txt", b"second\n" * 100)])
        big = self.path("big.zip")
        make_archive(big, [("a.bin", bytes(range(256)) * 4000), ("b.txt", b"small\n")], zipfile.ZIP_STORED)
        damage = ["End-of-central-directory", "Bad archive offset", "Invalid compressed", "bad CRC"]
        rows = [
            ("close of a member file fails", "close:error=EIO", "out/a.txt", ["-o", two, "-D", "out"],
             50, ["Error:  Writing out/a.txt"], []),
            ("read error on the end record", "read:error=EIO:when=1+", two, ["-t", two],
             51, ["Error:  Archive read error"], damage + ["unable to locate"]),
            ("read error in member data", "read:error=EIO:when=3+", big, ["-t", big],
             51, ["Error:  Archive read error"], damage),
        ]
        for name, rule, target, args, status, said, unsaid in rows:
            with self.subTest(name):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                done = subprocess.run(with_faults(rule, self.path(target), [peelbox_run.program()] + args),
                                      cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=environment(traced=True), timeout=60)
                text = (done.stdout + done.stderr).decode("latin-1")
                self.assertEqual(done.returncode, status, text)
                for line in said:
                    self.assertIn(line, text)
                for line in unsaid:
                    self.assertNotIn(line, text)

    def test_folder_made_meanwhile(self):
        """A folder another process makes between the check and the creation counts as made:
        the member folder, and the target folder itself. The creation is held back a second by
        strace so that the test can make the folder first."""
        archive = self.path("docs.zip")
        make_archive(archive, [("docs/readme.txt", b"read me\n")])
        for name, made, existing in (("member folder", "out/docs", ["out"]), ("target folder", "out", [])):
            with self.subTest(name):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                for folder in existing:
                    os.mkdir(self.path(folder))
                trace = self.path("trace.txt")
                command = [STRACE, "-f", "-qq", "-o", trace, "-e", "trace=mkdir,mkdirat",
                           "-e", "inject=mkdir,mkdirat:delay_enter=1000000", "-P", made,
                           peelbox_run.program(), "-o", "-d", archive, "-D", "out"]
                child = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(traced=True))
                time.sleep(0.5)
                os.mkdir(self.path(made))
                out, err = child.communicate(timeout=60)
                with open(trace) as f:
                    raced = "EEXIST" in f.read()
                if not raced:
                    self.skipTest("the run was too slow to reach the creation within 0.5 s")
                self.assertEqual(child.returncode, 0, (out + err).decode("latin-1"))
                with open(self.path("out", "docs", "readme.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"read me\n")


class TimeZoneTest(Folder):
    def test_zone_that_cannot_be_loaded(self):
        """TZ naming a zone without a file: one warning line, times as UTC; a zone that loads,
        a rule, or UTC say nothing."""
        archive = self.path("one.zip")
        make_archive(archive, [("a.txt", b"x")])
        utc_time = None
        for tz, warned in (("Europe/Nowhere", True), ("UTC", False), ("CET-1", False), ("", False)):
            with self.subTest(tz=tz):
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                done = subprocess.run([peelbox_run.program(), "-o", archive, "-D", "out"], cwd=self.dir,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=environment({"TZ": tz}), timeout=60)
                self.assertEqual(done.returncode, 0)
                lines = done.stderr.decode().splitlines()
                if warned:
                    self.assertEqual(lines, ['peelbox: warning: the time zone "%s" (TZ) cannot be loaded; '
                                             'file times are taken as UTC' % tz])
                else:
                    self.assertEqual(lines, [])
                mtime = os.stat(os.path.join(out, "a.txt")).st_mtime
                if tz == "CET-1":
                    self.assertEqual(mtime, utc_time - 3600)
                else:
                    utc_time = utc_time or mtime
                    self.assertEqual(mtime, utc_time)



class MemberCountMemoryTest(Folder):
    def peak_kib(self, args):
        """Peak resident memory of one run, in KiB."""
        child = subprocess.Popen([peelbox_run.program()] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment())
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(child.returncode, 0, args)
        return usage.ru_maxrss

    def test_memory_does_not_grow_with_the_members(self):
        """More members, the same memory (within 256 KiB of 20,000 members): testing up to
        200,000 members (a ZIP64 directory), extracting 60,000."""
        if sanitizer_build():
            self.skipTest("sanitizer build: its allocator's quarantine grows with every allocation")
        archives = {}
        for count in (20000, 60000, 200000):
            archives[count] = self.path("m%d.zip" % count)
            make_archive(archives[count], [("f%06d" % i, b"x") for i in range(count)], zipfile.ZIP_STORED)
        for name, args, counts in (("test", ["-t", "-qq"], (20000, 60000, 200000)),
                                   ("extract", ["-o", "-qq"], (20000, 60000))):
            with self.subTest(name):
                peaks = [self.peak_kib(args + [archives[count]] + (["-D", "out%d" % count] if name == "extract" else []))
                         for count in counts]
                for peak in peaks[1:]:
                    self.assertLess(peak - peaks[0], 256, dict(zip(counts, peaks)))


if __name__ == "__main__":
    unittest.main()
