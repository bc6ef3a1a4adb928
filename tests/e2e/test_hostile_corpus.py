"""The generated hostile corpus (fixtures/hostile, written by gen_hostile.py): backslash,
drive, UNC and control-character names and 300-byte components, lying name, extra, size and
offset fields, overlapping members, member data cut in every decoder's state, malformed codes
for each decoder, and every cut of an archive that holds every record kind. Each run: nothing
outside the target, no crash, no hang, the message and a non-zero result where it is broken."""
import os
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

from extract_common import ContainedRun, TempFolder, files_under, member_line, run
import peelbox_run

sys.path.insert(0, str(pathlib.Path(os.environ["PEELBOX_TESTS_DIR"]) / "fixtures"))
import gen_hostile  # noqa: E402

HOSTILE = pathlib.Path(peelbox_run.fixtures()) / "hostile"
ERROR_LEVELS = {0, 1, 2, 3, 4, 5, 9, 10, 11, 50, 51, 76, 255}
TIMEOUT = 30


def hostile(name):
    return str(HOSTILE / name)


def sanitizer_report(err):
    return "Sanitizer" in err or "runtime error" in err


class HostileCorpus(ContainedRun, unittest.TestCase):
    def extract(self, name, target=("-D", "out"), mode="-o"):
        start = time.monotonic()
        status, out, err = run([mode, hostile(name)] + list(target), cwd=self.work,
                               timeout=TIMEOUT)
        self.assertLess(time.monotonic() - start, TIMEOUT)
        self.assertFalse(sanitizer_report(err), err)
        self.assertIn(status, ERROR_LEVELS)
        return status, out

    def test_backslash_drive_and_control_names_stay_inside(self):
        contents = {m.data for m in gen_hostile.path_members()}
        for target in (("-D", "out"), ()):
            with self.subTest(target=target):
                self.clearWork()
                status, out = self.extract("paths.zip", target)
                self.assertEqual(status, 2)
                # The 300 bytes of "../" fit a name: the steps are dropped, up300.txt lands
                # below the target. A 300-byte folder name passes what a component may hold.
                self.assertNotIn("Filename too long", out)
                self.assertIn("Error:  Path too long -- " + "D" * 300 + "/in_long_folder.txt\n", out)
                self.assertNotIn("D" * 256, "".join(files_under(self.work)))
                base = os.path.join(self.work, *(["out"] if target else []))
                got = files_under(base)
                # Fifteen members arrive (the 300-byte folder one is refused), every one below
                # the target with a content of the archive and no ".." step in its path.
                self.assertEqual(len(got), 15)
                for path, data in got.items():
                    self.assertNotIn("..", path.split("/"), path)
                    self.assertIn(data, contents, path)
                self.assertEqual(got["fine.txt"], b"15 fine.txt\n")
                self.assertIn("up300.txt", got)
                # A backslash is no separator: these names stay one leaf each.
                for leaf in ("..\\bs_up.txt", "\\bs_root.txt", "\\\\server\\share\\unc.txt"):
                    self.assertIn(leaf, got)
                self.assertContained()

    def test_lying_fields_are_reported_and_the_walk_goes_on(self):
        for mode in ("-t", "-o"):
            with self.subTest(mode=mode):
                self.clearWork()
                status, out = self.extract("lies.zip", mode=mode)
                self.assertEqual(status, 51)
                self.assertIn(":  Bad filename length (local)\n", out)
                self.assertIn("extra_lie.txt:  Bad extra field length (local)\n", out)
                self.assertIn("File #5:  Bad archive offset (local header sig):  40\n", out)
                self.assertIn("File #6:  Bad archive offset (seek):  16777215\n", out)
                # A member that decodes to another size than it states is an error, CRC or not.
                for _name, got_size, stated in (("usize_more.txt", 128, 1 << 30),
                                               ("usize_less.txt", len(gen_hostile.TEXT), 3)):
                    self.assertIn(" bad length %d bytes  (should be %d bytes)\n"
                                  % (got_size, stated), out)
                if mode == "-t":
                    for name in ("deflate_huge.txt", "after_lies.txt"):
                        self.assertIn(member_line("Testing", name) + " OK\n", out)
                else:
                    got = files_under(os.path.join(self.work, "out"))
                    self.assertEqual(got["after_lies.txt"], b"after the lies\n")
                    self.assertEqual(got["deflate_huge.txt"], gen_hostile.TEXT)
                self.assertContained()

    def test_overlapping_members(self):
        text = gen_hostile.TEXT
        rows = [
            # (archive, status, {file: content}, texts in the output)
            ("overlap_shared.zip", 0, {"shared.txt": text, "own.txt": b"own\n"},
             [member_line("Inflating", "out/shared.txt")]),
            ("overlap_swallow.zip", 0, {"swallow.txt": text[:2000], "victim.txt": b"victim\n"},
             []),
            ("overlap_dir.zip", 2, {"tail.txt": b"tail\n"},
             [member_line("Extracting", "out/into_dir.txt") + " bad CRC "]),
            ("overlap_many.zip", 0, {"bomb.bin": bytes(100000)}, []),
        ]
        for name, status, files, texts in rows:
            with self.subTest(archive=name):
                self.clearWork()
                got_status, out = self.extract(name)
                self.assertEqual(got_status, status, out)
                got = files_under(os.path.join(self.work, "out"))
                for file, data in files.items():
                    self.assertEqual(got.get(file), data, file)
                for text_seen in texts:
                    self.assertIn(text_seen, out)
                self.assertContained()

    def check_every_member_fails(self, out, names, expected_by_prefix):
        for name in names:
            line = member_line("Testing", name)
            at = out.find(line)
            self.assertNotEqual(at, -1, name)
            # The verdict: the rest of the member line and the line after it.
            verdict = "\n".join(out[at + len(line):].split("\n", 2)[:2]) + "\n"
            forms = [form for prefix, form in expected_by_prefix if name.startswith(prefix)]
            self.assertTrue(any(form in verdict for form in forms[0]), "%s: %r" % (name, verdict))

    def test_data_cut_in_every_decoder_state(self):
        members = gen_hostile.truncated_members()
        cut_names = [m.name.decode() for m in members if b"_cut" in m.name]
        status, out = self.extract("truncated.zip", mode="-t")
        self.assertEqual(status, 2)
        bad_crc = " bad CRC "
        error = "\n  Error:  Invalid compressed data for %s format\n"
        self.check_every_member_fails(out, cut_names, [
            ("stored", [bad_crc]),
            ("deflate", [error % "inflate"]),
            ("shrink", [bad_crc]),
            ("reduce", [bad_crc]),
            ("implode", [bad_crc, error % "explode"]),
        ])
        self.assertIn(member_line("Testing", "whole.txt") + " OK\n", out)
        self.assertIn("Caution:  At least one error was detected\n", out)
        status, out = self.extract("truncated.zip")
        self.assertEqual(status, 2)
        self.assertEqual(files_under(os.path.join(self.work, "out"))["whole.txt"], b"whole\n")
        self.assertContained()

    def test_malformed_codes_in_every_decoder(self):
        names = [m.name.decode() for m in gen_hostile.malformed_members()][:-1]
        status, out = self.extract("malformed.zip", mode="-t")
        self.assertEqual(status, 2)
        error = "\n  Error:  Invalid compressed data for %s format\n"
        self.check_every_member_fails(out, names, [
            ("inflate", [error % "inflate"]),
            ("explode", [error % "explode"]),
            ("shrink", [" bad CRC "]),
            ("reduce", [" bad CRC "]),
        ])
        self.assertIn(member_line("Testing", "last_good.txt") + " OK\n", out)
        status, out = self.extract("malformed.zip")
        self.assertEqual(status, 2)
        self.assertEqual(files_under(os.path.join(self.work, "out"))["last_good.txt"],
                         b"last good\n")
        self.assertContained()

    def test_zip64_lies(self):
        rows = [
            # (archive, status, files that still arrive, texts in the output)
            ("zip64_members.zip", 3, ["good.txt", "local_bare.txt", "after.txt"], [
                "extra_short.txt:  ZIP64 extra field missing or too short (central)\n",
                "extra_overrun.txt:  ZIP64 extra field missing or too short (central)\n",
                member_line("Extracting", "out/usize_lie.txt")
                + " bad length 128 bytes  (should be 5368709120 bytes)\n",
                member_line("Unshrinking", "out/shrunk_lie.txt")
                + " bad length 3 bytes  (should be 5368709120 bytes)\n",
                "File #3:  Bad archive offset (seek):  1099511627776\n",
                "File #4:  Bad archive offset (seek):  9223372036854775807\n",
                member_line("Extracting", "out/csize_lie.txt") + " bad CRC "]),
            ("zip64_record_outside.zip", 3, [], [
                "Error:  The ZIP64 end-of-central-directory record of %s is missing\n  (its "
                "locator points to offset 1152921504606846976).\n"]),
            ("zip64_into_itself.zip", 3, [], [
                "is missing 56 bytes\n", "Unable to locate start of central directory"]),
            ("zip64_locator_only.zip", 3, [], ["record of %s is missing\n"]),
            ("zip64_locator_only_classic.zip", 1, ["one.txt", "two.txt"], [
                "Warning:  The ZIP64 end-of-central-directory record of %s is missing\n  "
                "(using the end record; its locator points to offset "]),
            ("zip64_count_lie.zip", 3, ["one.txt", "two.txt"], [
                "Unable to locate central file header signature for file #2.\n"]),
            ("zip64_size_lie.zip", 3, [], ["Attempted read data before beginning of archive"]),
            ("zip64_offset_lie.zip", 3, [], ["is missing 1099511627650 bytes\n",
                                             "Attempted read data before beginning of archive"]),
            ("zip64_conflict.zip", 1, ["one.txt"], [
                "Warning:  The end record and the ZIP64 end record of %s disagree\n"]),
            ("zip64_disk.zip", 11, [], ["is part of multi-disk archive"]),
            ("zip64_locator_disks.zip", 11, [], ["is part of multi-disk archive"]),
        ]
        for name, status, files, texts in rows:
            with self.subTest(archive=name):
                self.clearWork()
                got_status, out = self.extract(name)
                self.assertEqual(got_status, status, out)
                for text in texts:
                    self.assertIn(text.replace("%s", hostile(name)) if "%s" in text else text,
                                  out)
                got = files_under(os.path.join(self.work, "out"))
                for file in files:
                    self.assertIn(file, got)
                self.assertContained()

    def test_every_byte_of_the_zip64_records(self):
        """Each byte of the ZIP64 end record, its locator and the end record set to 0xFF and
        to 0x00 in turn, and every cut of them: a bounded result, never a crash."""
        good = (pathlib.Path(peelbox_run.fixtures()) / "zip64" / "escaped.zip").read_bytes()
        start = good.rindex(b"PK\x06\x06")
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "v.zip"
            variants = [good[:n] for n in range(start, len(good))]
            for at in range(start, len(good)):
                for value in (0x00, 0xFF):
                    variants.append(good[:at] + bytes([value]) + good[at + 1:])
            for data in variants:
                path.write_bytes(data)
                code, out, err = run(["-t", "v.zip"], cwd=tmp, timeout=TIMEOUT)
                if code not in ERROR_LEVELS or sanitizer_report(err):
                    self.fail("status %d\n%s%s" % (code, out, err))
            self.assertEqual(os.listdir(tmp), ["v.zip"])

    def test_every_cut_of_every_record(self):
        """Local headers with an extra field, a data descriptor, Shrunk data, an encryption
        header, the directory, the end record and its comment: every cut, in test and in
        extraction mode (the password prompt answered by the end of input)."""
        good = (HOSTILE / "rich.zip").read_bytes()
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "v.zip"
            target = pathlib.Path(tmp) / "out"
            for n in range(len(good)):
                path.write_bytes(good[:n])
                for args in (["-t", "v.zip"], ["-o", "v.zip", "-D", "out"]):
                    code, out, err = run(args, cwd=tmp, timeout=TIMEOUT)
                    if code not in ERROR_LEVELS or sanitizer_report(err):
                        self.fail("cut to %d, %s: status %d\n%s%s" % (n, args[0], code, out,
                                                                     err))
                    if n < len(good) - 9 and code == 0:
                        self.fail("cut to %d, %s: a cut archive passed\n%s" % (n, args[0], out))
                shutil.rmtree(target, ignore_errors=True)
                self.assertEqual(sorted(os.listdir(tmp)), ["v.zip"])

    def assertNoLinkLeaves(self):
        """Every link below work/ resolves inside it."""
        work = os.path.realpath(self.work)
        for root, dirs, files in os.walk(self.work):
            for name in dirs + files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    real = os.path.realpath(path)
                    self.assertTrue(real == work or real.startswith(work + os.sep),
                                    "%s -> %s" % (path, os.readlink(path)))

    def test_modern_names_fields_and_links(self):
        rows = [
            ("invalid UTF-8 under the flag keeps its bytes", "names_invalid_utf8.zip", 0,
             {b"bad_\xff\xfe.txt", b"\xc0\xae\xc0\xae/overlong.txt", b"cut_\xe6\x96.txt",
              b"plain.txt"}, None),
            ("Unicode Paths that lead out, lie or hold nothing", "unicode_paths.zip", 0,
             {b"escape.txt", b"abs/escape.txt", b"B.TXT", b"C.TXT", b"nul", b"E.TXT", b"F.TXT",
              b"Y.TXT", b"plain.txt"}, None),
            ("names past a path's length are cut, then refused as too long", "names_too_long.zip",
             2, {b"plain.txt"}, "Warning:  Filename too long -- truncating.\n"),
            ("time fields of every wrong size are ignored", "time_fields.zip", 0,
             {b"t%d.txt" % n for n in range(5)} | {b"ones.txt", b"tag.txt", b"plain.txt"}, None),
            ("absolute link", "link_absolute.zip", 1, {b"plain.txt"}, "leaves the target folder"),
            ("climbing link", "link_climbs.zip", 1, {b"plain.txt"}, "leaves the target folder"),
            ("chain through a link to the folder", "link_chain.zip", 1, {b"plain.txt"},
             "leaves the target folder"),
            ("64 KiB target", "link_64k.zip", 1, {b"plain.txt"}, "target longer than"),
            ("a member under a link's name", "link_then_member.zip", 2, {b"plain.txt"},
             "exists but it is not a directory"),
        ]
        for label, archive, level, names, message in rows:
            with self.subTest(label):
                self.clearWork()
                status, out = self.extract(archive)
                self.assertEqual(status, level, out)
                base = os.path.join(os.fsencode(self.work), b"out")
                got = {os.path.relpath(os.path.join(r, f), base)
                       for r, _, fs in os.walk(base) for f in fs
                       if not os.path.islink(os.path.join(r, f))}
                self.assertEqual(got, names)
                if message:
                    self.assertIn(message, out)
                self.assertNoLinkLeaves()
                self.assertContained()

    def test_every_cut_and_byte_of_a_modern_archive(self):
        """Links, a folder mode, Unicode Path, extended and NTFS time fields: every cut, and
        every byte of the central directory set to 0x00 and 0xFF in turn. Bounded results,
        nothing outside, no link that leaves."""
        g = gen_hostile.gen_modern
        good = g.build([
            g.Entry("d/", attributes=g.unix(g.FOLDER | 0o500)),
            g.Entry("d/f", b"f", attributes=g.unix(g.REGULAR | 0o755),
                    local_extra=g.extended_time(1, 2)),
            g.Entry("l", b"d/f", attributes=g.unix(g.LINK | 0o777)),
            g.Entry(b"X.TXT", b"x", host=g.NTFS,
                    local_extra=g.unicode_path(b"X.TXT", b"../x.txt") + g.ntfs_time(1, 1)),
        ])
        start = good.index(b"PK\x01\x02")
        variants = [good[:n] for n in range(len(good))]
        for at in range(start, len(good) - 22):
            for value in (0x00, 0xFF):
                variants.append(good[:at] + bytes([value]) + good[at + 1:])
        path = os.path.join(self.tmp.path, "v.zip")
        for data in variants:
            with open(path, "wb") as f:
                f.write(data)
            code, out, err = run(["-o", path, "-D", "out"], cwd=self.work, timeout=TIMEOUT)
            if code not in ERROR_LEVELS or sanitizer_report(err):
                self.fail("status %d\n%s%s" % (code, out, err))
            self.assertNoLinkLeaves()
            self.assertEqual(os.listdir(self.outside), ["work"])
            self.clearWork()


if __name__ == "__main__":
    unittest.main()
