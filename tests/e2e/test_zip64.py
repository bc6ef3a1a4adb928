"""Today's archives end to end: ZIP64 as Python's zipfile and bsdtar write it and as the crafted
archives of gen_zip64.py hold it (every field escaped, 0xFFFF disks, records no field needed, a
prefix, extensible data, 8-byte descriptors), members and offsets past 4 GiB, more than 65,535
entries, an end-record signature inside the comment, and the size check of every member."""
import os
import pathlib
import sys
import unittest
import zlib

import peelbox_run
from extract_common import TempFolder, files_under, member_line, run
from test_listing import verbose_line, verbose_totals

sys.path.insert(0, str(pathlib.Path(os.environ["PEELBOX_TESTS_DIR"]) / "fixtures"))
import gen_zip64  # noqa: E402
import zip64_writer  # noqa: E402

HERE = pathlib.Path(peelbox_run.fixtures()) / "zip64"
BIG = pathlib.Path(peelbox_run.fixtures()) / "zip64-big"
CRAFTED = {m.name.decode(): m.data for m in gen_zip64.members()}
BIG_SIZE = gen_zip64.BIG_CHUNKS * gen_zip64.ZERO_CHUNK
MANY = 70000


def big_fixture(name):
    """The big archives, made once on first use and kept beside the other fixtures. Two tests
    may make one at the same time: each writes a file of its own and renames it into place."""
    BIG.mkdir(exist_ok=True)
    path = BIG / name
    if not path.exists():
        partial = BIG / ("%s.part%d" % (name, os.getpid()))
        if name == "many.zip":
            gen_zip64.write_many(partial, MANY)
        else:
            crc_file = BIG / "zeros.crc"
            if not crc_file.exists():
                crc_partial = BIG / ("zeros.crc.part%d" % os.getpid())
                crc_partial.write_text("%d" % gen_zip64.zeros_crc(gen_zip64.BIG_CHUNKS))
                os.replace(crc_partial, crc_file)
            crc = int(crc_file.read_text())
            (gen_zip64.write_big_member if name == "big.zip" else gen_zip64.write_sparse)(
                partial, crc)
        os.replace(partial, path)
    return str(path)


class Zip64Test(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def assertListed(self, line, out):
        """The listing line, with or without the case mark (the writer's host is FAT)."""
        self.assertTrue(line in out or line.replace("  " + line.split()[-1], " ^" + line.split()[-1]) in out,
                        line + out)

    def extract(self, archive, *extra):
        return run(["-o", str(archive), "-D", "out"] + list(extra), cwd=self.dir)

    def test_zip64_archives_extract_as_written(self):
        rows = [
            # (archive, status, expected files, text in the output)
            ("python_force.zip", 0, {"forced.txt": gen_zip64.TEXT, "plain.txt": b"plain\n"}, ""),
            ("escaped.zip", 0, CRAFTED, "escaped everywhere\n"),
            ("records_unneeded.zip", 0, CRAFTED, ""),
            ("extensible.zip", 0, {k: CRAFTED[k] for k in ("sizes.txt", "stored.txt")}, ""),
            # The prefix is reported with its true size; the ZIP64 records are no extra bytes.
            ("prefixed.zip", 1, CRAFTED,
             "Warning:  The archive %s contains extra 1000 bytes\n  (attempting to process "
             "anyway)\n" % (HERE / "prefixed.zip")),
            ("comment_signature.zip", 0, {"inside.txt": b"found the real record\n"}, ""),
        ]
        if (HERE / "bsdtar.zip").exists():
            rows.append(("bsdtar.zip", 0, {"from_bsdtar.txt": gen_zip64.TEXT}, ""))
        for name, status, files, text in rows:
            with self.subTest(archive=name):
                self.tmp.cleanup()
                self.tmp = TempFolder()
                self.dir = self.tmp.path
                got_status, out, _ = self.extract(HERE / name)
                self.assertEqual(got_status, status, out)
                self.assertIn(text, out)
                self.assertNotIn("Skipping", out)
                got = files_under(os.path.join(self.dir, "out"))
                self.assertEqual({k.lower(): v for k, v in got.items()}, files)

    def test_listing_of_escaped_fields(self):
        status, out, _ = run(["-v", str(HERE / "escaped.zip")], cwd=self.dir)
        self.assertEqual(status, 0)
        data = CRAFTED["stored.txt"]
        self.assertListed(verbose_line(len(data), "Stored", len(data), "0%", "05-17-24",
                                       "12:30", zlib.crc32(data), "stored.txt"), out)
        total = sum(len(v) for v in CRAFTED.values())
        self.assertRegex(out, r"\n %6u +\d+ +\d+%% +%-7u\n$" % (total, len(CRAFTED)))

    def test_member_past_4_gib(self):
        path = big_fixture("big.zip")
        status, out, _ = run(["-v", path], cwd=self.dir)
        self.assertEqual(status, 0)
        # The column widens; nothing wraps (4,362,076,160 is past 2**32).
        self.assertRegex(out, r"\n%u  Defl:N (\d+)  100%%  05-17-24  12:30  [0-9a-f]{8}  .zeros.bin\n"
                         % BIG_SIZE)
        self.assertRegex(out, r"\n%u +\d+  100%% +2      \n$" % (BIG_SIZE + 18))
        status, out, _ = run(["-t", path], cwd=self.dir)
        self.assertEqual(status, 0, out)
        self.assertIn(member_line("Testing", "zeros.bin") + " OK\n", out)

    def test_offsets_past_4_gib(self):
        path = big_fixture("sparse.zip")
        status, out, _ = run(["-v", path], cwd=self.dir)
        self.assertEqual(status, 0)
        crc = int((BIG / "zeros.crc").read_text())
        self.assertListed(verbose_line(BIG_SIZE, "Stored", BIG_SIZE, "0%", "05-17-24", "12:30",
                                       crc, "hole.bin"), out)
        self.assertIn(verbose_totals(BIG_SIZE + 13, BIG_SIZE + 15, "0%", 2), out)
        status, out, _ = self.extract(path, "beyond.txt")
        self.assertEqual(status, 0, out)
        self.assertEqual(files_under(os.path.join(self.dir, "out")), {"beyond.txt": b"beyond 4 GiB\n"})

    def test_more_than_65535_entries(self):
        path = big_fixture("many.zip")
        status, out, _ = run(["-v", path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out.count("  Stored  "), MANY)
        self.assertRegex(out, r"\n +\d+ +\d+ +0%% +%u +\n$" % MANY)
        status, out, _ = run(["-t", path], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out.count(" OK\n"), MANY)
        self.assertTrue(out.endswith("No errors detected in compressed data\n of %s.\n" % path))
        status, out, _ = self.extract(path, "m069999.txt", "m000000.txt")
        self.assertEqual(status, 0, out)
        self.assertEqual(files_under(os.path.join(self.dir, "out")),
                         {"m000000.txt": b"0\n", "m069999.txt": b"69999\n"})

    def test_version_needed(self):
        # Up to 6.3 (ZIP64 at 4.5, the library methods at 6.3) extracts; above it the skip names
        # the version this program can do.
        rows = [(45, 0, None), (63, 0, None), (64, 1, "need PK compat. v6.4 (can do v6.3)")]
        for version, status, text in rows:
            with self.subTest(version=version):
                path = os.path.join(self.dir, "v%d.zip" % version)
                member = zip64_writer.Member("v.txt", b"version\n", version=version)
                pathlib.Path(path).write_bytes(zip64_writer.archive([member]))
                got, out, _ = run(["-t", path], cwd=self.dir)
                self.assertEqual(got, status, out)
                if text:
                    self.assertIn("   Skipping: %-22s  %s\n" % ("v.txt", text), out)
                else:
                    self.assertIn(member_line("Testing", "v.txt") + " OK\n", out)


if __name__ == "__main__":
    unittest.main()
