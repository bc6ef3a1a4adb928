"""Archives of today's writers (gen_modern.py): the case decision per archive, code page 437 and
Unicode Path names, Unix modes, links made last and only inside the target folder, exact times,
FAT folders without their "/", and the hostile links."""
import os
import stat
import sys
import unittest

import extract_common as common
import peelbox_run

sys.path.insert(0, os.path.join(os.environ["PEELBOX_TESTS_DIR"], "fixtures"))
import gen_modern  # noqa: E402

UMASK = os.umask(0o022)
os.umask(UMASK)
EXPECTED = {name: expected for name, (_, expected) in gen_modern.archives().items()}


def fixture(name):
    return os.path.join(peelbox_run.fixtures(), "modern", name)


def run(args, cwd):
    status, out, err = peelbox_run.run(args, cwd=cwd, env={"TZ": "UTC"})
    return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def tree(folder):
    """{relative name as bytes: ("file", data) | ("link", target)} below folder."""
    found = {}
    base = os.fsencode(folder)
    for root, dirs, files in os.walk(base):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, base)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                found[rel] = ("file", common.read(path))
    return found


def as_bytes(name):
    return name if isinstance(name, bytes) else name.encode("utf-8")


class ModernRun(common.ContainedRun, unittest.TestCase):
    def extract(self, archive, *options):
        return run(list(options) + ["-o", fixture(archive)], self.work)

    def assertFiles(self, archive):
        found = tree(self.work)
        for name, want in EXPECTED[archive].items():
            data = want[0] if isinstance(want, tuple) else want
            with self.subTest(member=name):
                self.assertEqual(found.get(as_bytes(name)), ("file", data), sorted(found))


class CaseDecision(ModernRun):
    def test_names_fold_only_for_archives_of_upper_case_file_systems(self):
        rows = [
            ("a DOS archive of upper-case names is lower-cased", "dos_upper.zip"),
            ("a jar marked as FAT with mixed case keeps every name", "jar_mixed.zip"),
            ("the UTF-8 flag keeps upper-case names as stored", "office_utf8.zip"),
        ]
        for label, archive in rows:
            with self.subTest(label):
                self.clearWork()
                status, out, _ = self.extract(archive)
                self.assertEqual(status, 0, out)
                self.assertFiles(archive)

    def test_keep_case_option_and_listing_marker_follow_the_decision(self):
        status, out, _ = self.extract("dos_upper.zip", "-U")
        self.assertEqual(status, 0, out)
        self.assertIn(b"README.TXT", tree(self.work))
        for archive, marked in (("dos_upper.zip", True), ("jar_mixed.zip", False)):
            with self.subTest(archive):
                status, out, _ = run(["-L", fixture(archive)], self.work)
                self.assertEqual(status, 0, out)
                name = "readme.txt" if marked else "META-INF/MANIFEST.MF"
                line = next(line for line in out.splitlines() if line.endswith(name))
                self.assertEqual(line[-len(name) - 1], "^" if marked else " ", line)

    def test_fat_folder_without_slash_is_a_folder(self):
        entries = [gen_modern.Entry("DIR", host=gen_modern.FAT, attributes=0x10),
                   gen_modern.Entry("DIR/FILE.TXT", b"inside", host=gen_modern.FAT)]
        path = os.path.join(self.tmp.path, "fatdir.zip")
        with open(path, "wb") as f:
            f.write(gen_modern.build(entries))
        status, out, _ = run(["-o", path], self.work)
        self.assertEqual(status, 0, out)
        self.assertTrue(os.path.isdir(os.path.join(self.work, "dir")))
        self.assertEqual(tree(self.work), {b"dir/file.txt": ("file", b"inside")})


class Names(ModernRun):
    def test_names_come_out_as_utf8(self):
        rows = [
            ("code page 437 of DOS and Windows hosts, UTF-8 flagged names as stored",
             "cp437_names.zip"),
            ("a Unicode Path field with the name's CRC replaces it; a wrong CRC is ignored",
             "unicode_path.zip"),
            ("other hosts' bytes and invalid UTF-8 under the flag keep their bytes",
             "raw_bytes.zip"),
        ]
        for label, archive in rows:
            with self.subTest(label):
                self.clearWork()
                status, out, _ = self.extract(archive)
                self.assertEqual(status, 0, out)
                self.assertFiles(archive)
                self.assertContained()

    def test_member_comments_in_the_listing_are_utf8(self):
        status, out, _ = peelbox_run.run(["-v", fixture("comments.zip")], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertIn("oem.txt\ncafé cr\n".encode(), out)
        self.assertIn("field.txt\ncafé ☕\n".encode(), out)
        self.assertIn(b"wrong.txt\nkept \xe9\n", out)

    def test_code_page_437_agrees_with_pythons_codec(self):
        every = bytes(range(0x80, 0x100))
        names = [b"CP%02X_" % (i // 16) + every[i:i + 16] for i in range(0, 128, 16)]
        entries = [gen_modern.Entry(n, b"x", host=gen_modern.FAT) for n in names]
        path = os.path.join(self.tmp.path, "cp437.zip")
        with open(path, "wb") as f:
            f.write(gen_modern.build(entries))
        status, out, _ = run(["-o", path], self.work)
        self.assertEqual(status, 0, out)
        # An all upper-case archive of a FAT host: its ASCII letters are lower-cased.
        want = {n.decode("cp437").encode().replace(b"CP", b"cp") for n in names}
        self.assertEqual(set(tree(self.work)), want)


class UnixMetadata(ModernRun):
    def test_modes_links_and_folders_applied_last(self):
        status, out, _ = self.extract("unix_modes.zip")
        self.assertEqual(status, 0, out)
        for name, (data, mode) in EXPECTED["unix_modes.zip"].items():
            with self.subTest(member=name):
                path = os.path.join(self.work, name)
                self.assertEqual(common.read(path), data)
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), mode & ~UMASK)
        # 0555 set once its files were written; setuid never.
        tools = os.path.join(self.work, "tools")
        self.assertEqual(stat.S_IMODE(os.stat(tools).st_mode), 0o555 & ~UMASK)
        self.assertEqual(os.readlink(os.path.join(tools, "run")), b"run.sh".decode())
        self.assertEqual(os.readlink(os.path.join(self.work, "up", "link")), "../plain.txt")
        self.assertContained()

    def test_test_mode_checks_link_data(self):
        status, out, _ = run(["-t", fixture("unix_modes.zip")], self.work)
        self.assertEqual(status, 0, out)
        self.assertIn("tools/run", out)
        self.assertEqual(os.listdir(self.work), [])

    def test_hostile_links_are_not_made(self):
        rows = [
            ("an absolute target", "link_absolute.zip", 1, [b"plain.txt"]),
            ("a target that climbs above the target folder", "link_climbs.zip", 1, [b"a", b"plain.txt"]),
            ("a .. after a name", "link_dotdot_inside.zip", 1, [b"a", b"plain.txt"]),
            ("a chain through a link to the folder itself", "link_chain.zip", 1,
             [b"plain.txt", b"self"]),
            ("a loop is made as it is: it leads nowhere outside", "link_loop.zip", 0,
             [b"loop1", b"loop2", b"plain.txt"]),
            ("a 64 KiB target", "link_64k.zip", 1, [b"plain.txt"]),
            ("a member under the link's name is not written through it", "link_then_member.zip", 2,
             [b"plain.txt"]),
            ("a later member of the link's name wins", "link_then_file.zip", 1,
             [b"plain.txt", b"same"]),
        ]
        for label, archive, level, names in rows:
            with self.subTest(label):
                self.clearWork()
                status, out, _ = self.extract(archive)
                self.assertEqual(status, level, out)
                self.assertEqual(sorted(os.listdir(os.fsencode(self.work))), names)
                self.assertContained()
                if level == 1:
                    self.assertIn("Warning:  Link ", out)
        self.assertEqual(common.read(os.path.join(self.work, "same")), b"a file now")

    def test_no_write_through_a_link_that_was_there(self):
        outside_file = os.path.join(self.outside, "victim")
        with open(outside_file, "wb") as f:
            f.write(b"untouched")
        os.symlink(outside_file, os.path.join(self.work, "plain.txt"))
        status, out, _ = self.extract("unix_modes.zip")
        self.assertEqual(status, 0, out)
        self.assertEqual(common.read(outside_file), b"untouched")
        self.assertFalse(os.path.islink(os.path.join(self.work, "plain.txt")))
        self.assertEqual(common.read(os.path.join(self.work, "plain.txt")), b"plain")

    def test_links_made_by_one_archive_are_not_followed_by_the_next(self):
        first = os.path.join(self.tmp.path, "first.zip")
        second = os.path.join(self.tmp.path, "second.zip")
        unix = gen_modern.unix
        with open(first, "wb") as f:
            f.write(gen_modern.build([gen_modern.Entry("sub/", attributes=unix(gen_modern.FOLDER | 0o755)),
                                      gen_modern.Entry("hop", b"sub", attributes=unix(gen_modern.LINK | 0o777))]))
        with open(second, "wb") as f:
            f.write(gen_modern.build([gen_modern.Entry("hop/file", b"x", attributes=unix(gen_modern.REGULAR | 0o644))]))
        # Whichever comes first: the link and a folder of that name never both hold the member,
        # and nothing reaches sub/ through the link.
        status, out, _ = run(["-o", os.path.join(self.tmp.path, "*.zip")], self.work)
        self.assertNotEqual(status, 0, out)
        self.assertEqual(os.listdir(os.path.join(self.work, "sub")), [])
        hop = os.path.join(self.work, "hop")
        if os.path.islink(hop):
            self.assertIn("is a link made by an archive", out)
        else:
            self.assertEqual(os.listdir(hop), ["file"])
        self.assertEqual(os.listdir(self.outside), ["work"])


class Times(ModernRun):
    def test_exact_times_from_extra_fields(self):
        status, out, _ = self.extract("times.zip")
        self.assertEqual(status, 0, out)
        rows = [
            ("extended timestamp before 1980, with its access time", "1975.txt",
             170000000 * 10**9, 170000100 * 10**9),
            ("NTFS time to 100 ns", "ntfs.txt", 978307200 * 10**9 + 123456700, None),
            ("NTFS time after 2107", "2150.txt", 5680281600 * 10**9, None),
            ("the central field alone", "central.txt", 1000000001 * 10**9, None),
            ("no field: the DOS time", "dos.txt", 1592224206 * 10**9, None),
        ]
        for label, name, mtime, atime in rows:
            with self.subTest(label):
                st = os.stat(os.path.join(self.work, name))
                self.assertEqual(st.st_mtime_ns, mtime)
                if atime is not None:
                    self.assertEqual(st.st_atime_ns, atime)

    def test_newer_only_compares_the_exact_time(self):
        # Extracted once, every file has its member's own time: a second run with -n finds
        # none newer, the 1975 file (whose DOS field says 2020) included.
        status, out, _ = self.extract("times.zip")
        self.assertEqual(status, 0, out)
        status, out, err = run(["-n", fixture("times.zip")], self.work)
        self.assertEqual(status, 0, out)
        self.assertNotIn("Extracting", out)
        self.assertNotIn("already exists", err)


if __name__ == "__main__":
    unittest.main()
