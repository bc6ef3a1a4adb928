"""Writes the seed corpus of the library-method and AES fuzz targets (tests/fuzz/corpus/<target>/
for bzip2, lzma, xz, zstd, aes): small valid members of each, with the parameter bytes of
library_fuzz_entries.h in front. Standard library and the zstd command; deterministic. Run by
hand when an entry's input layout changes; the output is kept in the repository."""
import bz2
import hashlib
import hmac
import lzma
import os
import random
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import gen_methods  # noqa: E402
TEXT = b"".join(b"line %d of the seed, said %s\n" % (i, b"abc" * (i % 4)) for i in range(60))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def params(flags, stated, offset=0, cut=0):
    return struct.pack("<B", flags) + struct.pack("<I", stated)[:3] + struct.pack("<HH", offset, cut)


def lzma_member(data):
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    return struct.pack("<BBH", 9, 20, 5) + bytes([93]) + struct.pack("<I", 1 << 16) + raw


def main():
    rng = random.Random(95)
    binary = bytes(rng.randrange(256) for _ in range(3000))
    zstd = lambda data: subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                                       check=True).stdout
    streams = {
        "bzip2": bz2.compress,
        "lzma": lzma_member,
        "xz": lambda d: lzma.compress(d, format=lzma.FORMAT_XZ),
        "zstd": zstd,
    }
    for target, make in streams.items():
        write(target, "text", params(2, len(TEXT)) + make(TEXT))
        write(target, "binary_offset", params(2, len(binary), 2040) + make(binary))
        write(target, "descriptor", params(3, len(TEXT)) + make(TEXT))
        write(target, "empty", params(2, 0) + make(b""))
    write("zstd", "two_frames", params(0, 2 * len(TEXT)) + zstd(TEXT) + zstd(TEXT))

    # AES: a valid salt, verifier and code over random "enciphered" data (the code is HMAC-SHA1
    # over it, so it matches; what it deciphers to does not matter here).
    for strength, piece in ((1, 1), (2, 2047), (3, 16)):
        key = 8 + 8 * strength
        salt = bytes(rng.randrange(256) for _ in range(4 + 4 * strength))
        material = hashlib.pbkdf2_hmac("sha1", b"seed", salt, 1000, 2 * key + 2)
        data = bytes(rng.randrange(256) for _ in range(700))
        code = hmac.new(material[key:2 * key], data, "sha1").digest()[:10]
        write("aes", "strength%d" % strength, struct.pack("<BHB", strength, piece - 1, 4) + b"seed"
              + salt + material[2 * key:] + data + code)
        aes_member = salt + material[2 * key:] + data + code

    # The archive walk: a member of each library method and an AES member (its password is
    # never given there: the prompt reads the end of input).
    small = TEXT[:500]
    members = [{"name": "m%d.txt" % number, "method": number, "size": len(small),
                "crc": zlib.crc32(small), "data": streams[name](small), "flags": 2 if number == 14 else 0}
               for name, number in gen_methods.METHOD_NUMBERS.items()]
    members.append({"name": "aes.txt", "method": 99, "size": len(small), "crc": 0, "data": aes_member,
                    "flags": 1, "version": 51, "extra": struct.pack("<HHHHBH", 0x9901, 7, 2, 0x4541, 3, 0)})
    write("archive", "library_methods.zip", gen_methods.build_zip(members))


if __name__ == "__main__":
    main()
