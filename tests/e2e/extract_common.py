"""Helpers of the extraction end-to-end tests: fixture paths, expected contents, the member
line format, and runs in a fresh folder with TZ=UTC (file times are compared as UTC)."""
import os
import pathlib
import shutil
import sys
import tempfile

import peelbox_run

sys.path.insert(0, str(pathlib.Path(os.environ["PEELBOX_TESTS_DIR"]) / "fixtures"))
import gen_extract  # noqa: E402

_expected = None


def expected(archive):
    """{member name: bytes} of a clean generated archive."""
    global _expected
    if _expected is None:
        _expected = gen_extract.build_all()[1]
    return _expected[archive]


def fixture(name):
    return os.path.join(peelbox_run.fixtures(), "extract", name)


def member_line(verb, name, label="", tail=""):
    """The member line as the extractor writes it (left open for the verdict)."""
    return "%11s: %-22s  %s%s" % (verb, name, label, tail)


def run(args, cwd, input=b"", env=None, timeout=60):
    full = {"TZ": "UTC"}
    if env:
        full.update(env)
    status, out, err = peelbox_run.run(args, cwd=cwd, input=input, env=full, timeout=timeout)
    return status, out.decode("latin-1"), err.decode("latin-1")


def files_under(folder):
    """Every file below folder, as relative names with "/"."""
    found = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        if path.is_file():
            found[path.relative_to(folder).as_posix()] = path.read_bytes()
    return found


class TempFolder:
    """A fresh folder for one test; removed afterwards (read-only files included)."""

    def __init__(self):
        self._holder = tempfile.TemporaryDirectory(prefix="peelbox_e2e_")
        self.path = self._holder.name

    def cleanup(self):
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                try:
                    os.chmod(os.path.join(root, name), 0o755)
                except OSError:
                    pass
        self._holder.cleanup()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ContainedRun:
    """Mixin of the tests that run hostile archives: the runs' working folder is outside/work,
    and nothing may appear in outside/ but work/."""

    def setUp(self):
        self.tmp = TempFolder()
        self.outside = os.path.join(self.tmp.path, "outside")
        self.work = os.path.join(self.outside, "work")
        os.makedirs(self.work)

    def tearDown(self):
        self.tmp.cleanup()

    def clearWork(self):
        # Folders an archive made read-only are made writable first, so that they can go.
        for root, dirs, _ in os.walk(self.work):
            for name in dirs:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.work)
        os.mkdir(self.work)

    def assertContained(self):
        self.assertEqual(os.listdir(self.outside), ["work"])
        self.assertEqual(os.listdir(self.tmp.path), ["outside"])
