"""Files that are not well-formed archives: each ends with its message and result, never a
crash or a hang. A table of generated files, a few made at test time (a FIFO, a directory, a
dangling link, an unreadable file), and sweeps over cut and corrupted copies of a good archive."""
import os
import pathlib
import shutil
import struct
import tempfile
import unittest

from peelbox_run import fixtures, run

SPINE = pathlib.Path(fixtures()) / "spine"
BAD = SPINE / "bad"
ERROR_LEVELS = {0, 1, 2, 3, 4, 5, 9, 10, 11, 50, 51, 76, 255}
NOT_FOUND = "  End-of-central-directory signature not found."
TIMEOUT = 30


def huge_offset_missing():
    """Bytes the end record of diroffset_huge.zip claims are missing, as a 64-bit count."""
    data = (BAD / "diroffset_huge.zip").read_bytes()
    size, offset = struct.unpack_from("<II", data, len(data) - 22 + 12)
    return size + offset - (len(data) - 22)


class BadInputTable(unittest.TestCase):
    def test_generated_files(self):
        cases = [
            ("empty file", "empty.bin", 9, [NOT_FOUND, "No archives found.\n"]),
            ("random bytes", "random.bin", 9, [NOT_FOUND]),
            ("shorter than an end record", "short.bin", 9, [NOT_FOUND]),
            ("end record cut short at a block end", "cutend.bin", 9,
             ["Unable to locate an archive directory in cutend.bin,"]),
            ("first half of an archive", "truncated.zip", 9, [NOT_FOUND]),
            ("entry count 65535, two entries", "count65535.zip", 3,
             ["Error: Unable to locate central file header signature for file #2.\n"
              "  Verify binary mode used to transfer/create archive.\n"]),
            ("entry count too low", "countlow.zip", 1,
             ["\nNote: Unable to locate end-of-central-dir signature.\n"]),
            ("directory size far too large", "dirsize_huge.zip", 3,
             ["is missing 2147418112 bytes", "Attempted read data before beginning of archive"]),
            ("directory offset far too large", "diroffset_huge.zip", 2,
             ["is missing %d bytes" % huge_offset_missing()]),
            ("no directory signature", "central_sig_bad.zip", 3,
             ["Unable to locate start of central directory"]),
            ("name length past the end", "namelength_lie.zip", 51,
             ["Warning:  Filename too long -- truncating.\n", "Fatal errors in 1 archive.\n"]),
            ("extra length past the end", "extralength_lie.zip", 51,
             ["Fatal errors in 1 archive.\n"]),
            ("member comment past the end", "membercomment_lie.zip", 51,
             ["Fatal errors in 1 archive.\n"]),
            ("archive comment past the end", "commentlength_lie.zip", 1,
             ["\nCaution:  Archive comment truncated.\n", "    153             153   0%"]),
        ]
        for name, file, status, messages in cases:
            with self.subTest(name):
                code, out, err = run(["-v", file], cwd=BAD, timeout=TIMEOUT)
                text = out.decode("latin-1")
                for message in messages:
                    self.assertIn(message, text)
                self.assertEqual(code, status, msg=text + err.decode("latin-1"))


class MadeAtTestTime(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def expect(self, name, status, message):
        code, out, _ = run(["-v", name], cwd=self.dir, timeout=TIMEOUT)
        self.assertIn(message, out.decode("latin-1"))
        self.assertEqual(code, status)

    def test_directory(self):
        (self.dir / "folder").mkdir()
        self.expect("folder", 9, "Peelbox:  Unable to locate either folder or folder.zip.\n")

    def test_fifo_reads_as_empty(self):
        os.mkfifo(self.dir / "pipe")
        self.expect("pipe", 9, NOT_FOUND)

    def test_dangling_link(self):
        os.symlink(self.dir / "gone.zip", self.dir / "link.zip")
        self.expect("link.zip", 9, "Peelbox:  Unable to locate either link.zip or link.zip.zip.\n")

    def test_unreadable_file(self):
        if os.geteuid() == 0:
            self.skipTest("running as root: every file is readable")
        path = self.dir / "locked.zip"
        shutil.copy(SPINE / "simple.zip", path)
        path.chmod(0)
        self.expect("locked.zip", 9, "Error:  Unable to open archive [ locked.zip ]\n")


class Sweeps(unittest.TestCase):
    """Every cut and every corrupted byte of the directory and end record of a good archive:
    a result from the table of error levels, within the time limit, in listing and test mode."""

    def sweep(self, variants):
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "v.zip"
            for label, data in variants:
                path.write_bytes(data)
                for mode in ("-v", "-t"):
                    code, out, err = run([mode, "v.zip"], cwd=tmp, timeout=TIMEOUT)
                    # A sanitizer build reports on standard error with a status that may look
                    # like an ordinary result.
                    if (code not in ERROR_LEVELS or b"Sanitizer" in err
                            or b"runtime error" in err):
                        self.fail("%s %s: status %d\n%s%s" % (mode, label, code,
                                                              out.decode("latin-1"),
                                                              err.decode("latin-1")))

    def test_every_cut(self):
        good = (SPINE / "simple.zip").read_bytes()
        self.sweep(("cut to %d bytes" % n, good[:n]) for n in range(len(good)))

    def test_every_corrupted_directory_byte(self):
        good = (SPINE / "simple.zip").read_bytes()
        start = good.index(b"PK\x01\x02")
        variants = []
        for at in range(start, len(good)):
            for value in (0x00, 0xFF):
                data = bytearray(good)
                data[at] = value
                variants.append(("byte %d = %#x" % (at, value), bytes(data)))
        self.sweep(variants)


if __name__ == "__main__":
    unittest.main()
