"""Encrypted members (traditional cipher, enciphered by the fixture generator): the password
prompt answered through standard input, the kept password, Skip and Cancel, data descriptors;
the password never shows up in any output."""
import os
import unittest

from extract_common import TempFolder, expected, files_under, fixture, member_line, run

PASSWORD = "secret"


class EncryptedTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        self.zip = fixture("encrypted.zip")

    def tearDown(self):
        self.tmp.cleanup()

    def assertNoSecret(self, out, err):
        self.assertNotIn(PASSWORD, out)
        self.assertNotIn(PASSWORD, err)

    def test_right_password_opens_both_members_with_one_prompt(self):
        status, out, err = run([self.zip], cwd=self.dir, input=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(files_under(self.dir), expected("encrypted.zip"))
        # The kept password opens the second member without a prompt.
        self.assertEqual(err.count("password: "), 1, err)
        self.assertIn(member_line("Extracting", "s1.txt") + "\n", out)
        self.assertIn(member_line("Inflating", "s2.txt") + "\n", out)
        self.assertNoSecret(out, err)

    def test_wrong_then_right(self):
        status, out, err = run(["-t", self.zip], cwd=self.dir, input="wrong\n" + PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertIn("password incorrect--reenter: ", err)
        self.assertEqual(out.count(" OK\n"), 3)
        self.assertIn("No errors detected in compressed data\n of %s.\n" % self.zip, out)
        self.assertNoSecret(out, err)

    def test_empty_answer_asks_again(self):
        status, out, err = run(["-t", self.zip], cwd=self.dir, input="\n" + PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertIn("password incorrect--reenter: ", err)

    def test_skip_counts_bad_passwords(self):
        status, out, err = run(["-t", self.zip], cwd=self.dir, input="[Skip]\n[Skip]\n")
        self.assertEqual(status, 1, out + err)
        self.assertIn("   Skipping: s1.txt  incorrect password\n", out)
        self.assertIn("   Skipping: s2.txt  incorrect password\n", out)
        self.assertIn("No errors detected for the 1 file tested\n in %s\n" % self.zip, out)
        self.assertIn("Skipped 2 files because of incorrect password.\n", out)
        status, out, err = run([self.zip], cwd=self.dir, input="[Skip]\n[Skip]\n")
        self.assertEqual(status, 1)
        self.assertEqual(sorted(files_under(self.dir)), ["plain.txt"])

    def test_cancel_and_end_of_input_end_the_archive(self):
        for answers in ("[Cancel]\n", ""):
            with self.subTest(answers=answers):
                status, out, err = run(["-t", self.zip], cwd=self.dir, input=answers)
                self.assertEqual(status, 255)
                self.assertNotIn("No errors detected", out)
                self.assertNotIn("s2.txt", out)

    def test_password_with_data_descriptor_checks_the_time(self):
        zip_path = fixture("encrypted_dd.zip")
        status, out, err = run([zip_path], cwd=self.dir, input=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(files_under(self.dir), expected("encrypted_dd.zip"))


class RealEncryptedArchivesTest(unittest.TestCase):
    """Archives enciphered by other programs, read in place from the legacy fixture folder."""

    def setUp(self):
        self.folder = os.environ.get("PEELBOX_LEGACY_FIXTURES", "")
        if not self.folder or not os.path.isdir(self.folder):
            self.skipTest("PEELBOX_LEGACY_FIXTURES is not set; real archives not available")
        self.tmp = TempFolder()

    def tearDown(self):
        self.tmp.cleanup()

    def test_members_open_with_their_passwords(self):
        # (archive, password, member contents)
        cases = [
            ("zipcrypto.zip", "test", {"brown.txt": b"brown\n", "over.txt": b"", "the.txt": b"the"}),
            # Mixed case from a FAT host: the names stay as stored.
            ("Zip.deflate.pkware.zip", "12345678", {"Folder/File.txt": b"bla-bla-bla-bla-bla"}),
        ]
        for name, password, contents in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, name)
                if not os.path.exists(path):
                    self.skipTest(name + " missing")
                status, out, err = run(["-t", path], cwd=self.tmp.path, input=password + "\n")
                self.assertEqual(status, 0, out + err)
                self.assertEqual(err.count("password: "), 1, err)
                status, out, err = run(["-o", path, "-D", name], cwd=self.tmp.path,
                                       input=password + "\n")
                self.assertEqual(status, 0, out + err)
                got = files_under(os.path.join(self.tmp.path, name))
                for member, data in contents.items():
                    self.assertEqual(got[member], data, member)


if __name__ == "__main__":
    unittest.main()
