#!/usr/bin/env python3
"""Sweep of everyday streams, run on demand (not part of ctest).

Makes a few hundred streams the way music collections are made (lame CBR,
VBR and ABR at every sampling frequency and mode, CRC, free format, with and
without the Info frame; twolame Layer II; ID3v2 tags at the start, ID3v1 and
APE tags at the end; concatenations; streams of a few frames), decodes each
with nadri and checks the exit status, the frames decoded against the frames
in the stream, and the best-lag SNR of the output against the encoder input.

    tools/sweep_streams.py [--build build] [--jobs 8] [--only SUBSTRING] [--keep DIR] [--stdin] [-v]

Needs lame, twolame and sox on PATH (sox only converts PCM here).
"""
import argparse
import array
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from everyday import BITRATES, RATES  # noqa: E402
from nadri_e2e import write_wav  # noqa: E402

SECONDS = 3.0

# ------------------------------------------------------------------ material


def material(rate, channels, seconds=SECONDS, seed=7):
    """Music-like test material: plucked tones, a noise burst every 50 ms,
    a sweep, a stretch of silence and a hard-panned part. Interleaved
    16-bit samples."""
    rnd = random.Random(seed)
    n = int(rate * seconds)
    out = array.array("h", bytes(2 * n * channels))
    period = max(1, int(rate * 0.05))
    nyq = rate / 2
    sweep_from, sweep_to = int(0.45 * n), int(0.6 * n)
    silence_from, silence_to = int(0.6 * n), int(0.68 * n)
    pan_from = int(0.68 * n)
    phase = 0.0
    for start in range(0, n, period):
        k = start // period
        f = 110.0 * 2 ** ((k * 7 % 24) / 12.0)
        w1 = 2 * math.pi * f / rate
        for i in range(start, min(n, start + period)):
            if silence_from <= i < silence_to:
                continue
            t = (i - start) / rate
            j = i - start
            v = 9000 * (math.sin(w1 * j) * math.exp(-t * 25.0) +
                        0.5 * math.sin(3.01 * w1 * j) * math.exp(-t * 40.0))
            v += 12000 * rnd.uniform(-1, 1) * math.exp(-t * 60.0)
            if sweep_from <= i < sweep_to:
                x = (i - sweep_from) / (sweep_to - sweep_from)
                phase += 2 * math.pi * (50 + x * 0.8 * nyq) / rate
                v = 0.5 * v + 8000 * math.sin(phase)
            v = max(-32768, min(32767, int(v)))
            if channels == 1:
                out[i] = v
            elif i >= pan_from:
                side = (k // 4) % 2  # hard left, then hard right
                out[2 * i + side] = v
            else:
                out[2 * i] = v
                out[2 * i + 1] = max(-32768, min(32767, int(0.6 * v)))
    return out


def read_wav(path):
    with wave.open(path, "rb") as w:
        ch, rate = w.getnchannels(), w.getframerate()
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        a.byteswap()
    return rate, ch, a


# ---------------------------------------------------------------------- tags


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def fake_frames(count=12):
    """Bytes that look like a stream: MPEG-1 Layer III 128 kbit/s headers
    417 bytes apart (no padding), the bodies random."""
    rnd = random.Random(3)
    out = bytearray()
    for _ in range(count):
        body = bytearray(rnd.getrandbits(8) for _ in range(413))
        out += b"\xff\xfb\x90\x64" + body
    return bytes(out)


def id3v2(version=3, big=True, footer=False, unsync_sizes=False):
    """An ID3v2 tag: text frames and, when big, a picture frame of about
    40 kB full of bytes that look like frame headers."""
    def frame(fid, payload):
        size = syncsafe(len(payload)) if version == 4 else struct.pack(">I", len(payload))
        return fid + size + b"\0\0" + payload
    body = frame(b"TIT2", b"\x00Everyday stream")
    body += frame(b"TPE1", b"\x00Sweep Band")
    body += frame(b"TALB", b"\x00Collection")
    if big:
        pic = bytearray(b"\x00image/jpeg\x00\x03cover\x00")
        pic += b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + b"\xff\xfb\x90\x64" * 500
        pic += fake_frames(12) + b"\xff\xe3\x18\xc4" * 2000 + fake_frames(30)
        body += frame(b"APIC", bytes(pic))
    body += b"\0" * 256  # padding
    flags = 0x10 if footer else 0
    head = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    tail = b"3DI" + bytes([version, 0, flags]) + syncsafe(len(body)) if footer else b""
    return head + body + tail


def id3v1():
    return (b"TAG" + b"Everyday stream".ljust(30, b"\0") + b"Sweep Band".ljust(30, b"\0") +
            b"Collection".ljust(30, b"\0") + b"2024" + b"\xff\xfb\x90\x64 comment".ljust(28, b"\0") +
            b"\0\x01" + b"\x0c")


def ape(header=True):
    """An APE tag (header, items, footer); a binary item holds bytes that
    look like frame headers."""
    items = b""
    for key, value, flags in ((b"Title", b"Everyday stream", 0), (b"Artist", b"Sweep Band", 0),
                              (b"Cover Art (Front)", b"x.jpg\0" + b"\xff\xfb\x90\x64" * 300, 2)):
        items += struct.pack("<II", len(value), flags) + key + b"\0" + value

    def block(is_header):
        fl = 0x80000000 | (0x20000000 if is_header else 0) | (0x40000000 if header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 3, fl) + b"\0" * 8
    return (block(True) if header else b"") + items + block(False)


# -------------------------------------------------------------- frame walk

def walk(raw):
    """(frames, samples per frame, rate, channels) of a bare byte-aligned
    stream, walked header to header; free format measured by the distance
    to the next header of the same kind."""
    if raw[:3] == b"ID3":  # lame's own tag
        size = (raw[6] << 21) | (raw[7] << 14) | (raw[8] << 7) | raw[9]
        raw = raw[10 + size + (10 if raw[5] & 0x10 else 0):]
    b1, b2, b3 = raw[1], raw[2], raw[3]
    ident, layer = (b1 >> 3) & 1, (b1 >> 1) & 3
    rate = RATES[ident][(b2 >> 2) & 3] // (1 if (b1 >> 4) & 1 else 2)
    spf = 576 if (layer == 1 and ident == 0) else 1152
    channels = 1 if b3 >> 6 == 3 else 2
    free = None
    if b2 >> 4 == 0:
        pos = 4
        while True:
            pos = raw.index(raw[:2], pos)
            if raw[pos + 2] & 0xFD == b2 & 0xFD and raw[pos + 3] >> 6 == b3 >> 6:
                break
            pos += 1
        free = pos - ((b2 >> 1) & 1)
    pos = frames = 0
    while pos + 4 <= len(raw) and raw[pos] == 0xFF and raw[pos + 1] == b1:
        pad = (raw[pos + 2] >> 1) & 1
        if free is not None:
            size = free + pad
        else:
            size = spf // 8 * 1000 * BITRATES[(ident, layer)][raw[pos + 2] >> 4] // rate + pad
        if pos + size > len(raw):
            break
        pos += size
        frames += 1
    return frames, spf, rate, channels


# ----------------------------------------------------------------- measure


def correlation_lag(ref, got, rch, gch, lags, at):
    length = 1024
    r = ref[at * rch:(at + length) * rch:rch]
    best, best_c = None, -2.0
    rr = math.sqrt(sum(x * x for x in r)) or 1.0
    for lag in lags:
        if lag + at < 0:
            continue
        g = got[(at + lag) * gch:(at + lag + length) * gch:gch]
        if len(g) < length:
            continue
        gg = math.sqrt(sum(x * x for x in g)) or 1.0
        c = sum(map(float.__mul__, map(float, r), map(float, g))) / (gg * rr)
        if c > best_c:
            best, best_c = lag, c
    return best, best_c


def snr(ref, rch, got, gch, lag, start, end):
    """SNR of got (shifted by lag) against ref frames start..end, channel
    counts matched as nadri matches them (mono to both, stereo mixed)."""
    sig = err = 0.0
    n = min(end, len(got) // gch - lag)
    for i in range(start, n):
        for c in range(gch):
            if rch == gch:
                r = ref[i * rch + c]
            elif rch == 1:
                r = ref[i]
            else:
                r = (ref[2 * i] + ref[2 * i + 1]) / 2
            d = got[(i + lag) * gch + c] - r
            sig += r * r
            err += d * d
    if sig == 0:
        return 99.0
    return 10 * math.log10(sig / err) if err else 99.0


def measure_part(ref, rch, got, gch, offset, lags):
    """Best-lag SNR of one part whose output starts offset frames in."""
    n_ref = len(ref) // rch
    at = int(n_ref * 0.1)
    cand = [offset + lag for lag in lags]
    lag, c = correlation_lag(ref, got, rch, gch, cand, at)
    if lag is None or c < 0.9:
        lag2, c2 = correlation_lag(ref, got, rch, gch, range(offset, offset + 3000), at)
        if lag2 is not None and (lag is None or c2 > c):
            lag, c = lag2, c2
    if lag is None:
        return None, None
    return lag - offset, snr(ref, rch, got, gch, lag, 0, n_ref)


# -------------------------------------------------------------------- cases


class Case:
    def __init__(self, name, parts, switches=(), head=b"", tail=b"", floor=None, expect=None,
                 between=b""):
        self.name = name
        self.parts = parts  # [(encoder, rate, channels, args, seconds)]
        self.switches = list(switches)
        self.head, self.tail, self.between = head, tail, between
        self.floor = floor  # lowest acceptable SNR, None: from the bit rate
        self.expect = expect  # expected decoded frames, None: all but the last


LAME_RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]
LAME_BITRATES = {1: [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
                 0: [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
                 25: [8, 16, 24, 32, 40, 48, 56, 64]}


def family(rate):
    return 1 if rate >= 32000 else 0 if rate >= 16000 else 25


def lame(rate, ch, args, seconds=SECONDS):
    return ("lame", rate, ch, args, seconds)


def cases():
    out = []
    # CBR at every legal rate and bit rate, joint stereo (mono at the lower ones)
    for rate in LAME_RATES:
        for br in LAME_BITRATES[family(rate)]:
            ch = 1 if br <= 16 else 2
            out.append(Case("cbr %d %dk" % (rate, br), [lame(rate, ch, "-b %d" % br)]))
    # modes, CRC, no Info frame
    for rate in (8000, 16000, 22050, 32000, 44100, 48000):
        br = {8000: 32, 16000: 64, 22050: 96, 32000: 192, 44100: 128, 48000: 256}[rate]
        for mode, ch in (("m", 1), ("s", 2), ("j", 2), ("d", 2)):
            out.append(Case("mode %s %d %dk" % (mode, rate, br), [lame(rate, ch, "-m %s -b %d" % (mode, br))]))
        for extra in ("-p", "-t", "-p -t"):
            out.append(Case("cbr %s %d %dk" % (extra, rate, br), [lame(rate, 2, "%s -b %d" % (extra, br))]))
    for rate in LAME_RATES:
        br = LAME_BITRATES[family(rate)][-1]
        out.append(Case("max -p %d %dk" % (rate, br), [lame(rate, 2, "-p -b %d" % br)]))
    # VBR presets at 44.1 kHz; two presets at every other rate; ABR
    for v in range(10):
        out.append(Case("vbr -V%d 44100" % v, [lame(44100, 2, "-V %d" % v)]))
        out.append(Case("vbr -V%d -p 44100" % v, [lame(44100, 2, "-p -V %d" % v)]) if v % 3 == 0 else None)
    for rate in LAME_RATES:
        for v in (0, 2, 5, 9):
            if rate != 44100:
                out.append(Case("vbr -V%d %d" % (v, rate), [lame(rate, 2, "-V %d" % v)]))
        out.append(Case("vbr -V4 mono %d" % rate, [lame(rate, 1, "-V 4")]))
        out.append(Case("vbr -V2 -t %d" % rate, [lame(rate, 2, "-t -V 2")]))
    for rate, abr in ((44100, 64), (44100, 128), (44100, 200), (48000, 160), (32000, 96), (22050, 48),
                      (16000, 32), (11025, 24), (8000, 16)):
        out.append(Case("abr %d %d" % (abr, rate), [lame(rate, 2 if abr > 24 else 1, "--abr %d" % abr)]))
    # free format (nadri -ff)
    for rate, br in ((44100, 128), (44100, 320), (44100, 400), (44100, 480), (44100, 640), (48000, 500),
                     (48000, 256), (32000, 330), (32000, 96), (22050, 64), (22050, 200), (24000, 160),
                     (16000, 96), (11025, 32), (8000, 16), (12000, 48)):
        out.append(Case("free lame %d %dk" % (rate, br), [lame(rate, 2, "--freeformat -b %d" % br)], ["-ff"]))
    # twolame Layer II
    for rate in (32000, 44100, 48000):
        for br in (32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384):
            if br >= 64 and br != 80:  # 80 kbit/s is for one channel only
                out.append(Case("l2 %d %dk" % (rate, br), [("twolame", rate, 2, "-b %d" % br, SECONDS)]))
            if br <= 192:
                out.append(Case("l2 mono %d %dk" % (rate, br), [("twolame", rate, 1, "-m m -b %d" % br, SECONDS)]))
        for mode in ("s", "j", "d"):
            out.append(Case("l2 -m %s -p %d" % (mode, rate), [("twolame", rate, 2, "-m %s -p -b 192" % mode, SECONDS)]))
    for rate in (16000, 22050, 24000):
        for br in (8, 32, 64, 96, 160):
            out.append(Case("l2 %d %dk" % (rate, br), [("twolame", rate, 2 if br > 8 else 1, "-b %d" % br, SECONDS)]))
        out.append(Case("l2 -p %d" % rate, [("twolame", rate, 2, "-p -b 64", SECONDS)]))
    for rate, br in ((44100, 256), (48000, 384), (44100, 400), (48000, 448), (32000, 160), (22050, 64),
                     (44100, 128), (44100, 64), (48000, 64), (48000, 128), (32000, 64), (32000, 256)):
        out.append(Case("free l2 %d %dk" % (rate, br), [("twolame", rate, 2, "--freeformat -b %d" % br, SECONDS)],
                        ["-ff"]))
    # tags
    for name, head, tail in (("id3v2.3 big", id3v2(3), b""), ("id3v2.4 big footer", id3v2(4, footer=True), b""),
                             ("id3v2.3 small", id3v2(3, big=False), b""), ("id3v1", b"", id3v1()),
                             ("ape", b"", ape()), ("ape no header", b"", ape(False)),
                             ("ape+id3v1", b"", ape() + id3v1()),
                             ("id3v2+ape+id3v1", id3v2(3), ape() + id3v1())):
        for label, part, sw in (("cbr 128", lame(44100, 2, "-b 128"), ()),
                                ("vbr -V2", lame(44100, 2, "-V 2"), ()),
                                ("cbr 24 22050", lame(22050, 1, "-b 24"), ()),
                                ("cbr 16 8000 -p", lame(8000, 1, "-p -b 16"), ()),
                                ("free 192", lame(44100, 2, "--freeformat -b 192"), ("-ff",)),
                                ("l2 192", ("twolame", 44100, 2, "-b 192", SECONDS), ())):
            out.append(Case("tag %s, %s" % (name, label), [part], sw, head=head, tail=tail))
            out.append(Case("tag %s, %s -gap" % (name, label), [part], ("-gap",) + tuple(sw), head=head,
                            tail=tail, expect="gap"))
    # other encoder choices people make
    for args in ("--nores -b 128", "-q 0 -b 192", "-m f -b 160", "--vbr-old -V 3", "-Y -V 2",
                 "--strictly-enforce-ISO -V 0", "-e 5 -b 128", "-c -o -b 112", "-F -V 6 -b 64",
                 "--replaygain-accurate -V 2", "-a -b 64", "--pad-id3v2-size 1000 --tt Song -b 128",
                 "-B 320 -V 1", "--cbr -b 256 -p", "--lowpass 19 -b 320"):
        ch = 1 if args.startswith("-a") else 2
        out.append(Case("lame %s" % args, [lame(44100, 2, args)] if ch == 2 else [("lame", 44100, 2, args, SECONDS)]))
    # tags that lame writes itself: ID3v2 with text and a picture, ID3v1
    for label, args in (("add-id3v2", "--add-id3v2 --tt Song --ta Band --tl Album --ty 2024 -b 128"),
                        ("id3v1-only", "--id3v1-only --tt Song --ta Band -V 4"),
                        ("id3v2-only", "--id3v2-only --tt Song -b 96"),
                        ("picture", "--ti {picture} --tt Song -b 128"),
                        ("picture -V0", "--ti {picture} --tt Song -V 0"),
                        ("picture 22050 mono", "--ti {picture} --tt Song -m m -b 32")):
        rate, ch = (22050, 1) if "22050" in label else (44100, 2)
        out.append(Case("lame tag %s" % label, [lame(rate, ch, args)]))
        out.append(Case("lame tag %s -gap" % label, [lame(rate, ch, args)], ["-gap"], expect="gap"))
    # concatenations
    conc = [
        ("stereo+mono", [lame(44100, 2, "-b 128"), lame(44100, 1, "-b 64")]),
        ("mono+stereo", [lame(44100, 1, "-b 64"), lame(44100, 2, "-b 128")]),
        ("128+320", [lame(44100, 2, "-b 128"), lame(44100, 2, "-b 320")]),
        ("vbr+cbr", [lame(44100, 2, "-V 5"), lame(44100, 2, "-b 96")]),
        ("22050 mono+stereo", [lame(22050, 1, "-b 32"), lame(22050, 2, "-b 64")]),
        ("l2 stereo+mono", [("twolame", 48000, 2, "-b 192", SECONDS), ("twolame", 48000, 1, "-m m -b 96", SECONDS)]),
        ("-t stereo+mono+stereo", [lame(32000, 2, "-t -b 96"), lame(32000, 1, "-t -b 48"), lame(32000, 2, "-t -b 96")]),
    ]
    for name, parts in conc:
        out.append(Case("concat %s" % name, parts))
    for name, parts in (("44100+48000", [lame(44100, 2, "-b 128"), lame(48000, 2, "-b 128")]),
                        ("44100+22050", [lame(44100, 2, "-b 128"), lame(22050, 2, "-b 64")]),
                        ("l3+l2", [lame(44100, 2, "-b 128"), ("twolame", 44100, 2, "-b 192", SECONDS)])):
        out.append(Case("concat %s -sa" % name, parts, ["-sa"], expect="sa"))
    out.append(Case("concat tagged 44100+48000", [lame(44100, 2, "-b 128"), lame(48000, 2, "-b 128")],
                    between=id3v1() + id3v2(3), expect="lost"))
    out.append(Case("concat tagged 44100+48000 -sa", [lame(44100, 2, "-b 128"), lame(48000, 2, "-b 128")],
                    ["-sa"], between=id3v1() + id3v2(3), expect="sa"))
    out.append(Case("concat tagged files", [lame(44100, 2, "-b 128"), lame(44100, 2, "-b 128")],
                    head=id3v2(3, big=False), between=id3v1() + id3v2(3, big=False), tail=id3v1()))
    # very short files
    for frames in (1, 2, 3, 5, 8, 11, 12):
        for label, part_of in (("lame 44100", lambda s: lame(44100, 2, "-b 128", s)),
                               ("lame -t 44100", lambda s: lame(44100, 2, "-t -b 128", s)),
                               ("lame -t 22050", lambda s: lame(22050, 1, "-t -b 32", s)),
                               ("l2 48000", lambda s: ("twolame", 48000, 2, "-b 192", s))):
            spf = 576 if label.endswith("22050") and "lame" in label else 1152
            rate = int(label.split()[-1])
            secs = (frames * spf - (1700 if "lame" in label else 600)) / rate
            secs = max(secs, 1.0 / rate * 8)
            for tname, tail in (("", b""), (" +id3v1", id3v1()), (" +ape", ape())):
                out.append(Case("short %s %d frames%s" % (label, frames, tname), [part_of(secs)], tail=tail,
                                floor=-99))
                out.append(Case("short %s %d frames%s -gap" % (label, frames, tname), [part_of(secs)], ["-gap"],
                                tail=tail, floor=-99, expect="gap"))
    return [c for c in out if c is not None]


# ------------------------------------------------------------------- a case


def fresh_name(path):
    """A file of its own beside path, to be renamed onto it when complete.
    Cases run in threads as well as processes, so neither the process id nor
    the thread makes the name unique; mkstemp does."""
    fd, part = tempfile.mkstemp(dir=os.path.dirname(path), prefix=os.path.basename(path) + ".")
    os.close(fd)
    return part


def encode(tmp, index, part):
    enc, rate, ch, args, seconds = part
    key = "src_%d_%d_%d" % (rate, ch, int(seconds * rate))
    wav = os.path.join(tmp, key + ".wav")
    if not os.path.exists(wav):
        part = fresh_name(wav)
        write_wav(part, rate, ch, material(rate, ch, seconds))
        os.replace(part, wav)
    stream = os.path.join(tmp, "s%s.bin" % index)
    if "{picture}" in args:
        picture = os.path.join(tmp, "cover.jpg")
        if not os.path.exists(picture):
            part = fresh_name(picture)
            with open(part, "wb") as f:
                # a JPEG start, then bytes that look like frame headers
                f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + fake_frames(20) + b"\xff\xfb\x90\x64" * 3000 + b"\xff\xd9")
            os.replace(part, picture)
        args = args.replace("{picture}", picture)
    if enc == "lame":
        cmd = ["lame", "--quiet", "--resample", str(rate / 1000)] + args.split() + [wav, stream]
    else:
        cmd = ["twolame", "--quiet"] + args.split() + [wav, stream]
    p = subprocess.run(cmd, capture_output=True)
    if p.returncode != 0 or not os.path.exists(stream):
        raise RuntimeError("encoder failed: %s: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")[-200:]))
    with open(stream, "rb") as f:
        raw = f.read()
    os.remove(stream)
    _, _, ref = read_wav(wav)
    return raw, ref, ch


def family_of(case):
    return family(case.parts[0][1])


def run_case(args):
    index, case, nadri, tmp, keep = args[:5]
    stdin = len(args) > 5 and args[5]
    row = {"name": case.name, "problems": []}
    try:
        parts = [encode(tmp, "%d_%d" % (index, i), p) for i, p in enumerate(case.parts)]
    except RuntimeError as e:
        row["problems"].append(str(e))
        row["skip"] = True
        return row
    data = case.head
    walks = []
    for i, (raw, _, _) in enumerate(parts):
        walks.append(walk(raw))
        if i:
            data += case.between
        data += raw
    data += case.tail
    path = os.path.join(tmp, "c%d.mp3" % index)
    out = os.path.join(tmp, "c%d.wav" % index)
    with open(path, "wb") as f:
        f.write(data)
    if stdin:
        with open(path, "rb") as f:
            p = subprocess.run([nadri, "-sh", "-sti"] + case.switches + [out, "-wav"], stdin=f,
                               capture_output=True, timeout=120)
    else:
        p = subprocess.run([nadri, "-sh"] + case.switches + [path, out, "-wav"], capture_output=True, timeout=120)
    err = p.stderr.decode(errors="replace")
    row["status"] = p.returncode
    had = re.findall(r"had\s+(\d+) frames", err)
    decoded = int(had[-1]) if had else None
    row["decoded"] = decoded
    total = sum(w[0] for w in walks)
    row["frames"] = total
    row["errors"] = sorted(set(re.findall(r"ERROR \((\w+)\)", err)))
    row["lost"] = "synch lost" in err
    if p.returncode != 0:
        row["problems"].append("status %d" % p.returncode)
    if case.expect == "sa":
        want = walks[-1][0] - 1
    elif case.expect == "gap":
        # the whole stream, Info frame included in the count
        want = total
    else:
        # the last frame, and the last before a tag between parts, are not played
        want = total - 1 - (len(parts) - 1 if case.between else 0)
    if case.expect == "sa":
        if decoded != want:
            row["problems"].append("frames %s of %d in the last part" % (decoded, want + 1))
    elif case.expect == "lost":
        # another rate behind the tags: the first part, then a loss of sync
        if not row["lost"] or decoded is not None:
            row["problems"].append("want synch lost after the first part")
    elif decoded is None:
        lost = re.findall(r"(\d+)\s*frames? decoded", err)
        row["problems"].append("no end of stream (%s)" % ("synch lost" if row["lost"] else "no count"))
    elif decoded != want:
        row["problems"].append("frames %d, want %d" % (decoded, want))
    for e in row["errors"]:
        if e not in ("300b", "300c"):
            row["problems"].append("error %s" % e)
    # SNR per part
    snrs = []
    if os.path.exists(out) and case.expect not in ("sa", "lost"):
        try:
            _, gch, got = read_wav(out)
        except (wave.Error, EOFError) as e:
            row["problems"].append("output: %s" % e)
            gch, got = 1, array.array("h")
        offset = 0
        for (raw, ref, rch), (frames, spf, rate, ch) in zip(parts, walks):
            if len(got) // gch < offset + 2048 or len(ref) // rch < 3000:
                break
            lags = (1105, 1105 + spf, 481, 481 + spf, 0, -spf + 1105)
            lag, s = measure_part(ref, rch, got, gch, offset, lags)
            snrs.append((lag, s))
            offset += frames * spf
    row["snr"] = snrs
    if case.floor is None:
        br = re.search(r"(\d+)k\b", case.name)
        # noise bursts are not kept sample for sample at low rates: a fault
        # shows as 0 dB or less, a lag gone astray likewise
        floor = 3.0
        if (br and int(br.group(1)) < 32) or re.search(r"-V[6-9]", case.name) or family_of(case) == 25:
            floor = 1.0
    else:
        floor = case.floor
    for i, (lag, s) in enumerate(snrs):
        if s is None or s < floor:
            row["problems"].append("part %d SNR %s dB (lag %s)" % (i + 1, "?" if s is None else "%.1f" % s, lag))
    if case.floor is None and not snrs and case.expect not in ("sa", "lost"):
        row["problems"].append("no output to measure")
    row["stderr"] = " | ".join(l.strip() for l in err.splitlines() if re.search(r"ERROR|synch|Error|had", l))[:300]
    if keep and row["problems"]:
        shutil.copy(path, os.path.join(keep, re.sub(r"[^A-Za-z0-9.+-]+", "_", case.name) + ".mp3"))
    os.remove(path)
    if os.path.exists(out):
        os.remove(out)
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--only", default="")
    ap.add_argument("--keep", default="", help="copy failing streams into this folder")
    ap.add_argument("--stdin", action="store_true", help="feed every stream through standard input")
    ap.add_argument("-v", action="store_true", help="print every row")
    a = ap.parse_args()
    for tool in ("lame", "twolame", "sox"):
        if not shutil.which(tool):
            sys.exit("needs %s" % tool)
    nadri = os.path.join(a.build, "nadri")
    if not os.access(nadri, os.X_OK):
        sys.exit("build %s first" % nadri)
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    todo = [c for c in cases() if a.only in c.name]
    tmp = tempfile.mkdtemp(prefix="sweep-")
    try:
        # material first, once per rate and channel count
        with ProcessPoolExecutor(a.jobs) as ex:
            rows = list(ex.map(run_case, [(i, c, nadri, tmp, a.keep, a.stdin) for i, c in enumerate(todo)],
                               chunksize=1))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    bad = [r for r in rows if r["problems"] and not r.get("skip")]
    skipped = [r for r in rows if r.get("skip")]
    fmt = "%-44s %6s %6s %4s  %-18s %s"
    if a.v:
        print(fmt % ("stream", "frames", "dec", "st", "SNR dB", "errors"))
        for r in rows:
            if r.get("skip"):
                continue
            s = " ".join("%.1f" % x[1] if x[1] is not None else "?" for x in r["snr"])
            print(fmt % (r["name"][:44], r["frames"], r["decoded"], r["status"], s, " ".join(r["errors"])))
    print("\nFailures:")
    print(fmt % ("stream", "frames", "dec", "st", "problems", "stderr"))
    for r in bad:
        print(fmt % (r["name"][:44], r["frames"], r["decoded"], r["status"], "; ".join(r["problems"]), r["stderr"][:120]))
    for r in skipped:
        print("skipped %s: %s" % (r["name"], r["problems"][0][:150]))
    snrs = [x[1] for r in rows if not r.get("skip") for x in r.get("snr", []) if x[1] is not None]
    print("\n%d streams, %d failed, %d not made by the encoder; SNR median %.1f dB, lowest %.1f dB" %
          (len(rows) - len(skipped), len(bad), len(skipped), sorted(snrs)[len(snrs) // 2] if snrs else 0,
           min(snrs) if snrs else 0))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
