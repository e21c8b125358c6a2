"""nadri on streams that change on the way: concatenated files whose parts
differ in channel count (the output keeps the first frame's count), and in
the sampling rate behind the same sampling-frequency index."""
import math
import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import FolderCase, data, pcm16, run_nadri  # noqa: E402
from change_signal import music, seed_of  # noqa: E402

# Where a part follows another, its first frame still carries the filter
# history of the part before: compare from one frame on.
SETTLE = 1152


def read(path):
    with open(path, "rb") as f:
        return f.read()


def frames_alone(path):
    """Frames nadri decodes of the file on its own (all but the last)."""
    p = run_nadri("-sh", path)
    return int(re.search(r"had +(\d+) frames", p.stderr.decode("latin-1")).group(1))


def expected(samples, channels, out_channels):
    """The parts' samples as each output channel should carry them."""
    if channels == out_channels:
        return [samples[ch::channels] for ch in range(channels)]
    if channels == 1:
        return [samples, samples]
    return [[(a + b) / 2 for a, b in zip(samples[0::2], samples[1::2])]]


def split(raw, out_channels, lengths):
    """The decoded output cut into parts of the given samples per channel."""
    got = pcm16(raw)
    parts, at = [], 0
    for n in lengths:
        part = got[at * out_channels:(at + n) * out_channels]
        parts.append([part[ch::out_channels] for ch in range(out_channels)])
        at += n
    return parts


def differences(got, ref, start):
    n = min(len(got), len(ref))
    d = [got[i] - ref[i] for i in range(start, n)]
    return math.sqrt(sum(x * x for x in d) / len(d)), max(abs(x) for x in d)


def best_lag(ref, got, lags, start=3000, length=4096):
    r = ref[start:start + length]
    best, best_c = 0, -2.0
    for lag in lags:
        g = got[start + lag:start + lag + length]
        if len(g) < length:
            break
        c = sum(a * b for a, b in zip(r, g)) / ((math.sqrt(sum(x * x for x in g)) or 1.0))
        if c > best_c:
            best, best_c = lag, c
    return best


def snr_db(ref, got, lag, start):
    n = min(len(ref), len(got) - lag)
    sig = sum(ref[i] * ref[i] for i in range(start, n))
    err = sum((got[i + lag] - ref[i]) ** 2 for i in range(start, n))
    return 10 * math.log10(sig / err) if err else 99.0


class ChannelCount(FolderCase):
    def decode_joined(self, paths, *switches):
        joined = self.path("joined.bit")
        with open(joined, "wb") as f:
            for p in paths:
                f.write(read(p))
        out = self.path("joined.raw")
        p = run_nadri("-sh", *switches, joined, out)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(b"synch lost", p.stderr)
        return read(out)

    @staticmethod
    def part_lengths(paths, samples_per_frame):
        # Inside the joined stream every frame has its successor: a part
        # gives one frame more than on its own, the last part does not.
        frames = [frames_alone(p) + 1 for p in paths]
        frames[-1] -= 1
        return [f * samples_per_frame for f in frames]

    # Compliance streams with reference output, joined stereo-mono-stereo and
    # mono-stereo-mono: each part matches its reference, a mono part fills
    # both channels alike, a stereo part in a mono output is (L + R) / 2, and
    # the right channel of a stereo part after a mono one starts from silence.
    def test_compliance_parts(self):
        for layer, stereo, mono, per_frame in (("I", "l1-fl1", "l1-fl4", 384),
                                               ("II", "l2-fl10", "l2-fl13", 1152),
                                               ("III", "l3-hecommon", "l3-si", 1152)):
            for order in ((stereo, mono, stereo), (mono, stereo, mono)):
                with self.subTest(layer=layer, order=order):
                    self.check_compliance(order, order[0] == stereo, per_frame)

    def check_compliance(self, order, stereo_first, per_frame):
        paths = [data("conformance", name + ".bit") for name in order]
        out_channels = 2 if stereo_first else 1
        raw = self.decode_joined(paths)
        lengths = self.part_lengths(paths, per_frame)
        self.assertEqual(len(raw), sum(lengths) * out_channels * 2)
        for i, (name, got) in enumerate(zip(order, split(raw, out_channels, lengths))):
            channels = out_channels if name == order[0] else 3 - out_channels
            ref = expected(pcm16(read(data("conformance", name + ".pcm"))), channels, out_channels)
            if channels < out_channels:
                self.assertEqual(got[0], got[1], i)
            for ch in range(out_channels):
                clean = i == 0 or (ch == 1 and channels == 2)
                rms, mx = differences(got[ch], ref[ch], 0 if clean else SETTLE)
                what = (i, ch, rms, mx)
                self.assertLessEqual(mx, 1 if channels == out_channels else 2, what)
                self.assertLessEqual(rms, 0.1 if channels == out_channels else 0.6, what)

    # lame and twolame files joined as `cat` joins them, against the
    # encoder's input part by part.
    def test_encoded_parts(self):
        # Delays: twolame's 481 samples; lame's Info frame, 576 samples and the
        # filterbank's 529.
        for layer, stereo, mono, delay in (("II", "chg_l2_stereo.mp2", "chg_l2_mono.mp2", 481),
                                           ("III", "chg_l3_stereo.mp3", "chg_l3_mono.mp3", 2257)):
            for order in ((stereo, mono, stereo), (mono, stereo, mono)):
                with self.subTest(layer=layer, order=order):
                    self.check_encoded(order, order[0] == stereo, delay)

    def check_encoded(self, order, stereo_first, delay):
        paths = [data(name) for name in order]
        out_channels = 2 if stereo_first else 1
        raw = self.decode_joined(paths)
        lengths = self.part_lengths(paths, 1152)
        for i, (name, got) in enumerate(zip(order, split(raw, out_channels, lengths))):
            channels = out_channels if name == order[0] else 3 - out_channels
            ref = expected(music(channels, seed=seed_of(channels)), channels, out_channels)
            lag = best_lag(ref[0], got[0], range(delay - 8, delay + 9))
            for ch in range(out_channels):
                snr = snr_db(ref[ch], got[ch], lag, 0 if i == 0 else SETTLE)
                print("%s part %d ch%d: lag %d, snr %.1f dB" % (order, i, ch, lag, snr), file=sys.stderr)
                # 9.8 to 28.7 dB (the noise channel lowest); a channel
                # repeated from another frame or left out gives 1 dB or less.
                self.assertGreater(snr, 8.0, (i, ch))


def mpeg2_layer1_silence(frames):
    """MPEG-2 Layer I frames, 16 kHz (index 2, as 32 kHz in MPEG-1), 32 kbit/s,
    single channel, no CRC, every allocation 0."""
    return (bytes([0xFF, 0xF7, 0x18, 0xC0]) + bytes(92)) * frames


class SamplingRate(unittest.TestCase):
    # An MPEG-1 stream followed by an MPEG-2 one at the same index: the rate
    # halves, so decoding ends there (without -sa) as at any change of rate.
    def test_same_index_other_version(self):
        cases = (
            ("III", data("l3_44k_stereo.mp3"), data("l3_22k_joint.mp3"), None, 44100, 1152, 576,
             "layer III, 22.1 kHz"),
            ("II", data("l12_stereo_44k_384.mp2"), data("l12_lsf_stereo_22k_96.mp2"), None, 44100, 1152, 1152,
             "layer II, 22.1 kHz"),
            ("I", data("conformance", "l1-fl1.bit"), None, mpeg2_layer1_silence(20), 32000, 384, 384,
             "layer I, 16.0 kHz"),
        )
        with tempfile.TemporaryDirectory() as tmp:
            for layer, first, second, second_bytes, rate, per_frame, second_per_frame, line in cases:
                if second_bytes is None:
                    second_bytes = read(second)
                src = os.path.join(tmp, "joined.bit")
                with open(src, "wb") as f:
                    f.write(read(first) + second_bytes)
                separate = os.path.join(tmp, "second.bit")
                with open(separate, "wb") as f:
                    f.write(second_bytes)
                out = os.path.join(tmp, "out.wav")
                first_frames = frames_alone(first)

                p = run_nadri("-sh", "-wav", src, out)
                err = p.stderr.decode("latin-1")
                self.assertEqual(p.returncode, 0, layer)
                self.assertTrue(err.endswith("\nsynch lost !\n"), (layer, err))
                wav = read(out)
                self.assertEqual(struct.unpack("<HI", wav[22:28]), (2, rate), layer)
                self.assertEqual(len(wav) - 44, first_frames * per_frame * 2 * 2, layer)

                # Under -sa decoding starts again on the second part (the
                # output keeps two channels).
                p = run_nadri("-sh", "-sa", src, out)
                err = p.stderr.decode("latin-1")
                self.assertEqual(p.returncode, 0, layer)
                self.assertRegex(err, r"\nsynch lost !\nsynch_search:  \.*\nNow decoding " + line, layer)
                second_frames = frames_alone(separate)
                self.assertEqual(len(read(out)), (first_frames * per_frame + second_frames * second_per_frame) * 4,
                                 layer)


if __name__ == "__main__":
    unittest.main()
