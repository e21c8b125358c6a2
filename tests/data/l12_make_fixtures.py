#!/usr/bin/env python3
"""Makes the l12_*.mp2 fixtures: a fixed test signal (the same formula as
l12_signal in tests/layer12/twolame_test.cpp) encoded with twolame.
Run by hand from tests/data; the output is committed."""
import math
import os
import struct
import subprocess
import tempfile

# name, sampling frequency, channels, twolame options
CASES = [
    ("l12_mono_48k_64", 48000, 1, "-m m -b 64"),
    ("l12_mono_44k_192", 44100, 1, "-m m -b 192"),
    ("l12_stereo_48k_64", 48000, 2, "-m s -b 64"),
    ("l12_stereo_32k_64", 32000, 2, "-m s -b 64"),
    ("l12_stereo_44k_384", 44100, 2, "-m s -b 384"),
    ("l12_stereo_48k_384", 48000, 2, "-m s -b 384"),
    ("l12_stereo_32k_320", 32000, 2, "-m s -b 320"),
    ("l12_joint_44k_128", 44100, 2, "-m j -b 128"),
    ("l12_joint_32k_96", 32000, 2, "-m j -b 96"),
    ("l12_dual_44k_224", 44100, 2, "-m d -b 224"),
    ("l12_crc_joint_48k_192", 48000, 2, "-m j -b 192 -p"),
    ("l12_free_44k_320", 44100, 2, "-m s -b 320 --freeformat"),
    ("l12_lsf_mono_16k_32", 16000, 1, "-m m -b 32"),
    ("l12_lsf_stereo_22k_96", 22050, 2, "-m s -b 96"),
    ("l12_lsf_joint_24k_64", 24000, 2, "-m j -b 64 -p"),
]


def sample(n, ch, fs):
    t = n / fs
    if ch == 0:
        v = (6000 * math.sin(2 * math.pi * 330 * t) + 3000 * math.sin(2 * math.pi * 1250 * t)
             + 1500 * math.sin(2 * math.pi * 2900 * t))
    else:
        v = (5000 * math.sin(2 * math.pi * 520 * t) + 3000 * math.sin(2 * math.pi * 1830 * t)
             + 1500 * math.sin(2 * math.pi * 3400 * t))
    f0, f1 = 4000.0, 0.4 * fs  # one-second chirp through the upper subbands
    v += 1000 * math.sin(2 * math.pi * (f0 * t + (f1 - f0) * t * t / 2))
    return int(math.floor(v + 0.5))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, fs, nch, opts in CASES:
            raw = os.path.join(tmp, "in.raw")
            with open(raw, "wb") as f:
                f.write(b"".join(struct.pack("<h", sample(n, c, fs))
                                 for n in range(fs) for c in range(nch)))
            cmd = "twolame --quiet -r -s %d -N %d %s in.raw %s.mp2" % (fs, nch, opts, name)
            subprocess.run(cmd.split()[:-2] + [raw, name + ".mp2"], check=True)
            print(cmd)


if __name__ == "__main__":
    main()
