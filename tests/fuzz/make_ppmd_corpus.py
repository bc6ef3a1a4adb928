"""Writes the seed corpus of fuzz_ppmd (tests/fuzz/corpus/ppmd/): small PPMd members made by
7-Zip (`7zz`) at orders 2 to 16 in both restoration methods, in the fuzz entry's layout (flags,
3-byte stated size, member data). Run by hand when the entry's layout changes; the output is
kept in the repository."""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import gen_ppmd  # noqa: E402

# name: data, order, restoration method, flags (bit 0 descriptor form, bits 1-2 the small
# model's size class).
SEEDS = {
    "text_o2": (gen_ppmd.text_data(3000, 7), 2, 0, 0 << 1),
    "text_o6_cut": (gen_ppmd.text_data(6000, 8), 6, 1, 1 << 1),
    "binary_o4": (gen_ppmd.binary_data(4000, 9), 4, 0, 2 << 1),
    "binary_o16_cut": (gen_ppmd.binary_data(5000, 10), 16, 1, 0 << 1),
    "descriptor_o3": (gen_ppmd.text_data(2000, 11), 3, 0, 1 | 3 << 1),
}


def main():
    target = os.path.join(HERE, "corpus", "ppmd")
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, (data, order, restore, flags) in SEEDS.items():
            source = os.path.join(work, "data.bin")
            with open(source, "wb") as f:
                f.write(data)
            archive = os.path.join(work, name + ".zip")
            subprocess.run(["7zz", "a", "-tzip", "-mx=9" if restore else "-mx=5", "-mtc=off",
                            "-mm=PPMd:o=%d:mem=1m" % order, archive, source],
                           check=True, stdout=subprocess.DEVNULL)
            _, member = gen_ppmd.member_data(archive)
            stated = 0 if flags & 1 else len(data)
            with open(os.path.join(target, name), "wb") as f:
                f.write(bytes([flags]) + struct.pack("<I", stated)[:3] + member)


if __name__ == "__main__":
    main()
