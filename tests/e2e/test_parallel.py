"""Workers change nothing that is shown, asked or left on disk: every fixture archive and option
set runs with one worker and with eight, and the exit status, standard output and error and the
files (contents, times, modes, attributes, links) are the same; prompts at every position of a
large archive give the same transcript; a member that stops the run (a write that fails, answered
No) leaves exactly what the serial run leaves; an interrupted run leaves no file of a member after
the one being shown."""
import concurrent.futures
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import time
import unittest
import warnings
import zipfile

import peelbox_run
from extract_common import TempFolder

OPTION_SETS = [[], ["-t"], ["-o", "-aa", "-j"], ["-o", "-qq", "-D", "out"]]
SERIAL = {"PEELBOX_THREADS": "1", "TZ": "UTC"}
PARALLEL = {"PEELBOX_THREADS": "8", "TZ": "UTC"}
STARTED = time.time() - 3600  # times newer than this were not set by the program


def snapshot(folder):
    """Everything below folder: kind, contents, permission bits, the DOS attribute, and the time
    where the program set one (a time of the run itself differs from run to run)."""
    found = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        name = path.relative_to(folder).as_posix()
        st = path.lstat()
        try:
            attribute = os.getxattr(path, "user.peelbox.dosattrib", follow_symlinks=False)
        except OSError:
            attribute = None
        stamped = st.st_mtime_ns if st.st_mtime < STARTED else None
        if path.is_symlink():
            found[name] = ("link", os.readlink(path), attribute)
        elif path.is_dir():
            found[name] = ("folder", st.st_mode & 0o7777, stamped, attribute)
        else:
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            found[name] = ("file", digest, st.st_mode & 0o7777, stamped, attribute)
    return found


def run_in(folder, args, env, input=b""):
    status, out, err = peelbox_run.run(args, cwd=folder, input=input, env=env, timeout=120)
    return status, out, err


def fixture_archives():
    root = pathlib.Path(peelbox_run.fixtures())
    return sorted(str(p) for p in root.rglob("*.zip"))


class ParallelTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()

    def tearDown(self):
        self.tmp.cleanup()

    def pair(self, name):
        folders = [os.path.join(self.tmp.path, name + suffix) for suffix in ("_1", "_8")]
        for f in folders:
            os.makedirs(f)
        return folders

    def both(self, name, args, prepare=None, input=b""):
        """The run with one worker and with eight, each in a fresh folder: both outcomes and
        both folders' snapshots."""
        serial, parallel = self.pair(name)
        if prepare:
            prepare(serial)
            prepare(parallel)
        one = run_in(serial, args, SERIAL, input)
        eight = run_in(parallel, args, PARALLEL, input)
        outcome = one, eight, snapshot(serial), snapshot(parallel)
        # The snapshots hold what is compared: the folders go now, not with the whole table's.
        for folder in (serial, parallel):
            shutil.rmtree(folder, ignore_errors=True)
        return outcome

    def assertSame(self, outcome, label):
        one, eight, files_one, files_eight = outcome
        self.assertEqual(one[0], eight[0], label + " status")
        self.assertEqual(one[1], eight[1], label + " output")
        self.assertEqual(one[2], eight[2], label + " prompts and errors")
        self.assertEqual(files_one, files_eight, label + " files")

    def test_every_fixture_and_option_set(self):
        rows = []
        for archive in fixture_archives():
            name = os.path.relpath(archive, peelbox_run.fixtures())
            for options in OPTION_SETS:
                rows.append(("%s %s" % (name, " ".join(options)), [archive] + options, None, b""))
            # Again into what the first run left: the existing files ask (answers from input).
            def first_run(folder, archive=archive):
                run_in(folder, [archive, "-o"], SERIAL)
            rows.append(("%s twice" % name, [archive], first_run, b"y\nn\nA\n"))
        # The rows run side by side (each pair in folders of its own); checked in order.
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(lambda i: self.both("row%d" % i, *rows[i][1:]), range(len(rows))))
        for (label, _, _, _), outcome in zip(rows, outcomes):
            with self.subTest(label):
                self.assertSame(outcome, label)

    def big_archive(self, count=500, repeats=()):
        path = os.path.join(self.tmp.path, "big%d.zip" % count)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(count):
                name = "f/%03d/m%03d.txt" % (i % 7, i)
                if i in repeats:
                    name = "f/%03d/m%03d.txt" % (0, 0)
                info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, ("member %d\n" % i) * (50 + 37 * (i % 11)))
        return path

    def test_prompts_at_every_position_of_a_large_archive(self):
        archive = self.big_archive(500, repeats=(260, 499))
        existing = [0, 1, 249, 250, 498, 499]

        def prepare(folder):
            for i in existing:
                path = os.path.join(folder, "f/%03d/m%03d.txt" % (i % 7, i))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"old %d\n" % i)
                os.utime(path, (1000000000, 1000000000))
        answer_sets = (b"y\nn\ny\nn\ny\nn\ny\nn\n", b"n\ny\nr\nf/renamed.txt\nA\n", b"y\ny\nc\n", b"")
        for n, answers in enumerate(answer_sets):
            with self.subTest(answers):
                outcome = self.both("prompts%d" % n, [archive], prepare, answers)
                self.assertSame(outcome, repr(answers))
                self.assertIn(b"already exists", outcome[0][2])

    def archive_of(self, name, members):
        """An archive of (name, text) members, deflated, all with one time."""
        path = os.path.join(self.tmp.path, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z, warnings.catch_warnings():
            warnings.simplefilter("ignore")  # repeated names are meant
            for member, text in members:
                info = zipfile.ZipInfo(member, (2001, 2, 3, 4, 5, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, text)
        return path

    def test_output_names_decided_while_workers_make_files(self):
        # Workers make the files of free names in folders whose names are known (made by the
        # run, or read once); a name in flight, or a folder of one, waits for them; a folder of
        # another kind (too large to read) has its files made by the loop.
        text = lambda i: ("member %d\n" % i) * (20 + 7 * (i % 13))
        repeated = [("f/%03d/m%03d.txt" % (i % 3, i), text(i)) for i in range(200)]
        for i in (45, 120, 199):  # across jobs of the first: the first job ends by member 31
            repeated[i] = (repeated[10][0], text(i))
        folder_of_file = [("g/m%02d" % i, text(i)) for i in range(40)]
        folder_of_file[35] = ("g/m03/inner.txt", text(35))  # g/m03 is a file in flight
        in_old = [("old/m%03d.txt" % i, text(i)) for i in range(120)]
        mixed = []
        for i in range(150):
            mixed.append(("huge/m%03d.txt" % i, text(i)))
            mixed.append(("new%d/m%03d.txt" % (i % 2, i), text(i)))

        through_link = [("real/m%03d.txt" % i, text(i)) for i in range(40)]
        through_link += [("alias/m%03d.txt" % i, text(i)) for i in (39, 20, 5)]

        def link_to_new_folder(folder):
            os.symlink("real", os.path.join(folder, "alias"))  # real is made by the run

        def old_folder(folder):
            # A folder full of other files, two of the archive's names among them.
            os.makedirs(os.path.join(folder, "old"))
            for i in range(300):
                with open(os.path.join(folder, "old", "other%03d" % i), "wb") as f:
                    f.write(b"x")
            for i in (7, 90):
                path = os.path.join(folder, "old", "m%03d.txt" % i)
                with open(path, "wb") as f:
                    f.write(b"old %d\n" % i)
                os.utime(path, (1000000000, 1000000000))

        def huge_folder(folder):
            # More entries than a folder is read for; one of the archive's names among them.
            os.makedirs(os.path.join(folder, "huge"))
            for i in range(4200):
                open(os.path.join(folder, "huge", "z%04d" % i), "wb").close()
            with open(os.path.join(folder, "huge", "m075.txt"), "wb") as f:
                f.write(b"old\n")
            os.utime(os.path.join(folder, "huge", "m075.txt"), (1000000000, 1000000000))

        rows = [
            ("repeated name, answered", "rep.zip", repeated, [], None, b"y\nn\ny\n"),
            ("repeated name, -o", "rep.zip", repeated, ["-o"], None, b""),
            ("repeated name, -n", "rep.zip", repeated, ["-n"], None, b""),
            ("a file in flight named as a folder", "fof.zip", folder_of_file, [], None, b""),
            ("existing files in an old folder", "old.zip", in_old, [], old_folder, b"n\ny\n"),
            ("an old folder, -o", "old.zip", in_old, ["-o"], old_folder, b""),
            ("an old folder, -u", "old.zip", in_old, ["-u"], old_folder, b""),
            ("a huge old folder beside new ones", "mixed.zip", mixed, [], huge_folder, b"y\n"),
            ("another name of a new file", "link.zip", through_link, [], link_to_new_folder,
             b"n\ny\nn\n"),
        ]
        for label, name, members, options, prepare, answers in rows:
            with self.subTest(label):
                archive = self.archive_of(name, members)
                outcome = self.both("names%d" % rows.index((label, name, members, options,
                                                             prepare, answers)),
                                    [archive] + options, prepare, answers)
                self.assertSame(outcome, label)

    def test_a_folder_that_refuses_files_gives_the_serial_message(self):
        # An old folder that takes no new file (immutable): its files' creates fail in the
        # workers and are made again at their commit, where the serial run's message is given.
        archive = self.archive_of("ro.zip", [("w/a%02d.txt" % i, "a%d\n" % i) for i in range(40)] +
                                  [("ro/x%d.txt" % i, "x%d\n" % i) for i in range(3)] +
                                  [("w/b%02d.txt" % i, "b%d\n" % i) for i in range(40)])
        locked = []

        def prepare(folder):
            path = os.path.join(folder, "ro")
            os.makedirs(path)
            open(os.path.join(path, "kept"), "wb").close()
            if subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode == 0:
                locked.append(path)
        try:
            outcome = self.both("refuses", [archive], prepare)
            if len(locked) < 2:
                self.skipTest("the file system takes no immutable folder")
            self.assertSame(outcome, "immutable folder")
            self.assertIn(b"Unable to create", outcome[0][1])
        finally:
            for path in locked:
                subprocess.run(["chattr", "-i", path])

    def test_a_failed_write_answered_no_leaves_what_the_serial_run_leaves(self):
        # Fifty members, the third larger than the file-size limit: its write fails (the limit's
        # signal ignored, as the caller may), and the question is answered No, then Yes.
        path = os.path.join(self.tmp.path, "fifty.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(50):
                info = zipfile.ZipInfo("d%d/m%02d.bin" % (i % 3, i), (2001, 2, 3, 4, 5, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                size = 300000 if i == 2 else 20000
                z.writestr(info, bytes((i * 7 + k * 13) % 251 for k in range(size)))

        def limited(args, folder, env, answers):
            full = dict(os.environ, PEELBOX_UI="console", **env)

            def limit():
                import resource
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
            done = subprocess.run([peelbox_run.program()] + args, cwd=folder, input=answers,
                                  env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  preexec_fn=limit, timeout=120)
            return done.returncode, done.stdout, done.stderr

        for answers in (b"n\n", b"y\n"):
            with self.subTest(answers):
                serial, parallel = self.pair("limit%s" % answers[:1].decode())
                one = limited([path], serial, SERIAL, answers)
                eight = limited([path], parallel, PARALLEL, answers)
                self.assertIn(b"disk may be full", one[2])
                self.assertEqual(one, eight)
                self.assertEqual(snapshot(serial), snapshot(parallel))
                if answers == b"n\n":
                    self.assertFalse(os.path.exists(os.path.join(serial, "d0/m03.bin")))

    def test_interrupted_run_keeps_no_member_after_the_one_shown(self):
        archive = self.big_archive(3000)
        folder = os.path.join(self.tmp.path, "interrupted")
        os.makedirs(folder)
        env = dict(os.environ, PEELBOX_UI="console", **PARALLEL)
        child = subprocess.Popen([peelbox_run.program(), archive], cwd=folder, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        while seen.count(b"\n") < 200:
            chunk = child.stdout.read1(65536)
            if not chunk:
                break
            seen += chunk
        child.send_signal(signal.SIGINT)
        rest, _ = child.communicate(timeout=60)
        seen += rest
        self.assertIn(child.returncode, (0, 130))  # 0: it ended before the signal
        shown = {line.split(b":", 1)[1].strip().decode()
                 for line in seen.splitlines() if b"Inflating:" in line}
        on_disk = {p.relative_to(folder).as_posix()
                   for p in pathlib.Path(folder).rglob("*") if p.is_file()}
        self.assertEqual(on_disk - shown, set())


if __name__ == "__main__":
    unittest.main()
