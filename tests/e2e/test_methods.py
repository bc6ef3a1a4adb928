"""The library methods (bzip2, LZMA, XZ, Zstandard) and WinZip AES, end to end: archives from
the hand-built generator, Python's zipfile and 7-Zip extract and test byte for byte, convert
text, list with their method names; cut, changed, oversized and hostile members end with the
member decode's messages and error levels; AES passwords are asked, kept and re-asked."""
import os
import pathlib
import sys
import unittest

import peelbox_run
from extract_common import TempFolder, files_under, member_line, run

sys.path.insert(0, str(pathlib.Path(os.environ["PEELBOX_TESTS_DIR"]) / "fixtures"))
import gen_methods  # noqa: E402

PAYLOADS = gen_methods.payloads()
PASSWORD = gen_methods.PASSWORD
METHODS = {"bzip2": ("BZip2", "bzip2"), "lzma": ("LZMA", "LZMA"), "xz": ("XZ", "XZ"),
           "zstd": ("Zstd", "Zstandard")}  # listing name, name in the messages
VERB = "Expanding"


def fixture(name):
    return os.path.join(peelbox_run.fixtures(), "methods", name)


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class MethodsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def fresh(self):
        self.tmp.cleanup()
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        return self.dir

    def test_every_writer_extracts_and_tests_byte_for_byte(self):
        archives = ["bzip2.zip", "lzma.zip", "xz.zip", "zstd.zip", "zipfile_bzip2.zip",
                    "zipfile_lzma.zip", "7z_bzip2.zip", "7z_lzma.zip", "7z_lzma_no_marker.zip"]
        for archive in archives:
            with self.subTest(archive=archive):
                folder = self.fresh()
                status, out, err = run([fixture(archive)], cwd=folder)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(files_under(folder), PAYLOADS)
                self.assertIn(member_line(VERB, "data.bin") + "\n", out)
                status, out, err = run(["-t", fixture(archive)], cwd=folder)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(out.count(" OK\n"), 3, out)
                self.assertIn("No errors detected in compressed data", out)

    def test_text_conversion(self):
        for method in METHODS:
            with self.subTest(method=method):
                folder = self.fresh()
                status, out, err = run(["-aa", fixture(method + ".zip"), "text.txt"], cwd=folder)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(files_under(folder), {"text.txt": crlf(PAYLOADS["text.txt"])})

    def test_listing_names_the_method(self):
        for method, (shown, _) in METHODS.items():
            with self.subTest(method=method):
                status, out, err = run(["-v", fixture(method + ".zip")], cwd=self.dir)
                self.assertEqual(status, 0, out + err)
                line = next(l for l in out.splitlines() if l.endswith("data.bin"))
                self.assertEqual(line.split()[1], shown, line)
                self.assertEqual(line[9:16], "%-7s" % shown, line)
                self.assertNotIn("Unk:", out)

    def test_damaged_members(self):
        for method, (_, name) in METHODS.items():
            invalid = "\n  Error:  Invalid compressed data for %s format\n" % name
            rows = [
                ("cut", invalid, 2),
                ("oversize", invalid, 2),
            ]
            for kind, message, level in rows:
                with self.subTest(method=method, kind=kind):
                    folder = self.fresh()
                    status, out, err = run(["-t", fixture("%s_%s.zip" % (method, kind))], cwd=folder)
                    self.assertEqual(status, level, out + err)
                    self.assertIn(message, out)
                    status, out, err = run([fixture("%s_%s.zip" % (method, kind))], cwd=folder)
                    self.assertEqual(status, level, out + err)
                    written = files_under(folder).get("text.txt", b"")
                    if kind == "oversize":
                        # Never more than the stated size.
                        self.assertEqual(written, PAYLOADS["text.txt"][:1000])
            with self.subTest(method=method, kind="changed"):
                status, out, err = run(["-t", fixture("%s_changed.zip" % method)], cwd=self.dir)
                self.assertEqual(status, 2, out + err)
                self.assertTrue(invalid in out or " bad CRC " in out, out)

    def test_quiet_damaged_member_names_it(self):
        status, out, err = run(["-q", "-t", fixture("xz_cut.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        self.assertIn("  Error:  Invalid compressed (XZ) data for text.txt\n", out)

    def test_trailing_bytes(self):
        # bzip2, LZMA and XZ end where their stream says: the bytes after it are the size
        # report's warning. Zstandard members are a run of frames: bytes that are not a frame
        # are invalid data.
        for method in ("bzip2", "lzma", "xz"):
            with self.subTest(method=method):
                status, out, err = run(["-t", fixture(method + "_trailing.zip")], cwd=self.dir)
                self.assertEqual(status, 1, out + err)
                self.assertIn("  Warning:  ", out)
                self.assertIn("supposed to require", out)
        status, out, err = run(["-t", fixture("zstd_trailing.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        self.assertIn("Invalid compressed data for Zstandard format", out)

    def test_dictionary_over_the_limit_is_refused_with_the_limit(self):
        status, out, err = run(["-t", fixture("dictionary_over_limit.zip")], cwd=self.dir)
        self.assertEqual(status, 5, out + err)
        self.assertIn("LZMA dictionary of 1024 MiB is over the limit of %d MiB" % gen_methods.LIMIT_MIB, out)
        # liblzma counts its own state with the dictionary.
        self.assertRegex(out, r"XZ dictionary of 102\d MiB is over the limit of %d MiB" % gen_methods.LIMIT_MIB)
        self.assertIn("Zstandard dictionary is over the limit of %d MiB" % gen_methods.LIMIT_MIB, out)
        self.assertIn("%11s: %-22s   OK\n" % ("Testing", "fits.zstd.txt"), out)

    def test_bad_lzma_properties(self):
        status, out, err = run(["-t", fixture("lzma_bad_properties.zip")], cwd=self.dir)
        self.assertEqual(status, 2, out + err)
        self.assertEqual(out.count("Invalid compressed data for LZMA format"), 2, out)


class AesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def fresh(self):
        self.tmp.cleanup()
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        return self.dir

    def assertNoSecret(self, out, err):
        self.assertNotIn(PASSWORD, out)
        self.assertNotIn(PASSWORD, err)

    def test_every_strength_and_real_method_with_one_prompt(self):
        for archive in ("aes128.zip", "aes192.zip", "aes256.zip", "aes256_bzip2.zip",
                        "aes128_lzma.zip", "aes256_stored.zip", "aes256_deflate64.zip",
                        "aes128_ppmd.zip", "aes_ae1.zip"):
            with self.subTest(archive=archive):
                folder = self.fresh()
                status, out, err = run([fixture(archive)], cwd=folder, input=PASSWORD + "\n")
                self.assertEqual(status, 0, out + err)
                self.assertEqual(files_under(folder), PAYLOADS)
                self.assertEqual(err.count("password: "), 1, err)
                self.assertNoSecret(out, err)
                status, out, err = run(["-t", fixture(archive)], cwd=folder, input=PASSWORD + "\n")
                self.assertEqual(status, 0, out + err)
                self.assertEqual(out.count(" OK\n"), 3, out)

    def test_mixed_archive_in_one_run(self):
        status, out, err = run([fixture("mixed.zip")], cwd=self.dir, input=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(err.count("password: "), 1, err)
        found = files_under(self.dir)
        self.assertEqual(found["data.bin"], PAYLOADS["data.bin"])
        self.assertEqual(found["text.txt"], PAYLOADS["text.txt"])
        self.assertEqual(found["plain.txt"], b"plain member\n" * 50)
        self.assertEqual(found["trad.txt"], b"traditional member\n" * 50)

    def test_wrong_password_is_asked_again(self):
        status, out, err = run(["-t", fixture("aes256.zip")], cwd=self.dir,
                               input="wrong\n" + PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertIn("password incorrect--reenter: ", err)
        self.assertEqual(out.count(" OK\n"), 3, out)
        self.assertNoSecret(out, err)

    def test_skip_counts_a_bad_password(self):
        status, out, err = run(["-t", fixture("aes128.zip")], cwd=self.dir,
                               input="[Skip]\n[Skip]\n[Skip]\n")
        self.assertEqual(status, 1, out + err)
        self.assertIn("Skipped 3 files because of incorrect password.\n", out)

    def test_text_conversion_of_an_aes_member(self):
        status, out, err = run(["-aa", fixture("aes256.zip"), "text.txt"], cwd=self.dir,
                               input=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(files_under(self.dir), {"text.txt": crlf(PAYLOADS["text.txt"])})

    def test_listing_shows_the_real_method_and_the_data_size(self):
        status, out, err = run(["-v", fixture("aes256_bzip2.zip")], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        line = next(l for l in out.splitlines() if l.endswith("data.bin"))
        self.assertEqual(line.split()[1], "BZip2", line)
        status, out, err = run(["-v", fixture("aes256_stored.zip")], cwd=self.dir)
        line = next(l for l in out.splitlines() if l.endswith("data.bin"))
        # Stored: the size shown is the data's own, without salt, verifier and code.
        self.assertEqual(line.split()[:3], [str(len(PAYLOADS["data.bin"])), "Stored",
                                            str(len(PAYLOADS["data.bin"]))], line)

    def test_failed_authentication_is_a_bad_crc_class_error(self):
        for archive in ("aes_changed.zip", "aes_bad_code.zip"):
            with self.subTest(archive=archive):
                folder = self.fresh()
                status, out, err = run(["-t", fixture(archive)], cwd=folder, input=PASSWORD + "\n")
                self.assertEqual(status, 2, out + err)
                self.assertIn("%11s: %-22s   bad authentication code\n" % ("Testing", "data.bin"), out)
                self.assertIn("At least one error was detected", out)
                status, out, err = run([fixture(archive)], cwd=folder, input=PASSWORD + "\n")
                self.assertEqual(status, 2, out + err)
                self.assertIn(" bad authentication code\n", out)

    def test_cut_member(self):
        # The data end early: the member's stream is cut and the code read is not the code.
        status, out, err = run(["-t", fixture("aes_cut.zip")], cwd=self.dir, input=PASSWORD + "\n")
        self.assertEqual(status, 2, out + err)
        self.assertIn("Invalid compressed data for inflate format", out)
        self.assertEqual(out.count(" OK\n"), 2, out)

    def test_ae1_checks_its_crc(self):
        status, out, err = run(["-t", fixture("aes_ae1_bad_crc.zip")], cwd=self.dir,
                               input=PASSWORD + "\n")
        self.assertEqual(status, 2, out + err)
        self.assertIn(" bad CRC ", out)
        self.assertIn("(should be 12345678)", out)

    def test_bogus_fields_skip_the_member(self):
        rows = [("aes_bogus_strength.zip", "compression method 99"),
                ("aes_cut_field.zip", "compression method 99"),
                ("aes_bogus_method.zip", "compression method 77")]
        for archive, reason in rows:
            with self.subTest(archive=archive):
                status, out, err = run(["-t", fixture(archive)], cwd=self.dir, input=PASSWORD + "\n")
                self.assertEqual(status, 1, out + err)
                self.assertIn("   Skipping: %-22s  %s\n" % ("data.bin", reason), out)
                self.assertEqual(out.count(" OK\n"), 2, out)

    def test_data_too_short_for_salt_and_code(self):
        status, out, err = run(["-t", fixture("aes_too_short.zip")], cwd=self.dir,
                               input=PASSWORD + "\n")
        self.assertEqual(status, 2, out + err)
        self.assertIn("data.bin", out)
        self.assertIn("too short", out)
        self.assertEqual(out.count(" OK\n"), 2, out)


if __name__ == "__main__":
    unittest.main()
