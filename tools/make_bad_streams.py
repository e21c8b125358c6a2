#!/usr/bin/env python3
"""Writes the damaged streams of tests/data/bad/ (run by hand from the repository
root; the output is committed). Each stream is small and shows one kind of damage;
tests/data/bad/README.md says what each one is."""
import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "fuzz"))
from mpa_frames import frames  # noqa: E402

DATA = os.path.join(ROOT, "tests", "data")
OUT = os.path.join(DATA, "bad")
README = []


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((v >> i) & 1)

    def tobytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def header(ver, layer, bri, sri, mode, mode_ext=0, pad=0, crc=False, emph=0):
    """ver: 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5, 1 reserved; layer: 3 I, 2 II, 1 III."""
    w = Bits()
    w.put(0x7FF, 11)
    w.put(ver, 2)
    w.put(layer, 2)
    w.put(0 if crc else 1, 1)
    w.put(bri, 4)
    w.put(sri, 2)
    w.put(pad, 1)
    w.put(0, 1)
    w.put(mode, 2)
    w.put(mode_ext, 2)
    w.put(0, 2)
    w.put(emph, 2)
    return w


def l3_frame(ver, bri, sri, mode, length, gran, mdb=0, mode_ext=0, fill=b"", pad=0):
    """A Layer III frame of `length` bytes; gran[gr][ch] holds side-info fields
    (missing ones are 0); the main data is `fill` repeated."""
    w = header(ver, 1, bri, sri, mode, mode_ext, pad)
    nch = 1 if mode == 3 else 2
    mpeg1 = ver == 3
    w.put(mdb, 9 if mpeg1 else 8)
    w.put(0, (5 if nch == 1 else 3) if mpeg1 else (1 if nch == 1 else 2))
    if mpeg1:
        w.put(0, 4 * nch)
    for gr in range(2 if mpeg1 else 1):
        for ch in range(nch):
            f = gran[gr][ch] if gr < len(gran) and ch < len(gran[gr]) else {}
            w.put(f.get("part2_3_length", 0), 12)
            w.put(f.get("big_values", 0), 9)
            w.put(f.get("global_gain", 210), 8)
            w.put(f.get("scalefac_compress", 0), 4 if mpeg1 else 9)
            ws = f.get("window_switching", 0)
            w.put(ws, 1)
            if ws:
                w.put(f.get("block_type", 0), 2)
                w.put(f.get("mixed", 0), 1)
                for t in f.get("table_select", (0, 0)):
                    w.put(t, 5)
                for g in (0, 0, 0):
                    w.put(g, 3)
            else:
                for t in f.get("table_select", (0, 0, 0)):
                    w.put(t, 5)
                w.put(f.get("region0_count", 0), 4)
                w.put(f.get("region1_count", 0), 3)
            if mpeg1:
                w.put(f.get("preflag", 0), 1)
            w.put(f.get("scalefac_scale", 0), 1)
            w.put(f.get("count1table_select", 0), 1)
    b = w.tobytes()
    body = (fill * (length // max(1, len(fill)) + 1))[: length - len(b)] if fill else bytes(length - len(b))
    return b + body


def l2_frame(bri, sri, mode, length, alloc_bits, payload):
    """A Layer II MPEG-1 frame: header, then the given bit string (allocations,
    scfsi, scale factors, samples), then zero bytes; `payload` replaces the last bytes."""
    w = header(3, 2, bri, sri, mode)
    for v, n in alloc_bits:
        w.put(v, n)
    b = w.tobytes()[:length]
    b = b + bytes(length - len(b))
    if payload:
        b = b[: length - len(payload)] + payload
    return b


def stream(path):
    return open(os.path.join(DATA, path), "rb").read()


def cut(b, first, count):
    """Frames first .. first+count-1 of a clean stream, as bytes."""
    fl = list(frames(b))
    s = fl[first][0]
    e = fl[min(first + count, len(fl)) - 1]
    return b[s:e[0] + e[1]]


def write(name, data, what):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    README.append(f"- `{name}` ({len(data)} bytes): {what}")


def set_bits(b, bitpos, v, n):
    b = bytearray(b)
    for i in range(n):
        bit = (v >> (n - 1 - i)) & 1
        p = bitpos + i
        if bit:
            b[p // 8] |= 0x80 >> (p % 8)
        else:
            b[p // 8] &= ~(0x80 >> (p % 8)) & 0xFF
    return bytes(b)


def each_frame(b, fn):
    """Applies fn(frame bytes, index) to every frame of a clean stream."""
    out = bytearray()
    for k, (i, n, h) in enumerate(frames(b)):
        out += fn(b[i:i + n], k, h)
    return bytes(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    rnd = random.Random(1993)
    # Layer III streams skip lame's first (tag) frame so that every frame carries audio.
    l3 = cut(stream("l3_44k_stereo.mp3"), 1, 6)
    l3j = cut(stream("l3_48k_joint.mp3"), 1, 6)
    lsf = cut(stream("l3_22k_joint.mp3"), 1, 6)
    m25 = cut(stream("l3_8k_mono.mp3"), 1, 6)
    crc = cut(stream("l3_44k_crc.mp3"), 1, 6)
    l2 = cut(stream("l12_stereo_48k_64.mp2"), 0, 6)
    l2lsf = cut(stream("l12_lsf_mono_16k_32.mp2"), 0, 6)
    l1 = cut(stream("conformance/l1-fl4.bit"), 0, 6)
    l1b = cut(stream("conformance/l1-fl1.bit"), 0, 4)
    a2 = cut(stream("anc_l2.mp2"), 0, 5)
    a3 = cut(stream("anc_l3.mp3"), 1, 5)

    # Bit flips: a few random bits per frame, and dense flips.
    for name, b in (("l3", l3), ("lsf", lsf), ("m25", m25), ("crc", crc), ("l2", l2), ("l1", l1), ("l2lsf", l2lsf)):
        for rate, tag in ((0.002, "sparse"), (0.03, "dense")):
            x = bytearray(b)
            for p in range(len(x) * 8):
                if rnd.random() < rate:
                    x[p // 8] ^= 0x80 >> (p % 8)
            write(f"flip_{tag}_{name}.bin", bytes(x), f"{name} frames with {rate:.1%} of their bits flipped at random")
        # Flips confined to the header and side information of every frame.
        def hdrflip(f, k, h, rnd=rnd):
            f = bytearray(f)
            for _ in range(3):
                p = rnd.randrange(11, min(len(f), 36) * 8)
                f[p // 8] ^= 0x80 >> (p % 8)
            return bytes(f)
        write(f"flip_side_{name}.bin", each_frame(b, hdrflip), f"{name} frames, three bits flipped in each frame's header and side information")

    # Truncations at telling points of the third frame.
    for name, b in (("l3", l3), ("lsf", lsf), ("l2", l2), ("l1", l1b)):
        fl = list(frames(b))
        s, n, _ = fl[2]
        for tag, at in (("hdr1", 1), ("hdr3", 3), ("side", 12), ("mid", n // 2), ("end1", n - 1)):
            write(f"trunc_{tag}_{name}.bin", b[: s + at], f"{name} cut {at} bytes into its third frame")

    # Spliced frames of different layers, versions and rates; and a frame cut off mid-way by another.
    mix = cut(l3, 0, 2) + cut(l2, 0, 2) + cut(m25, 0, 2) + cut(l1, 0, 2) + cut(lsf, 0, 2) + cut(l2lsf, 0, 2) + cut(l3j, 0, 3)
    write("splice_layers.bin", mix, "two frames each of L3 44.1 kHz, L2 48 kHz, L3 8 kHz, L1, L3 22.05 kHz, L2 16 kHz, then L3 48 kHz")
    f3 = list(frames(l3))
    f2 = list(frames(l2))
    half = l3[: f3[1][0] + f3[1][1] // 2] + l2[: f2[2][0] + f2[2][1] // 3] + l3[f3[3][0]:]
    write("splice_cut.bin", half, "L3 frames broken off mid-frame by a part L2 frame, then L3 again")
    fl = list(frames(l3j))
    write("splice_mdb.bin", l3j[fl[3][0]:] + l3[list(frames(l3))[2][0]:],
          "L3 48 kHz frames followed by 44.1 kHz frames whose main_data_begin reaches into the others' data")

    # Runs of 0xFF.
    write("ff_only.bin", b"\xff" * 3000, "3000 bytes of 0xFF")
    fl = list(frames(l3))
    x = bytearray()
    for k, (i, n, h) in enumerate(fl):
        x += l3[i:i + n] + (b"\xff" * (k * 37 + 1) if k % 2 else b"")
    write("ff_between.bin", bytes(x), "L3 frames with runs of 0xFF between some of them")
    write("ff_lead.bin", b"\xff" * 1500 + l2, "1500 bytes of 0xFF before Layer II frames")
    write("ff_body.bin", each_frame(l3, lambda f, k, h: f[:6] + b"\xff" * (len(f) - 6)),
          "L3 headers with everything behind the first side-info bytes set to 0xFF")
    write("ff_l2body.bin", each_frame(l2, lambda f, k, h: f[:4] + b"\xff" * (len(f) - 4)),
          "Layer II headers with all bits behind them set")
    write("zero_only.bin", bytes(2000), "2000 zero bytes")
    # Every field behind the header at its maximum: forbidden allocation 15 in
    # Layer I, scale factor index 63, grouped codes above n^3, all tables.
    for name, src, first in (("l1", "conformance/l1-fl1.bit", 0), ("l1j", "conformance/l1-fl4.bit", 0),
                             ("l2j", "l12_joint_44k_128.mp2", 0), ("l2b", "l12_stereo_44k_384.mp2", 0),
                             ("l2d", "l12_dual_44k_224.mp2", 0), ("l2lsf", "l12_lsf_stereo_22k_96.mp2", 0),
                             ("l2crc", "l12_crc_joint_48k_192.mp2", 0)):
        b = cut(stream(src), first, 4)
        for mext in (0, 3):
            x = each_frame(b, lambda f, k, h, m=mext: f[:3] + bytes([(f[3] & 0xCF) | (m << 4)]) + b"\xff" * (len(f) - 4))
            write(f"ff_body_{name}_me{mext}.bin", x, f"{src} headers (mode_extension {mext}) with all bits behind them set")

    # Headers with reserved values, in every frame and in one frame only.
    def hdr(field):
        def fn(f, k, h):
            f = bytearray(f)
            if field == "bitrate15":
                f[2] |= 0xF0
            elif field == "rate3":
                f[2] |= 0x0C
            elif field == "layer0":
                f[1] &= ~0x06 & 0xFF
            elif field == "version1":
                f[1] = (f[1] & ~0x18 & 0xFF) | 0x08
            elif field == "emph2":
                f[3] = (f[3] & 0xFC) | 2
            elif field == "free":
                f[2] &= 0x0F
            return bytes(f)
        return fn
    for field in ("bitrate15", "rate3", "layer0", "version1", "emph2", "free"):
        write(f"hdr_{field}_all.bin", each_frame(l3, hdr(field)), f"L3 frames, every header with {field}")
        one = hdr(field)
        write(f"hdr_{field}_one.bin", each_frame(l2, lambda f, k, h, one=one: one(f, k, h) if k == 2 else f),
              f"Layer II frames, the third header with {field}")
    # Layer II single channel at 384 kbit/s is not an allowed combination.
    x = b"".join(l2_frame(14, 1, 3, 1152, [], b"") for _ in range(4))
    write("l2_mono_384.bin", x, "Layer II single-channel frames at 384 kbit/s (illegal bitrate/mode combination)")

    # Layer III side information at its limits (synthetic 48 kHz stereo frames).
    big = dict(part2_3_length=4095, big_values=511, scalefac_compress=15, table_select=(31, 31, 31),
               region0_count=15, region1_count=7, count1table_select=1)
    short = dict(part2_3_length=4095, big_values=511, window_switching=1, block_type=2, mixed=1,
                 table_select=(24, 31), scalefac_compress=15)
    bt0 = dict(part2_3_length=3000, big_values=300, window_switching=1, block_type=0, table_select=(15, 16))
    t4 = dict(part2_3_length=1200, big_values=200, table_select=(4, 14, 4), region0_count=3, region1_count=3)
    c1 = dict(part2_3_length=3000, big_values=0, count1table_select=0)
    junk = bytes(rnd.randrange(256) for _ in range(997))
    for tag, g, what in (("max", big, "part2_3_length 4095, big_values 511, tables 31, region counts at their maxima"),
                         ("short", short, "mixed short blocks with part2_3_length 4095 and big_values 511"),
                         ("bt0", bt0, "window switching with block type 0"),
                         ("t4", t4, "Huffman tables 4 and 14"),
                         ("count1", c1, "3000 bits of count1 quadruples only")):
        for fill, ftag in ((junk, "rnd"), (b"\xff", "ff"), (b"\x00", "zero")):
            x = b"".join(l3_frame(3, 9, 1, 0, 384, [[g, g], [g, g]], mdb=0, fill=fill) for _ in range(5))
            write(f"l3_{tag}_{ftag}.bin", x, f"L3 48 kHz stereo 128 kbit/s, every granule: {what}; main data {ftag}")
        x = b"".join(l3_frame(2, 8, 1, 1, 192, [[g, g]], mdb=0, mode_ext=3, fill=junk) for _ in range(5))
        write(f"lsf_{tag}_rnd.bin", x, f"L3 24 kHz joint (MS+intensity) 64 kbit/s, every granule: {what}")
        x = b"".join(l3_frame(0, 8, 2, 3, 576, [[g]], mdb=0, fill=junk) for _ in range(5))
        write(f"m25_{tag}_rnd.bin", x, f"MPEG 2.5 L3 8 kHz mono 64 kbit/s: {what}")
    # main_data_begin at its maximum, from the first frame on and after frames with main data.
    x = b"".join(l3_frame(3, 14, 2, 0, 1440, [[big, big], [big, big]], mdb=511, fill=junk) for _ in range(4))
    write("l3_mdb_max_320.bin", x, "L3 32 kHz 320 kbit/s (1440-byte frames), main_data_begin 511, lengths maximal")
    x = each_frame(l3, lambda f, k, h: set_bits(f, 32, 511, 9))
    write("l3_mdb_max.bin", x, "lame L3 44.1 kHz frames with main_data_begin set to 511")
    x = each_frame(lsf, lambda f, k, h: set_bits(f, 32, 255, 8))
    write("lsf_mdb_max.bin", x, "lame L3 22.05 kHz frames with main_data_begin set to 255")
    x = each_frame(l3, lambda f, k, h: set_bits(set_bits(f, 32 + 9 + 3 + 8, 4095, 12), 32 + 9 + 3 + 8 + 12, 511, 9))
    write("l3_p23_max.bin", x, "lame L3 frames with part2_3_length 4095 and big_values 511 in granule 0, channel 0")
    # Free-format frames longer than the frame buffer (a frame of 2000 bytes).
    x = b"".join(l3_frame(3, 0, 2, 0, 2000, [[big, big], [big, big]], fill=junk) for _ in range(4))
    write("l3_free_2000.bin", x, "free-format L3 32 kHz frames 2000 bytes long (run with -ff)")
    x = b"".join(l2_frame(0, 2, 0, 2200, [], b"\xa5\xff" * 4) for _ in range(4))
    write("l2_free_2200.bin", x, "free-format Layer II 32 kHz frames 2200 bytes long (run with -ff)")

    # Intensity positions above 6: joint frames with the intensity bit forced on.
    for name, b, mpeg1 in (("l3", l3j, True), ("lsf", lsf, False)):
        for me in (1, 3):
            x = each_frame(b, lambda f, k, h, me=me: bytes(f[:3]) + bytes([(f[3] & 0x0F) | 0x40 | (me << 4)]) + f[4:])
            write(f"is_{name}_me{me}.bin", x, f"lame joint {name} frames with mode_extension {me} (intensity on): right-channel scale factors read as positions up to 15")
    # Synthetic intensity frames: right channel scale factors all ones.
    g0 = dict(part2_3_length=200, big_values=20, scalefac_compress=15, table_select=(1, 1, 1))
    x = b"".join(l3_frame(3, 9, 1, 1, 384, [[g0, g0], [g0, g0]], mode_ext=1, fill=b"\xff") for _ in range(5))
    write("is_l3_sf15.bin", x, "L3 joint frames, intensity on, right-channel positions 15 (scale factors all ones)")
    x = b"".join(l3_frame(2, 8, 1, 1, 192, [[dict(g0, scalefac_compress=511), dict(g0, scalefac_compress=511)]], mode_ext=1, fill=b"\xff") for _ in range(5))
    write("is_lsf_sf.bin", x, "LSF joint frames, intensity on, scalefac_compress 511, scale factors all ones")

    # Layer II grouped codewords above n^3: subband 0 allocated 3, 5 or 9 steps, codes all ones.
    # 48 kHz mono 64 kbit/s uses the 27-subband table (4,4,4,...,3,...,2 allocation bits).
    nbal = [4] * 11 + [3] * 12 + [2] * 4
    for alloc, width, tag in ((1, 5, "3"), (2, 7, "5"), (4, 10, "9")):
        bits = [(alloc, 4)] + [(0, n) for n in nbal[1:]] + [(0, 2)] + [(0, 6)] * 3 + [((1 << width) - 1, width)] * 12
        x = b"".join(l2_frame(4, 1, 3, 192, bits, b"") for _ in range(5))
        write(f"l2_group{tag}_high.bin", x, f"Layer II 48 kHz mono: subband 0 with {tag}-step grouped codes all ones (above {tag}^3)")
    bits = [(15, 4)] * 11 + [(7, 3)] * 12 + [(3, 2)] * 4 + [(0, 2)] * 27 + [(63, 6)] * 81 + [(0xFFFF, 16)] * 300
    x = b"".join(l2_frame(4, 1, 3, 192, bits, b"") for _ in range(5))
    write("l2_alloc_max.bin", x, "Layer II 48 kHz mono: every allocation at its maximum, scale factor 63, samples all ones")

    # Huge ancillary lengths.
    x = b"".join(l2_frame(14, 2, 0, 1728, [], b"\x00" * 10 + bytes([0xFF, 0xA5])) for _ in range(5))
    write("anc_l2_huge.bin", x, "Layer II 32 kHz 384 kbit/s frames with nothing allocated: about 13800 ancillary bits, packet length 255")
    x = b"".join(l3_frame(3, 14, 2, 0, 1440, [[{}, {}], [{}, {}]], fill=b"\xa5\xff") for _ in range(5))
    write("anc_l3_huge.bin", x, "L3 32 kHz 320 kbit/s frames with no audio bits: about 11200 ancillary bits of 0xA5 0xFF")
    x = b"".join(l3_frame(3, 9, 1, 3, 384, [[{}], [{}]], fill=b"\xa5\xff") for _ in range(12))
    write("anc_l3_open.bin", x, "L3 48 kHz mono frames full of packets of length 255 that run on over frames")
    x = b"".join(l3_frame(3, 9, 1, 3, 384, [[{}], [{}]], fill=b"\xa5\x02") for _ in range(6))
    write("anc_l3_short.bin", x, "L3 frames whose packets give the length 2 (below 3)")
    x = b"".join(l3_frame(3, 9, 1, 3, 384, [[dict(part2_3_length=4095)], [dict(part2_3_length=4095)]], fill=b"\xa5\xff") for _ in range(6))
    write("anc_l3_negative.bin", x, "L3 frames whose granules claim more bits than the frame holds (negative ancillary length)")
    write("anc_l2_flip.bin", each_frame(a2, lambda f, k, h: bytes(f[:-6]) + bytes(v ^ 0x5A for v in f[-6:])),
          "ancillary fixture Layer II frames with their last bytes scrambled")
    write("anc_l3_flip.bin", each_frame(a3, lambda f, k, h: bytes(f[:-6]) + bytes(v ^ 0x5A for v in f[-6:])),
          "ancillary fixture Layer III frames with their last bytes scrambled")

    # Tiny inputs.
    write("empty.bin", b"", "no bytes at all")
    write("one_header.bin", l3[:4], "one lone header")
    write("two_headers.bin", l3[:4] + l3[list(frames(l3))[1][0]:][:4], "two headers with nothing between")

    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write("# Damaged streams\n\nMade by `python3 tools/make_bad_streams.py` from the fixtures in tests/data;"
                " tests/e2e/test_robustness.py runs each through nadri in every mode and expects a clean end.\n\n")
        f.write("\n".join(README) + "\n")


if __name__ == "__main__":
    main()
