"""The run actions -c, -p and -r: after a clean member the execution module is started with its
five arguments. A recording stand-in named ovexec32 is put on PATH; it writes the arguments it
received. Checked: the exact arguments (no name can add or change one: a member named -rx, an
archive name with a double quote), "." for a name without a dot, no start in test mode, and the
error text when the module cannot be found."""
import json
import os
import shutil
import sys
import time
import unittest

import peelbox_run
from extract_common import TempFolder, fixture, member_line, run

RECORDER = """#!{python}
import json, os, sys, time
path = os.path.join({folder!r}, "%020d-%d.json" % (time.time_ns(), os.getpid()))
with open(path + ".tmp", "w") as f:
    json.dump(sys.argv[1:], f)
os.rename(path + ".tmp", path)
"""


class HandoffTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        # peelbox looks for ovexec32 in its own folder before PATH: run a copy of it from a folder
        # of its own, so that the recorder on PATH is what it finds.
        alone = os.path.join(self.tmp.path, "alone")
        os.mkdir(alone)
        shutil.copy(peelbox_run.program(), os.path.join(alone, "peelbox"))
        self.savedProgram = os.environ["PEELBOX"]
        os.environ["PEELBOX"] = os.path.join(alone, "peelbox")
        self.dir = os.path.join(self.tmp.path, "work")
        self.bin = os.path.join(self.tmp.path, "bin")
        self.records = os.path.join(self.tmp.path, "records")
        for folder in (self.dir, self.bin, self.records):
            os.mkdir(folder)
        script = os.path.join(self.bin, "ovexec32")
        with open(script, "w") as f:
            f.write(RECORDER.format(python=sys.executable, folder=self.records))
        os.chmod(script, 0o755)
        self.env = {"PATH": self.bin}
        # An archive name with a double quote and a blank; a quote cannot pass the command line
        # (it ends an argument there), so the name comes from the wildcard expansion.
        self.zip = 'my "run".zip'
        self.pattern = "my*.zip"
        shutil.copy(fixture("run.zip"), os.path.join(self.dir, self.zip))

    def tearDown(self):
        os.environ["PEELBOX"] = self.savedProgram
        self.tmp.cleanup()

    def recorded(self, count, wait=10.0):
        """The argument lists of the starts, in start order, once count have arrived."""
        deadline = time.monotonic() + wait
        while True:
            names = sorted(n for n in os.listdir(self.records) if n.endswith(".json"))
            if len(names) >= count or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        result = []
        for name in names:
            with open(os.path.join(self.records, name)) as f:
                result.append(json.load(f))
        return result

    def test_run_action_arguments(self):
        status, out, err = run(["-r", self.pattern], cwd=self.dir, env=self.env)
        self.assertEqual(status, 0, out + err)
        got = self.recorded(4)
        self.assertCountEqual(got, [
            ["-o", "view.txt", self.zip, "", ""],
            ["-o", "./-rx.", self.zip, "", ""],     # not an option; "." for no dot
            ["-o", "README.", self.zip, "", ""],   # kept: the archive's other names have lower case
            ["-o", "q_uote.txt", self.zip, "", ""],
        ])
        for name in ("view.txt", "-rx", "README", "q_uote.txt"):
            self.assertTrue(os.path.isfile(os.path.join(self.dir, name)), name)

    def test_print_action_with_target_directory(self):
        status, out, err = run(["-p", self.pattern, "view.txt", "-rx", "-D", "out/"], cwd=self.dir,
                               env=self.env)
        self.assertEqual(status, 0, out + err)
        self.assertCountEqual(self.recorded(2), [
            ["-p", "out/view.txt", self.zip, "out", ""],
            ["-p", "out/-rx.", self.zip, "out", ""],
        ])

    def test_view_action_line_and_letter(self):
        status, out, err = run(["-c", self.pattern, "view.txt"], cwd=self.dir, env=self.env)
        self.assertEqual(status, 0, out + err)
        self.assertIn(member_line("Extracting", "view.txt", "", "\n") + "\n", out)
        self.assertEqual(self.recorded(1), [["-v", "view.txt", self.zip, "", ""]])
        # A member handed to the viewer is only closed: it keeps the time of its writing.
        self.assertGreater(os.stat(os.path.join(self.dir, "view.txt")).st_mtime,
                           time.time() - 3600)

    def test_not_started_in_test_mode(self):
        status, out, err = run(["-t", "-r", self.pattern], cwd=self.dir, env=self.env)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.recorded(1, wait=1.5), [])

    def test_not_started_after_a_bad_member(self):
        shutil.copy(fixture("badcrc.zip"), os.path.join(self.dir, "bad.zip"))
        status, out, err = run(["-r", "bad.zip"], cwd=self.dir, env=self.env)
        self.assertEqual(status, 2)
        self.assertEqual(self.recorded(1), [["-o", "good.txt", "bad.zip", "", ""]])

    def test_missing_module_shows_the_error_text(self):
        empty = os.path.join(self.tmp.path, "empty")
        os.mkdir(empty)
        status, out, err = run(["-r", self.pattern, "view.txt"], cwd=self.dir, env={"PATH": empty})
        self.assertEqual(status, 0)
        self.assertIn("File was not found.", err)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "view.txt")))


if __name__ == "__main__":
    unittest.main()
