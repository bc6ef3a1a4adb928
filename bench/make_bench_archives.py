#!/usr/bin/env python3
"""Writes the end-to-end benchmark archives into the folder given on the command line.

Everything is derived from fixed seeds, so two runs give the same bytes. Archives:
  200mb.zip     about 200 MB of deflated members (level 6), a few dozen text and binary members
  20000.zip     20,000 small deflated files (1-8 KB) in a few folders, with folder entries
  100kb.zip     a few members, about 100 KB in all
  one200mb.zip  one deflated member of 200 MB (level 6): text and binary stretches mixed, about
                3:1, for the pipeline of a single large member
  big65000.zip  65,000 tiny stored members, for the listing
  zip64_100000.zip  100,000 tiny stored members of the same kind behind ZIP64 end records (the
                count needs them), for listing and extraction at scale
Headers are written by hand (no data descriptors; ZIP64 end records only in zip64_100000.zip);
members are compressed on a thread pool, since zlib releases the interpreter lock while it works.

usage: make_bench_archives.py OUT_DIR [--only NAME ...]
"""

import concurrent.futures
import os
import random
import struct
import sys
import zlib

BIG_TARGET = 200 * 1000 * 1000          # compressed bytes of 200mb.zip, at least
SMALL_COUNT = 20000
SMALL_FOLDERS = ["docs/", "docs/notes/", "src/", "src/lib/", "data/"]
TINY_TARGET = 100 * 1000
LIST_COUNT = 65000
ZIP64_COUNT = 100000
DOS_DATE = ((2024 - 1980) << 9) | (6 << 5) | 1   # 2024-06-01
DOS_TIME = (12 << 11) | (30 << 5)                 # 12:30:00
MADE_BY = 20                                       # host 0, version 2.0
NEEDED = 20
ATTR_FILE = 0x20
ATTR_FOLDER = 0x10


def make_words(rng, count):
    """Pseudo-words from syllables, with a skewed frequency so that text compresses about 3:1."""
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "bar", "con", "del",
                 "for", "gra", "hel", "ist", "jun", "ment", "ple", "qua", "ster", "tion", "ux",
                 "wen", "yr", "and", "the", "of", "to", "in"]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))))
    return sorted(words)


def make_text_pool(size):
    """A few MB of text lines; members are made of slices of it."""
    rng = random.Random(1951)
    words = make_words(rng, 3000)
    weights = [1.0 / (rank + 8) for rank in range(len(words))]
    picked = rng.choices(words, weights=weights, k=size // 6)
    lines = []
    i = 0
    while i < len(picked):
        n = rng.randint(6, 16)
        line = " ".join(picked[i:i + n])
        lines.append(line[0].upper() + line[1:] + rng.choice([".", ".", ",", ";", ":", "?"]))
        i += n
    return ("\n".join(lines) + "\n").encode("ascii")[:size]


TEXT_POOL = None


def text_pool():
    global TEXT_POOL
    if TEXT_POOL is None:
        TEXT_POOL = make_text_pool(6 * 1024 * 1024)
    return TEXT_POOL


def text_member(rng, size):
    """`size` bytes of text: slices of the pool from random places."""
    pool = text_pool()
    parts = []
    left = size
    while left > 0:
        n = min(left, rng.randint(16 * 1024, 128 * 1024))
        start = rng.randrange(0, len(pool) - n)
        parts.append(pool[start:start + n])
        left -= n
    return b"".join(parts)


# Maps random bytes onto a skewed alphabet of 16 values (small numbers, as in tables of counts).
SKEW_TABLE = bytes(min(15, (b * b) >> 12) for b in range(256))


def binary_member(rng, size):
    """`size` bytes mixing incompressible noise, skewed small values, zero runs and repeats."""
    parts = []
    left = size
    produced = bytearray()
    while left > 0:
        n = min(left, rng.randint(2 * 1024, 32 * 1024))
        kind = rng.random()
        if kind < 0.30:
            block = rng.randbytes(n)
        elif kind < 0.70:
            block = rng.randbytes(n).translate(SKEW_TABLE)
        elif kind < 0.80:
            block = bytes(n)
        elif len(produced) > n:
            # an earlier stretch, no further back than the 32 KB window
            start = len(produced) - rng.randint(n, min(len(produced), 32768))
            block = bytes(produced[start:start + n])
        else:
            block = rng.randbytes(n)
        parts.append(block)
        produced += block
        if len(produced) > 65536:
            del produced[:len(produced) - 65536]
        left -= n
    return b"".join(parts)


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def pack_member(name, data, method=8):
    """(name, method, crc, compressed bytes, size) of one member."""
    packed = deflate(data) if method == 8 else data
    return (name, method, zlib.crc32(data), packed, len(data))


class ZipWriter:
    """Writes local headers and data as they come, the central directory at the end."""

    def __init__(self, path):
        self.file = open(path, "wb")
        self.central = []
        self.offset = 0

    def add(self, name, method, crc, packed, size, folder=False):
        raw = name.encode("ascii")
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, NEEDED, 0, method, DOS_TIME, DOS_DATE,
                            crc, len(packed), size, len(raw), 0)
        self.central.append(struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, MADE_BY, NEEDED, 0, method, DOS_TIME, DOS_DATE,
            crc, len(packed), size, len(raw), 0, 0, 0, 0,
            ATTR_FOLDER if folder else ATTR_FILE, self.offset) + raw)
        self.file.write(local)
        self.file.write(raw)
        self.file.write(packed)
        self.offset += len(local) + len(raw) + len(packed)

    def close(self, zip64=False):
        directory = b"".join(self.central)
        self.file.write(directory)
        count = len(self.central)
        if zip64:
            # The ZIP64 end record and its locator; the classic record escapes its counts.
            record = self.offset + len(directory)
            self.file.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                                        len(directory), self.offset))
            self.file.write(struct.pack("<IIQI", 0x07064B50, 0, record, 1))
            count = 0xFFFF
        self.file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                                    len(directory), self.offset, 0))
        self.file.close()


def big_member(index):
    rng = random.Random(200_000 + index)
    if index % 3 == 2:
        return pack_member("big/binary%02d.bin" % index, binary_member(rng, rng.randint(3, 8) << 20))
    return pack_member("big/text%02d.txt" % index, text_member(rng, rng.randint(4, 14) << 20))


def write_big(path, pool):
    w = ZipWriter(path)
    w.add("big/", 0, 0, b"", 0, folder=True)
    index = 0
    while w.offset < BIG_TARGET:
        batch = list(pool.map(big_member, range(index, index + 8)))
        for member in batch:
            if w.offset >= BIG_TARGET:
                break
            w.add(*member)
        index += 8
    w.close()


SINGLE_SIZE = 200 * 1000 * 1000     # uncompressed bytes of the one member of one200mb.zip
SINGLE_STRETCH = 4 << 20             # text and binary alternate in stretches of about this size


def write_single(path, _pool):
    """One member, compressed as one stream piece by piece (its 200 MB never sit in memory)."""
    rng = random.Random(200)
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    crc = 0
    size = 0
    with open(path + ".data", "wb") as packed:
        while size < SINGLE_SIZE:
            n = min(SINGLE_SIZE - size, rng.randint(SINGLE_STRETCH // 2, SINGLE_STRETCH * 3 // 2))
            # Two stretches of text for one of binary data, as in 200mb.zip.
            piece = binary_member(rng, n) if rng.random() < 0.33 else text_member(rng, n)
            crc = zlib.crc32(piece, crc)
            size += n
            packed.write(packer.compress(piece))
        packed.write(packer.flush())
    with open(path + ".data", "rb") as packed:
        data = packed.read()
    os.remove(path + ".data")
    w = ZipWriter(path)
    w.add("single/mixed.dat", 8, crc, data, size)
    w.close()


def small_member(index):
    rng = random.Random(20_000 + index)
    folder = SMALL_FOLDERS[index % len(SMALL_FOLDERS)]
    size = rng.randint(1024, 8192)
    if index % 5 == 4:
        return pack_member("%sfile%05d.bin" % (folder, index), binary_member(rng, size))
    return pack_member("%sfile%05d.txt" % (folder, index), text_member(rng, size))


def write_small(path, pool):
    w = ZipWriter(path)
    for folder in SMALL_FOLDERS:
        w.add(folder, 0, 0, b"", 0, folder=True)
    for member in pool.map(small_member, range(SMALL_COUNT), chunksize=256):
        w.add(*member)
    w.close()


def write_tiny(path, _pool):
    w = ZipWriter(path)
    index = 0
    while w.offset < TINY_TARGET:
        rng = random.Random(100 + index)
        if index % 2:
            w.add(*pack_member("tiny/part%d.bin" % index, binary_member(rng, 24 * 1024)))
        else:
            w.add(*pack_member("tiny/part%d.txt" % index, text_member(rng, 48 * 1024)))
        index += 1
    w.close()


def write_list(path, _pool, count=LIST_COUNT, zip64=False):
    w = ZipWriter(path)
    for index in range(count):
        data = b"entry %d\n" % index if index % 4 else b""
        w.add("list/group%02d/entry%05d.dat" % (index % 50, index), 0, zlib.crc32(data), data,
              len(data))
    w.close(zip64)


def write_zip64_list(path, pool):
    write_list(path, pool, ZIP64_COUNT, zip64=True)


ARCHIVES = {
    "100kb.zip": write_tiny,
    "big65000.zip": write_list,
    "zip64_100000.zip": write_zip64_list,
    "20000.zip": write_small,
    "200mb.zip": write_big,
    "one200mb.zip": write_single,
}


def generate(out_dir, only=None):
    os.makedirs(out_dir, exist_ok=True)
    text_pool()   # made once, before the worker threads read it
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(16, os.cpu_count() or 1)) as pool:
        for name, writer in ARCHIVES.items():
            if only and name not in only:
                continue
            final = os.path.join(out_dir, name)
            partial = final + ".part"
            writer(partial, pool)
            os.replace(partial, final)   # a half-written archive never carries the final name


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    only = argv[argv.index("--only") + 1:] if "--only" in argv else None
    generate(argv[1], only)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
