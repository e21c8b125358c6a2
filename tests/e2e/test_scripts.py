"""nadri for scripts: -q, -es statuses, a third name, MPEG outputs kept,
headers finalised at every end, the raw-PCM warning, and -ss/-du cut by the
sample, equal to the full decode."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest
import wave
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from everyday import burst_signal  # noqa: E402
from nadri_e2e import FolderCase, NADRI, data, run_nadri, write_wav  # noqa: E402

L2 = data("conformance", "l2-fl10.bit")
L3 = data("conformance", "l3-si.bit")
BAD_CRC = data("bad", "flip_side_crc.bin")  # CRC mismatches: a decoder error (3004)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Scripts(FolderCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wav = cls.path("in.wav")
        write_wav(wav, 44100, 2, burst_signal(44100, 2, seconds=3.0))
        cls.mp3 = cls.path("in.mp3")
        subprocess.run(["lame", "--quiet", "-b", "128", wav, cls.mp3], check=True)
        cls.truncated = cls.path("truncated.mp3")
        with open(cls.truncated, "wb") as f:
            f.write(read(cls.mp3)[:30000])
        cls.joined = cls.path("joined.bit")
        with open(cls.joined, "wb") as f:
            f.write(read(L2) + read(L3))

    def test_quiet_prints_only_errors_and_warnings(self):
        for args in (["-q", L2, self.path("q.raw")], ["-q", "-sa", self.joined], ["-q", "-gap", self.mp3]):
            p = run_nadri(*args)
            self.assertEqual(p.returncode, 0, args)
            want = b"\nsynch lost !" if "-sa" in args else b""
            self.assertEqual(p.stderr, want, args)
        p = run_nadri("-q", BAD_CRC)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"\n\nERROR (3004): (calc...crc) transmission error (crcs not equal)")

    def test_exit_statuses(self):
        text = self.path("text.mp3")
        with open(text, "wb") as f:
            f.write(b"no audio here\n" * 100)
        cases = [
            (["-fn", "5", L2], 0, 0),
            ([L2, self.path("s.raw")], 0, 0),
            ([self.path("missing.bit")], 0, 1),
            ([text], 0, 1),
            ([L2, "/nonexistent-dir/out.raw"], 255, 1),
            ([self.joined], 0, 2),  # synchronisation lost: the decode ended early
            (["-sa", self.joined], 0, 2),  # went through a loss
            ([BAD_CRC], 1, 2),
            (["-ign", BAD_CRC], 0, 2),
            ([self.truncated], 0, 2),  # the file ends inside a frame
            (["-ss", "0.5", "-du", "0.2", L2, self.path("r.raw")], 0, 0),
        ]
        for args, plain, strict in cases:
            with self.subTest(args=args):
                self.assertEqual(run_nadri("-q", *args).returncode, plain)
                self.assertEqual(run_nadri("-q", "-es", *args).returncode, strict)
        with open(L2, "rb") as f:
            self.assertEqual(run_nadri("-q", "-es", "-sti", stdin=f.read()).returncode, 0)

    def test_third_name_ends_the_run(self):
        second = self.path("second.mp3")
        shutil.copyfile(self.mp3, second)
        before = read(second)
        p = run_nadri("-sh", "-wav", "-a", self.path("anc.bin"), L2, second, self.path("third.mp3"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"\n*** Error in command line: too many arguments \n")
        self.assertEqual(read(second), before)
        self.assertFalse(os.path.exists(self.path("anc.bin")))

    def test_mpeg_outputs_are_not_overwritten(self):
        tagged = self.path("tagged.bin")
        with open(tagged, "wb") as f:
            f.write(b"ID3\x03\x00\x00\x00\x00\x00\x05" + bytes(5))
        for name, content in (("copy.mp3", read(self.mp3)), ("copy.mp2", read(L2)), ("tagged.bin", read(tagged))):
            out = self.path(name)
            with open(out, "wb") as f:
                f.write(content)
            for args in (["-wav", L2, out], ["-a", out, L2], ["-art", out, self.mp3]):
                with self.subTest(name=name, args=args):
                    p = run_nadri("-q", *args)
                    self.assertEqual(p.returncode, 1)
                    self.assertEqual(p.stderr.decode(), "\nfile %s holds MPEG audio, not overwritten\n" % out)
                    self.assertEqual(read(out), content)
        # A WAV or a text file is just a file.
        other = self.path("old.wav")
        with open(other, "wb") as f:
            f.write(b"RIFF" + bytes(100))
        self.assertEqual(run_nadri("-q", "-wav", L2, other).returncode, 0)
        self.assertEqual(os.path.getsize(other), 44 + 48 * 1152 * 4)

    def test_headers_are_finalised_at_an_error_end(self):
        # A CRC-protected stream with one side information byte flipped in
        # frame 20: the run ends there; the header counts what was written.
        b = bytearray(read(data("l3_44k_crc.mp3")))
        pos = b.find(b"\xff\xfa")
        kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
        for _ in range(19):
            pos += 144000 * kbps[b[pos + 2] >> 4] // 44100 + ((b[pos + 2] >> 1) & 1)
        b[pos + 8] ^= 0x40
        broken = self.path("broken.mp3")
        with open(broken, "wb") as f:
            f.write(b)
        for switch, ext in (("-wav", "wav"), ("-aif", "aif"), ("-aic", "aic"), ("-snd", "snd")):
            out = self.path("err." + ext)
            p = run_nadri("-q", switch, broken, out)
            self.assertEqual(p.returncode, 1, switch)
            b = read(out)
            if ext == "wav":
                self.assertEqual(struct.unpack("<I", b[4:8])[0], len(b) - 8)
                self.assertEqual(struct.unpack("<I", b[40:44])[0], len(b) - 44)
                self.assertGreater(len(b), 44)
                with wave.open(out) as w:
                    self.assertEqual(w.getnframes() * 4, len(b) - 44)
            elif ext == "snd":
                self.assertEqual(struct.unpack(">I", b[8:12])[0], len(b) - 28)
            else:
                self.assertEqual(struct.unpack(">I", b[4:8])[0], len(b) - 8)
                head = 54 if ext == "aif" else 72
                frames_at = 22 if ext == "aif" else 34
                self.assertEqual(struct.unpack(">I", b[frames_at:frames_at + 4])[0] * 4, len(b) - head)
        # An output that fails: the fatal message, the system's reason, and a
        # header for what was written before.
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                p = subprocess.run([NADRI, "-q", "-sto", L2], stdout=full, stderr=subprocess.PIPE)
            self.assertEqual(p.returncode, 255)
            self.assertTrue(p.stderr.endswith(b"\n\nbetter luck next time, bye\n\nNo space left on device\n"), p.stderr)

    def test_raw_output_under_an_audio_name(self):
        for name, switch in (("a.wav", "-wav"), ("b.AIFF", "-aif"), ("c.aifc", "-aic"), ("d.au", "-snd"),
                             ("e.snd", "-snd"), ("f.aif", "-aif")):
            out = self.path(name)
            p = run_nadri("-q", L2, out)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(p.stderr.decode(), "\nwarning: %s is written as raw PCM without a header; add %s for a %s"
                             " file\n" % (out, switch, switch[1:]))
            self.assertEqual(os.path.getsize(out), 48 * 1152 * 4)  # raw all the same
        for args in (["-q", "-wav", L2, self.path("g.wav")], ["-q", L2, self.path("h.raw")]):
            self.assertEqual(run_nadri(*args).stderr, b"")

    def full(self, *switches, stream=None):
        out = self.path("full.out")
        p = run_nadri("-q", *switches, stream or self.mp3, out)
        self.assertEqual(p.returncode, 0, p.stderr)
        return read(out)

    def test_time_range_is_the_full_decode_cut_by_the_sample(self):
        rate = 44100
        ranges = [("1.25", "0.5"), ("0:01.25", "00:00:00.500"), ("0", "0.01"), ("2.9", "5"), ("10", "1"),
                  ("0.1", None), (None, "0.75")]
        for switches in ([], ["-gap"], ["-b24"], ["-f32"]):
            width = 3 if "-b24" in switches else 4 if "-f32" in switches else 2
            whole = self.full(*switches)
            for ss, du in ranges:
                args = list(switches) + (["-ss", ss] if ss else []) + (["-du", du] if du else [])
                with self.subTest(args=args):
                    got = self.full(*args)
                    start = round(float(ss.split(":")[-1]) * rate) if ss else 0
                    n = round(float(du.split(":")[-1]) * rate) if du else None
                    a = start * 2 * width
                    want = whole[a:] if n is None else whole[a:a + n * 2 * width]
                    self.assertEqual(got, want)
        # Every header gives the length written.
        for switch, ext in (("-wav", "wav"), ("-aif", "aif"), ("-aic", "aic"), ("-snd", "snd")):
            out = self.path("range." + ext)
            p = run_nadri("-q", "-gap", switch, "-ss", "0.5", "-du", "1", self.mp3, out)
            self.assertEqual(p.returncode, 0)
            b = read(out)
            head = {"wav": 44, "aif": 54, "aic": 72, "snd": 28}[ext]
            self.assertEqual(len(b) - head, rate * 4)
            if ext == "wav":
                with wave.open(out) as w:
                    self.assertEqual(w.getnframes(), rate)
            elif ext == "snd":
                self.assertEqual(struct.unpack(">I", b[8:12])[0], rate * 4)
            else:
                at = 22 if ext == "aif" else 34
                self.assertEqual(struct.unpack(">I", b[at:at + 4])[0], rate)
        # From standard input: the same samples.
        p = subprocess.run([NADRI, "-q", "-gap", "-sti", "-sto", "-ss", "1", "-du", "0.5"], input=read(self.mp3),
                           capture_output=True)
        self.assertEqual(p.returncode, 0)
        whole = self.full("-gap")
        self.assertEqual(p.stdout, whole[rate * 4:rate * 4 + rate * 2])

    def test_time_range_past_a_jump_in_every_layer_and_rate(self):
        # Long enough for reading to jump ahead: the part must still be that
        # of the whole decode, whatever the layer, the rate and the bit
        # reservoir.
        streams = []
        for name, rate, channels, command in (
                ("l2.mp2", 44100, 2, ["twolame", "--quiet", "-b", "192"]),
                ("lsf.mp3", 22050, 2, ["lame", "--quiet", "-b", "48"]),
                ("m25.mp3", 8000, 1, ["lame", "--quiet", "-b", "8"]),
                ("vbr.mp3", 44100, 2, ["lame", "--quiet", "-V", "3"])):
            wav = self.path("long_%d_%d.wav" % (rate, channels))
            if not os.path.exists(wav):
                write_wav(wav, rate, channels, burst_signal(rate, channels, seconds=6.0))
            out = self.path(name)
            subprocess.run(command + [wav, out], check=True)
            streams.append((out, rate, channels))
        for stream, rate, channels in streams:
            for switches in ([], ["-gap"]):
                whole = self.full(*switches, stream=stream)
                for ss, du in (("4.0005", "1.25"), ("3", "0.1")):
                    with self.subTest(stream=os.path.basename(stream), switches=switches, ss=ss):
                        got = self.full(*switches, "-ss", ss, "-du", du, stream=stream)
                        # round(), halves up, of the exact decimal times
                        a = int(Fraction(ss) * rate + Fraction(1, 2)) * 2 * channels
                        n = int(Fraction(du) * rate + Fraction(1, 2)) * 2 * channels
                        self.assertEqual(len(got), n)
                        self.assertEqual(got, whole[a:a + n])

    def test_time_range_where_a_seek_cannot_count_the_frames(self):
        # A stream cut out of the middle (its first frames' main data lies
        # before it) and two streams joined (the walk ends at the second):
        # the range is still that of the whole decode.
        frames = read(self.mp3)
        at = frames.index(b"\xff\xfb", 417 * 30)
        cut = self.path("cut.mp3")
        with open(cut, "wb") as f:
            f.write(frames[at:])
        for stream, switches, ss in ((cut, [], "1.5"), (cut, ["-gap"], "0.75"), (self.joined, ["-sa"], "1.5")):
            with self.subTest(stream=os.path.basename(stream), switches=switches):
                info = json.loads(run_nadri("-q", "-inf", "-jsn", stream).stdout)
                rate, width = info["rate"], 2 * info["channels"]
                whole = self.full(*switches, stream=stream)
                got = self.full(*switches, "-ss", ss, "-du", "0.25", stream=stream)
                a = int(Fraction(ss) * rate + Fraction(1, 2)) * width
                n = int(Fraction("0.25") * rate + Fraction(1, 2)) * width
                self.assertEqual(len(got), n)
                self.assertEqual(got, whole[a:a + n])

    def test_time_range_into_a_pipe_has_the_true_sizes_up_front(self):
        rate = 44100
        mono = self.path("mono.mp3")
        if not os.path.exists(mono):
            subprocess.run(["lame", "--quiet", "-m", "m", "-b", "64", self.path("in.wav"), mono], check=True)
        whole = self.full("-gap")
        total = len(whole) // 4
        cases = [(self.mp3, ["-ss", "1", "-du", "0.5"], rate // 2, 2, 2),
                 (self.mp3, ["-ss", "0", "-du", "0.5"], rate // 2, 2, 2),
                 (self.mp3, ["-ss", "2.5"], total - int(2.5 * rate), 2, 2),  # to the end: the stream's length
                 (self.mp3, ["-ss", "2.5", "-du", "9"], total - int(2.5 * rate), 2, 2),
                 (mono, ["-b24", "-ss", "1", "-du", "0.000"], 0, 1, 3),
                 (mono, ["-b24", "-ss", "1", "-du", "0.00003"], 1, 1, 3)]  # odd: a pad byte
        for stream, args, frames, channels, width in cases:
            with self.subTest(args=args):
                p = subprocess.run([NADRI, "-q", "-gap", "-stw"] + args + [stream], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 0, p.stderr)
                data_bytes = frames * channels * width
                pad = data_bytes & 1
                self.assertEqual(len(p.stdout), 44 + data_bytes + pad)
                self.assertEqual(struct.unpack("<I", p.stdout[4:8])[0], 36 + data_bytes + pad)
                self.assertEqual(struct.unpack("<I", p.stdout[40:44])[0], data_bytes)
                if stream == self.mp3:
                    a = int(Fraction(args[1]) * rate + Fraction(1, 2)) * 4
                    self.assertEqual(p.stdout[44:], whole[a:a + data_bytes])
        # From standard input the stream's length is not known: -du gives it.
        p = subprocess.run([NADRI, "-q", "-gap", "-sti", "-stw", "-ss", "1", "-du", "0.5"], input=read(self.mp3),
                           capture_output=True)
        self.assertEqual(struct.unpack("<I", p.stdout[40:44])[0], rate // 2 * 4)
        self.assertEqual(len(p.stdout), 44 + rate // 2 * 4)

    def test_strict_status_counts_the_damage_played_through(self):
        frames = read(self.mp3)
        middle = frames.index(b"\xff\xfb", len(frames) // 2)
        damaged = self.path("damaged.mp3")
        with open(damaged, "wb") as f:
            f.write(frames[:middle + 100] + bytes(range(256)) * 4 + frames[middle + 100:])
        # BAD_CRC: its frames are whole, the damaged ones concealed.
        for stream, status in ((self.mp3, 0), (damaged, 2), (BAD_CRC, 2)):
            with self.subTest(stream=os.path.basename(stream)):
                p = run_nadri("-q", "-pt", "-es", stream, self.path("pt.raw"))
                self.assertEqual(p.returncode, status, p.stderr)

    def test_time_range_refusals(self):
        for args in (["-ss", "-1"], ["-ss", "abc"], ["-du", "1:60"], ["-ss", "1.5.2"], ["-du", "1:2:3:4"],
                     ["-ss", ""], ["-du", "1:"], ["-ss", "1e3"]):
            with self.subTest(args=args):
                out = self.path("never.raw")
                p = run_nadri("-q", *args, L2, out)
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"is malformed or negative", p.stderr)
                self.assertFalse(os.path.exists(out))
        for args in (["-ss", "1", "-fb", "3"], ["-du", "1", "-fn", "3"]):
            p = run_nadri("-q", *args, L2, self.path("never.raw"))
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr, b"\n*** Error in command line: -ss and -du choose by time, -fb and -fn by"
                                       b" frames: give one kind\n")


if __name__ == "__main__":
    unittest.main()
