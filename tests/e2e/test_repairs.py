"""Opening an archive end to end: the repairs and their reports, the comment modes, multi-disk
refusal, archives beyond 2 and 4 GiB, and the run loop's summary and ".zip" retry."""
import os
import pathlib
import shutil
import tempfile
import unittest

from peelbox_run import fixtures, run

SPINE = pathlib.Path(fixtures()) / "spine"

SHORT_HEAD = (" Length    Date    Time    Name (\"^\" ==> case\n"
              " ------    ----    ----    ----   conversion)\n")
SIMPLE_ROWS = ("     13  05-17-96  12:30   one.txt\n"
               "    140  05-17-96  12:30   two.txt\n")
SIMPLE_LISTING = SHORT_HEAD + SIMPLE_ROWS + (" ------                    -------\n"
                                             "    153                    2      \n")
CUT_LISTING = SHORT_HEAD + "    150  05-17-96  12:30   pad.bin\n" + SIMPLE_ROWS + (
    " ------                    -------\n    303                    3      \n")
NOT_FOUND = ("  End-of-central-directory signature not found.  Either this file is not\n"
             "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
             "  latter case the central directory and zipfile comment will be found on\n"
             "  the last disk(s) of this archive.\n\n")
WARNED = "\nNo fatal errors, but 1 archive had warnings.\n"
FATAL = "\nFatal errors in 1 archive.\n"


class Repairs(unittest.TestCase):
    def check(self, args, expected, status, cwd=SPINE):
        code, out, err = run(args, cwd=cwd)
        self.assertEqual(out.decode("latin-1"), expected, msg=err.decode("latin-1"))
        self.assertEqual(code, status)

    def test_repair_table(self):
        cases = [
            ("junk in front: extra bytes", "prefix100.zip", 1,
             "Warning:  The archive prefix100.zip contains extra 100 bytes\n"
             "  (attempting to process anyway)\n" + SIMPLE_LISTING + WARNED),
            ("cut at the front: missing bytes", "cut100.zip", 2,
             "Error:  The archive cut100.zip is missing 100 bytes\n"
             "  (attempting to process anyway)\n" + CUT_LISTING + FATAL),
            ("null directory offset after a 500-byte front", "nulloffset.zip", 2,
             "Error:  The central directory for nulloffset.zip has a NULL offset\n"
             "  (attempting to process anyway)\n" + SIMPLE_LISTING + FATAL),
            ("directory length 10 too large", "dirsize10.zip", 2,
             "Error:  The archive dirsize10.zip is missing 10 bytes\n"
             "  (attempting to process anyway)\n"
             "Error:  Length of central directory for dirsize10.zip is\n"
             "  10 bytes too long.  Compensating...\n" + SIMPLE_LISTING + FATAL),
            ("end record alone: empty", "empty.zip", 1,
             "Warning:  The archive empty.zip is empty\n" + WARNED),
            ("disk 1 of 1: the two-part quirk", "twopart.zip", 1,
             "\n     Warning:  The archive claims to be second disk of a two-part archive;\n"
             "     attempting to process anyway.  If no further errors occur, this\n"
             "     archive was created by a non-Orvane compression utility which\n"
             "     contained a bug.  However, if further errors do occur, the archive\n"
             "     may be a multi-disk archive created by PKZIP 2.04 -- this product\n"
             "     does not support multi-part archives.\n\n" + SIMPLE_LISTING + WARNED),
            ("disk 2: multi-disk refused", "multidisk.zip", 11,
             "\nError:  The archive multidisk.zip is part of multi-disk archive\n"
             "  (multi-disk archives are not yet supported).\n" + FATAL),
            ("the directory signature nowhere", "bad/central_sig_bad.zip", 3,
             "Error:  Unable to locate start of central directory in the file "
             "bad/central_sig_bad.zip;\n  archive is corrupt.\n"
             "  Verify binary mode used to transfer/create archive.\n" + FATAL),
        ]
        for name, archive, status, body in cases:
            with self.subTest(name):
                self.check(["-L", archive], "Archive:  %s\n" % archive + body, status)

    def test_members_are_found_through_the_corrections(self):
        # The member loop adds the correction to every local-header offset.
        ok = "    Testing: one.txt                  OK\n    Testing: two.txt                  OK\n"
        cases = [
            ("extra bytes", "prefix100.zip", 1),
            ("null offset", "nulloffset.zip", 2),
            ("overstated length, correction dropped", "dirsize10.zip", 2),
            # The first member's header was cut away: it lies before the start of the file.
            ("missing bytes", "cut100.zip", 3),
        ]
        for name, archive, status in cases:
            with self.subTest(name):
                code, out, _ = run(["-t", archive], cwd=SPINE)
                self.assertIn(ok, out.decode())
                self.assertEqual(code, status)

    def test_comment_modes(self):
        comment = "Line one\nLine two\n\n"
        cases = [
            ("comment only", ["-z", "comment.zip"], "Archive:  comment.zip\n" + comment),
            ("comment only, quiet", ["-q", "-z", "comment.zip"], comment),
            ("comment only, none there", ["-z", "simple.zip"], "Archive:  simple.zip\n"),
            ("quiet listing hides the comment", ["-q", "-L", "comment.zip"], SIMPLE_LISTING),
            ("listing shows it first", ["-L", "comment.zip"],
             "Archive:  comment.zip\n" + comment + SIMPLE_LISTING),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                self.check(args, expected, 0)

    def test_longest_comment_whole_without_carriage_returns(self):
        code, out, _ = run(["-z", "bigcomment.zip"], cwd=SPINE)
        line = b"0123456789abcdefghijklmnopqrstuvwxyz\r\n"
        comment = (line * 2000)[:65535].replace(b"\r", b"")
        self.assertEqual(out, b"Archive:  bigcomment.zip\n" + comment + b"\n")
        self.assertEqual(code, 0)

    def test_executable_note(self):
        self.check(["-L", "notzip.exe"],
                   "Archive:  notzip.exe\n" + NOT_FOUND +
                   "Note:  The file notzip.exe may be an executable, not an archive\n"
                   "Peelbox:  Unable to locate an archive directory in notzip.exe,\n"
                   "          and unable to locate notzip.exe.zip.\n\nNo archives found.\n", 9)


class LargeFiles(unittest.TestCase):
    """A small archive behind a sparse prefix: the offsets beyond 2 and 4 GiB are 64-bit."""

    def test_prefix_beyond_two_and_four_gib(self):
        data = (SPINE / "simple.zip").read_bytes()
        for prefix in (5 << 29, 5 << 30):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as tmp:
                path = pathlib.Path(tmp) / "big.zip"
                try:
                    with open(path, "wb") as f:
                        f.truncate(prefix)
                        f.seek(prefix)
                        f.write(data)
                except OSError as e:
                    self.skipTest("no sparse file of that size here: %s" % e)
                code, out, _ = run(["-L", "big.zip"], cwd=tmp)
                self.assertEqual(out.decode(),
                                 "Archive:  big.zip\nWarning:  The archive big.zip contains "
                                 "extra %d bytes\n  (attempting to process anyway)\n" % prefix
                                 + SIMPLE_LISTING + WARNED)
                self.assertEqual(code, 1)


class RunLoop(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, fixture, name):
        shutil.copy(SPINE / fixture, self.dir / name)

    def test_zip_retry(self):
        self.put("simple.zip", "data.zip")
        self.put("simple.zip", "twice.zip.zip")
        cases = [
            ("the name without .zip", ["-L", "data"], 0,
             "Archive:  data.zip\n" + SIMPLE_LISTING),
            ("a name ending in .zip gets a second one", ["-L", "twice.zip"], 0,
             "Archive:  twice.zip.zip\n" + SIMPLE_LISTING),
            ("neither exists", ["-L", "none"], 9,
             "Peelbox:  Unable to locate either none or none.zip.\n\nNo archives found.\n"),
            ("a directory argument, nothing with .zip", ["-L", "sub"], 9,
             "Peelbox:  Unable to locate either sub or sub.zip.\n\nNo archives found.\n"),
            ("a directory reached by the retry", ["-L", "folder"], 76,
             "Peelbox:  Unable to locate either folder or folder.zip.\n\n"
             "One \"archive\" was a directory.\nNo archives found.\n"),
        ]
        (self.dir / "sub").mkdir()
        (self.dir / "folder.zip").mkdir()
        for name, args, status, expected in cases:
            with self.subTest(name):
                code, out, _ = run(args, cwd=self.dir)
                self.assertEqual(out.decode(), expected)
                self.assertEqual(code, status)

    def test_wildcard_summaries(self):
        self.put("simple.zip", "a1.zip")
        self.put("prefix100.zip", "a2.zip")
        code, out, _ = run(["-L", "a*.zip"], cwd=self.dir)
        text = out.decode()
        self.assertIn("Archive:  a1.zip\n", text)
        self.assertIn("Archive:  a2.zip\n", text)
        self.assertTrue(text.endswith("\n\nSuccessfully processed 1 archive.\n"
                                      "No fatal errors, but 1 archive had warnings.\n"), text)
        self.assertEqual(code, 1)

        (self.dir / "a3.zip").mkdir()
        self.put("multidisk.zip", "a4.zip")
        (self.dir / "a5.zip").write_bytes(b"not an archive")
        code, out, _ = run(["-qq", "-L", "a*.zip"], cwd=self.dir)
        # A directory among archives is counted but does not raise the result.
        self.assertTrue(out.decode().endswith(
            "\nSuccessfully processed 1 archive.\n"
            "No fatal errors, but 1 archive had warnings.\n"
            "Fatal errors in 1 archive.\n"
            "No archive directory located in 1 file.\n"
            "One \"archive\" was a directory.\n"), out)
        self.assertEqual(code, 11)

    def test_two_directories(self):
        (self.dir / "d1").mkdir()
        (self.dir / "d2").mkdir()
        code, out, _ = run(["-L", "d*"], cwd=self.dir)
        self.assertEqual(out.decode(), "\n2 \"archives\" were directories.\nNo archives found.\n")
        self.assertEqual(code, 0)

    def test_absolute_archive_path(self):
        self.put("simple.zip", "abs.zip")
        path = str(self.dir / "abs.zip")
        code, out, _ = run(["-L", path], cwd=SPINE)
        self.assertEqual(out.decode(), "Archive:  %s\n" % path + SIMPLE_LISTING)
        self.assertEqual(code, 0)

    def test_target_directory_too_long_is_refused(self):
        self.put("simple.zip", "t.zip")
        long_dir = "/".join(["d" * 200] * 25)  # longer than a path may be
        code, out, _ = run(["-o", "t.zip", "-D", long_dir], cwd=self.dir)
        self.assertIn(b"Error:  Target directory name too long", out)
        self.assertEqual(code, 10)
        self.assertEqual(sorted(os.listdir(self.dir)), ["t.zip"])

    def test_missing_target_directory_is_reported(self):
        self.put("simple.zip", "t.zip")
        code, out, _ = run(["-L", "t.zip", "one.txt", "-D"], cwd=self.dir)
        self.assertEqual(out.decode(),
                         "Error:  Must specify directory to which to extract with -D option\n"
                         "Archive:  t.zip\n" + SHORT_HEAD + "     13  05-17-96  12:30   one.txt\n"
                         " ------                    -------\n     13                    1      \n")
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
