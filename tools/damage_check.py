#!/usr/bin/env python3
"""Damage set: music-like streams of every layer, damaged in the ways files
get damaged, decoded with -pt and measured against the clean decode block
by block of 1152 samples at the same positions.

    python3 tools/damage_check.py [--nadri build/nadri] [--keep DIR] [--seconds 8]

Per stream and case it prints the frames the damage touched ("hit") and
those whose main data lay in them ("held", from the side information of the
clean stream), the blocks that differ and the longest run of them, the
length against the clean decode, for the concealed parts (found in the
output) the worst ratio of their largest sample and of their largest jump to
the clean decode's around them, and the largest jump in all differing blocks
against the clean decode's over the same samples (damage that no check finds
is decoded as it stands, and shows there). Exit status 1 when a case misses
a target:
- every differing block holds samples that a hit or held frame feeds: its
  own, and those its data reaches through the filterbank's memory (the
  granule overlap of Layer III, the polyphase window of every layer);
- the length equals the clean decode's when no bytes were removed, and is
  within a frame of the clean length less the removed span when some were;
- no concealed part has a sample, or a jump into it, through it or through
  the part that fades back in, larger than the clean decode has around it
  (from a block before to a block after). Where the decode follows the
  clean one to within FOLLOW units (what the filter memory leaves of the
  damage), the clean value counts. No other tolerance.
"""
import argparse
import array
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "fuzz"))
from everyday import burst_signal  # noqa: E402
from mpa_frames import frames as walk_frames  # noqa: E402
from nadri_e2e import write_wav  # noqa: E402

BLOCK = 1152
DELAY = 240  # of the polyphase window, in samples
FOLLOW = 16  # a step within this of the clean decode's there is the clean one
VERBOSE = False


# ------------------------------------------------------------------ streams

class bit_writer:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0


def crc16(data, start_bit, bits, crc=0xFFFF):
    for i in range(start_bit, start_bit + bits):
        b = (data[i // 8] >> (7 - i % 8)) & 1
        top = (crc >> 15) & 1
        crc = (crc << 1) & 0xFFFF
        if top ^ b:
            crc ^= 0x8005
    return crc


def make_layer1(path, seconds, crc, seed=7):
    """A Layer I stream built in the subband domain (44.1 kHz, stereo,
    192 kbit/s): plucked subband tones, a noise burst every 50 ms, silent
    stretches, one channel louder than the other. The decoder's own output
    is the reference, so no analysis filterbank is needed."""
    import math
    rnd = random.Random(seed)
    rate, kbps = 44100, 192
    frames = int(seconds * rate / 384)
    rest = 0
    out = bytearray()
    for f in range(frames):
        rest += 12 * kbps * 1000 % rate
        pad = 0
        if rest >= rate:
            rest -= rate
            pad = 1
        length = (12 * kbps * 1000 // rate + pad) * 4
        t0 = f * 384 / rate
        event = int(t0 / 0.05)
        te = t0 - event * 0.05
        silent = (t0 % 2.0) > 1.8
        sub = [[[0.0] * 12 for _ in range(32)] for _ in range(2)]
        if not silent:
            sb = 1 + (event * 5) % 7
            w = 0.3 + 0.05 * (event % 5)
            for ch in range(2):
                g = 0.5 if (event + ch) % 3 else 0.15
                for s in range(12):
                    t = te + s * 32 / rate
                    sub[ch][sb][s] = g * math.exp(-t * 20) * math.cos(w * (f * 12 + s) * math.pi)
                    sub[ch][sb + 3][s] = 0.4 * g * math.exp(-t * 35) * math.sin(1.7 * w * (f * 12 + s))
                    for b in range(12):
                        sub[ch][b][s] += g * 0.25 * math.exp(-t * 60) * rnd.uniform(-1, 1)
        w = bit_writer()
        w.put(0xFFF, 12)
        w.put(1, 1)        # ID
        w.put(3, 2)        # Layer I
        w.put(0 if crc else 1, 1)
        w.put(6, 4)        # 192 kbit/s
        w.put(0, 2)        # 44.1 kHz
        w.put(pad, 1)
        w.put(0, 1)
        w.put(0, 2)        # stereo
        w.put(0, 2)
        w.put(0, 1)
        w.put(1, 1)
        w.put(0, 2)
        if crc:
            w.put(0, 16)   # filled in below
        nb = [[0] * 32 for _ in range(2)]
        for ch in range(2):
            for b in range(32):
                peak = max(abs(v) for v in sub[ch][b])
                if peak > 1e-4:
                    nb[ch][b] = 5 if b < 4 else 4 if b < 8 else 2 if b < 12 else 0
        for b in range(32):
            for ch in range(2):
                w.put(nb[ch][b] - 1 if nb[ch][b] else 0, 4)
        sf = [[0] * 32 for _ in range(2)]
        for b in range(32):
            for ch in range(2):
                if nb[ch][b]:
                    peak = max(abs(v) for v in sub[ch][b])
                    idx = 62
                    while idx > 0 and 2.0 * 2 ** (-idx / 3) < peak:
                        idx -= 1
                    sf[ch][b] = idx
                    w.put(idx, 6)
        for s in range(12):
            for b in range(32):
                for ch in range(2):
                    n = nb[ch][b]
                    if not n:
                        continue
                    v = sub[ch][b][s] / (2.0 * 2 ** (-sf[ch][b] / 3))
                    v = max(-1.0, min(1.0, v))
                    q = round((v * (2 ** n - 1) / 2 ** n - 2 ** (-n + 1)) * 2 ** (n - 1))
                    q = max(-(2 ** (n - 1)), min(2 ** (n - 1) - 2, q))
                    w.put((q & (2 ** n - 1)) ^ (1 << (n - 1)), n)
        while len(w.out) < length:
            w.put(0, 8)
        frame = bytearray(w.out[:length])
        if crc:
            c = crc16(frame, 16, 16)
            c = crc16(frame, 48, 256, c)
            frame[4], frame[5] = c >> 8, c & 0xFF
        out += frame
    with open(path, "wb") as fh:
        fh.write(out)


# name, layer, rate, channels, encoder command (None: built here)
STREAMS = [
    ("l1_192", 1, 44100, 2, None),
    ("l1_192_crc", 1, 44100, 2, "crc"),
    ("l2_128", 2, 44100, 2, "twolame --quiet -m j -b 128"),
    ("l2_192_crc", 2, 48000, 2, "twolame --quiet -m s -b 192 -p"),
    ("l3_128", 3, 44100, 2, "lame --quiet -t --noreplaygain -m j -b 128"),
    ("l3_128_crc", 3, 44100, 2, "lame --quiet -t --noreplaygain -m s -b 128 -p"),
    ("l3_vbr", 3, 44100, 2, "lame --quiet --noreplaygain -V 4"),
    ("l3_lsf_64", 3, 22050, 2, "lame --quiet -t --noreplaygain -m j -b 64"),
    ("l3_mono_64", 3, 32000, 1, "lame --quiet -t --noreplaygain -m m -b 64"),
]


def make_stream(tmp, name, layer, rate, channels, command, seconds):
    path = os.path.join(tmp, name + ".bin")
    if command is None or command == "crc":
        make_layer1(path, seconds, command == "crc")
        return path
    wav = os.path.join(tmp, name + ".wav")
    write_wav(wav, rate, channels, burst_signal(rate, channels, seconds, seed=len(name)))
    subprocess.run(command.split() + [wav, path], check=True, capture_output=True)
    os.remove(wav)
    return path


# ------------------------------------------------------------------ frames

def side_info_bytes(h):
    if h["layer"] != 1:
        return 0
    mpeg1 = h["ver"] == 3
    mono = h["mode"] == 3
    return (17 if mono else 32) if mpeg1 else (9 if mono else 17)


def frame_map(data):
    """(offset, length, header, main data byte ranges) of every frame; the
    main data ranges only for Layer III."""
    fr = list(walk_frames(data))
    parts = []  # main-data parts in stream order: (file offset, length)
    out = []
    for off, n, h in fr:
        body = off + 4 + (2 if h["crc"] else 0)
        si = side_info_bytes(h)
        ranges = []
        if si and body + si <= len(data):
            mpeg1 = h["ver"] == 3
            bits = int.from_bytes(data[body:body + si], "big")
            width = si * 8

            def field(pos, k):
                return (bits >> (width - pos - k)) & ((1 << k) - 1)
            nch = 1 if h["mode"] == 3 else 2
            mdb = field(0, 9 if mpeg1 else 8)
            pos = (9 + (5 if nch == 1 else 3) + 4 * nch) if mpeg1 else (8 + (1 if nch == 1 else 2))
            total = 0
            for _ in range(2 if mpeg1 else 1):
                for _ in range(nch):
                    total += field(pos, 12)
                    pos += 59 if mpeg1 else 63
            need = (total + 7) // 8
            # Walk back mdb bytes through the earlier parts, then forward.
            start_part = len(parts)
            back = mdb
            idx, at = start_part, 0
            while back > 0 and idx > 0:
                idx -= 1
                take = min(back, parts[idx][1])
                back -= take
                at = parts[idx][1] - take
            segs = parts[idx:] + [(body + si, off + n - body - si)]
            first = True
            for (o, ln) in segs:
                if need <= 0:
                    break
                s = o + (at if first else 0)
                avail = ln - (at if first else 0)
                first = False
                take = min(avail, need)
                if take > 0:
                    ranges.append((s, s + take))
                need -= take
            parts.append((body + si, off + n - body - si))
        out.append((off, n, h, ranges))
    return out


def overlaps(a0, a1, ranges):
    return any(a0 < r1 and r0 < a1 for r0, r1 in ranges)


# ------------------------------------------------------------------ damage

def damage_cases(data, fmap, rng):
    """Yields (case, damaged bytes, damaged clean byte ranges, bytes removed)."""
    n = len(fmap)
    lo, hi = fmap[n // 8][0], fmap[n - n // 8][0]

    def spot():
        return rng.randrange(lo, hi)

    d = bytearray(data)
    ranges = []
    for p in sorted(spot() for _ in range(3)):
        for i in range(p, p + 200):
            d[i] = rng.randrange(256)
        ranges.append((p, p + 200))
    yield "burst 3x200", bytes(d), ranges, 0

    p = spot()
    yield "zeros 1024", data[:p] + bytes(1024) + data[p:], [(p, p + 1)], 0

    p = spot()
    junk = bytes(rng.randrange(256) for _ in range(317))
    yield "junk 317", data[:p] + junk + data[p:], [(p, p + 1)], 0

    p = spot()
    yield "cut 1000", data[:p] + data[p + 1000:], [(p, p + 1000)], 1000

    d = bytearray(data)
    ranges = []
    for _ in range(12):
        i = spot()
        d[i] ^= 1 << rng.randrange(8)
        ranges.append((i, i + 1))
    yield "bit flips 12", bytes(d), ranges, 0

    d = bytearray(data)
    ranges = []
    for k in sorted(rng.sample(range(n // 8, n - n // 8), 3)):
        off, ln, h, _ = fmap[k]
        body = off + 4 + (2 if h["crc"] else 0)
        size = side_info_bytes(h) or 8  # Layers I and II: the allocation
        for i in range(body, body + size):
            d[i] = rng.randrange(256)
        ranges.append((body, body + size))
    yield "side info 3", bytes(d), ranges, 0

    d = bytearray(data)
    ranges = []
    for k in sorted(rng.sample(range(n // 8, n - n // 8), 3)):
        off = fmap[k][0]
        for _ in range(3):
            i = off + rng.randrange(4)
            d[i] ^= 1 << rng.randrange(8)
        ranges.append((off, off + 4))
    yield "headers 3", bytes(d), ranges, 0

    off, ln, _, _ = fmap[-1]
    yield "truncated last", data[:off + ln // 2], [(off + ln // 2, off + ln)], ln - ln // 2


# ------------------------------------------------------------------ measure

def decode(nadri, stream, out, switches):
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([nadri, "-sh", *switches, stream, out], capture_output=True, timeout=600)
    pcm = array.array("h")
    if os.path.exists(out):
        with open(out, "rb") as f:
            pcm.frombytes(f.read())
    return p, pcm


def max_sample(pcm, channels, a, b, ref):
    """Largest sample over a..b; where ref (the clean decode at the same
    positions) is within a few units of it, ref's."""
    best = 0
    b = min(b, len(pcm) // channels, len(ref) // channels)
    for i in range(a * channels, b * channels):
        v, r = abs(pcm[i]), abs(ref[i])
        if abs(pcm[i] - ref[i]) <= FOLLOW:
            v = min(v, r)
        best = max(best, v)
    return best


def max_jump(pcm, channels, a, b, ref=None):
    """Largest step between neighbouring samples of one channel over sample
    frames a..b (the step into a included). With ref (the clean decode at
    the same positions): a step that ref takes there too, within a few
    units (what the filter memory leaves of the damage), counts as ref's."""
    best = 0
    a = max(a, 1)
    b = min(b, len(pcm) // channels)
    if ref is not None:
        b = min(b, len(ref) // channels)
    for c in range(channels):
        prev = pcm[(a - 1) * channels + c]
        rprev = ref[(a - 1) * channels + c] if ref is not None else 0
        for i in range(a, b):
            v = pcm[i * channels + c]
            d = abs(v - prev)
            if ref is not None:
                r = ref[i * channels + c]
                if abs((v - prev) - (r - rprev)) <= FOLLOW:
                    d = min(d, abs(r - rprev))
                rprev = r
            if d > best:
                best = d
            prev = v
    return best


def differing_blocks(clean, got, channels, shift_from=None, shift=0):
    """Blocks (in clean positions) where got differs from clean; behind
    shift_from, got[n] is compared with clean[n + shift]."""
    out = set()
    n_clean = len(clean) // channels
    n_got = len(got) // channels
    width = BLOCK * channels
    for blk in range((max(n_clean, n_got) + BLOCK - 1) // BLOCK):
        a, b = blk * BLOCK, (blk + 1) * BLOCK
        if shift_from is not None and a >= shift_from:
            ga, gb = a - shift, b - shift
        else:
            ga, gb = a, b
        if ga < 0 or gb > n_got or b > n_clean:
            if b <= n_clean or gb <= n_got:
                c = clean[a * channels:min(b, n_clean) * channels]
                g = got[max(ga, 0) * channels:max(min(gb, n_got), 0) * channels]
                if c.tobytes() != g.tobytes():
                    out.add(blk)
            continue
        if clean[a * channels:a * channels + width].tobytes() != got[ga * channels:ga * channels + width].tobytes():
            out.add(blk)
    return out


def runs(blocks):
    out = []
    for b in sorted(blocks):
        if out and out[-1][1] == b - 1:
            out[-1][1] = b
        else:
            out.append([b, b])
    return out


def measure(nadri, tmp, name, stream, channels, switches, rng, results):
    with open(stream, "rb") as f:
        data = f.read()
    fmap = frame_map(data)
    spf = {3: 384}.get(fmap[0][2]["layer"], 1152)
    if fmap[0][2]["layer"] == 1 and fmap[0][2]["ver"] != 3:
        spf = 576
    clean_out = os.path.join(tmp, "clean.raw")
    p, clean = decode(nadri, stream, clean_out, switches)
    if p.returncode != 0:
        results.append((name, "clean", False, "status %d" % p.returncode))
        return
    for case, damaged, dranges, removed in damage_cases(data, fmap, rng):
        dpath = os.path.join(tmp, "damaged.bin")
        with open(dpath, "wb") as f:
            f.write(damaged)
        p, got = decode(nadri, dpath, os.path.join(tmp, "damaged.raw"), switches)
        # Frames whose bytes the damage touched; those whose main data lay
        # in those frames; blocks that the two sets allow to differ.
        hit = [i for i, (o, n, h, r) in enumerate(fmap) if overlaps(o, o + n, dranges)]
        hit_ranges = [(fmap[i][0], fmap[i][0] + fmap[i][1]) for i in hit]
        held = [i for i, (o, n, h, r) in enumerate(fmap) if i not in hit and r and overlaps(0, 1 << 62, r)
                and any(overlaps(a, b, hit_ranges) for a, b in r)]
        allowed_frames = set(hit) | set(held)
        # The filterbank carries a frame's data into the samples behind it:
        # its last granule's overlap into the next granule (Layer III), and
        # the last 15 of its subband samples through the polyphase window.
        tail = (576 if fmap[0][2]["layer"] == 1 else 0) + 15 * 32
        with_overlap = set()
        for i in allowed_frames:
            a, b = i * spf, (i + 1) * spf
            with_overlap.update(range(a // BLOCK, (b + tail - 1) // BLOCK + 1))
        n_clean = len(clean) // channels
        n_got = len(got) // channels
        shift = n_clean - n_got
        if removed and case != "truncated last":
            # Behind the cut, positions are compared from the end.
            last_hit = max(hit)
            diff = differing_blocks(clean, got, channels, (last_hit + 2) * spf, shift)
        else:
            diff = differing_blocks(clean, got, channels)
        parts = []
        n_min = min(n_clean, n_got)
        cut_from = (min(hit) * spf) if hit else 0
        layer = fmap[0][2]["layer"]
        # Concealed parts: where the decode is all but silent and the
        # clean one is not. A Layer III granule plays out the overlap before
        # it, faded to nothing: silent 192 to 288 samples behind its end
        # (the polyphase delay). A Layer II frame fades its filter memory
        # out over 384 samples and is silent from there; a Layer I frame
        # fades over its 384 samples, and the next one fades in from 0.
        unit, quiet, own, fade = {1: (576, (192, 288), DELAY, 577), 2: (BLOCK, (-384, 0), 0, 385),
                                  3: (384, (-8, 8), 0, 385)}[layer]
        for blk in sorted(diff):
            for a in range(blk * BLOCK, (blk + 1) * BLOCK, unit):
                b = a + unit
                q0, q1 = b + quiet[0], b + quiet[1]
                if q1 > n_min or (removed and case != "truncated last" and a >= (max(hit) + 2) * spf - BLOCK):
                    continue
                if max(abs(v) for v in got[q0 * channels:q1 * channels]) > 64:
                    continue
                if max(abs(v) for v in clean[q0 * channels:q1 * channels]) <= 64:
                    continue
                lo, hi = max(a - BLOCK, 0), min(b + BLOCK, n_min)
                # Its own samples (for Layer III about 240 late, through
                # the polyphase window), and the steps into it, through it
                # and through the part that fades back in.
                p0, p1 = a + own, min(b + own, n_min)
                j1 = min(b + fade, n_min)
                clean_at = [clean]
                if removed and case != "truncated last" and j1 > cut_from:
                    # Across the cut the clean decode is around it on both sides.
                    clean_at.append(clean[shift * channels:])
                parts.append((max(max_sample(got, channels, p0, p1, ref) for ref in clean_at),
                              max(abs(v) for v in clean[lo * channels:hi * channels]),
                              max(max_jump(got, channels, a, j1, ref) for ref in clean_at),
                              max(max_jump(ref, channels, lo, min(j1 + BLOCK, n_min)) for ref in clean_at)))
                if VERBOSE and (parts[-1][0] > parts[-1][1] or parts[-1][2] > parts[-1][3]):
                    print("    part at sample %d (block %d): peak %d/%d jump %d/%d" % ((a, blk) + parts[-1]))
        concealed = len(parts)
        ratio = lambda x, y: x / y if y else (0.0 if x == 0 else float("inf"))  # noqa: E731
        conceal_peak, clean_peak, _, _ = max(parts, key=lambda t: ratio(t[0], t[1]), default=(0, 0, 0, 0))
        _, _, conceal_jump, clean_jump = max(parts, key=lambda t: ratio(t[2], t[3]), default=(0, 0, 0, 0))
        peak_ratio, jump_ratio = ratio(conceal_peak, clean_peak), ratio(conceal_jump, clean_jump)
        jump_got = jump_clean = 0
        for a, b in runs(diff):
            s0, s1 = a * BLOCK, (b + 1) * BLOCK + 1
            jump_clean = max(jump_clean, max_jump(clean, channels, s0, s1))
            if removed and case != "truncated last" and s0 >= (max(hit) + 2) * spf:
                jump_got = max(jump_got, max_jump(got, channels, s0 - shift, s1 - shift))
            else:
                jump_got = max(jump_got, max_jump(got, channels, s0, s1))
        ok = p.returncode == 0
        notes = []
        if not ok:
            notes.append("status %d" % p.returncode)
        outside = sorted(diff - with_overlap)
        if outside:
            ok = False
            notes.append("blocks outside %s" % outside[:6])
        frame_len = len(data) / len(fmap)
        if removed:
            expect = n_clean - removed / frame_len * spf
            if abs(n_got - expect) > spf:
                ok = False
                notes.append("length off by %.1f frames" % ((n_got - expect) / spf))
        elif n_got != n_clean:
            ok = False
            notes.append("length %+d samples" % (n_got - n_clean))
        if peak_ratio > 1 or jump_ratio > 1:
            ok = False
            notes.append("concealed louder or steeper than the clean decode")
        longest = max([b - a + 1 for a, b in runs(diff)] or [0])
        line = ("%-11s %-15s hit %2d held %2d | differ %3d, run %d (fed %3d) | length %+6d | "
                "concealed %2d: worst peak %5d/%5d (%.2f) jump %5d/%5d (%.2f) | all differing: jump %5d/%5d | %s" % (
                    name, case, len(hit), len(held), len(diff), longest, len(with_overlap), n_got - n_clean,
                    concealed, conceal_peak, clean_peak, peak_ratio, conceal_jump, clean_jump, jump_ratio,
                    jump_got, jump_clean,
                    ("ok" if ok else "FAIL") + (" " + ", ".join(notes) if notes else "")))
        print(line, flush=True)
        results.append((name, case, ok, line))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--nadri", default=os.path.join(ROOT, "build", "nadri"))
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--seed", type=int, default=25)
    ap.add_argument("--keep", help="keep the streams in this folder")
    ap.add_argument("--only", help="streams whose name contains this")
    ap.add_argument("--verbose", action="store_true", help="show each concealed part above the clean decode")
    args = ap.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    tmp = args.keep or tempfile.mkdtemp(prefix="damage.")
    os.makedirs(tmp, exist_ok=True)
    results = []
    try:
        for name, layer, rate, channels, command in STREAMS:
            if args.only and args.only not in name:
                continue
            stream = os.path.join(tmp, name + ".bin")
            if not os.path.exists(stream):
                stream = make_stream(tmp, name, layer, rate, channels, command, args.seconds)
            rng = random.Random(args.seed * 1000 + len(results))
            measure(args.nadri, tmp, name, stream, channels, ["-pt"], rng, results)
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)
    failed = [r for r in results if not r[2]]
    print("%d cases, %d missed a target" % (len(results), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
