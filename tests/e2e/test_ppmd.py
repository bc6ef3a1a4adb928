"""PPMd (method 98) end to end, on the archives 7-Zip made (tests/fixtures/gen_ppmd.py): every
member extracts and tests byte for byte (both restoration methods, orders 2 to 16, models that
fill their memory); text conversion; the listing's method name; cut, changed and refused
members end with the member decode's message and error level, never with more output than
the stated size. The damaged archives are written here from the 7-Zip members' data."""
import os
import struct
import unittest
import zlib

import peelbox_run
from extract_common import TempFolder, files_under, member_line, run

VERB = "Expanding"
INVALID = "\n  Error:  Invalid compressed data for PPMd format\n"


def fixture(name):
    return os.path.join(peelbox_run.fixtures(), "ppmd", name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def manifest():
    rows = {}
    for line in read(fixture("manifest.txt")).decode().split("\n"):
        if line:
            name, payload, order, memory, restore = line.split()
            rows[name] = (payload, int(order), int(memory), int(restore))
    return rows


def member_name(payload):
    return "text.txt" if "text" in payload or payload == "tiny" else "data.bin"


def one_member_zip(path, name, data, size, crc):
    """A one-member archive of method 98 with the member data as given."""
    name = name.encode()
    dos_time, dos_date = 0x2000, (2001 - 1980) << 9 | 2 << 5 | 3
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 98, dos_time, dos_date, crc,
                        len(data), size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 98, dos_time, dos_date,
                          crc, len(data), size, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    with open(path, "wb") as f:
        f.write(local + data + central + end)


class PpmdTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        self.rows = manifest()

    def tearDown(self):
        self.tmp.cleanup()

    def fresh(self):
        folder = os.path.join(self.dir, "out%d" % len(os.listdir(self.dir)))
        os.mkdir(folder)
        return folder

    def test_members_extract_and_test_byte_for_byte(self):
        for name, (payload, order, memory, restore) in self.rows.items():
            with self.subTest(archive=name):
                archive = fixture(name + ".zip")
                member = member_name(payload)
                folder = self.fresh()
                status, out, err = run([archive], cwd=folder, timeout=120)
                self.assertEqual(status, 0, out + err)
                self.assertIn(member_line(VERB, member), out)
                self.assertEqual(files_under(folder), {member: read(fixture(payload + ".bin"))})
                status, out, err = run(["-t", archive], cwd=folder, timeout=120)
                self.assertEqual(status, 0, out + err)
                self.assertIn(member_line("Testing", member) + " OK\n", out)

    def test_text_conversion(self):
        folder = self.fresh()
        status, out, err = run(["-aa", fixture("text_o6_m4.zip")], cwd=folder)
        self.assertEqual(status, 0, out + err)
        text = read(fixture("text.bin"))
        self.assertEqual(files_under(folder), {"text.txt": text.replace(b"\n", b"\r\n")})

    def test_listing_names_the_method(self):
        status, out, err = run(["-v", fixture("binary_o8_cut.zip")], cwd=self.dir)
        self.assertEqual(status, 0, out + err)
        line = next(l for l in out.splitlines() if l.endswith("data.bin"))
        self.assertEqual(line[9:16], "%-7s" % "PPMd", line)
        self.assertEqual(line.split()[0], str(len(read(fixture("binary.bin")))), line)

    def test_damaged_and_refused_members(self):
        good = read(fixture("text_o16_cut.ppmd"))
        text = read(fixture("text.bin"))
        crc = zlib.crc32(text)
        changed = bytearray(good)
        changed[len(good) // 2] ^= 0x5A
        rows = [
            # name, member data, stated size, CRC, messages that may show
            ("cut in half", good[:len(good) // 2], len(text), crc, [INVALID]),
            ("cut to the word", good[:2], len(text), crc, [INVALID]),
            ("changed byte", bytes(changed), len(text), crc, [INVALID, " bad CRC "]),
            ("stated size too small", good, 1000, zlib.crc32(text[:1000]), [INVALID]),
            ("restoration method 2", bytes([good[0], good[1] & 0x0F | 0x20]) + good[2:],
             len(text), crc, [INVALID]),
            ("order 1", bytes([good[0] & 0xF0, good[1]]) + good[2:], len(text), crc, [INVALID]),
        ]
        for label, data, size, member_crc, messages in rows:
            with self.subTest(case=label):
                archive = os.path.join(self.dir, "damaged.zip")
                one_member_zip(archive, "text.txt", data, size, member_crc)
                folder = self.fresh()
                status, out, err = run([archive], cwd=folder)
                self.assertEqual(status, 2, out + err)
                self.assertTrue(any(m in out for m in messages), out)
                written = files_under(folder).get("text.txt", b"")
                self.assertLessEqual(len(written), size)
                status, out, err = run(["-t", archive], cwd=folder)
                self.assertEqual(status, 2, out + err)

    def test_bytes_after_the_end_mark_are_a_warning(self):
        good = read(fixture("text_o2.ppmd"))
        text = read(fixture("text.bin"))
        archive = os.path.join(self.dir, "trailing.zip")
        one_member_zip(archive, "text.txt", good + b"\x00" * 7, len(text), zlib.crc32(text))
        folder = self.fresh()
        status, out, err = run([archive], cwd=folder)
        self.assertEqual(status, 1, out + err)
        self.assertIn("Warning:  %d bytes required to uncompress to %d bytes;" % (len(good), len(text)),
                      out)
        self.assertEqual(files_under(folder), {"text.txt": text})


if __name__ == "__main__":
    unittest.main()
