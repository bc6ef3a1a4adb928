"""Test mode (-t) end to end: member lines with " OK", the test summaries, quiet levels, bad
CRCs, skipped members; nothing is written."""
import unittest

from extract_common import TempFolder, files_under, fixture, member_line, run


def ok_line(name):
    return member_line("Testing", name) + " OK\n"


class TestModeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def test_clean_archive_every_member(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run(["-t", zip_path], cwd=self.dir)
        self.assertEqual(status, 0)
        names = ["a.txt", "b.txt", "dir/c.bin", "docs/", "empty.txt", "ro.txt", "big.bin"]
        self.assertEqual(out, "Archive:  %s\n" % zip_path
                         + "".join(ok_line(n) for n in names)
                         + "No errors detected in compressed data\n of %s.\n" % zip_path)
        self.assertEqual(files_under(self.dir), {})

    def test_named_members_summary(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run(["-t", zip_path, "a.txt", "b.txt", "big.bin"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(
            "No errors detected for the 3 files tested\n in %s\n" % zip_path), out)
        status, out, _ = run(["-t", zip_path, "a.txt"], cwd=self.dir)
        self.assertTrue(out.endswith(
            "No errors detected for the 1 file tested\n in %s\n" % zip_path), out)

    def test_quiet_levels(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run(["-tq", zip_path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "No errors detected in compressed data\n of %s.\n" % zip_path)
        status, out, _ = run(["-tqq", zip_path], cwd=self.dir)
        self.assertEqual((status, out), (0, ""))

    def test_bad_crc_and_decoder_errors(self):
        zip_path = fixture("badcrc.zip")
        status, out, _ = run(["-t", zip_path], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertEqual(out, "Archive:  %s\n" % zip_path + ok_line("good.txt")
                         + member_line("Testing", "bad.txt")
                         + " bad CRC d06b42f6  (should be 12345678)\n"
                         + "Caution:  At least one error was detected\n in %s.\n" % zip_path
                         + "\nFatal errors in 1 archive.\n")
        zip_path = fixture("decoders.zip")
        status, out, _ = run(["-t", zip_path, "truncated.txt"], cwd=self.dir, timeout=30)
        self.assertEqual(status, 2)
        self.assertIn(member_line("Testing", "truncated.txt")
                      + "\n  Error:  Invalid compressed data for inflate format\n", out)
        status, out, _ = run(["-tq", zip_path, "truncated.txt"], cwd=self.dir, timeout=30)
        self.assertIn("  Error:  Invalid compressed (deflated) data for truncated.txt\n", out)

    def test_skipped_members_and_warnings(self):
        zip_path = fixture("unsupported.zip")
        status, out, _ = run(["-t", zip_path], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertIn(member_line("Testing", "local7.bin")
                      + "The file local7.bin is compressed in an unknown format.\n", out)
        self.assertIn("Caution:  At least one warning-error was detected\n in %s.\n" % zip_path
                      + "Skipped 2 files because of unsupported compression or encoding.\n", out)
        self.assertEqual(files_under(self.dir), {})

    def test_zero_files_tested(self):
        zip_path = fixture("unsupported.zip")
        status, out, _ = run(["-t", zip_path, "m97.bin"], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertIn("Caution:  Zero files tested\n in %s.\n" % zip_path
                      + "Skipped 1 file because of unsupported compression or encoding.\n", out)

    def test_data_descriptors_and_batches(self):
        status, out, _ = run(["-t", fixture("descriptor.zip")], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out.count(" OK\n"), 3)
        status, out, _ = run(["-t", fixture("many.zip")], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out.count(" OK\n"), 150)
        self.assertIn(ok_line("m149.txt"), out)


if __name__ == "__main__":
    unittest.main()
