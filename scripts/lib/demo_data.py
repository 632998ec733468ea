#!/usr/bin/env python3
"""Old and new versions of the game files for a demo installation.

usage: demo_data.py OUTDIR VPK_MIB

Writes OUTDIR/old/ and OUTDIR/new/, each holding tavok.vpk, tavok.scb,
tavok.exe and TavokDic.txt. The data is the same on every run (fixed seed):
the voice archive is random bytes of VPK_MIB MiB whose new version has
scattered replacements, inserts and deletes near its end and an appended
tail; the scenario and glossary are text with small edits; the executable
is structured binary that grows a little.
"""
import os
import random
import sys

MIB = 1 << 20
WORDS = ["タヴォク", "勇者", "王国", "扉", "鍵", "剣", "魔法", "村", "森", "城", "表", "ソ", "約束", "夜明け",
         "旅人", "記憶", "竜", "塔", "地図", "炎"]


def edited(data, rng, edits, low, high, tail_edits=0, tail_span=0, append=0):
    """`data` with `edits` replacements of low..high bytes anywhere, then
    `tail_edits` inserts and deletes within the last `tail_span` bytes, then
    `append` new bytes at the end."""
    out = bytearray(data)
    for _ in range(edits):
        n = rng.randint(low, high)
        at = rng.randrange(0, max(1, len(out) - n))
        out[at:at + n] = rng.randbytes(n)
    for _ in range(tail_edits):
        at = rng.randrange(max(0, len(out) - tail_span), len(out))
        if rng.random() < 0.5:
            out[at:at] = rng.randbytes(rng.randint(1, 4096))
        else:
            del out[at:at + rng.randint(1, 4096)]
    out += rng.randbytes(append)
    return bytes(out)


def text(rng, lines, tag):
    rows = []
    for i in range(lines):
        words = "".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        rows.append(f"{tag}{i:05d}\t{words}。\r\n")
    return "".join(rows).encode("utf-8")


def edited_text(data, rng, edits):
    rows = data.split(b"\r\n")
    for _ in range(edits):
        i = rng.randrange(len(rows) - 1)
        choice = rng.random()
        if choice < 0.4:
            rows[i] = rows[i] + "（改）".encode("utf-8")
        elif choice < 0.7:
            rows.insert(i, f"NEW{i:05d}\t追加された台詞です。".encode("utf-8"))
        else:
            del rows[i]
    return b"\r\n".join(rows)


def executable(rng, size):
    # Runs of repeated records, as code and tables look, with noise between.
    out = bytearray(b"MZ\x90\x00" + bytes(60))
    while len(out) < size:
        record = rng.randbytes(rng.randint(8, 64))
        out += record * rng.randint(1, 20) + rng.randbytes(rng.randint(0, 256))
    return bytes(out[:size])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    outdir, vpk_mib = sys.argv[1], int(sys.argv[2])
    rng = random.Random(8362)
    old, new = {}, {}

    # In pieces: one call cannot make a GiB or more.
    old["tavok.vpk"] = b"".join(rng.randbytes(MIB) for _ in range(vpk_mib))
    new["tavok.vpk"] = edited(old["tavok.vpk"], rng, edits=60, low=1024, high=65536,
                              tail_edits=40, tail_span=2 * MIB, append=3 * MIB + 12345)
    old["tavok.scb"] = text(rng, 40000, "S")
    new["tavok.scb"] = edited_text(old["tavok.scb"], rng, edits=300)
    old["tavok.exe"] = executable(rng, 1 * MIB + 300000)
    new["tavok.exe"] = edited(old["tavok.exe"], rng, edits=25, low=16, high=4096, append=20000)
    old["TavokDic.txt"] = text(rng, 400, "D")
    new["TavokDic.txt"] = edited_text(old["TavokDic.txt"], rng, edits=40)

    for kind, files in (("old", old), ("new", new)):
        os.makedirs(os.path.join(outdir, kind), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(outdir, kind, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
