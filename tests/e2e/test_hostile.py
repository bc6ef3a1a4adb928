"""Hostile archives: names that try to leave the target directory (.., /, absolute, Ctrl-V
tricks), control characters, 300-byte names, lying sizes, local headers that do not match,
truncated and invalid deflate data, endless empty stored blocks. Each gives its message and
result, nothing is written outside the target directory, and no run crashes or hangs. Also the
fatal-signal exits."""
import os
import select
import shutil
import signal
import subprocess
import time
import unittest

import peelbox_run
from extract_common import ContainedRun, TempFolder, files_under, fixture, member_line, run


class HostileTest(ContainedRun, unittest.TestCase):
    def test_traversal_names_stay_inside(self):
        for target in (["-D", "out"], []):
            with self.subTest(target=target):
                self.clearWork()
                status, out, _ = run(["-o", fixture("traversal.zip")] + target, cwd=self.work)
                self.assertEqual(status, 2)
                self.assertIn("Error:  Unable to convert filename ..\n", out)
                base = os.path.join(self.work, *(["out"] if target else []))
                self.assertEqual(sorted(files_under(base)),
                                 ["a/evil2.txt", "abs.txt", "abs2/x.txt", "evil1.txt",
                                  "ok/fine.txt"])
                self.assertContained()
        self.assertFalse(os.path.exists("/abs2/x.txt"))

    def test_ctrl_v_tricks_stay_inside(self):
        for target in (["-D", "out"], []):
            with self.subTest(target=target):
                self.clearWork()
                status, out, _ = run(["-o", fixture("ctrlv.zip")] + target, cwd=self.work)
                self.assertEqual(status, 2)
                self.assertIn("Error:  Unable to convert filename ..;1\n", out)
                self.assertIn("Error:  Unable to convert filename \x01\x02\n", out)
                base = os.path.join(self.work, *(["out"] if target else []))
                got = sorted(files_under(base))
                drive = ["c:/cv6.txt", "c:_cv5.txt"] if target else ["c_/cv6.txt", "c__cv5.txt"]
                self.assertEqual(got, sorted(["cv1.txt", "cv2.txt", "a_b.txt", "_cv4.txt",
                                              "cv8.txt"] + drive))
                self.assertContained()

    def test_long_names(self):
        # A 304-byte file name is longer than a component may be: refused, not cut. The path of
        # 32 folders (296 bytes, past the old 260) comes out whole.
        status, out, _ = run(["-o", fixture("longnames.zip")], cwd=self.work)
        self.assertEqual(status, 2)
        self.assertNotIn("Filename too long", out)
        self.assertIn("Error:  Path too long -- " + "L" * 300 + ".txt\n", out)
        got = files_under(self.work)
        deep = "/".join(["folder%02d" % i for i in range(32)]) + "/deep.txt"
        self.assertEqual(got, {deep: b"deep\n"})
        self.assertContained()

    def test_path_longer_than_a_path_is_refused(self):
        target = "/".join(["t" * 200] * 19)
        os.makedirs(os.path.join(self.work, target))
        status, out, _ = run(["-o", fixture("basic.zip"), "b.txt", "-D", target], cwd=self.work)
        self.assertEqual(status, 0)
        status, out, _ = run(["-o", fixture("longnames.zip"), "-D", target], cwd=self.work)
        self.assertEqual(status, 2)
        self.assertIn("Error:  Path too long -- " + target + "/folder00/", out)
        self.assertContained()

    def test_lying_sizes_and_bad_local_headers(self):
        status, out, _ = run(["-o", fixture("lying.zip")], cwd=self.work)
        self.assertEqual(status, 2)
        self.assertIn(member_line("Extracting", "more.txt") + " bad CRC", out)
        self.assertIn(member_line("Extracting", "less.txt") + " bad CRC", out)
        self.assertIn("\n  Error:  Invalid compressed data for inflate format\n", out)
        self.assertEqual(files_under(self.work)["after.txt"], b"still here\n")

        status, out, _ = run(["-o", fixture("badlocal.zip")], cwd=self.work)
        self.assertEqual(status, 3)
        self.assertIn("File #1:  Bad archive offset (local header sig):  45\n", out)
        self.assertIn("File #2:  Bad archive offset (seek):  2147418112\n", out)
        self.assertEqual(files_under(self.work)["second.txt"], b"second\n")
        self.assertContained()

    def test_invalid_deflate_data_ends_in_bounded_time(self):
        start = time.monotonic()
        status, out, _ = run(["-o", fixture("decoders.zip")], cwd=self.work, timeout=60)
        self.assertLess(time.monotonic() - start, 30)
        self.assertEqual(status, 2)
        for name in ("truncated.txt", "oversub.bin", "incomplete.bin", "endless.bin"):
            self.assertIn(member_line("Inflating", name)
                          + "\n  Error:  Invalid compressed data for inflate format\n", out, name)
        self.assertIn(member_line("Inflating", "far.bin") + " bad CRC", out)
        self.assertEqual(files_under(self.work)["fine.txt"], b"fine\n")

    def signalled_run(self, signal_number):
        """Starts an extraction that waits in the overwrite prompt, then signals it."""
        with open(os.path.join(self.work, "a.txt"), "wb") as f:
            f.write(b"old")
        env = dict(os.environ, PEELBOX_UI="console", TZ="UTC")
        child = subprocess.Popen([peelbox_run.program(), fixture("basic.zip"), "a.txt"],
                                 cwd=self.work, env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Signal once the prompt is up (the handlers are in place long before).
            seen = b""
            deadline = time.monotonic() + 20
            while b"already exists" not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([child.stderr], [], [], 0.1)
                if ready:
                    chunk = os.read(child.stderr.fileno(), 4096)
                    if not chunk:
                        break
                    seen += chunk
            child.send_signal(signal_number)
            out, err = child.communicate(timeout=20)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        return child.returncode, out.decode("latin-1"), err.decode("latin-1")

    def test_interrupt_and_termination_exit_with_128_plus_signal(self):
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=number):
                got, out, _ = self.signalled_run(number)
                self.assertEqual(got, status)
                self.assertIn("Archive:  %s\n" % fixture("basic.zip"), out)
                with open(os.path.join(self.work, "a.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"old")

    def test_memory_fault_exits_with_3(self):
        got, out, _ = self.signalled_run(signal.SIGSEGV)
        self.assertEqual(got, 3)
        self.assertIn("Error:  Archive probably corrupt (segmentation violation)\n", out)


if __name__ == "__main__":
    unittest.main()
