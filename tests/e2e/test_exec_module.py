"""The execution module run directly, as the extractor starts it: the program chosen for view,
open, print, run and exec (association by the test's own desktop, the settings file, the
registry, the defaults), the command lines those programs get, the wait without spinning, the
deletion of the file and its empty folders, the files kept, the update-back question and the
compressor's command lines, and the failure box."""
import os
import resource
import unittest

from exec_common import VIEW_TIME, Desktop

QUESTION = "has been modified."


class ExecModuleTest(unittest.TestCase):
    def setUp(self):
        self.d = Desktop()
        self.viewer = self.d.stand_in("viewer.py", sleep=VIEW_TIME)
        # A wrapper launcher: the whole Exec line counts, with its own arguments
        self.entry = self.d.entry("test-viewer.desktop", self.viewer + ' --from-entry "two words" %f',
                                  default_for=["text/x-peelbox-test"])

    def tearDown(self):
        self.d.cleanup()

    def member(self, relative, text="member text"):
        return self.d.write(os.path.join("work", relative), text)

    def test_view_and_open_start_the_association_and_clean_up(self):
        for letter in ("v", "o"):
            with self.subTest(letter=letter):
                target = os.path.join(self.d.work, "out")
                path = self.member("out/sub/doc file.ptx")
                status, out, err = self.d.run(["-" + letter, "out/sub/doc file.ptx", "a.zip", "out", ""])
                self.assertEqual(status, 0, err)
                started = self.d.records(1)
                self.assertEqual(len(started), 1)
                # The file with blanks is one argument, absolute (the program runs in the target)
                self.assertEqual(started[0]["argv"], ["--from-entry", "two words", path])
                self.assertEqual(started[0]["files"][path], "member text")
                self.assertEqual(started[0]["cwd"], target)
                self.assertFalse(os.path.exists(target), "file, its folder and the target removed")
                self.assertTrue(os.path.isdir(self.d.work), "the start folder stays")
                for name in os.listdir(self.d.path("records")):
                    os.remove(self.d.path("records", name))

    def test_a_member_that_is_a_program_is_not_started_after_the_shell_start(self):
        # The member is itself a program (a recording stand-in); opening it starts only its
        # associated program, never the member a second time
        member = self.d.stand_in("prog.ptx", folder="work")
        status, _, err = self.d.run(["-o", "prog.ptx", "a.zip", "", ""])
        self.assertEqual(status, 0, err)
        started = self.d.records(2, wait=1.0)
        self.assertEqual([(s["program"], s["argv"]) for s in started],
                         [("viewer.py", ["--from-entry", "two words", member])])

    def test_target_holding_other_files_stays(self):
        self.member("out/other.txt", "someone else's")
        path = self.member("out/sub/doc.ptx")
        status, _, err = self.d.run(["-v", "out/sub/doc.ptx", "a.zip", "out", ""])
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(path))
        self.assertFalse(os.path.exists(os.path.dirname(path)), "the emptied folder goes")
        self.assertTrue(os.path.isfile(self.d.path("work/out/other.txt")))

    def test_no_target_removes_only_the_folders_of_the_relative_name(self):
        path = self.member("a/b/doc.ptx")
        status, _, err = self.d.run(["-v", "a/b/doc.ptx", "a.zip", "", ""], cwd=self.d.work)
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(self.d.path("work/a")))
        self.assertTrue(os.path.isdir(self.d.work), "never above the folder the module started in")
        self.assertFalse(os.path.exists(path))

    def test_quick_exit_keeps_an_unchanged_file(self):
        quick = self.d.stand_in("quick.py")
        self.d.entry("quick.desktop", quick + " %U", default_for=["text/x-peelbox-test"])
        path = self.member("out/doc.ptx")
        status, _, err = self.d.run(["-o", "out/doc.ptx", "a.zip", "out", ""])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.d.records(1)[0]["argv"], [path])
        self.assertTrue(os.path.isfile(path), "a viewer that handed the file on may still load it")

    def test_wait_does_not_spin(self):
        self.member("doc.ptx")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        status, _, err = self.d.run(["-v", "doc.ptx", "a.zip", "", ""])
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.assertEqual(status, 0, err)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        # The viewer sleeps VIEW_TIME seconds; a busy wait would use about as much processor time
        self.assertLess(used, VIEW_TIME / 3, "processor seconds used while waiting")

    def test_defaults_where_nothing_is_associated(self):
        # Rows: what the desktop, the settings file and the registry give, and who is started.
        rows = [
            ("DefViewExe from the settings file", "v", "[OVXTRAK]\nDefViewExe=%(bin)s/setting.py\n", "", True,
             "setting.py"),
            ("DefOpenExe from the settings file", "o", "[OVXTRAK]\nDefOpenExe=%(bin)s/setting.py\n", "", True,
             "setting.py"),
            ("registered WordPad program", "v", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
             "CurrentVersion\\App Paths\\WORDPAD.EXE]\n@=%(bin)s/wordpad.py\n", True, "wordpad.py"),
            ("the desktop's program for plain text", "o", "", "", True, "plain.py"),
            ("Quick View when asked for", "v", "[OVXTRAK]\nUseQuikView=1\n",
             "[HKEY_CLASSES_ROOT\\QuickView\\shell\\open\\command]\n@=%(bin)s/quikview.py\n", True, "quikview.py"),
        ]
        for name, letter, settings, registry, plain, expected in rows:
            with self.subTest(name):
                d = Desktop()
                try:
                    for program in ("setting.py", "wordpad.py", "plain.py", "quikview.py"):
                        d.stand_in(program, sleep=VIEW_TIME)
                    if name.startswith("the desktop"):
                        d.entry("plain.desktop", d.path("bin/plain.py") + " %F", mime_types=["text/plain"])
                    values = {"bin": d.path("bin")}
                    if settings:
                        d.settings(settings % values)
                    if registry:
                        d.registry(registry % values)
                    path = d.write("work/doc.unknown", "text")
                    status, _, err = d.run(["-" + letter, "doc.unknown", "a.zip", "", ""])
                    self.assertEqual(status, 0, err)
                    started = d.records(1)
                    self.assertEqual([s["program"] for s in started], [expected])
                    self.assertIn(path, started[0]["files"])
                    self.assertFalse(os.path.exists(path))
                finally:
                    d.cleanup()

    def test_no_program_at_all_shows_the_failure_box(self):
        path = self.member("out/doc.unknown")
        status, _, err = self.d.run(["-v", "out/doc.unknown", "a.zip", "out", ""])
        self.assertEqual(status, 0)
        self.assertIn("Unable to process:\n\n   Cmd Line:  \"write.exe\" \"%s\"\n" % path, err)
        self.assertIn("   Filename:   out/doc.unknown\n\nError code:  2.   \n \nThe file was not found.", err)
        self.assertFalse(os.path.exists(path), "the clean-up runs after the box")

    def test_print(self):
        # Rows: name, settings, programs on PATH, expected program and arguments (None: the box).
        rows = [
            ("the print utility", "", ["lp"], ("lp", ["--", "%(file)s"])),
            ("DefPrintExe with -p", "[OVXTRAK]\nDefPrintExe=%(bin)s/printer.py\n", ["lp", "printer.py"],
             ("printer.py", ["-p", "%(file)s"])),
            ("nothing can print", "", [], None),
        ]
        for name, settings, programs, expected in rows:
            with self.subTest(name):
                d = Desktop()
                try:
                    for program in programs:
                        d.stand_in(program)
                    values = {"bin": d.path("bin")}
                    if settings:
                        d.settings(settings % values)
                    path = d.write("work/doc.txt", "print me")
                    values["file"] = path
                    status, _, err = d.run(["-p", "doc.txt", "a.zip", "", ""])
                    self.assertEqual(status, 0, err)
                    if expected is None:
                        self.assertIn("Unable to process:", err)
                        self.assertIn("Error code:  1155.", err)
                        continue
                    started = d.records(1)
                    self.assertEqual(len(started), 1)
                    self.assertEqual(started[0]["argv"], [a % values for a in expected[1]])
                    self.assertEqual(started[0]["files"][path], "print me")
                    self.assertFalse(os.path.exists(path), "a print program is done with the file when it ends")
                finally:
                    d.cleanup()

    def test_run_with_and_exec(self):
        runner = self.d.stand_in("runner.py", sleep=VIEW_TIME)
        path = self.member("doc file.ptx")
        status, _, err = self.d.run(["-r" + runner, "doc file.ptx", "a.zip", "", ""])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.d.records(1)[0]["argv"], [path])
        self.assertFalse(os.path.exists(path))

        program = self.d.stand_in("prog.py", folder="work", sleep=VIEW_TIME)
        status, _, err = self.d.run(["-x", "prog.py", "a.zip", "", ""])
        self.assertEqual(status, 0, err)
        started = self.d.records(2)
        self.assertEqual(len(started), 2)
        self.assertEqual(started[1]["argv"], [])
        self.assertFalse(os.path.exists(program))

    def test_terminal_entry_runs_in_the_terminal_emulator(self):
        terminal = self.d.stand_in("my-terminal", sleep=VIEW_TIME)
        tool = self.d.stand_in("tool.py")
        self.d.entry("tool.desktop", "tool.py --opt %f", terminal=True, default_for=["text/x-peelbox-test"])
        path = self.member("doc.ptx")
        status, _, err = self.d.run(["-o", "doc.ptx", "a.zip", "", ""], env={"TERMINAL": "my-terminal"})
        self.assertEqual(status, 0, err)
        self.assertEqual(self.d.records(1)[0]["argv"], ["-e", tool, "--opt", path])

    def test_update_back(self):
        # Rows: answer on standard input, compressor present, file kept, compressor started.
        rows = [
            ("yes starts the compressor", b"y\n", True, True, True),
            ("no deletes the file", b"n\n", True, False, False),
            ("cancel keeps the file", b"c\n", True, True, False),
            ("end of input is cancel", b"", True, True, False),
            ("no compressor: kept, nothing asked", b"y\n", False, True, False),
        ]
        for name, answer, compressor, kept, started in rows:
            with self.subTest(name):
                d = Desktop()
                try:
                    editor = d.stand_in("editor.py", change=True)
                    d.entry("editor.desktop", editor + " %f", default_for=["text/x-peelbox-test"])
                    if compressor:
                        d.stand_in("ovzip32.exe")
                    path = d.write("work/out/doc.ptx", "original")
                    status, _, err = d.run(["-o", "out/doc.ptx", "my arc.zip", "out", ""], input=answer)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(QUESTION in err, compressor)
                    if compressor:
                        self.assertIn("Warning!  out/doc.ptx has been modified.\n\nDo you wish to replace the "
                                      "original ZIP file member with the modified file, before deleting this "
                                      "file?\n\nSelect [Cancel] if you do not want the file to be deleted at "
                                      "this time.\n", err)
                    self.assertEqual(os.path.exists(path), kept)
                    self.assertEqual(os.path.isdir(d.path("work/out")), kept, "folders go with the file")
                    records = d.records(2 if started else 1, wait=5.0 if started else 0.5)
                    programs = [r for r in records if r["argv"][:1] == ["-f"]]
                    if started:
                        self.assertEqual(programs[0]["argv"], ["-f", "out/doc.ptx", "my arc.zip"])
                        self.assertEqual(programs[0]["files"]["out/doc.ptx"], "original changed")
                    else:
                        self.assertEqual(programs, [])
                finally:
                    d.cleanup()

    def test_compressor_is_never_taken_from_the_current_folder(self):
        editor = self.d.stand_in("editor.py", change=True)
        self.d.entry("editor.desktop", editor + " %f", default_for=["text/x-peelbox-test"])
        self.d.stand_in("ovzip32.exe", folder="work")  # planted beside the file
        path = self.member("doc.ptx", "original")
        status, _, err = self.d.run(["-o", "doc.ptx", "a.zip", "", ""], input=b"y\n")
        self.assertEqual(status, 0, err)
        self.assertNotIn(QUESTION, err)
        self.assertTrue(os.path.exists(path), "a changed file without compressor is kept")
        self.assertEqual(len(self.d.records(2, wait=1.0)), 1)

    def test_update_mode_starts_the_compressor_and_deletes(self):
        self.d.stand_in("ovzip32.exe", sleep=0.5)
        path = self.member("doc file.ptx")
        status, _, err = self.d.run(["-f", "doc file.ptx", "my arc.zip", "", ""])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.d.records(1)[0]["argv"], ["-^", "-f", "-.d", "my arc.zip", "doc file.ptx"])
        self.assertFalse(os.path.exists(path))

        path = self.member("doc.ptx")
        os.remove(self.d.path("bin/ovzip32.exe"))
        status, _, err = self.d.run(["-f", "doc.ptx", "a.zip", "", ""])
        self.assertIn("Unable to update a.zip\nModified file named doc.ptx\n\nError code: 2.   \n", err)
        self.assertTrue(os.path.exists(path), "the file stays when the update cannot run")

    def test_command_longer_than_its_field_is_refused(self):
        folder = "f" * 120
        name = folder + "/" + "n" * 120 + ".ptx"
        path = self.member(name)
        status, _, err = self.d.run(["-v", name, "a.zip", "", ""])
        self.assertEqual(status, 0)
        self.assertIn("Unable to process:", err)
        self.assertIn("Error code:  206.", err)
        self.assertEqual(self.d.records(1, wait=0.5), [], "nothing started with a cut command")
        self.assertIn(path, err, "the whole command is shown")

    def test_command_line(self):
        # Rows: arguments, what shows on standard error, whether the viewer is started.
        self.member("doc.ptx")
        self.member("-doc.ptx")
        about = "This is not a stand-alone application."
        rows = [
            ("no arguments", [], about, False),
            ("-? asks for the About dialog", ["-?", "doc.ptx"], about, False),
            ("-h asks for the About dialog", ["-h", "doc.ptx"], about, False),
            ("unknown letter", ["-vz", "doc.ptx"], about, False),
            ("options only", ["-v"], about, False),
            ("missing file", ["-v", "nothing.ptx", "a.zip"], "Cannot locate nothing.ptx\n", False),
            ("a folder is no file", ["-v", "out", "a.zip"], "Cannot locate out\n", False),
            ("a name too long for its field is refused, never cut", ["-v", "doc.ptx" + "x" * 300, "a.zip"],
             "Cannot locate doc.ptx" + "x" * 300 + "\n", False),
            ("name beginning with a dash is options", ["-doc.ptx", "a.zip"], about, False),
            ("fourth and fifth arguments change nothing", ["-v", "doc.ptx", "a.zip", "", "x", "y"], "", True),
            ("-pq prints; q changes nothing", ["-pq", "doc.ptx", "a.zip"], "", True),
            ("-r alone opens", ["-r", "doc.ptx", "a.zip"], "", True),
            ("letters after -r<program> are not read", ["-r%(viewer)s", "-z", "doc.ptx", "a.zip"], "", True),
        ]
        os.makedirs(self.d.path("work/out"), exist_ok=True)
        self.d.stand_in("lp", sleep=VIEW_TIME)
        for name, args, shown, starts in rows:
            with self.subTest(name):
                for record in os.listdir(self.d.path("records")):
                    os.remove(self.d.path("records", record))
                self.member("doc.ptx")
                status, _, err = self.d.run([a % {"viewer": self.viewer} for a in args])
                self.assertEqual(status, 0)
                self.assertIn(shown, err)
                self.assertEqual(len(self.d.records(1, wait=0.3)), 1 if starts else 0)


if __name__ == "__main__":
    unittest.main()
