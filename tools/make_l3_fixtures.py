#!/usr/bin/env python3
"""Makes the Layer III test streams tests/data/l3_*.mp3 with lame from the
test signal of tests/e2e/test_layer3.py. Run by hand from the repository
root; the streams are committed."""
import os
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from test_layer3 import STREAMS, test_signal  # noqa: E402


def write_wav(path, rate, channels, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, rate, channels, options in STREAMS:
            wav = os.path.join(tmp, name + ".wav")
            write_wav(wav, rate, channels, test_signal(rate, channels))
            out = os.path.join(ROOT, "tests", "data", name + ".mp3")
            cmd = ["lame", "--quiet", "-t", "--noreplaygain", *options.split(), wav, out]
            print(" ".join(cmd[:-2]), os.path.basename(out))
            subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
