"""End-to-end Layer III decoding: compliance streams against their reference
output, lame streams of every sampling frequency and channel mode against the
encoder's input."""
import array
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import compare_pcm, data, pcm16, run_nadri  # noqa: E402

# name, sampling rate, channels, lame options (tools/fixtures/make_l3.py)
STREAMS = [
    ("l3_44k_stereo", 44100, 2, "-m s -b 128"),
    ("l3_48k_joint", 48000, 2, "-m j -b 128"),
    ("l3_32k_mono", 32000, 1, "-m m -b 64"),
    ("l3_22k_joint", 22050, 2, "-m j -b 64"),
    ("l3_24k_stereo", 24000, 2, "-m s -b 64"),
    ("l3_16k_mono", 16000, 1, "-m m -b 32"),
    ("l3_11k_joint", 11025, 2, "-m j -b 32"),
    ("l3_12k_stereo", 12000, 2, "-m s -b 32"),
    ("l3_8k_mono", 8000, 1, "-m m -b 16"),
    ("l3_8k_joint", 8000, 2, "-m j -b 24"),
    ("l3_44k_crc", 44100, 2, "-p -m j -b 112"),
    ("l3_32k_freeformat", 32000, 2, "--freeformat -m j -b 100"),
]


ENCODER_DELAY = 1105


def test_signal(rate, channels, seconds=1.0):
    """Tones at fixed fractions of the rate (different per channel) plus a
    short burst every quarter second, which makes the encoder switch to short
    blocks. Interleaved 16-bit samples."""
    n = int(rate * seconds)
    out = array.array("h")
    tones = [[(0.011, 6000), (0.043, 3000), (0.13, 1500)],
             [(0.017, 5000), (0.061, 2500), (0.19, 1200)]]
    burst = int(rate * 0.004)
    for i in range(n):
        t = i / rate
        for ch in range(channels):
            v = 0.0
            for f, a in tones[ch]:
                v += a * math.sin(2 * math.pi * f * rate * t + ch)
            k = i % (rate // 4)
            if k < burst:
                v += 9000 * math.sin(2 * math.pi * 0.29 * rate * t) * (1 - k / burst)
            out.append(int(max(-32768, min(32767, round(v)))))
    return out


def channel_of(samples, channels, ch):
    return samples[ch::channels]


def best_lag(ref, got, lags, start=4000, length=2048):
    best, best_c = 0, -2.0
    r = ref[start:start + length]
    rr = math.sqrt(sum(x * x for x in r)) or 1.0
    for lag in lags:
        g = got[start + lag:start + lag + length]
        if len(g) < length:
            continue
        gg = math.sqrt(sum(x * x for x in g)) or 1.0
        c = sum(a * b for a, b in zip(r, g)) / (rr * gg)
        if c > best_c:
            best, best_c = lag, c
    return best


def snr_db(ref, got, lag):
    n = min(len(ref), len(got) - lag)
    sig = err = 0.0
    for i in range(n):
        d = got[i + lag] - ref[i]
        sig += ref[i] * ref[i]
        err += d * d
    return 10 * math.log10(sig / err) if err else 99.0


def decode_raw(stream, *switches):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.raw")
        p = run_nadri(*switches, stream, out)
        raw = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                raw = f.read()
        return p, raw


class Compliance(unittest.TestCase):
    def test_reference_streams(self):
        for name, per_frame in (("l3-compl", 1152), ("l3-si", 1152), ("l3-hecommon", 2 * 1152),
                                ("M2L3_compl24", 576)):
            with self.subTest(stream=name):
                p, got = decode_raw(data("conformance", name + ".bit"))
                self.assertEqual(0, p.returncode, p.stderr)
                with open(data("conformance", name + ".pcm"), "rb") as f:
                    ref = f.read()
                n, rms, mx = compare_pcm(got, ref)
                print("%s: %d samples, rms %.4f, max %d" % (name, n, rms, mx), file=sys.stderr)
                self.assertLessEqual(rms, 0.1)
                self.assertLessEqual(mx, 1)
                # All frames but the last.
                self.assertGreaterEqual(len(got) // 2 + per_frame, len(ref) // 2)


class LameStreams(unittest.TestCase):
    def check(self, name, rate, channels, options):
        switches = ["-ff"] if "--freeformat" in options else []
        p, raw = decode_raw(data(name + ".mp3"), *switches)
        self.assertEqual(0, p.returncode, p.stderr)
        self.assertNotIn(b"ERROR", p.stderr)
        got = pcm16(raw)
        ref = test_signal(rate, channels)
        frames = len(got) // channels
        self.assertGreater(frames, rate * 0.8)
        lag = None
        for ch in range(channels):
            r = channel_of(ref, channels, ch)
            g = channel_of(got, channels, ch)
            if lag is None:
                lag = best_lag(r, g, range(1000, 1300))
                # The encoder's 576 samples plus the filterbank's 529.
                self.assertEqual(ENCODER_DELAY, lag)
            snr = snr_db(r[:frames - lag - 1], g, lag)
            print("%s ch%d: lag %d, snr %.1f dB" % (name, ch, lag, snr), file=sys.stderr)
            # 23 to 26 dB when right; a wrong band layout gives 14 dB or less.
            self.assertGreater(snr, 18.0)

    def test_every_rate_and_mode(self):
        for name, rate, channels, options in STREAMS:
            with self.subTest(stream=name):
                self.check(name, rate, channels, options)


def frame_offsets(raw):
    """Byte offsets of the frames of a byte-aligned fixed-rate Layer III file."""
    rates = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
             0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
    freqs = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}
    out, pos = [], 0
    while pos + 4 <= len(raw) and raw[pos] == 0xFF:
        ident = (raw[pos + 1] >> 3) & 1
        fs = freqs[ident][(raw[pos + 2] >> 2) & 3]
        size = (144000 if ident else 72000) * rates[ident][raw[pos + 2] >> 4] // fs
        out.append(pos)
        pos += size + ((raw[pos + 2] >> 1) & 1)
    return out


class FrameLoop(unittest.TestCase):
    def test_crc_error_gives_a_silent_frame(self):
        with open(data("l3_44k_crc.mp3"), "rb") as f:
            raw = bytearray(f.read())
        k = 12
        raw[frame_offsets(raw)[k] + 3] ^= 0x08  # copyright bit, covered by the CRC
        _, clean = decode_raw(data("l3_44k_crc.mp3"))
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.mp3")
            with open(bad, "wb") as f:
                f.write(raw)
            p, got = decode_raw(bad)
            self.assertEqual(1, p.returncode)
            self.assertIn(b"ERROR (3004)", p.stderr)
            p, got = decode_raw(bad, "-ign")
        self.assertEqual(0, p.returncode, p.stderr)
        self.assertIn(b"ERROR (3004)", p.stderr)
        self.assertEqual(len(clean), len(got))
        a, b = pcm16(clean), pcm16(got)
        n = 1152 * 2
        self.assertEqual(a[:k * n], b[:k * n])
        self.assertEqual([0] * n, list(b[k * n:(k + 1) * n]))
        self.assertGreater(sum(abs(x) for x in b[(k + 1) * n:(k + 2) * n]), 0)
        self.assertEqual(a[(k + 2) * n:], b[(k + 2) * n:])

    def test_start_frame_waits_for_main_data(self):
        stream = data("l3_44k_stereo.mp3")
        _, full = decode_raw(stream)
        p, part = decode_raw(stream, "-fb", "6")
        self.assertEqual(0, p.returncode, p.stderr)
        frames_full = len(full) // 4 // 1152
        frames_part = len(part) // 4 // 1152
        # Frames 1..5 are skipped and at least the next one has its main
        # data in them.
        self.assertLess(frames_part, frames_full - 5)
        self.assertGreater(frames_part, frames_full - 10)
        tail = 4 * 1152 * (frames_part - 2)
        self.assertEqual(full[-tail:], part[-tail:])

    def test_frames_at_any_bit_position(self):
        stream = data("l3_44k_stereo.mp3")
        _, clean = decode_raw(stream)
        with open(stream, "rb") as f:
            raw = f.read()
        for shift in (3, 7):
            with self.subTest(shift=shift):
                # Prepend shift bits of 0: every frame starts at bit offset shift.
                bits = int.from_bytes(raw, "big")
                shifted = (bits << (8 - shift)).to_bytes(len(raw) + 1, "big")
                with tempfile.TemporaryDirectory() as tmp:
                    path = os.path.join(tmp, "shifted.mp3")
                    with open(path, "wb") as f:
                        f.write(shifted)
                    p, got = decode_raw(path)
                self.assertEqual(0, p.returncode, p.stderr)
                self.assertEqual(clean, got)

    def test_standard_output_and_wav_carry_the_same_samples(self):
        stream = data("l3_22k_joint.mp3")
        _, raw = decode_raw(stream)
        p = run_nadri("-sto", stream)
        self.assertEqual(0, p.returncode)
        self.assertEqual(raw, p.stdout)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.wav")
            p = run_nadri("-wav", stream, out)
            self.assertEqual(0, p.returncode)
            import wave
            with wave.open(out, "rb") as w:
                self.assertEqual(22050, w.getframerate())
                self.assertEqual(2, w.getnchannels())
                self.assertEqual(raw, w.readframes(w.getnframes()))


if __name__ == "__main__":
    unittest.main()
