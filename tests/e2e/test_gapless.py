"""-gap: lame streams (CBR, VBR, ABR; 44.1, 48, 22.05 and 8 kHz; mono and
stereo) made from inputs of odd lengths decode to exactly the input's
length, in line with it (best lag 0) at the usual SNR; streams without the
encoder's record are decoded whole, the last frame included; and the
switches that meet -gap behave as the README says."""
import array
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import data, pcm16, run_nadri  # noqa: E402

LAME = shutil.which("lame")

# Rate, channels, input samples, lame options per mode.
CASES = [
    (44100, 2, 119438, {"cbr": "-b 128", "vbr": "-V 4", "abr": "--abr 112"}),
    (48000, 1, 20011, {"cbr": "-b 80", "vbr": "-V 4", "abr": "--abr 64"}),
    (22050, 2, 30001, {"cbr": "-b 64", "vbr": "-V 5", "abr": "--abr 56"}),
    (8000, 1, 5556, {"cbr": "-b 24", "vbr": "-V 5", "abr": "--abr 24"}),
    (44100, 1, 11113, {"cbr": "-b 96", "vbr": "-V 4", "abr": "--abr 80"}),
    (48000, 2, 24001, {"cbr": "-b 160", "vbr": "-V 4", "abr": "--abr 128"}),
    (8000, 2, 5557, {"cbr": "-b 32", "vbr": "-V 5", "abr": "--abr 32"}),
]


def music(rate, channels, n, seed=1):
    """Plucked tones (a new note every 180 ms, decaying harmonics), a noise
    burst every 50 ms on the right, 120 ms of silence, hard-panned stereo."""
    rnd = random.Random(seed)
    notes = [196.0, 261.6, 329.6, 392.0, 523.3, 659.3, 440.0, 293.7]
    step = int(rate * 0.18)
    burst_every = int(rate * 0.05)
    burst_len = max(8, int(rate * 0.004))
    quiet_from = int(n * 0.55)
    quiet_to = quiet_from + int(rate * 0.12)
    out = array.array("h")
    for i in range(n):
        t = (i % step) / rate
        env = math.exp(-t * 9.0)
        note = notes[(i // step) % len(notes)]
        low = notes[(i // step + 3) % len(notes)] * 0.5
        left = env * sum(a * math.sin(2 * math.pi * note * h * t) for h, a in ((1, 7000), (2, 3000), (3, 1500)))
        right = env * sum(a * math.sin(2 * math.pi * low * h * t) for h, a in ((1, 6000), (3, 2000)))
        k = i % burst_every
        if k < burst_len:
            right += rnd.uniform(-5000, 5000) * (1 - k / burst_len)
        if quiet_from <= i < quiet_to:
            left = right = 0.0
        values = (left, right) if channels == 2 else ((left + right) * 0.6,)
        for v in values:
            out.append(int(max(-32768, min(32767, round(v)))))
    return out


def snr_db(ref, got, lag=0):
    n = min(len(ref), len(got) - lag)
    sig = err = 0.0
    for i in range(max(0, -lag), n):
        d = got[i + lag] - ref[i]
        sig += ref[i] * ref[i]
        err += d * d
    return 10 * math.log10(sig / err) if err else 99.0


@unittest.skipUnless(LAME, "needs lame")
class Gapless(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nadri_gap_")
        cls.inputs = {}
        for rate, channels, n, _ in CASES:
            pcm = music(rate, channels, n)
            path = os.path.join(cls.tmp, "in_%d_%d.wav" % (rate, channels))
            w = wave.open(path, "wb")
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(pcm.tobytes())
            w.close()
            cls.inputs[rate, channels] = (path, pcm)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def encode(self, rate, channels, options, name, extra=()):
        src, _ = self.inputs[rate, channels]
        out = os.path.join(self.tmp, name)
        r = subprocess.run([LAME, "--quiet", "--noreplaygain", *options.split(), *extra, src, out],
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def decode(self, stream, *switches):
        out = os.path.join(self.tmp, "out.raw")
        if os.path.exists(out):
            os.remove(out)
        r = run_nadri("-sh", *switches, stream, out)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-400:])
        with open(out, "rb") as f:
            return pcm16(f.read())

    def test_lame_streams_give_back_the_input(self):
        for rate, channels, n, modes in CASES:
            _, ref = self.inputs[rate, channels]
            for mode, options in modes.items():
                with self.subTest(rate=rate, channels=channels, mode=mode):
                    stream = self.encode(rate, channels, options, "s_%d_%d_%s.mp3" % (rate, channels, mode))
                    got = self.decode(stream, "-gap")
                    self.assertEqual(len(got), len(ref), "samples")
                    for ch in range(channels):
                        r, g = ref[ch::channels], got[ch::channels]
                        by_lag = {lag: snr_db(r, g, lag) for lag in range(-3, 4)}
                        best = max(by_lag, key=by_lag.get)
                        print("%d Hz %d ch %s ch%d: snr %.1f dB" % (rate, channels, mode, ch, by_lag[0]),
                              file=sys.stderr)
                        self.assertEqual(best, 0, "lag")
                        self.assertGreater(by_lag[0], 14.0)
                    # -gap output is the plain decode cut, plus the last frame.
                    plain = self.decode(stream)
                    self.assertTrue(self.is_slice(plain, got, channels))

    def is_slice(self, plain, got, channels):
        """got, but for its end (the last frame, absent from plain), lies in plain."""
        head = got[:channels * 2000]
        for off in range(0, min(len(plain), channels * 6000), channels):
            if plain[off:off + len(head)] == head:
                body = min(len(plain) - off, len(got))
                return plain[off:off + body] == got[:body]
        return False

    def test_stream_end_and_tags(self):
        rate, channels, n, modes = CASES[3]
        stream = self.encode(rate, channels, modes["cbr"], "tagged.mp3")
        with open(stream, "rb") as f:
            body = f.read()
        reference = self.decode(stream, "-gap")
        self.assertEqual(len(reference), n)
        id3v1 = b"TAG" + b"title".ljust(30, b"\0") + b"\0" * 95
        ape = b"APETAGEX" + b"\xd0\x07\0\0" + b"\x20\0\0\0" + b"\0" * 4 + b"\0" * 4 + b"\0" * 8
        for name, tail in (("id3v1", id3v1), ("ape", ape), ("ape+id3v1", ape + id3v1)):
            with self.subTest(tail=name):
                path = os.path.join(self.tmp, name + ".mp3")
                with open(path, "wb") as f:
                    f.write(body + tail)
                r = run_nadri("-sh", "-gap", path, os.path.join(self.tmp, "t.raw"))
                self.assertEqual(r.returncode, 0)
                self.assertNotIn(b"synch lost", r.stderr)
                with open(os.path.join(self.tmp, "t.raw"), "rb") as f:
                    self.assertTrue(pcm16(f.read()) == reference)

    def test_streams_without_the_record_are_whole(self):
        # No record (lame -t): nothing cut, but the last frame is decoded too.
        rate, channels, n, modes = CASES[0]
        stream = self.encode(rate, channels, modes["cbr"], "no_tag.mp3", extra=("-t",))
        plain = self.decode(stream)
        got = self.decode(stream, "-gap")
        self.assertEqual(len(got), len(plain) + 1152 * channels)
        self.assertTrue(got[:len(plain)] == plain)
        # Layer II of the compliance set: one frame more, the rest unchanged;
        # its reference holds the last frame too.
        for name, frame in (("l2-fl10", 1152), ("l1-fl4", 384)):
            with self.subTest(stream=name):
                plain = self.decode(data("conformance", name + ".bit"))
                got = self.decode(data("conformance", name + ".bit"), "-gap")
                self.assertTrue(got[:len(plain)] == plain)
                per_frame = len(got) - len(plain)
                self.assertIn(per_frame, (frame, 2 * frame))
                with open(data("conformance", name + ".pcm"), "rb") as f:
                    ref = pcm16(f.read())
                self.assertLessEqual(len(got), len(ref))
                self.assertLessEqual(max(abs(a - b) for a, b in zip(got, ref)), 1)

    def test_resynchronisation_under_sa_cuts_nothing_more(self):
        # A loss of synchronisation ends the recorded stream: what -sa
        # decodes behind it is played whole, its first frame and its last.
        rate, channels, n, modes = CASES[0]
        stream = self.encode(rate, channels, modes["cbr"], "before_loss.mp3")
        other = data("l12_stereo_44k_384.mp2")
        path = os.path.join(self.tmp, "loss.mp3")
        with open(path, "wb") as f, open(stream, "rb") as a, open(other, "rb") as b:
            f.write(a.read() + bytes(1000) + b.read())
        behind = self.decode(other)
        self.assertTrue(self.decode(path, "-sa")[-len(behind):] == behind)
        got = self.decode(path, "-sa", "-gap")
        last = 1152 * channels
        self.assertTrue(got[-len(behind) - last:-last] == behind)

    def test_switches_meeting_gap(self):
        rate, channels, n, modes = CASES[0]
        stream = self.encode(rate, channels, modes["cbr"], "meet.mp3")
        whole = self.decode(stream, "-gap")
        # -fb / -fn pick frames of the stream; the cut applies where they
        # reach its start or end: frame 1 is the record, frames 2 to 5 the
        # first audio frames, which lose delay + 529 samples.
        first = self.decode(stream, "-gap", "-fn", "5")
        self.assertEqual(len(first), (4 * 1152 - 576 - 529) * channels)
        self.assertTrue(first == whole[:len(first)])
        # From frame 20 on to the end: no start cut, the end cut as a whole.
        # (The decoding starts cold there, so its first frames differ.)
        tail = self.decode(stream, "-gap", "-fb", "20")
        settled = 2 * 1152 * channels
        self.assertGreaterEqual(len(whole) - len(tail), (18 * 1152 - 576 - 529) * channels)
        self.assertTrue(tail[settled:] == whole[len(whole) - len(tail) + settled:])
        # The other formats and types carry the same samples.
        out = os.path.join(self.tmp, "g.wav")
        run_nadri("-sh", "-gap", "-b24", "-wav", stream, out)
        w = wave.open(out, "rb")
        self.assertEqual(w.getnframes(), n)
        w.close()
        r = run_nadri("-sh", "-gap", "-sto", stream)
        self.assertTrue(pcm16(r.stdout) == whole)
        # Without an output the stream is still checked to its last frame.
        r = run_nadri("-gap", stream)
        self.assertEqual(r.returncode, 0)
        frames = int(r.stderr.decode().split("The bitstream had")[1].split()[0])
        r = run_nadri(stream)
        self.assertEqual(int(r.stderr.decode().split("The bitstream had")[1].split()[0]), frames - 1)

    def test_odd_sample_data_is_padded(self):
        # 24-bit mono with an odd sample count: the data chunk is odd, and a
        # chunk takes an even number of bytes, so a zero byte follows it.
        rate, channels, n, modes = CASES[1]
        self.assertEqual(n % 2, 1)
        stream = self.encode(rate, channels, modes["cbr"], "odd.mp3")
        data = 3 * n
        for switch, ext in (("-wav", ".wav"), ("-aif", ".aif"), ("-aic", ".aifc")):
            with self.subTest(type=switch):
                out = os.path.join(self.tmp, "odd" + ext)
                r = run_nadri("-sh", "-gap", "-b24", switch, stream, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    content = f.read()
                self.assertEqual(len(content) % 2, 0)
                self.assertEqual(content[-1], 0)
                if switch == "-wav":
                    self.assertEqual(struct.unpack("<I", content[4:8])[0], len(content) - 8)
                    self.assertEqual(struct.unpack("<I", content[40:44])[0], data)
                    self.assertEqual(len(content), 44 + data + 1)
                    with wave.open(out, "rb") as w:
                        self.assertEqual(w.getnframes(), n)
                else:
                    self.assertEqual(struct.unpack(">I", content[4:8])[0], len(content) - 8)
                    ssnd = content.index(b"SSND")
                    self.assertEqual(struct.unpack(">I", content[ssnd + 4:ssnd + 8])[0], 8 + data)
                    self.assertEqual(len(content), ssnd + 16 + data + 1)


if __name__ == "__main__":
    unittest.main()
