"""End to end: archives of the legacy methods (Shrunk, Reduced 1-4, Imploded) tested and
extracted by peelbox.

Real archives made by old compressors are read in place from the folder named by
PEELBOX_LEGACY_FIXTURES (skipped with a message when it is unset or missing); the archives made
by our test encoders come from PEELBOX_FIXTURES/legacy_zip. Every extracted file must have its
directory CRC-32 and size, and equal the expected content where a source provides it."""
import os
import pathlib
import subprocess
import tempfile
import unittest
import zipfile
import zlib

PEELBOX = os.environ.get("PEELBOX", "")
FIXTURES = pathlib.Path(os.environ.get("PEELBOX_FIXTURES", ""))
LEGACY = os.environ.get("PEELBOX_LEGACY_FIXTURES", "")

# Expected content of members, by archive and member name as stored, relative to the legacy
# folder; "ARCHIVE::MEMBER" is a stored member of another archive there.
_SC = {"TECT.TXT": "derived/TECT.TXT", "TEST.EXE": "test.exe", "TEST.JPG": "test.jpg"}
_PKZ = {n: "PKZ204E0.ZIP::" + n for n in (
    "TEST.ANS", "TEST.ASC", "TEST.BMP", "TEST.CAP", "TEST.DIZ", "TEST.DOC", "TEST.EXE",
    "TEST.GIF", "TEST.JPG", "TEST.ME", "TEST.NFO", "TEST.PCX", "TEST.PNG", "TEST.TXT",
    "TEST~1.JPE")}
EXPECTED = {
    "SHRUNK.ZIP": {"TEST1.XML": "test1.xml", "TEST2.XML": "test2.xml"},
    "lorem-ipsum-implode.zip": {"LOREM.TXT": "derived/lorem-ipsum.txt"},
    "Zip.shrink.zip": _SC, "Zip.reduce1.zip": _SC, "Zip.reduce2.zip": _SC,
    "Zip.reduce3.zip": _SC, "Zip.reduce4.zip": _SC,
    "Zip.implode.zip": {"EXE/TEST.EXE": "test.exe", "JPG/TEST.JPG": "test.jpg",
                        "\u0393\u00d1\u00df\u0393.txt": "derived/TECT.TXT"},
    "shrink.zip": {"FIRST.TXT": "first.txt"},
    "reduce.zip": {"first.txt": "first.txt"},
    "implode.zip": {"first.txt": "first.txt"},
    "PKZ90B1.ZIP": _PKZ, "PKZ90B2.ZIP": _PKZ, "PKZ90B3.ZIP": _PKZ, "PKZ90B4.ZIP": _PKZ,
    "PKZ110.ZIP": _PKZ,
}
# Encrypted archives: the password goes in on standard input (it opens every member).
PASSWORDS = {"zipcrypto.zip": "test", "Zip.deflate.pkware.zip": "12345678",
             "test_read_format_zip_traditional_encryption_data.zip": "12345678"}
PLAIN = {"zipcrypto.zip": {"brown.txt": b"brown\n", "dog.txt": b"dog\n", "fox.txt": b"fox\n",
                           "jumps.txt": b"jumps\n", "lazy.txt": b"lazy\n", "over.txt": b"",
                           "quick.txt": b"quick\n", "the.txt": b"the"},
         "Zip.deflate.pkware.zip": {"Folder/File.txt": b"bla-bla-bla-bla-bla"}}


def run(args, stdin=b""):
    env = dict(os.environ, PEELBOX_UI="console")
    done = subprocess.run([PEELBOX] + args, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=300)
    return done.returncode, done.stdout


def raw_name(info):
    """The name as it lands on disk: UTF-8 as flagged or converted from code page 437 for DOS
    and Windows hosts, the stored bytes for others."""
    if info.flag_bits & 0x800 or info.create_system in (0, 6, 10, 11, 14):
        return info.filename.encode("utf-8")
    return info.filename.encode("cp437")


def files_under(root):
    """Extracted files by lower-cased relative path (bytes): DOS names come out lower-cased."""
    found = {}
    root_b = os.fsencode(root)
    for dirpath, _, names in os.walk(root_b):
        for name in names:
            full = os.path.join(dirpath, name)
            found[os.path.relpath(full, root_b).lower()] = full
    return found


class LegacyArchiveChecks:
    """Tests and extracts one archive and checks every member's bytes."""

    def check_archive(self, archive, expected=None, password=None):
        expected = expected or {}
        stdin = (password + "\n").encode() * 64 if password else b""
        with zipfile.ZipFile(archive) as z:
            entries = z.infolist()
        members = [i for i in entries if not i.filename.endswith("/")]
        # Test mode: every member OK, the clean summary, status 0.
        status, out = run(["-t", str(archive)], stdin)
        self.assertEqual(status, 0, out.decode("latin-1"))
        self.assertNotIn(b"bad CRC", out)
        self.assertNotIn(b"Error", out)
        self.assertEqual(out.count(b" OK\n"), len(entries), out.decode("latin-1"))
        self.assertIn(b"No errors detected in compressed data", out)
        # Extraction: every file with its directory CRC and size, and its expected content.
        with tempfile.TemporaryDirectory() as target:
            status, out = run(["-o", str(archive), "-D", target], stdin)
            self.assertEqual(status, 0, out.decode("latin-1"))
            self.assertNotIn(b"bad CRC", out)
            found = files_under(target)
            for info in members:
                with self.subTest(member=info.filename):
                    path = found.get(raw_name(info).lower())
                    self.assertIsNotNone(path, "not extracted")
                    data = pathlib.Path(os.fsdecode(path)).read_bytes()
                    self.assertEqual(len(data), info.file_size)
                    self.assertEqual(zlib.crc32(data), info.CRC)
                    if info.filename in expected:
                        self.assertEqual(data, expected[info.filename], "content")


@unittest.skipUnless(LEGACY and os.path.isdir(LEGACY),
                     "PEELBOX_LEGACY_FIXTURES is unset or not a folder: real archives skipped")
class RealArchives(unittest.TestCase, LegacyArchiveChecks):
    folder = pathlib.Path(LEGACY) if LEGACY else None

    def expected_content(self, archive):
        out = {}
        for member, source in EXPECTED.get(archive.name, {}).items():
            if "::" in source:
                other, name = source.split("::")
                with zipfile.ZipFile(self.folder / other) as z:
                    info = z.getinfo(name)
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                    out[member] = z.read(info)
            else:
                out[member] = (self.folder / source).read_bytes()
        out.update(PLAIN.get(archive.name, {}))
        return out

    def test_every_archive_tests_and_extracts_exactly(self):
        archives = sorted(p for p in self.folder.iterdir() if p.suffix.lower() == ".zip")
        self.assertTrue(archives)
        for archive in archives:
            with self.subTest(archive=archive.name):
                self.check_archive(archive, self.expected_content(archive),
                                   PASSWORDS.get(archive.name))

    def test_legacy_methods_are_present(self):
        # The folder really holds the methods this test is about.
        methods = set()
        for archive in self.folder.glob("*"):
            if archive.suffix.lower() == ".zip":
                with zipfile.ZipFile(archive) as z:
                    methods |= {i.compress_type for i in z.infolist()}
        self.assertTrue({1, 2, 3, 4, 5, 6} <= methods, methods)


class GeneratedArchives(unittest.TestCase, LegacyArchiveChecks):
    def test_every_method_and_variant(self):
        folder = FIXTURES / "legacy_zip"
        archives = sorted(folder.glob("*.zip"))
        self.assertGreaterEqual(len(archives), 9, "one archive per method and Implode variant")
        for archive in archives:
            with self.subTest(archive=archive.name):
                expected = {}
                with zipfile.ZipFile(archive) as z:
                    for info in z.infolist():
                        case = info.filename[:-len(".dat")]
                        expected[info.filename] = (FIXTURES / "legacy" / (case + ".out")).read_bytes()
                self.check_archive(archive, expected)


if __name__ == "__main__":
    unittest.main()
