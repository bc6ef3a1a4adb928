"""Deflate64 (method 9) end to end: 7-Zip's archive extracts and tests byte for byte with the
"Inflating" member line, converts text, lists as "Defl64"; a cut member and a changed byte end
with the inflate messages and error level 2."""
import os
import pathlib
import sys
import unittest

import peelbox_run
from extract_common import TempFolder, files_under, member_line, run

sys.path.insert(0, str(pathlib.Path(os.environ["PEELBOX_TESTS_DIR"]) / "fixtures"))
import gen_deflate64  # noqa: E402

PAYLOADS = gen_deflate64.payloads()
INVALID = "\n  Error:  Invalid compressed data for inflate format\n"


def fixture(name):
    return os.path.join(peelbox_run.fixtures(), "deflate64", name)


class Deflate64Test(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def test_extracts_and_tests_byte_for_byte(self):
        status, out, err = run([fixture("deflate64.zip")], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(files_under(self.dir), PAYLOADS)
        for name in ("text.txt", "data.bin"):
            self.assertIn(member_line("Inflating", name) + "\n", out)
        status, out, err = run(["-t", fixture("deflate64.zip")], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out.count(" OK\n"), 3, out)
        self.assertIn("No errors detected in compressed data", out)

    def test_text_conversion(self):
        status, out, err = run(["-aa", fixture("deflate64.zip"), "text.txt"], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(files_under(self.dir),
                         {"text.txt": PAYLOADS["text.txt"].replace(b"\n", b"\r\n")})

    def test_listing_names_the_method(self):
        status, out, err = run(["-v", fixture("deflate64.zip")], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        line = next(l for l in out.splitlines() if l.endswith("data.bin"))
        self.assertEqual(line[9:16], "Defl64 ", line)

    def test_damaged_members(self):
        status, out, err = run(["-t", fixture("deflate64_cut.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        self.assertIn(INVALID, out)
        status, out, err = run([fixture("deflate64_cut.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        written = files_under(self.dir).get("text.txt", b"")
        self.assertTrue(PAYLOADS["text.txt"].startswith(written))
        status, out, err = run(["-q", "-t", fixture("deflate64_cut.zip")], cwd=self.dir)
        self.assertIn("  Error:  Invalid compressed (deflated) data for text.txt\n", out)
        status, out, err = run(["-t", fixture("deflate64_changed.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        self.assertTrue(INVALID in out or " bad CRC " in out, out)


if __name__ == "__main__":
    unittest.main()
