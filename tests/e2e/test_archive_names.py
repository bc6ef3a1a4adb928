"""Archive names on a case-sensitive file system: a name that exists as typed is that archive
alone and is opened without listing its folder (start-up is a look at the archive itself); a
name that does not exist, or a wildcard, is matched case-blind over the folder."""
import os
import shutil
import subprocess
import unittest

import peelbox_run
from extract_common import TempFolder, run

SOURCE = os.path.join(peelbox_run.fixtures(), "zip64", "python_force.zip")


class ArchiveNamesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        for name in ("data.zip", "Data.zip"):
            shutil.copy(SOURCE, os.path.join(self.dir, name))
        for i in range(200):
            with open(os.path.join(self.dir, "other%03d.txt" % i), "w") as f:
                f.write("%d\n" % i)

    def tearDown(self):
        self.tmp.cleanup()

    def archives(self, given):
        status, out, _ = run(["-t", given], cwd=self.dir)
        return status, sorted(line[len("Archive:  "):] for line in out.splitlines()
                              if line.startswith("Archive:  "))

    def test_exact_name_first_then_case_blind(self):
        rows = [
            ("data.zip", ["data.zip"]),
            ("Data.zip", ["Data.zip"]),
            (os.path.join(self.dir, "data.zip"), [os.path.join(self.dir, "data.zip")]),
            ("DATA.ZIP", ["Data.zip", "data.zip"]),  # no exact match: the case-blind rule
            ("d*.zip", ["Data.zip", "data.zip"]),
            ("data", ["data.zip"]),  # the ".zip" retry opens the name as built
        ]
        for given, want in rows:
            with self.subTest(given=given):
                status, got = self.archives(given)
                self.assertEqual(status, 0)
                self.assertEqual(got, want)

    @staticmethod
    def traced_env():
        # The leak checker of a sanitizer build cannot work under ptrace.
        env = dict(os.environ, PEELBOX_UI="console")
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return env

    def traced(self, given):
        """The folder listings and the file look-ups of one run, from strace."""
        log = os.path.join(self.tmp.path, "..", os.path.basename(self.dir) + ".strace")
        done = subprocess.run(
            ["strace", "-f", "-qq", "-o", log, "-e", "trace=getdents,getdents64,%stat,getxattr",
             peelbox_run.program(), "-t", given], cwd=self.dir, env=self.traced_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if not os.path.exists(log):
            self.skipTest("strace cannot trace here: %s" % done.stderr.decode(errors="replace"))
        with open(log) as f:
            lines = f.read().splitlines()
        os.remove(log)
        self.assertEqual(done.returncode, 0, done.stdout)
        return [l for l in lines if "getdents" in l], [l for l in lines if "other" in l]

    def test_start_up_of_a_literal_name_lists_nothing(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        listings, others = self.traced("data.zip")
        self.assertEqual(listings, [])
        self.assertEqual(others, [])  # no other file of the folder is asked about
        # The tracing works: a wildcard lists the folder.
        listings, _ = self.traced("d*.zip")
        self.assertNotEqual(listings, [])


if __name__ == "__main__":
    unittest.main()
