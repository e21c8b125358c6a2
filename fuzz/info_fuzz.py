#!/usr/bin/env python3
"""Mutation fuzzing of -inf -jsn and -art: tagged streams (every ID3v2
version, unsynchronisation, extended header, footer, APE, ID3v1) with bytes
changed, cut or repeated, run through a sanitizer build of nadri. Every run
must end with status 0 or 1, say nothing of a sanitizer, and, at status 0,
print JSON that Python's json module reads as UTF-8.

  python3 fuzz/info_fuzz.py build-asan/nadri [runs] [seed]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from test_info import COVER, ape_tag, id3_frame, id3_tag, syncsafe, unsynchronised  # noqa: E402

DATA = os.path.join(HERE, "..", "tests", "data")


def seeds():
    with open(os.path.join(DATA, "l3_44k_stereo.mp3"), "rb") as f:
        audio = f.read()[:417 * 6]
    with open(os.path.join(DATA, "sample.mp3"), "rb") as f:
        info = f.read()[:417 * 4]
    pic = COVER[:64]
    return [
        id3_tag(2, id3_frame(2, b"TT2", b"\x01\xff\xfeA\0") + id3_frame(2, b"PIC", b"\0JPG\x03d\0" + pic)) + audio,
        id3_tag(3, unsynchronised(syncsafe(6) + bytes(6) + id3_frame(3, b"APIC", b"\x01m\0\x03\xff\xfed\0\0\0" + pic)
                                  + id3_frame(3, b"COMM", b"\x01eng\xff\xfe\0\0\xff\xfex\0")), 0xC0) + audio,
        id3_tag(4, syncsafe(6) + b"\x01\0" + id3_frame(4, b"TCON", b"\x03(17)\0" + b"9")
                + id3_frame(4, b"APIC", syncsafe(20) + unsynchronised(b"\0m\0\x03\0" + pic), 0x43), 0x50) + info,
        audio + ape_tag([(b"Title", b"t", False), (b"Cover Art (Front)", b"f\0" + pic, True)])
        + b"TAG" + bytes(124) + b"\x11",
        info + id3_tag(4, id3_frame(4, b"TIT2", b"\x02\0a"), 0x10),
    ]


def mutate(rnd, b):
    b = bytearray(b)
    for _ in range(rnd.randint(1, 8)):
        if not b:
            break
        at = rnd.randrange(len(b))
        op = rnd.randrange(6)
        if op == 0:
            b[at] = rnd.randrange(256)
        elif op == 1:
            b[at] ^= 1 << rnd.randrange(8)
        elif op == 2:
            del b[at:]
        elif op == 3:
            b[at] = rnd.choice((0x00, 0xFF, 0x7F, 0x80))
        elif op == 4:
            b[at:at] = b[at:at + rnd.randint(1, 64)]
        else:
            b[at:at + 4] = rnd.choice((b"ID3\x04", b"3DI\x04", b"APETAGEX", b"TAG", b"\xff\xfb\x90\x00"))
    return bytes(b)


def main():
    nadri = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 24)
    env = dict(os.environ, ASAN_OPTIONS="exitcode=86:detect_leaks=1", UBSAN_OPTIONS="halt_on_error=1:exitcode=86")
    base = seeds()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.mp3")
        art = os.path.join(tmp, "art.bin")
        for i in range(runs):
            with open(path, "wb") as f:
                f.write(mutate(rnd, rnd.choice(base)))
            for args in (["-q", "-inf", "-jsn", path], ["-q", "-inf", path], ["-q", "-art", art, path]):
                p = subprocess.run([nadri, *args], capture_output=True, env=env, timeout=20)
                bad = p.returncode not in (0, 1) or b"Sanitizer" in p.stderr
                if not bad and p.returncode == 0 and "-jsn" in args:
                    try:
                        json.loads(p.stdout.decode("utf-8"))
                    except ValueError:
                        bad = True
                if bad:
                    keep = "info_fuzz_failure_%d.bin" % i
                    os.replace(path, keep)
                    print("run %d: %s ended %d; input kept as %s" % (i, " ".join(args[:-1]), p.returncode, keep))
                    print(p.stderr.decode(errors="replace")[-2000:])
                    return 1
                if os.path.exists(art):
                    os.remove(art)
    print("%d runs, no failure" % runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
