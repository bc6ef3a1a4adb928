"""Workers change nothing that is shown, asked or left on disk: every fixture archive and option
set runs with one worker and with eight, and the exit status, standard output and error and the
files (contents, times, modes, attributes, links) are the same; so do archives of many encrypted
members (traditional and AES, one password or several, answered, skipped, wrong first), whose
members go in flight once their password is known; prompts at every position of a large archive
give the same transcript; a member that stops the run (a write that fails, answered No) leaves
exactly what the serial run leaves; an interrupted run leaves no file of a member after the one
being shown."""
import concurrent.futures
import hashlib
import os
import pathlib
import random
import shutil
import signal
import stat
import struct
import subprocess
import time
import unittest
import warnings
import zipfile

import peelbox_run
from extract_common import TempFolder
import gen_extract  # importable through extract_common
from test_zip64 import big_fixture

# Options before the archive, and after it (the target folder).
OPTION_SETS = [([], []), (["-t"], []), (["-o", "-aa", "-j"], []), (["-o", "-qq"], ["-D", "out"])]
SERIAL = {"PEELBOX_THREADS": "1", "TZ": "UTC"}
PARALLEL = {"PEELBOX_THREADS": "8", "TZ": "UTC"}
STARTED = time.time() - 3600  # times newer than this were not set by the program
ROW_PROCESSES = 6  # rows run side by side, each pair in folders of its own


def snapshot(folder):
    """Everything below folder: kind, contents, permission bits, the DOS attribute, and the time
    where the program set one (a time of the run itself differs from run to run)."""
    found = {}

    def walk(path, prefix):
        with os.scandir(path) as entries:
            for entry in entries:
                name = prefix + entry.name
                st = entry.stat(follow_symlinks=False)
                try:
                    attribute = os.getxattr(entry.path, "user.peelbox.dosattrib",
                                            follow_symlinks=False)
                except OSError:
                    attribute = None
                stamped = st.st_mtime_ns if st.st_mtime < STARTED else None
                if stat.S_ISLNK(st.st_mode):
                    found[name] = ("link", os.readlink(entry.path), attribute)
                elif stat.S_ISDIR(st.st_mode):
                    found[name] = ("folder", st.st_mode & 0o7777, stamped, attribute)
                    walk(entry.path, name + "/")
                else:
                    found[name] = ("file", digest_of(entry.path, st.st_size), st.st_mode & 0o7777,
                                   stamped, attribute)

    walk(folder, "")
    return found


EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()


def digest_of(path, size):
    """SHA-256 of a file's contents (an empty file is not opened: most of the big fixtures'
    members are empty)."""
    if size == 0:
        return EMPTY_DIGEST
    digest = hashlib.sha256()
    fd = os.open(path, os.O_RDONLY)
    try:
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            digest.update(chunk)
    finally:
        os.close(fd)
    return digest.hexdigest()


def remove_tree(folder):
    """Removes folder, read-only files and folders included (a file goes whatever its mode; a
    folder needs to be writable for its entries to go)."""
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            try:
                os.chmod(os.path.join(root, name), 0o755)
            except OSError:
                pass
    shutil.rmtree(folder, ignore_errors=True)


def run_in(folder, args, env, input=b""):
    status, out, err = peelbox_run.run(args, cwd=folder, input=input, env=env, timeout=120)
    return status, out, err


def run_row(base, name, args, input=b"", again=False):
    """One row of a table: the run with one worker and with eight, each in a fresh folder below
    base (with again: into what a first serial run with -o left, so that existing files ask);
    both outcomes and both folders' snapshots. The folders go once they are taken in. A
    function of the module, so that a process of the pool can run it."""
    outcome = []
    for suffix, env in (("_1", SERIAL), ("_8", PARALLEL)):
        folder = os.path.join(base, name + suffix)
        os.makedirs(folder)
        if again:
            run_in(folder, ["-o"] + args, SERIAL)
        outcome.append((run_in(folder, args, env, input), snapshot(folder)))
        remove_tree(folder)
    (one, files_one), (eight, files_eight) = outcome
    return one, eight, files_one, files_eight


def run_rows(base, rows):
    """Rows (label, args, input, again) side by side in a pool of processes, the longest first
    (by the size of the archive); the outcomes in the rows' order."""
    def cost(row):
        return max(os.path.getsize(a) for a in row[1] if a.endswith(".zip"))
    order = sorted(range(len(rows)), key=lambda i: -cost(rows[i]))
    outcomes = [None] * len(rows)
    with concurrent.futures.ProcessPoolExecutor(max_workers=ROW_PROCESSES) as pool:
        futures = {pool.submit(run_row, base, "row%d" % i, *rows[i][1:]): i for i in order}
        for future in concurrent.futures.as_completed(futures):
            outcomes[futures[future]] = future.result()
    return outcomes


def fixture_archives():
    """The generated fixtures (the big archives test_zip64 makes on demand apart: see
    BIG_ARCHIVES)."""
    root = pathlib.Path(peelbox_run.fixtures())
    return sorted(str(p) for p in root.rglob("*.zip") if p.parent.name != "zip64-big")


# test_zip64's big archives, made here when that test has not made them yet, in test mode:
# 70,000 members, and a member of 4 GiB zeros, deflated or stored as the hole of a sparse file.
# (Extracted, each row of the 4 GiB members would write 8.7 GB, and the 70,000 members' rows
# take minutes under load, the run into existing files alone 20 s serially; test_zip64
# extracts them and checks what it writes, and entries65535.zip has every option set here.)
BIG_ARCHIVES = ["many.zip", "big.zip", "sparse.zip"]


# ---- Archives of encrypted members ------------------------------------------------------------
PASSWORDS = (b"secret", b"other")


def opens_by_chance(entry, wrong):
    """Whether the wrong password passes the member's one-byte header check (1 in 256)."""
    rng = random.Random(len(entry.name) + len(entry.data))  # as gen_extract salts the header
    check = entry.time if entry.descriptor else entry.crc >> 16
    header = bytes(rng.randrange(256) for _ in range(10)) + struct.pack("<H", check)
    stored = entry.payload[:12]
    keys = gen_extract.Cipher(wrong)
    plain = bytearray()
    for c in stored:
        p = c ^ keys.stream()
        keys.update(p)
        plain.append(p)
    return plain[11] == check >> 8 and header != bytes(plain)


def traditional_members(prefix, count, password, start=0):
    """Members enciphered with the traditional cipher: stored and deflated, some with a data
    descriptor (checked by the time), in a few folders."""
    entries = []
    for i in range(start, start + count):
        data = ("%s member %d\n" % (prefix, i)).encode() * (3 + i % 40)
        entries.append(gen_extract.Entry("%s%d/m%03d.txt" % (prefix, i % 5, i), data,
                                         method=0 if i % 3 == 0 else 8, password=password,
                                         descriptor=i % 7 == 0))
    return entries


def chance_member(name, password, wrong, method):
    """A member of password that the wrong one opens by chance: the check passes, the data are
    garbage (a bad CRC, or invalid compressed data)."""
    for n in range(4000):
        entry = gen_extract.Entry(name, b"chance %d\n" % n * 9, method=method, password=password)
        if opens_by_chance(entry, wrong):
            return entry
    raise RuntimeError("no header opens by chance")


def seven_zip_tree(folder, archive, groups):
    """An archive written by 7-Zip, group after group: (folder name, members, switches)."""
    for group, count, switches in groups:
        tree = os.path.join(folder, group)
        os.makedirs(tree)
        for i in range(count):
            with open(os.path.join(tree, "f%03d.txt" % i), "wb") as f:
                f.write(("%s line %d\n" % (group, i)).encode() * (2 + 13 * (i % 9)))
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", archive, group] + switches,
                       cwd=folder, check=True)


def encrypted_archives(folder):
    """The encrypted archives of the table, written into folder: {name: path}. AES needs 7-Zip
    (None where it is missing)."""
    secret, other = PASSWORDS
    paths = {}
    # 1. One password, many members, a few plain ones among them.
    entries = traditional_members("t", 240, secret)
    for i in (0, 60, 239):
        entries.insert(i, gen_extract.Entry("plain%d.txt" % i, b"plain %d\n" % i * 20, method=8))
    paths["traditional"] = os.path.join(folder, "traditional.zip")
    with open(paths["traditional"], "wb") as f:
        f.write(gen_extract.build(entries))
    # 2. Two passwords in runs, and members the kept password opens by chance.
    entries = (traditional_members("a", 40, secret) + [chance_member("chance0.bin", other, secret, 0)] +
               traditional_members("b", 40, other, 40) + traditional_members("c", 30, secret, 80) +
               [chance_member("chance8.bin", other, secret, 8)] + traditional_members("d", 30, other, 110))
    paths["two passwords"] = os.path.join(folder, "two_passwords.zip")
    with open(paths["two passwords"], "wb") as f:
        f.write(gen_extract.build(entries))
    # 3. AES-128 and AES-256 with one password; a mix of traditional, AES and plain members
    #    under two passwords.
    if shutil.which("7zz") is None:
        paths["aes"] = paths["mixed"] = None
        return paths
    s, o = "-p" + secret.decode(), "-p" + other.decode()
    paths["aes"] = os.path.join(folder, "aes.zip")
    seven_zip_tree(os.path.join(folder, "aes"), paths["aes"],
                   [("a128", 120, ["-mem=AES128", s]), ("a256", 120, ["-mem=AES256", s])])
    paths["mixed"] = os.path.join(folder, "mixed.zip")
    seven_zip_tree(os.path.join(folder, "mixed"), paths["mixed"],
                   [("zc", 60, ["-mem=ZipCrypto", s]), ("k128", 60, ["-mem=AES128", s]),
                    ("plain", 10, []), ("m256", 60, ["-mem=AES256", o]),
                    ("n256", 60, ["-mem=AES256", "-mm=Copy", s]), ("zo", 60, ["-mem=ZipCrypto", o])])
    return paths


# (archive, answers on standard input): one prompt, a wrong password first, Skip, Cancel at the
# end of input, and the passwords of each run of members in turn.
ENCRYPTED_ROWS = [
    ("traditional", b"secret\n"), ("traditional", b"wrong\nsecret\n"),
    ("traditional", b"[Skip]\nsecret\n"), ("traditional", b""),
    ("two passwords", b"secret\nother\nsecret\nother\n"),
    ("two passwords", b"secret\n[Skip]\nsecret\nother\n"),
    ("two passwords", b"other\nsecret\nother\n"),
    ("aes", b"secret\n"), ("aes", b"wrong\nsecret\n"), ("aes", b"[Skip]\n"),
    ("mixed", b"secret\nother\nsecret\nother\n"), ("mixed", b"other\nsecret\nother\nsecret\n"),
    ("mixed", b"secret\n[Skip]\n"),
]
ENCRYPTED_OPTION_SETS = [([], []), (["-t"], []), (["-o", "-aa", "-qq"], ["-D", "out"])]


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
            remove_tree(folder)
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
            for before, after in OPTION_SETS:
                rows.append(("%s %s" % (name, " ".join(before + after)), before + [archive] + after,
                             b"", False))
            # Again into what the first run left: the existing files ask (answers from input).
            rows.append(("%s twice" % name, [archive], b"y\nn\nA\n", True))
        for name in BIG_ARCHIVES:
            rows.append(("zip64-big/%s -t" % name, ["-t", big_fixture(name)], b"", False))
        for (label, _, _, _), outcome in zip(rows, run_rows(self.tmp.path, rows)):
            with self.subTest(label):
                self.assertSame(outcome, label)

    def test_encrypted_members_with_known_passwords(self):
        archives = encrypted_archives(self.tmp.path)
        rows = []
        for name, answers in ENCRYPTED_ROWS:
            if archives[name] is None:
                continue
            for before, after in ENCRYPTED_OPTION_SETS:
                label = "%s %r %s" % (name, answers, " ".join(before + after))
                rows.append((label, before + [archives[name]] + after, answers, False))
        outcomes = run_rows(self.tmp.path, rows)
        for (label, _, _, _), outcome in zip(rows, outcomes):
            with self.subTest(label):
                self.assertSame(outcome, label)
        by_label = dict(zip((row[0] for row in rows), outcomes))
        # The rows did what they name: one prompt opens every member of one password; a member
        # that the kept password opens by chance is garbage, reported as such.
        one = by_label["traditional %r " % b"secret\n"][0]
        self.assertEqual((one[0], one[2].count(b"password: ")), (0, 1), one[2])
        self.assertEqual(one[1].count(b"Inflating: "), 163)
        two = by_label["two passwords %r -t" % b"secret\nother\nsecret\nother\n"][0]
        self.assertEqual(two[2].count(b"password: "), 4, two[2])
        self.assertIn(b"chance0.bin", two[1])
        self.assertIn(b"bad CRC", two[1])
        if archives["mixed"] is not None:
            mixed = by_label["mixed %r " % b"secret\nother\nsecret\nother\n"][0]
            self.assertEqual(mixed[0], 0, mixed[1] + mixed[2])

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
                                    options + [archive], prepare, answers)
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
        # Members, the third larger than the file-size limit: its write fails (the limit's signal
        # ignored, as the caller may), and the question is answered No, then Yes. Fifty members,
        # and five small enough to be one job, where the members after the asking one wait for
        # the answer.
        for name, count, size, large in (("fifty", 50, 20000, 300000), ("five", 5, 5000, 110000)):
            with self.subTest(name):
                self.check_failed_write(name, count, size, large)

    def check_failed_write(self, name, count, small, large):
        path = os.path.join(self.tmp.path, name + ".zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(count):
                info = zipfile.ZipInfo("d%d/m%02d.bin" % (i % 3, i), (2001, 2, 3, 4, 5, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                size = large if i == 2 else small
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
                serial, parallel = self.pair("%s-limit%s" % (name, answers[:1].decode()))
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
