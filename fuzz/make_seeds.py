#!/usr/bin/env python3
"""Cuts a few frames of every fixture stream into fuzz/seeds/ (run from the repository root)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mpa_frames import frames  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "seeds")
# Layer III needs a few frames for main_data_begin to reach back; the decoder
# never decodes the last frame, so keep one more than is meant to be decoded.
NFRAMES = 4


def main():
    os.makedirs(OUT, exist_ok=True)
    names = []
    for d in (DATA, os.path.join(DATA, "conformance")):
        for n in sorted(os.listdir(d)):
            if n.endswith((".mp3", ".mp2", ".bit")):
                names.append(os.path.join(d, n))
    for p in names:
        b = open(p, "rb").read()
        fl = list(frames(b))
        if len(fl) < 2:
            continue
        k = min(NFRAMES, len(fl))
        end = fl[k - 1][0] + fl[k - 1][1]
        seed = b[fl[0][0]:end]
        if len(seed) > 6000:
            seed = b[fl[0][0]:fl[1][0] + fl[1][1]] if fl[1][0] + fl[1][1] - fl[0][0] < 6000 else seed[:6000]
        base = os.path.splitext(os.path.basename(p))[0]
        open(os.path.join(OUT, base), "wb").write(seed)
        print(f"{base}: {k} frames, {len(seed)} bytes")


if __name__ == "__main__":
    main()
