"""The run actions end to end: peelbox -c, -p and -r extract a member and start the real
ovexec32 (found next to peelbox), which opens the file with the test desktop's program, waits
for it, and deletes the file and every empty folder up to and including the target directory;
a target holding other files stays; a changed file is kept when the update question cannot be
answered (a module started by peelbox reads its answers from /dev/null)."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

from exec_common import VIEW_TIME, Desktop, wait_until_gone


def peelbox():
    return os.environ["PEELBOX"]


class ExecHandoffTest(unittest.TestCase):
    def setUp(self):
        beside = os.path.join(os.path.dirname(peelbox()), "ovexec32")
        if not os.path.exists(beside):
            self.skipTest("no ovexec32 next to peelbox")
        self.d = Desktop()
        self.viewer = self.d.stand_in("viewer.py", sleep=VIEW_TIME)
        self.d.entry("test-viewer.desktop", self.viewer + " --from-entry %f", default_for=["text/x-peelbox-test"])
        self.zip = self.d.path("work", "arc.zip")
        with zipfile.ZipFile(self.zip, "w") as archive:
            archive.writestr("docs/readme.ptx", "the member")
            archive.writestr("note.ptx", "a note")

    def tearDown(self):
        self.d.cleanup()

    def peelbox(self, args):
        env = dict(os.environ)
        env.update(self.d.env)
        env["TZ"] = "UTC"
        done = subprocess.run([peelbox()] + args, cwd=self.d.work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def test_module_gets_the_five_arguments(self):
        # peelbox looks for ovexec32 in its own folder first: a copy of peelbox beside a recording
        # stand-in shows the command line the real module gets
        folder = self.d.path("copy")
        os.mkdir(folder)
        shutil.copy(peelbox(), os.path.join(folder, "peelbox"))
        with open(os.path.join(folder, "ovexec32"), "w") as f:
            f.write("#!%s\nimport json, sys\nwith open(%r, 'w') as f:\n    json.dump(sys.argv[1:], f)\n"
                    % (sys.executable, self.d.path("args.json")))
        os.chmod(os.path.join(folder, "ovexec32"), 0o755)
        env = dict(os.environ)
        env.update(self.d.env)
        rows = [("-c", "-v"), ("-p", "-p"), ("-r", "-o")]
        for option, letter in rows:
            with self.subTest(option=option):
                done = subprocess.run([os.path.join(folder, "peelbox"), option, "arc.zip", "note.ptx", "-D", "out"],
                                      cwd=self.d.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                deadline = time.monotonic() + 10
                while not os.path.exists(self.d.path("args.json")) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(self.d.path("args.json")) as f:
                    self.assertEqual(json.load(f), [letter, "out/note.ptx", "arc.zip", "out", ""])
                os.remove(self.d.path("args.json"))
                shutil.rmtree(self.d.path("work/out"))  # the stand-in leaves the file

    def test_view_and_open_delete_the_file_and_the_target(self):
        for option in ("-c", "-r"):
            with self.subTest(option=option):
                for record in os.listdir(self.d.path("records")):
                    os.remove(self.d.path("records", record))
                status, out, err = self.peelbox([option, "arc.zip", "docs/readme.ptx", "-D", "out"])
                self.assertEqual(status, 0, out + err)
                started = self.d.records(1)
                self.assertEqual(len(started), 1)
                path = self.d.path("work/out/docs/readme.ptx")
                self.assertEqual(started[0]["argv"], ["--from-entry", path])
                self.assertEqual(started[0]["files"][path], "the member")
                self.assertTrue(wait_until_gone(self.d.path("work/out")), "target removed once empty")
                self.assertTrue(os.path.isfile(self.zip))

    def test_existing_target_holding_other_files_stays(self):
        self.d.write("work/out/mine.txt", "not from the archive")
        status, out, err = self.peelbox(["-r", "arc.zip", "docs/readme.ptx", "-D", "out"])
        self.assertEqual(status, 0, out + err)
        self.assertEqual(len(self.d.records(1)), 1)
        self.assertTrue(wait_until_gone(self.d.path("work/out/docs")))
        self.assertTrue(os.path.isfile(self.d.path("work/out/mine.txt")))

    def test_existing_empty_target_is_removed(self):
        os.mkdir(self.d.path("work/out"))
        status, out, err = self.peelbox(["-c", "arc.zip", "note.ptx", "-D", "out"])
        self.assertEqual(status, 0, out + err)
        self.assertEqual(len(self.d.records(1)), 1)
        self.assertTrue(wait_until_gone(self.d.path("work/out")))

    def test_print_hands_the_file_to_the_print_utility(self):
        self.d.stand_in("lp")
        status, out, err = self.peelbox(["-p", "arc.zip", "note.ptx"])
        self.assertEqual(status, 0, out + err)
        started = self.d.records(1)
        path = self.d.path("work/note.ptx")
        self.assertEqual([(s["program"], s["argv"]) for s in started], [("lp", ["--", path])])
        self.assertTrue(wait_until_gone(path))

    def test_changed_file_is_kept_without_an_answer(self):
        editor = self.d.stand_in("editor.py", change=True)
        self.d.entry("editor.desktop", editor + " %f", default_for=["text/x-peelbox-test"])
        self.d.stand_in("ovzip32.exe")
        status, out, err = self.peelbox(["-r", "arc.zip", "note.ptx", "-D", "out"])
        self.assertEqual(status, 0, out + err)
        path = self.d.path("work/out/note.ptx")
        self.assertEqual(len(self.d.records(1)), 1)
        # The module asks; standard input is /dev/null, so the answer is Cancel: the file stays
        # and the compressor is not started
        self.assertEqual(len(self.d.records(2, wait=3.0)), 1)
        with open(path) as f:
            self.assertEqual(f.read(), "a note changed")


if __name__ == "__main__":
    unittest.main()
