"""Runs cut short from outside: SIGINT or SIGTERM in the middle of writing a member ends the
run at once with 130 or 143, the file being written is closed and holds a prefix of the
member, every member before it is whole and nothing after it is started; a full disk
(a file-size limit on the child, SIGXFSZ ignored, so that writes come back short) asks whether
to go on: "No" ends that archive at once with a result of at least 50 and the run goes on
with the next archive, "Yes" goes on with the next member."""
import os
import random
import resource
import select
import signal
import subprocess
import time
import unittest
import zipfile

import peelbox_run
from extract_common import TempFolder, files_under, read

FIRST = b"first member\n" * 50
SECOND = bytes(random.Random(5).randrange(256) for _ in range(100000))
BIG = bytes(random.Random(6).randrange(256) for _ in range(2 * 1024 * 1024))
LAST = b"never written\n"


def write_archive(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(1996, 5, 17, 12, 30, 0))
            info.compress_type = method
            z.writestr(info, data)


class Interrupted(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.work = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def signal_while_writing(self, number):
        """Extracts into out/, where the third member's name is a FIFO that this test reads:
        the signal comes while peelbox waits to write the member's bytes."""
        archive = os.path.join(self.work, "big.zip")
        write_archive(archive, [("first.txt", FIRST, zipfile.ZIP_STORED),
                                ("second.bin", SECOND, zipfile.ZIP_DEFLATED),
                                ("big.bin", BIG, zipfile.ZIP_STORED),
                                ("last.txt", LAST, zipfile.ZIP_STORED)])
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        fifo = os.path.join(out, "big.bin")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        env = dict(os.environ, PEELBOX_UI="console", TZ="UTC")
        child = subprocess.Popen([peelbox_run.program(), "-o", archive, "-D", out],
                                 cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got = bytearray()
        try:
            # 1. Read a part of the member, then let the pipe fill: the writer is blocked.
            deadline = time.monotonic() + 20
            while len(got) < 200000 and time.monotonic() < deadline:
                ready, _, _ = select.select([reader], [], [], 0.1)
                if ready:
                    got += os.read(reader, 65536)
            self.assertGreaterEqual(len(got), 200000, "the member never came")
            time.sleep(0.2)
            child.send_signal(number)
            started = time.monotonic()
            stdout, stderr = child.communicate(timeout=20)
            elapsed = time.monotonic() - started
            # 2. The write end is closed: what the pipe still holds, then the end of file.
            os.set_blocking(reader, True)
            while True:
                chunk = os.read(reader, 65536)
                if not chunk:
                    break
                got += chunk
        finally:
            os.close(reader)
            if child.poll() is None:
                child.kill()
                child.communicate()
        return child.returncode, stdout.decode("latin-1"), elapsed, bytes(got), out

    def test_signal_while_a_member_is_written(self):
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=number):
                code, stdout, elapsed, got, out = self.signal_while_writing(number)
                self.assertEqual(code, status, stdout)
                self.assertLess(elapsed, 5)
                self.assertLess(len(got), len(BIG))
                self.assertEqual(got, BIG[:len(got)])
                self.assertEqual(read(os.path.join(out, "first.txt")), FIRST)
                self.assertEqual(read(os.path.join(out, "second.bin")), SECOND)
                self.assertFalse(os.path.exists(os.path.join(out, "last.txt")))
                self.assertNotIn("last.txt", stdout)
                self.tearDown()
                self.setUp()


def limit_file_size(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class DiskFull(unittest.TestCase):
    LIMIT = 100000

    def setUp(self):
        self.tmp = TempFolder()
        self.work = self.tmp.path
        os.mkdir(os.path.join(self.work, "zips"))
        write_archive(os.path.join(self.work, "zips", "a1.zip"),
                      [("small.txt", FIRST, zipfile.ZIP_DEFLATED),
                       ("big.bin", SECOND * 3, zipfile.ZIP_DEFLATED),
                       ("after.txt", b"after the full disk\n", zipfile.ZIP_STORED)])
        write_archive(os.path.join(self.work, "zips", "a2.zip"),
                      [("other.txt", b"the next archive\n", zipfile.ZIP_STORED)])

    def tearDown(self):
        self.tmp.cleanup()

    def extract(self, answers):
        env = dict(os.environ, PEELBOX_UI="console", TZ="UTC")
        done = subprocess.run([peelbox_run.program(), "-o", "zips/*.zip", "-D", "out"],
                              cwd=self.work, env=env, input=answers, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=limit_file_size(self.LIMIT))
        return (done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1"),
                files_under(os.path.join(self.work, "out")))

    def test_no_ends_the_archive_and_the_run_goes_on(self):
        code, out, err, files = self.extract(b"n\n")
        self.assertGreaterEqual(code, 50, out + err)
        self.assertIn("Error:  Writing out/big.bin\n  -- disk may be full. Continue?", err)
        self.assertEqual(files["small.txt"], FIRST)
        self.assertEqual(files["big.bin"], (SECOND * 3)[:self.LIMIT])
        self.assertNotIn("after.txt", files)
        self.assertNotIn("after.txt", out)
        self.assertEqual(files["other.txt"], b"the next archive\n")
        self.assertIn("Archive:  zips/a2.zip\n", out)

    def test_yes_goes_on_with_the_next_member(self):
        code, out, err, files = self.extract(b"y\n")
        self.assertIn("Error:  Writing out/big.bin\n  -- disk may be full. Continue?", err)
        self.assertEqual(files["after.txt"], b"after the full disk\n")
        self.assertEqual(files["other.txt"], b"the next archive\n")
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
