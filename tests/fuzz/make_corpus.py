"""Writes the fuzz targets' seed corpus (tests/fuzz/corpus/<target>/): a few small valid
inputs per target, so that fuzzing starts from streams that reach every decoder state.
Deterministic; standard library, the test encoders and 7-Zip (`7zz`, the Deflate64 seed). Run
by hand when the input layout of a fuzz entry changes; the output is kept in the repository."""
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import gen_modern  # noqa: E402
import legacy_encoders  # noqa: E402
import zip64_writer  # noqa: E402

TEXT = b"".join(b"line %d of the seed, said %s\n" % (i, b"abc" * (i % 4)) for i in range(40))


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


class Cipher:
    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    def update(self, c):
        k0, k1, k2 = self.keys
        k0 = TABLE[(k0 ^ c) & 0xFF] ^ (k0 >> 8)
        k1 = (k1 + (k0 & 0xFF)) & 0xFFFFFFFF
        k1 = (k1 * 134775813 + 1) & 0xFFFFFFFF
        k2 = TABLE[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8)
        self.keys = [k0, k1, k2]

    def encipher(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(b)
        return bytes(out)


def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    z = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return z.compress(data) + z.flush()


def deflate64(data):
    """The raw Deflate64 stream 7-Zip (`7zz`) writes for data."""
    with tempfile.TemporaryDirectory() as work:
        pathlib.Path(work, "member").write_bytes(data)
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-mm=Deflate64", "out.zip",
                        "member"], cwd=work, check=True)
        blob = pathlib.Path(work, "out.zip").read_bytes()
    packed, _, n, e = struct.unpack_from("<IIHH", blob, 18)
    return blob[30 + n + e: 30 + n + e + packed]


# A fixed block: 'A', length 3 + 65535 at distance 1, 'B', length 3 at distance 65536, the end.
LONG_CODES_BLOCK = bytes.fromhex("731cfdff074ec0ffff0300")


def zip_archive(members, encrypt=None):
    """members: (name, method, flags, data, stream); encrypt: password for flag bit 0."""
    local, central = bytearray(), bytearray()
    dos_time, dos_date = (12 << 11) | (30 << 5), ((1995 - 1980) << 9) | (8 << 5) | 24
    for name, method, flags, data, stream in members:
        crc = zlib.crc32(data)
        if flags & 1:
            header = bytes(range(10)) + bytes([(crc >> 16) & 0xFF, crc >> 24])
            stream = Cipher(encrypt).encipher(header + stream)
        raw = name.encode("latin-1")
        offset = len(local)
        local += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, flags, method, dos_time,
                             dos_date, crc, len(stream), len(data), len(raw), 0) + raw + stream
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, flags, method,
                               dos_time, dos_date, crc, len(stream), len(data), len(raw), 0, 0,
                               0, 0, 0x20, offset) + raw
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(members), len(members),
                      len(central), len(local), 0)
    return bytes(local) + bytes(central) + end


def aes_corpus(small):
    """AES-128 and AES-256 members with the fuzz entry's password, and a traditional one,
    written by 7-Zip (salted at random: the file changes each time it is made). Left as it is
    when 7-Zip is missing."""
    if shutil.which("7zz") is None:
        return
    with tempfile.TemporaryDirectory() as work:
        for name, data in (("k1.txt", small), ("k2.txt", TEXT[:900]), ("k3.txt", b"three\n"),
                           ("z.txt", small[:100])):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        archive = os.path.join(work, "aes.zip")
        for names, switches in ((["k1.txt", "k2.txt"], ["-mem=AES128"]),
                                (["k3.txt"], ["-mem=AES256", "-mm=Copy"]),
                                (["z.txt"], ["-mem=ZipCrypto"])):
            subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-psecret", archive]
                           + switches + names, cwd=work, check=True)
        with open(archive, "rb") as f:
            write("archive", "encrypted_aes.zip", f.read())


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    rng = random.Random(1995)
    binary = bytes(rng.randrange(256) for _ in range(600)) * 2
    small = TEXT[:300]

    # Inflate: start offset (2), cut (2), stream.
    for name, stream, offset in (
            ("dynamic", deflate(TEXT), 0), ("fixed", deflate(small, 6, zlib.Z_FIXED), 30),
            ("stored", deflate(small, 0), 2040), ("huffman", deflate(binary, 6,
                                                                     zlib.Z_HUFFMAN_ONLY), 0),
            ("rle", deflate(TEXT, 9, zlib.Z_RLE), 2047)):
        write("inflate", name, struct.pack("<HH", offset, 0) + stream)

    # Deflate64: as Inflate; a stream of 7-Zip and a hand-made block with length code 285 and
    # distance code 31.
    write("deflate64", "text", struct.pack("<HH", 0, 0) + deflate64(TEXT))
    write("deflate64", "long_codes", struct.pack("<HH", 30, 0) + LONG_CODES_BLOCK)

    # Explode: variant, size (2), start offset (2), stream.
    for variant in range(4):
        big, tree = bool(variant & 1), bool(variant & 2)
        stream = legacy_encoders.implode(small, big, tree)
        write("explode", "variant%d" % variant,
              struct.pack("<BHH", variant, len(small), 0) + stream)

    # Unshrink: start offset (2), stream.
    write("unshrink", "text", struct.pack("<H", 0) + legacy_encoders.shrink(TEXT))
    write("unshrink", "binary", struct.pack("<H", 2040) + legacy_encoders.shrink(binary[:700]))
    write("unshrink", "clears", struct.pack("<H", 0)
          + legacy_encoders.shrink(TEXT[:600] + binary[:400], clear_delay=50))

    # Unreduce: variant (factor - 1), size (2), start offset (2), stream.
    for factor in range(1, 5):
        write("unreduce", "factor%d" % factor,
              struct.pack("<BHH", factor - 1, len(small), 0)
              + legacy_encoders.reduce(small, factor))

    # Password check: flags, CRC (4), time (2), start offset (2), password, member.
    for name, flags, password, tried in (("right", 2, b"zip", b"zip"),
                                         ("wrong", 2, b"zip", b"Zip"),
                                         ("descriptor", 3, b"secret", b"secret")):
        data = small
        crc = zlib.crc32(data)
        time = (12 << 11) | (30 << 5)
        check = (time >> 0) if flags & 1 else crc >> 16
        header = bytes(range(10)) + bytes([check & 0xFF, (check >> 8) & 0xFF])
        member = Cipher(password).encipher(header + deflate(data))
        write("crypto", name, struct.pack("<BIHHB", flags, crc, time, 0, len(tried)) + tried
              + member)

    # Archive walk: archives of every method, an encrypted member, folders, a comment.
    shrunk = legacy_encoders.shrink(small)
    write("archive", "methods.zip", zip_archive([
        ("stored.txt", 0, 0, small, small),
        ("deflated.txt", 8, 0, TEXT, deflate(TEXT)),
        ("dir/shrunk.txt", 1, 0, small, shrunk),
        ("dir/reduced.txt", 3, 0, small, legacy_encoders.reduce(small, 2)),
        ("imploded.txt", 6, 6, small, legacy_encoders.implode(small, True, True)),
    ]))
    write("archive", "encrypted.zip", zip_archive([
        ("plain.txt", 8, 0, small, deflate(small)),
        ("secret.txt", 8, 1, small, deflate(small)),
    ], encrypt=b""))
    # Members enciphered with the fuzz entry's answer ("secret"): the first opens at the prompt,
    # the others with the kept password, in flight.
    write("archive", "encrypted_known.zip", zip_archive([
        ("a/one.txt", 8, 1, small, deflate(small)),
        ("a/two.txt", 0, 1, small[:80], small[:80]),
        ("plain.txt", 0, 0, b"plain\n", b"plain\n"),
        ("b/three.txt", 8, 1, TEXT, deflate(TEXT)),
    ], encrypt=b"secret"))
    aes_corpus(small)
    write("archive", "names.zip", zip_archive([
        ("../up.txt", 0, 0, b"up\n", b"up\n"),
        ("/abs/x.txt", 0, 0, b"x\n", b"x\n"),
        ("a\\b.txt", 0, 0, b"b\n", b"b\n"),
        ("c:drive.txt", 0, 0, b"c\n", b"c\n"),
        ("same.txt", 0, 0, b"1\n", b"1\n"),
        ("same.txt", 0, 0, b"2\n", b"2\n"),
        ("folder/", 0, 0, b"", b""),
    ]))
    # Today's archives: the UTF-8 flag, code page 437, a Unicode Path field, Unix modes and
    # links (one that leaves the target), extended and NTFS times, a FAT folder without "/".
    g = gen_modern
    write("archive", "modern.zip", g.build([
        g.Entry("tools/", attributes=g.unix(g.FOLDER | 0o555)),
        g.Entry("tools/run.sh", b"#!/bin/sh\n", attributes=g.unix(g.REGULAR | 0o755),
                local_extra=g.extended_time(170000000, 170000001)),
        g.Entry("tools/run", b"run.sh", attributes=g.unix(g.LINK | 0o777)),
        g.Entry("out", b"../../x", attributes=g.unix(g.LINK | 0o777)),
        g.Entry(g.CP437_NAME, b"oem", host=g.FAT),
        g.Entry(b"R_sum_.txt", b"u", host=g.NTFS,
                local_extra=g.unicode_path(b"R_sum_.txt", g.NFC_NAME)
                + g.ntfs_time(130000000000000000, 130000000000000000)),
        g.Entry("DIR", host=g.FAT, attributes=0x10),
        g.Entry("Ünïcödé.txt", b"utf8", flags=g.UTF8,
                central_extra=g.central_extended_time(1000000000)),
    ]))
    comment = zip_archive([("c.txt", 0, 0, b"c\n", b"c\n")])
    write("archive", "comment.zip", comment[:-2] + struct.pack("<H", 12) + b"the comment\n")

    # ZIP64: every field escaped (0xFFFF disks too), a descriptor with 8-byte sizes, a 4-byte
    # disk start; the same with a prefix; ZIP64 records that no field needed.
    zip64_members = [
        zip64_writer.Member("sizes.txt", TEXT),
        zip64_writer.Member("stored.txt", small, method=0, escape="ucod"),
        zip64_writer.Member("descriptor.txt", small, descriptor=True),
        zip64_writer.Member("offset.txt", b"o\n", escape="o", local_zip64=False),
    ]
    write("archive", "zip64.zip", zip64_writer.archive(zip64_members, comment=b"zip64"))
    write("archive", "zip64_prefixed.zip", zip64_writer.archive(zip64_members, prefix=b"MZ" * 50))
    write("archive", "zip64_unneeded.zip", zip64_writer.archive(zip64_members[:2],
                                                                escape_end=False))


if __name__ == "__main__":
    main()
