"""The distribution's own archives (tests/corpus/distribution_corpus.py): every member extracted
by peelbox equals Python's zipfile's reading byte for byte, with its name and its mode. Skipped
with the reason when the packages cannot be downloaded."""
import os
import pathlib
import stat
import sys
import tempfile
import unittest
import zipfile

import peelbox_run

sys.path.insert(0, os.path.join(os.environ["PEELBOX_TESTS_DIR"], "corpus"))
import distribution_corpus  # noqa: E402

UMASK = os.umask(0o022)
os.umask(UMASK)
OEM_HOSTS = (0, 6, 10, 11, 14)
UPPER_CASE_HOSTS = (0, 4, 5, 9, 10)
CACHE = pathlib.Path(os.environ.get("PEELBOX_BUILD_DIR", tempfile.gettempdir())) / "corpus"


def expected_name(info, fold):
    """The name on disk: UTF-8 as flagged or from code page 437 of DOS and Windows hosts, the
    stored bytes of other hosts; lower-cased when the archive comes from an upper-case-only
    file system."""
    if info.flag_bits & 0x800 or info.create_system in OEM_HOSTS:
        name = info.filename.encode("utf-8")
    else:
        name = info.filename.encode("cp437")
    if fold and info.create_system in UPPER_CASE_HOSTS:
        name = name.lower()
    return name


def folds(infos):
    return not any(i.flag_bits & 0x800 for i in infos) and not any(
        i.create_system in UPPER_CASE_HOSTS and any("a" <= c <= "z" for c in i.filename)
        for i in infos)


class DistributionCorpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.archives = distribution_corpus.fetch(CACHE)
        except distribution_corpus.Unavailable as e:
            raise unittest.SkipTest("distribution packages unavailable: %s" % e)

    def test_every_member_as_zipfile_reads_it(self):
        kinds = {p.suffix for p in self.archives}
        self.assertTrue({".jar", ".whl", ".docx", ".epub"} <= kinds, kinds)
        for archive in self.archives:
            with self.subTest(archive=archive.name), tempfile.TemporaryDirectory() as target:
                status, out, err = peelbox_run.run(["-o", str(archive), "-D", target],
                                                   env={"TZ": "UTC"})
                self.assertEqual(status, 0, out.decode(errors="replace")[-2000:])
                with zipfile.ZipFile(archive) as z:
                    infos = z.infolist()
                    fold = folds(infos)
                    expected = {}
                    for info in infos:
                        if info.is_dir():
                            continue
                        expected[expected_name(info, fold)] = (z.read(info), info)
                found = {}
                base = os.fsencode(target)
                for root, _, files in os.walk(base):
                    for name in files:
                        found[os.path.relpath(os.path.join(root, name), base)] = \
                            os.path.join(root, name)
                self.assertEqual(sorted(found), sorted(expected))
                for name, (data, info) in expected.items():
                    path = found[name]
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data, name)
                    mode = info.external_attr >> 16
                    if info.create_system == 3 and stat.S_ISREG(mode):
                        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode),
                                         mode & 0o777 & ~UMASK, name)


if __name__ == "__main__":
    unittest.main()
