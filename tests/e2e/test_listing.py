"""The archive listing end to end: short and verbose layouts, ratio forms, case and control
marks, totals, member patterns and exclusions, list files, and the quiet levels."""
import pathlib
import re
import tempfile
import unittest
import zipfile

from peelbox_run import fixtures, run

SPINE = pathlib.Path(fixtures()) / "spine"

VERBOSE_HEAD = (" Length  Method   Size  Ratio   Date    Time   CRC-32     Name (\"^\" ==> case\n"
                " ------  ------   ----  -----   ----    ----   ------     ----   conversion)\n")
VERBOSE_HEAD_KEEP_CASE = (" Length  Method   Size  Ratio   Date    Time   CRC-32     Name\n"
                          " ------  ------   ----  -----   ----    ----   ------     ----\n")
SHORT_HEAD = (" Length    Date    Time    Name (\"^\" ==> case\n"
              " ------    ----    ----    ----   conversion)\n")


def verbose_line(u, method, c, ratio, date, time, crc, name, marker=" "):
    return "%7u  %-7s%7u %4s  %s  %s  %08x  %s%s\n" % (u, method, c, ratio, date, time, crc,
                                                      marker, name)


def short_line(u, date, time, name, marker=" "):
    return "%7u  %s  %s  %s%s\n" % (u, date, time, marker, name)


def verbose_totals(u, c, ratio, count):
    return (" ------          ------  ---                              -------\n"
            "%7u         %7u %4s                              %-7u\n" % (u, c, ratio, count))


def short_totals(u, count):
    return " ------                    -------\n%7u                    %-7u\n" % (u, count)


SHORT_ROW = re.compile(r"^ *\d+  \d\d-\d\d-\d\d  \d\d:\d\d  .(.*)$")

D = "05-17-96"
T = "12:30"
# listing.zip, verbose: one row per member as the listing must show it.
LISTING_ROWS = [
    verbose_line(1800, "Defl:N", 62, "97%", "01-02-00", "03:04", 0xEC784D43, "hello.txt"),
    verbose_line(9, "Stored", 9, "0%", "12-31-95", "23:59", 0x0D19C57D, "readme.txt", "^"),
    verbose_line(200, "Defl:X", 205, "-3%", D, T, 0x95EC65E9, "noise.bin") + "random bytes\n",
    verbose_line(600, "Defl:F", 54, "91%", D, T, 0x7114E1C0, "fast.txt"),
    verbose_line(300, "Defl:S", 49, "84%", D, T, 0x7EA0DD13, "super.txt"),
    verbose_line(100, "Stored", 100, "0%", D, T, 0x12345678, "secret.txt"),
    verbose_line(10, "Unk:097", 10, "0%", D, T, 0, "odd.dat"),
    verbose_line(9, "Shrunk", 6, "33%", D, T, 1, "shrunk.dat"),
    verbose_line(9, "Reduce2", 7, "22%", D, T, 2, "reduced.dat"),
    verbose_line(9, "Implode", 8, "11%", D, T, 3, "imploded.dat"),
    verbose_line(9, "Token", 9, "0%", D, T, 4, "token.dat"),
    verbose_line(1, "Stored", 1, "0%", "07-07-07", "07:07", 0x8CDC1683, "tab^Ihere"),
    verbose_line(0, "Stored", 0, "0%", D, T, 0, "docs/"),
]
LISTING_COMMENT = "Listing archive\ncomment\n"


class ListingLayouts(unittest.TestCase):
    def check(self, args, expected, status=0, cwd=SPINE):
        code, out, err = run(args, cwd=cwd)
        self.assertEqual(out.decode("latin-1"), expected, msg=err.decode("latin-1"))
        self.assertEqual(code, status)

    def test_verbose_every_method_ratio_and_mark(self):
        # The ratio forms: rounding (97, 91, 84), growth (-3), an encrypted size without its
        # 12-byte header (100), Unk:097, Defl:X/F/S, ^I for a tab, year 2000 as 00.
        expected = ("Archive:  listing.zip\n" + LISTING_COMMENT + VERBOSE_HEAD +
                    "".join(LISTING_ROWS) + verbose_totals(3056, 520, "83%", 13))
        self.check(["-v", "listing.zip"], expected)

    def test_short_layout(self):
        expected = ("Archive:  simple.zip\n" + SHORT_HEAD + short_line(13, D, T, "one.txt") +
                    short_line(140, D, T, "two.txt") + short_totals(153, 2))
        self.check(["-L", "simple.zip"], expected)

    def test_ratio_arithmetic(self):
        rows = [
            verbose_line(1000, "Defl:N", 400, "60%", D, T, 0, "sixty"),
            verbose_line(3, "Defl:N", 2, "33%", D, T, 0, "third"),
            verbose_line(1000, "Defl:N", 1120, "-12%", D, T, 0, "grown"),
            verbose_line(3000000, "Defl:N", 1000000, "67%", D, T, 0, "large"),
            verbose_line(0, "Stored", 0, "0%", D, T, 0, "zero"),
            # Encrypted, stated 5 bytes: less than its header; shown as 0, never wrapped.
            verbose_line(0, "Stored", 0, "0%", D, T, 0, "crypt-tiny"),
        ]
        expected = ("Archive:  ratios.zip\n" + VERBOSE_HEAD + "".join(rows) +
                    verbose_totals(3002003, 1001522, "67%", 6))
        self.check(["-v", "ratios.zip"], expected)

    def test_keep_case_header_and_names(self):
        code, out, _ = run(["-v", "-U", "listing.zip"], cwd=SPINE)
        text = out.decode("latin-1")
        self.assertIn(VERBOSE_HEAD_KEEP_CASE, text)
        self.assertIn(verbose_line(9, "Stored", 9, "0%", "12-31-95", "23:59", 0x0D19C57D,
                                   "README.TXT"), text)
        self.assertEqual(code, 0)

    def test_empty_directory_lists_zero_totals(self):
        # An archive of nothing but its end record is empty before any listing is made.
        expected = ("Archive:  empty.zip\nWarning:  The archive empty.zip is empty\n"
                    "\nNo fatal errors, but 1 archive had warnings.\n")
        self.check(["-v", "empty.zip"], expected, status=1)

    def test_quiet_levels(self):
        rows = "".join(r.replace("random bytes\n", "") for r in LISTING_ROWS)
        # One q: no "Archive:" line, no archive or member comments; header and totals stay.
        self.check(["-q", "-v", "listing.zip"],
                   VERBOSE_HEAD + rows + verbose_totals(3056, 520, "83%", 13))
        # Two: the member lines alone.
        self.check(["-qq", "-v", "listing.zip"], rows)

    def test_a_later_warning_keeps_an_earlier_error(self):
        # An entry whose escaped size has no ZIP64 value is an error (2); a name cut at the path
        # limit further on is a warning, which must not lower the listing's level to 1.
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "mixed.zip"
            with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
                z.writestr("escaped.txt", b"x")
                z.writestr("n" * 5000, b"y")
            data = bytearray(path.read_bytes())
            central = data.index(b"PK\x01\x02")
            data[central + 20:central + 24] = b"\xff\xff\xff\xff"  # compressed size escaped
            path.write_bytes(bytes(data))
            code, out, _ = run(["-v", "mixed.zip"], cwd=tmp)
            self.assertIn(b"escaped.txt:  ZIP64 extra field missing or too short (central)", out)
            self.assertIn(b"[ " + b"n" * 100, out)  # the cut name is shown
            self.assertEqual(code, 2)

    def test_sixty_five_thousand_entries(self):
        code, out, _ = run(["-L", "entries65535.zip"], cwd=SPINE)
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"      0                    65535  \n"), out[-80:])
        self.assertEqual(out.count(b"\n"), 1 + 2 + 65535 + 2)


class MemberSelection(unittest.TestCase):
    def names(self, args, cwd=SPINE):
        code, out, err = run(["-qq", "-L"] + args, cwd=cwd)
        lines = out.decode("latin-1").splitlines()
        return code, [m.group(1) for m in map(SHORT_ROW.match, lines) if m]

    def test_patterns_and_exclusions(self):
        cases = [
            ("no pattern lists all", ["listing.zip"],
             ["hello.txt", "readme.txt", "noise.bin", "fast.txt", "super.txt", "secret.txt",
              "odd.dat", "shrunk.dat", "reduced.dat", "imploded.dat", "token.dat", "tab^Ihere",
              "docs/"]),
            ("patterns in order of the archive", ["listing.zip", "s*", "*.bin"],
             ["noise.bin", "super.txt", "secret.txt", "shrunk.dat"]),
            ("exclusions only", ["listing.zip", "-x", "*.dat", "*.txt"],
             ["noise.bin", "tab^Ihere", "docs/"]),
            ("patterns then exclusions", ["listing.zip", "*.txt", "-x", "s*"],
             ["hello.txt", "readme.txt", "fast.txt"]),
            ("upper-case pattern folds for a DOS name", ["listing.zip", "READ*"],
             ["readme.txt"]),
            ("case counts for other hosts", ["listing.zip", "HELLO.TXT"], []),
            ("a set and a single-character wildcard", ["listing.zip", "[fh]?*.txt"],
             ["hello.txt", "fast.txt"]),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                code, got = self.names(args)
                self.assertEqual(got, expected)
                self.assertEqual(code, 0)

    def test_list_file_expands_to_patterns(self):
        with tempfile.TemporaryDirectory() as tmp:
            listing = pathlib.Path(tmp) / "names.lst"
            listing.write_text("%s\nfast.txt\nodd.dat\n" % (SPINE / "listing.zip"))
            code, got = self.names(["@" + str(listing)], cwd=tmp)
        self.assertEqual(got, ["fast.txt", "odd.dat"])
        self.assertEqual(code, 0)

    def test_target_directory_is_ignored_when_listing(self):
        code, out, _ = run(["-L", "simple.zip", "-D", "nowhere"], cwd=SPINE)
        self.assertTrue(out.startswith(b"Caution:  Not extracting; -D ignored\nArchive:  simple.zip\n"),
                        out)
        self.assertEqual(code, 0)
        self.assertFalse((SPINE / "nowhere").exists())

    def test_names_after_the_target_directory(self):
        cases = [
            ("names after a leading -D are the members", ["simple.zip", "-D", "d", "two.txt"],
             ["two.txt"]),
            ("a name after a later -D is ignored", ["simple.zip", "one.txt", "-D", "d", "two.txt"],
             ["one.txt"]),
            ("-x right after a leading -D keeps all but the excluded",
             ["simple.zip", "-D", "d", "-x", "one.txt"], ["two.txt"]),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                code, got = self.names(args)
                self.assertEqual(got, expected)
                self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
