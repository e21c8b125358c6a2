#!/usr/bin/env python3
"""Makes the ancillary-data fixtures tests/data/anc_l2.* and tests/data/anc_l3.*.

Encodes a tone with twolame (Layer II, 200 reserved bits per frame) and lame
(Layer III, whose frames leave unused bits behind the granules), works out
each frame's ancillary bits by parsing the frames, and overwrites those bits
with known data: packets (some inside one frame, some over several frames,
some with a wrong checksum), frames without a sync byte, and filler. It writes
what -a must produce in each mode next to the stream:
  NAME.bits   bit stream mode (default)
  NAME.bytes  byte aligned mode (-aba)
  NAME.vek    packet mode (-avk)
The last frame is left alone: the decoder never decodes it.

Run by hand from the repository root: python3 tools/anc_make_fixtures.py
Needs sox, twolame and lame.
"""
import os
import random
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data")

# Layer II allocation table for 48 kHz at 56..192 kbit/s per channel
# (sblimit 27): per subband, the steps selected by each allocation value.
_A0 = [0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535]
_A1 = [0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535]
_A2 = [0, 3, 5, 7, 9, 15, 31, 65535]
_A3 = [0, 3, 5, 65535]
TABLE_A = [_A0] * 3 + [_A1] * 8 + [_A2] * 12 + [_A3] * 4
GROUPED_BITS = {3: 5, 5: 7, 9: 10}


def bit_of(buf, pos):
    return (buf[pos >> 3] >> (7 - (pos & 7))) & 1


def bits(buf, pos, n):
    v = 0
    for i in range(n):
        v = (v << 1) | bit_of(buf, pos + i)
    return v


def set_bit(buf, pos, b):
    mask = 0x80 >> (pos & 7)
    if b:
        buf[pos >> 3] |= mask
    else:
        buf[pos >> 3] &= ~mask & 0xFF


def frames_of(data, bitrates):
    """(offset, length, protected) of each frame; MPEG-1, 48 kHz only."""
    out = []
    pos = 0
    while pos + 4 <= len(data):
        h = int.from_bytes(data[pos:pos + 4], "big")
        assert h >> 20 == 0xFFF and (h >> 10) & 3 == 1, "expected MPEG-1 at 48 kHz"
        layer = (h >> 17) & 3
        br = bitrates[(h >> 12) & 15]
        length = (48 if layer == 3 else 144) * br * 1000 // 48000 + ((h >> 9) & 1) * (4 if layer == 3 else 1)
        out.append((pos, length, ((h >> 16) & 1) == 0))
        pos += length
    return out


def l2_ancillary(data):
    """Per frame: list of bit positions of its ancillary bits (mono, table a)."""
    bitrates = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
    regions = []
    for pos, length, crc in frames_of(data, bitrates):
        p = pos * 8 + 32 + (16 if crc else 0)
        steps = []
        for sb, row in enumerate(TABLE_A):
            nbal = {16: 4, 8: 3, 4: 2}[len(row)]
            steps.append(row[bits(data, p, nbal)])
            p += nbal
        scfsi = []
        for s in steps:
            if s:
                scfsi.append(bits(data, p, 2))
                p += 2
        p += sum({0: 18, 1: 12, 2: 6, 3: 12}[x] for x in scfsi)
        for s in steps:
            if s:
                p += 12 * (GROUPED_BITS[s] if s in GROUPED_BITS else 3 * ((s + 1).bit_length() - 1))
        end = (pos + length) * 8
        assert 0 <= end - p <= 4096
        regions.append(list(range(p, end)))
    return regions


def l3_ancillary(data):
    """Per frame but the last: bit positions of its ancillary bits (mono)."""
    bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    frames = frames_of(data, bitrates)
    # Main-data stream: every frame's bytes behind its side information.
    stream = []
    info = []
    for pos, length, crc in frames:
        side = pos * 8 + 32 + (16 if crc else 0)
        mdb = bits(data, side, 9)
        granule_bits = bits(data, side + 18, 12) + bits(data, side + 18 + 59, 12)
        first = pos + 4 + (2 if crc else 0) + 17
        info.append((len(stream), mdb, granule_bits))
        stream.extend(range(first, pos + length))
    regions = []
    for i in range(len(info) - 1):
        start, mdb, granule_bits = info[i]
        begin = (start - mdb) * 8 + granule_bits
        end = (info[i + 1][0] - info[i + 1][1]) * 8
        assert 0 <= end - begin <= 4096
        regions.append([stream[b >> 3] * 8 + (b & 7) for b in range(begin, end)])
    return regions


def plan_chunks(sizes, rng):
    """Whole ancillary bytes of each frame in extraction order, and the packet payloads
    that must reach the file."""
    kinds = ["single", "span", "bad", "nosync", "single", "spanbad", "single"]
    chunks, good = [], []
    pending, pending_ok, pending_payload = [], False, []
    turn = 0
    for k in sizes:
        c = []
        if pending:
            c, pending = pending[:k], pending[k:]
            if not pending and pending_ok:
                good.extend(pending_payload)
        elif k >= 3:
            kind = kinds[turn % len(kinds)]
            turn += 1
            if kind != "nosync":
                if kind in ("single", "bad"):
                    total = rng.randint(3, k)
                else:
                    total = min(255, rng.randint(k + 1, 3 * k))  # two or three frames
                payload = [rng.randrange(256) for _ in range(total - 3)]
                ok = not kind.endswith("bad")
                sum8 = (0xA5 + total + sum(payload) + (0 if ok else 1)) & 0xFF
                p = [0xA5, total] + payload + [sum8]
                c, pending = p[:k], p[k:]
                pending_ok, pending_payload = ok, payload
                if not pending and ok:
                    good.extend(payload)
        if not c and k:
            c = [rng.randrange(0xA5)]  # no packet starts here
        while len(c) < k:
            c.append(rng.randrange(256))
        chunks.append(c)
    return chunks, good


def fill(data, regions, layer2, rng):
    """Writes the planned bytes into the regions; returns the three expected files."""
    buf = bytearray(data)
    chunks, good = plan_chunks([len(r) // 8 for r in regions], rng)
    stream_bits = []
    for region, chunk in zip(regions, chunks):
        lead = [rng.randrange(2) for _ in range(len(region) % 8)]
        frame_bytes = list(reversed(chunk)) if layer2 else chunk
        values = lead + [(x >> (7 - i)) & 1 for x in frame_bytes for i in range(8)]
        for pos, b in zip(region, values):
            set_bit(buf, pos, b)
        stream_bits.extend(values)
    # The incomplete last byte is written at the end too, its unused low bits 0.
    stream_bits.extend([0] * (-len(stream_bits) % 8))
    bitstream = bytes(
        sum(stream_bits[8 * j + i] << (7 - i) for i in range(8)) for j in range(len(stream_bits) // 8))
    byte_aligned = bytes(x for c in chunks for x in c)
    return bytes(buf), bitstream, byte_aligned, bytes(good)


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        run("sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "1.0", "sine", "440", "vol", "0.3")
        mp2 = os.path.join(tmp, "a.mp2")
        run("twolame", "-b", "64", "-m", "m", "-R", "200", wav, mp2)
        mp3 = os.path.join(tmp, "a.mp3")
        run("lame", "-t", "--cbr", "-b", "128", "-m", "m", wav, mp3)
        for name, path, find, layer2 in (("anc_l2", mp2, l2_ancillary, True), ("anc_l3", mp3, l3_ancillary, False)):
            data = open(path, "rb").read()
            regions = find(data)
            if layer2:
                regions = regions[:-1]  # the last frame is never decoded
            stream, bitstream, byte_aligned, vek = fill(data, regions, layer2, rng)
            ext = ".mp2" if layer2 else ".mp3"
            for suffix, content in ((ext, stream), (".bits", bitstream), (".bytes", byte_aligned), (".vek", vek)):
                with open(os.path.join(OUT, name + suffix), "wb") as f:
                    f.write(content)
            print(name, len(regions), "frames,", "ancillary bits", min(map(len, regions)), "..",
                  max(map(len, regions)), "| bits", len(bitstream), "bytes", len(byte_aligned), "vek", len(vek))


if __name__ == "__main__":
    main()
