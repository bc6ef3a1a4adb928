"""The overwrite and rename prompts answered through standard input (console stand-ins: one
answer line each, Esc at the end of input): Yes, No, All, None, Rename, Cancel."""
import os
import unittest

from extract_common import TempFolder, expected, fixture, member_line, read, run

NEW_A = expected("basic.zip")["a.txt"]
NEW_B = expected("basic.zip")["b.txt"]


class PromptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        self.zip = fixture("basic.zip")

    def tearDown(self):
        self.tmp.cleanup()

    def existing(self, *names):
        for name in names:
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"old " + name.encode())
            os.utime(os.path.join(self.dir, name), (1000000000, 1000000000))

    def content(self, name):
        path = os.path.join(self.dir, name)
        return read(path) if os.path.exists(path) else None

    def test_answers(self):
        # (name, answer lines, status, a.txt, b.txt, prompts shown, other files expected)
        old_a, old_b = b"old a.txt", b"old b.txt"
        cases = [
            ("yes to both", "y\ny\n", 0, NEW_A, NEW_B, 2, {}),
            ("no to both", "n\nn\n", 0, old_a, old_b, 2, {}),
            ("labels work as answers", "Yes\nno\n", 0, NEW_A, old_b, 2, {}),
            ("all: no more prompts", "A\n", 0, NEW_A, NEW_B, 1, {}),
            ("none: no more prompts", "o\n", 0, old_a, old_b, 1, {}),
            ("rename, then yes", "r\nnew_a.txt\ny\n", 0, old_a, NEW_B, 2, {"new_a.txt": NEW_A}),
            ("rename to an existing name asks again", "r\nb.txt\nn\ny\n", 0, old_a, NEW_B, 3, {}),
            ("rename cancelled returns to the prompt", "r\n[Cancel]\ny\nn\n", 0, NEW_A, old_b, 3, {}),
            ("cancel ends the archive", "c\n", 255, old_a, old_b, 1, {}),
            ("end of input cancels", "", 255, old_a, old_b, 1, {}),
        ]
        for name, answers, status, a, b, prompts, others in cases:
            with self.subTest(name):
                for leftover in ("a.txt", "b.txt", "new_a.txt"):
                    if os.path.exists(os.path.join(self.dir, leftover)):
                        os.remove(os.path.join(self.dir, leftover))
                self.existing("a.txt", "b.txt")
                got_status, out, err = run([self.zip, "a.txt", "b.txt"], cwd=self.dir,
                                           input=answers)
                self.assertEqual(got_status, status, out + err)
                self.assertEqual(self.content("a.txt"), a)
                self.assertEqual(self.content("b.txt"), b)
                self.assertEqual(err.count("already exists"), prompts, err)
                for other, data in others.items():
                    self.assertEqual(self.content(other), data)
                if status == 255:
                    self.assertNotIn("Completed processing", out)

    def test_existing_names_of_every_kind_ask(self):
        # What is at the output name, seen through the name check of the mapping: a file in a
        # folder, a dangling link (which opening would follow to nothing), and a folder.
        os.mkdir(os.path.join(self.dir, "sub"))
        cases = [
            ("a file in a folder", ["-D", "sub"], lambda: self.existing("sub/a.txt"), "sub/a.txt"),
            ("a dangling link", [], lambda: os.symlink("gone.txt", os.path.join(self.dir, "a.txt")),
             "a.txt"),
        ]
        for name, options, make, shown in cases:
            with self.subTest(name):
                make()
                status, _, err = run([self.zip, "a.txt"] + options, cwd=self.dir, input="n\n")
                self.assertEqual(status, 0, err)
                self.assertIn("The file %s already exists." % shown, err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "gone.txt")), "link not followed")
        self.assertEqual(self.content("sub/a.txt"), b"old sub/a.txt")

    def test_prompt_names_the_mapped_path(self):
        os.mkdir(os.path.join(self.dir, "out"))
        with open(os.path.join(self.dir, "out", "a.txt"), "wb") as f:
            f.write(b"old")
        status, out, err = run([self.zip, "a.txt", "-D", "out"], cwd=self.dir, input="y\n")
        self.assertEqual(status, 0)
        self.assertIn("The file out/a.txt already exists.", err)
        self.assertIn(member_line("Extracting", "out/a.txt") + "\n", out)

    def test_rename_keeps_a_typed_rooted_path(self):
        drive = os.path.join(self.dir, "drive")
        os.mkdir(drive)
        self.existing("a.txt")
        status, out, _ = run([self.zip, "a.txt"], cwd=self.dir,
                             input="r\nd:\\sub\\renamed.txt\n",
                             env={"PEELBOX_DRIVES": "d=" + drive})
        self.assertEqual(status, 0, out)
        self.assertEqual(read(os.path.join(drive, "sub", "renamed.txt")), NEW_A)
        self.assertEqual(self.content("a.txt"), b"old a.txt")

    def test_all_answer_lasts_for_later_archives(self):
        self.existing("a.txt", "good.txt")
        # Two archives through a wildcard: the All of the first covers the second.
        for name in ("basic.zip", "badcrc.zip"):
            os.symlink(fixture(name), os.path.join(self.dir, "x_" + name))
        status, out, err = run(["x_*.zip", "a.txt", "good.txt"], cwd=self.dir, input="A\n")
        self.assertEqual(err.count("already exists"), 1, err)
        self.assertEqual(self.content("good.txt"), b"good\n")

    def test_names_written_earlier_in_the_run_ask(self):
        # Folders this run makes start empty, and only what the run wrote there exists: a name
        # that comes again, by the same or by another spelling of the same file, asks; the
        # others do not.
        import zipfile
        path = os.path.join(self.dir, "repeats.zip")
        members = [("d/x", b"x1"), ("d/e/z", b"z1"), ("d/x", b"x2"), ("d/y.", b"y1"),
                   ("d/y", b"y2"), ("d/e/z", b"z2"), ("d/w", b"w1")]
        with zipfile.ZipFile(path, "w") as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)), data)
        for answers, contents in (("y\nn\ny\n", {"x": b"x2", "y": b"y1", "e/z": b"z2"}),
                                  ("n\ny\nn\n", {"x": b"x1", "y": b"y2", "e/z": b"z1"})):
            with self.subTest(answers):
                work = os.path.join(self.dir, "w" + answers[0])
                os.mkdir(work)
                status, out, err = run([path, "-D", "out"], cwd=work, input=answers)
                self.assertEqual(status, 0, out + err)
                self.assertEqual([line for line in err.splitlines() if "already exists" in line],
                                 ["The file out/d/x already exists.",
                                  "The file out/d/y already exists.",
                                  "The file out/d/e/z already exists."])
                for name, data in contents.items():
                    self.assertEqual(read(os.path.join(work, "out", "d", name)), data)
                self.assertEqual(read(os.path.join(work, "out", "d", "w")), b"w1")
                self.assertEqual(os.stat(os.path.join(work, "out", "d", "x")).st_mtime, 981173106)


if __name__ == "__main__":
    unittest.main()
