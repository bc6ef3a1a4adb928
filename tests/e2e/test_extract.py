"""Extraction end to end: member lines, files, times, attributes, folders, text conversion, the
options that steer paths and existing files, batches, unsupported members, volume labels."""
import os
import stat
import unittest

from extract_common import (TempFolder, expected, files_under, fixture, member_line, run)

TIME_2001 = 981173106      # 2001-02-03 04:05:06, the generated members' time
TIME_1996 = 825638400      # 1996-03-01 00:00:00, the first member of basic.zip


def read(path):
    with open(path, "rb") as f:
        return f.read()


def completed(path):
    return "Completed processing\n of %s\n" % path


class ExtractTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def test_basic_archive_exact_output_files_times_and_attributes(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run([zip_path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "Archive:  %s\n" % zip_path
                         + member_line("Extracting", "a.txt") + "\n"
                         + member_line("Inflating", "b.txt") + "\n"
                         + member_line("Inflating", "dir/c.bin") + "\n"
                         + "   Creating: %-22s\n" % "docs/"
                         + member_line("Extracting", "empty.txt") + "\n"
                         + member_line("Extracting", "ro.txt") + "\n"
                         + member_line("Extracting", "big.bin") + "\n"
                         + completed(zip_path))
        self.assertEqual(files_under(self.dir), expected("basic.zip"))
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "docs")))
        # The stored DOS time is local time (TZ=UTC here); two-second resolution.
        self.assertEqual(os.stat(os.path.join(self.dir, "a.txt")).st_mtime, TIME_1996)
        for name in ("b.txt", "dir/c.bin", "empty.txt", "ro.txt"):
            self.assertEqual(os.stat(os.path.join(self.dir, name)).st_mtime, TIME_2001, name)
        # Read-only (attribute 0x01) is the write bits; the others stay writable.
        self.assertEqual(os.stat(os.path.join(self.dir, "ro.txt")).st_mode & 0o222, 0)
        self.assertNotEqual(os.stat(os.path.join(self.dir, "b.txt")).st_mode & stat.S_IWUSR, 0)

    def test_target_directory_and_dropped_folders(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run(["-o", zip_path, "-D", "out"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertIn(member_line("Inflating", "out/dir/c.bin") + "\n", out)
        self.assertEqual(files_under(os.path.join(self.dir, "out")), expected("basic.zip"))

        status, out, _ = run(["-j", zip_path, "-D", "flat"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertNotIn("Creating", out)
        flat = files_under(os.path.join(self.dir, "flat"))
        self.assertEqual(flat["c.bin"], expected("basic.zip")["dir/c.bin"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "flat", "dir")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "flat", "docs")))

    def test_selected_members_and_not_matched_caution(self):
        zip_path = fixture("basic.zip")
        status, out, _ = run([zip_path, "a.txt", "nosuch.*"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(sorted(files_under(self.dir)), ["a.txt"])
        self.assertIn("Caution:  Filename nosuch.* not matched.\n", out)
        status, out, _ = run(["-o", zip_path, "-x", "*.bin", "nothing"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertNotIn("big.bin", files_under(self.dir))
        self.assertIn("Caution:  Excluded filename nothing not matched.\n", out)

    def test_data_descriptors(self):
        status, _, _ = run([fixture("descriptor.zip")], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(files_under(self.dir), expected("descriptor.zip"))

    def test_bad_crc_keeps_the_file(self):
        zip_path = fixture("badcrc.zip")
        status, out, _ = run([zip_path], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn(member_line("Extracting", "bad.txt")
                      + " bad CRC d06b42f6  (should be 12345678)\n", out)
        self.assertEqual(files_under(self.dir)["bad.txt"], b"bad data\n")
        # Quiet: the name goes in front of the verdict.
        status, out, _ = run(["-oq", zip_path], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn("%-22s " % "bad.txt" + " bad CRC d06b42f6  (should be 12345678)\n", out)

    def test_text_conversion(self):
        plain = expected("text.zip")

        def convert(data):
            return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")

        zip_path = fixture("text.zip")
        status, out, _ = run(["-a", zip_path, "-D", "one"], cwd=self.dir)
        self.assertEqual(status, 0)
        for verb, name, label in [("Inflating", "lf.txt", "[text]  "),
                                  ("Extracting", "crlf.txt", "[text]  "),
                                  ("Extracting", "data.bin", "[binary]"),
                                  ("Extracting", "none.txt", "[empty] ")]:
            self.assertIn(member_line(verb, "one/" + name, label) + "\n", out)
        got = files_under(os.path.join(self.dir, "one"))
        for name in ("lf.txt", "crlf.txt", "cr.txt", "split.txt", "none.txt"):
            self.assertEqual(got[name], convert(plain[name]), name)
        self.assertEqual(got["data.bin"], plain["data.bin"], "binary members stay as stored")

        status, out, _ = run(["-aa", zip_path, "-D", "all"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertIn(member_line("Extracting", "all/data.bin") + "\n", out)
        got = files_under(os.path.join(self.dir, "all"))
        self.assertEqual(got["data.bin"], b"a\r\nb\r\n")
        self.assertEqual(got["split.txt"], convert(plain["split.txt"]))

    def test_name_options(self):
        zip_path = fixture("names.zip")
        status, _, _ = run(["-u", zip_path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(sorted(files_under(self.dir)),
                         ["a_b_c_.txt", "abc.txt", "dir\\file.txt", "with_space.txt", "x", "x;3a"])
        status, _, _ = run(["-V", zip_path, "-D", "v"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertIn("x;3", files_under(os.path.join(self.dir, "v")))
        self.assertIn("with space.txt", files_under(os.path.join(self.dir, "v")))

    def test_existing_files_never_newer_freshen_overwrite(self):
        zip_path = fixture("badcrc.zip")  # good.txt (member time 2001), bad.txt
        good = os.path.join(self.dir, "good.txt")

        def make(content, mtime):
            with open(good, "wb") as f:
                f.write(content)
            os.utime(good, (mtime, mtime))

        # -N: never replaced.
        make(b"old", TIME_2001 - 1000)
        status, _, _ = run(["-N", zip_path, "good.txt"], cwd=self.dir)
        self.assertEqual((status, read(good)), (0, b"old"))
        # -n: a file as new as the member is kept silently; an older one is asked for.
        make(b"same", TIME_2001)
        status, out, err = run(["-n", zip_path, "good.txt"], cwd=self.dir)
        self.assertEqual((status, read(good)), (0, b"same"))
        self.assertNotIn("already exists", err)
        # -o: replaced without asking.
        make(b"old", TIME_2001 - 1000)
        status, _, err = run(["-o", zip_path, "good.txt"], cwd=self.dir)
        self.assertEqual((status, read(good)), (0, b"good\n"))
        self.assertNotIn("already exists", err)
        # -f -o: only files that exist, and only when older.
        os.remove(good)
        status, out, _ = run(["-fo", zip_path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(files_under(self.dir), {})
        make(b"old", TIME_2001 - 1000)
        status, _, _ = run(["-fo", zip_path, "good.txt"], cwd=self.dir)
        self.assertEqual((status, read(good)), (0, b"good\n"))
        # A read-only existing file is replaced too.
        os.chmod(good, 0o444)
        status, _, _ = run(["-o", zip_path, "good.txt"], cwd=self.dir)
        self.assertEqual(status, 0)

    def test_three_batches(self):
        status, out, _ = run([fixture("many.zip")], cwd=self.dir)
        self.assertEqual(status, 0)
        got = files_under(self.dir)
        self.assertEqual(len(got), 150)
        self.assertEqual(got["m149.txt"], b"member 149\n")
        self.assertEqual(out.count("Extracting:"), 150)

    def test_unsupported_members(self):
        zip_path = fixture("unsupported.zip")
        status, out, _ = run([zip_path], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(out, "Archive:  %s\n" % zip_path
                         + "   Skipping: %-22s  compression method 97\n" % "m97.bin"
                         + "   Skipping: %-22s  need PK compat. v6.4 (can do v6.3)\n" % "v64.bin"
                         + member_line("Extracting", "ok.txt") + "\n"
                         + "The file local7.bin is compressed in an unknown format.\n"
                         + completed(zip_path)
                         + "\nNo fatal errors, but 1 archive had warnings.\n")
        self.assertEqual(files_under(self.dir), {"ok.txt": b"fine\n", "local7.bin": b""})

    def test_volume_labels(self):
        drive = os.path.join(self.dir, "drive")
        os.mkdir(drive)
        env = {"PEELBOX_DRIVES": "d=" + drive}
        zip_path = fixture("label.zip")
        status, out, _ = run([zip_path, "-D", "d:/"], cwd=self.dir, env=env)
        self.assertEqual(status, 0)
        self.assertIn("   Skipping: %-22s  volume label\n" % "MYDISK", out)
        status, out, _ = run(["-$", "-o", zip_path, "-D", "d:/"], cwd=self.dir, env=env)
        self.assertEqual(status, 0)
        self.assertIn("   Skipping: %-22s  hard disk volume label\n" % "MYDISK", out)
        status, out, _ = run(["-$$", "-o", zip_path, "-D", "d:/"], cwd=self.dir, env=env)
        self.assertEqual(status, 2)
        self.assertIn("Labelling drive d: %-22s\nError:  Unable to set volume label\n" % "MYDISK",
                      out)
        env["PEELBOX_REMOVABLE_DRIVES"] = "d"
        status, out, _ = run(["-$", "-o", zip_path, "-D", "d:/"], cwd=self.dir, env=env)
        self.assertEqual(status, 2)
        self.assertIn("Error:  Unable to set volume label\n", out)
        self.assertEqual(files_under(drive), {"file.txt": b"labelled\n"})
        self.assertFalse(os.path.exists(os.path.join(self.dir, "MYDISK")))

    def test_vms_members(self):
        zip_path = fixture("vms.zip")
        status, out, err = run([zip_path], cwd=self.dir, input="n\n")
        self.assertEqual(status, 1)
        self.assertIn("vms.txt stored in VMS format.  Extract anyway? (y/n) ", err)
        self.assertIn("   Skipping: %-22s  need VMS compat. v4.5 (can do v4.2)\n" % "vms45.txt", out)
        self.assertEqual(files_under(self.dir), {})
        status, out, err = run([zip_path], cwd=self.dir, input="y\n")
        self.assertEqual(status, 1, "vms45.txt is still skipped")
        self.assertEqual(files_under(self.dir), {"vms.txt": b"from vms\n"})
        # Test mode does not ask.
        status, out, err = run(["-t", zip_path], cwd=self.dir)
        self.assertNotIn("VMS format", err)
        self.assertIn(member_line("Testing", "vms.txt") + " OK\n", out)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_full_disk_answered_no_stops_the_archive(self):
        zip_path = fixture("full.zip")
        status, out, err = run(["-o", zip_path, "-D", "/dev"], cwd=self.dir, input="n\n")
        self.assertEqual(status, 50, out + err)
        self.assertIn("Error:  Writing /dev/full\n  -- disk may be full. Continue?", err)
        self.assertNotIn("Completed processing", out)


if __name__ == "__main__":
    unittest.main()
