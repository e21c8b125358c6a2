#!/usr/bin/env python3
"""Structured fuzzing of the Layer III path: streams of well-formed headers with
random side information and main data, run through nadri in several modes.
AFL++ mutates bytes and rarely keeps a whole stream in sync; this keeps it.
usage: fuzz/structured.py NADRI COUNT [SEED] [JOBS]; prints every failing input."""
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "fixtures"))
sys.path.insert(0, os.path.join(ROOT, "fuzz"))
from make_bad_streams import header, l3_frame  # noqa: E402
from mpa_frames import parse_header  # noqa: E402

MARKS = (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer")


def rand_granule(r):
    big = r.random() < 0.5
    g = dict(part2_3_length=r.randrange(4096) if big else r.randrange(1500),
             big_values=r.randrange(512) if r.random() < 0.2 else r.randrange(289),
             global_gain=r.randrange(256), scalefac_compress=r.randrange(512),
             window_switching=r.randrange(2), block_type=r.randrange(4), mixed=r.randrange(2),
             region0_count=r.randrange(16), region1_count=r.randrange(8), preflag=r.randrange(2),
             scalefac_scale=r.randrange(2), count1table_select=r.randrange(2))
    n = 2 if g["window_switching"] else 3
    g["table_select"] = tuple(r.randrange(32) for _ in range(n))
    return g


def rand_stream(r):
    ver = r.choice((3, 2, 0))
    sri, bri, mode = r.randrange(3), r.randrange(1, 15), r.randrange(4)
    me = r.randrange(4)
    w = header(ver, 1, bri, sri, mode, me).tobytes()
    length = parse_header(w, 0)["length"]
    nch = 1 if mode == 3 else 2
    out = b""
    for _ in range(r.randrange(3, 8)):
        gran = [[rand_granule(r) for _ in range(nch)] for _ in range(2)]
        pad = r.randrange(2)
        fill = bytes(r.randrange(256) for _ in range(r.choice((1, 16, 600))))
        mdb = r.randrange(512 if ver == 3 else 256) if r.random() < 0.5 else 0
        out += l3_frame(ver, bri, sri, mode, length + pad, gran, mdb=mdb, mode_ext=me, fill=fill, pad=pad)
    return out


def modes(tmp):
    return [["-sh", "-ign", "{in}", tmp + "/o.raw"],
            ["-sh", "-ign", "-a", tmp + "/a", "-avk", "{in}"],
            ["-sh", "-ign", "-sa", "-a", tmp + "/a", "-aba", "-wav", "{in}", tmp + "/o.wav"],
            ["-sh", "{in}", tmp + "/o.raw"],
            ["-sh", "-pt", "{in}", tmp + "/o.raw"],
            ["-sh", "-pt", "-gap", "-a", tmp + "/a", "-aba", "-wav", "{in}", tmp + "/o.wav"]]


def one(nadri, seed, tmp):
    r = random.Random(seed)
    data = rand_stream(r)
    path = os.path.join(tmp, f"s{seed}.bin")
    with open(path, "wb") as f:
        f.write(data)
    bad = []
    for args in modes(os.path.join(tmp, f"d{seed}")):
        os.makedirs(os.path.join(tmp, f"d{seed}"), exist_ok=True)
        args = [a.replace("{in}", path) for a in args]
        try:
            p = subprocess.run([nadri, *args], capture_output=True, timeout=10)
            if p.returncode not in (0, 1) or any(m in p.stderr for m in MARKS):
                bad.append((args, p.returncode, p.stderr[-1500:]))
        except subprocess.TimeoutExpired:
            bad.append((args, "hang", b""))
    if not bad:
        os.remove(path)
    return seed, path, bad


def main():
    nadri, count = sys.argv[1], int(sys.argv[2])
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    tmp = tempfile.mkdtemp(prefix="nadri_sfz_", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    failures = 0
    with ThreadPoolExecutor(jobs) as ex:
        for seed, path, bad in ex.map(lambda s: one(nadri, s, tmp), range(first, first + count)):
            for args, rc, err in bad:
                failures += 1
                print(f"seed {seed} ({path}): status {rc}: {' '.join(args)}\n{err.decode(errors='replace')}")
    print(f"{count} streams, {failures} failures; inputs kept in {tmp}")


if __name__ == "__main__":
    main()
