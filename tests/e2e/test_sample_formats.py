"""-b24 and -f32 in every output type, and -stw (WAV on standard output):
independent readers (sox, Python's wave, aifc, sunau, and a plain chunk walk
for the float forms) see the right rate, channels, sample format and length,
and the samples equal the 16-bit decode within 1 LSB after conversion."""
import array
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

from nadri_e2e import NADRI, aifc, data, read_with_python, run_nadri, sunau

# Stream, sampling rate and channel count of its output.
STREAMS = [
    ("l3-hecommon.bit", 44100, 2),
    ("l1-fl4.bit", 32000, 1),
    ("M2L3_compl24.bit", 24000, 1),
]

# Switch, suffix, header bytes and byte order of each type, per sample format.
TYPES = {
    "-b24": [
        ([], ".raw", 0, "<"),
        (["-wav"], ".wav", 44, "<"),
        (["-aif"], ".aif", 54, ">"),
        (["-aic"], ".aifc", 72, ">"),
        (["-snd"], ".au", 28, ">"),
    ],
    "-f32": [
        ([], ".raw", 0, "<"),
        (["-wav"], ".wav", 58, "<"),
        (["-aic"], ".aifc", 72, ">"),
        (["-snd"], ".au", 28, ">"),
    ],
}

SOX = shutil.which("sox")
SOXI = shutil.which("soxi")


def pcm16(raw):
    a = array.array("h")
    a.frombytes(raw)
    if sys.byteorder != "little":
        a.byteswap()
    return a


def int24(body, order):
    """Signed 24-bit values of three bytes each."""
    out = []
    for i in range(0, len(body) - 2, 3):
        b = body[i:i + 3] if order == "<" else body[i:i + 3][::-1]
        v = b[0] | b[1] << 8 | b[2] << 16
        out.append(v - (1 << 24) if v & 0x800000 else v)
    return out


def float32(body, order):
    n = len(body) // 4
    return list(struct.unpack("%s%df" % (order, n), body[:4 * n]))


class SampleFormats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(NADRI):
            raise unittest.SkipTest("nadri is not built")
        cls.tmp = tempfile.mkdtemp(prefix="nadri_fmt_")
        cls.ref = {}
        for stream, _, _ in STREAMS:
            out = os.path.join(cls.tmp, stream + ".ref.raw")
            r = run_nadri(data("conformance", stream), out)
            assert r.returncode == 0
            with open(out, "rb") as f:
                cls.ref[stream] = pcm16(f.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def decode(self, stream, switches, name):
        out = os.path.join(self.tmp, name)
        r = run_nadri(*switches, data("conformance", stream), out)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-500:])
        with open(out, "rb") as f:
            return out, f.read()

    def assert_near_16(self, values, ref, scale, what):
        """values / scale equals the 16-bit decode within 1 LSB."""
        self.assertEqual(len(values), len(ref), what)
        worst = max((abs(v / scale - r) for v, r in zip(values, ref)), default=0.0)
        self.assertLessEqual(worst, 1.0, what)

    def check_header(self, content, kind, fmt, rate, channels, frames):
        """The header fields as the format lays them out."""
        width = 3 if fmt == "-b24" else 4
        if kind == ".wav":
            self.assertEqual(content[0:4] + content[8:16], b"RIFFWAVEfmt ")
            tag, ch, r, byte_rate, align, bits = struct.unpack("<HHIIHH", content[20:36])
            self.assertEqual((tag, ch, r, byte_rate, align, bits),
                             (3 if fmt == "-f32" else 1, channels, rate, rate * channels * width,
                              channels * width, 8 * width))
            if fmt == "-f32":
                self.assertEqual(struct.unpack("<IH", content[16:20] + content[36:38]), (18, 0))
                self.assertEqual(content[38:42], b"fact")
                self.assertEqual(struct.unpack("<II", content[42:50]), (4, frames))
            self.assertEqual(struct.unpack("<I", content[4:8])[0], len(content) - 8)
        elif kind in (".aif", ".aifc"):
            comm = content.index(b"COMM") + 8
            ch, nframes, bits = struct.unpack(">HIH", content[comm:comm + 8])
            self.assertEqual((ch, nframes, bits), (channels, frames, 8 * width))
            if kind == ".aifc":
                self.assertEqual(content[comm + 18:comm + 22], b"fl32" if fmt == "-f32" else b"NONE")
        elif kind == ".au":
            magic, offset, size, enc, r, ch = struct.unpack(">4sIIIII", content[:24])
            self.assertEqual((magic, offset, size, enc, r, ch),
                             (b".snd", 28, frames * channels * width, 6 if fmt == "-f32" else 4, rate, channels))

    def check_python(self, path, kind, rate, channels, frames):
        module = {".wav": wave, ".au": sunau}.get(kind, aifc)
        return read_with_python(self, path, module, rate, channels, 3, frames)

    def check_sox(self, path, rate, channels, frames, fmt, ref):
        if not SOX:
            return
        for option, expect in (("-r", rate), ("-c", channels), ("-s", frames), ("-b", 24 if fmt == "-b24" else 32)):
            info = subprocess.run([SOXI, option, path], capture_output=True, text=True)
            self.assertEqual(info.stdout.strip(), str(expect), option)
        info = subprocess.run([SOXI, "-e", path], capture_output=True, text=True)
        self.assertIn("Floating Point" if fmt == "-f32" else "Signed Integer", info.stdout)
        # No dither: sox would otherwise add noise when it narrows the samples.
        pcm = subprocess.run([SOX, "-V1", "-D", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-"],
                             capture_output=True)
        self.assertEqual(pcm.returncode, 0, pcm.stderr)
        self.assert_near_16(pcm16(pcm.stdout), ref, 1.0, "sox " + path)

    def test_every_type_in_both_formats(self):
        for stream, rate, channels in STREAMS:
            ref = self.ref[stream]
            frames = len(ref) // channels
            for fmt, types in TYPES.items():
                width = 3 if fmt == "-b24" else 4
                for switches, kind, header, order in types:
                    with self.subTest(stream=stream, format=fmt, type=switches):
                        path, content = self.decode(stream, [fmt] + switches, stream + fmt + kind)
                        self.assertEqual(len(content), header + frames * channels * width)
                        body = content[header:]
                        if fmt == "-b24":
                            self.assert_near_16(int24(body, order), ref, 256.0, "24-bit samples")
                        else:
                            self.assert_near_16(float32(body, order), ref, 1.0 / 32768, "float samples")
                        if kind == ".raw":
                            continue
                        self.check_header(content, kind, fmt, rate, channels, frames)
                        if fmt == "-b24":
                            samples = self.check_python(path, kind, rate, channels, frames)
                            if samples is not None:
                                self.assertTrue(samples == body, "the reader sees other samples")
                        self.check_sox(path, rate, channels, frames, fmt, ref)

    def test_wav_on_standard_output(self):
        stream, rate, channels = STREAMS[0]
        for fmt in ([], ["-b24"], ["-f32"]):
            with self.subTest(format=fmt):
                _, file_wav = self.decode(stream, fmt + ["-wav"], "stw_ref%s.wav" % "".join(fmt))
                # A redirect can be rewound: the header is the file's, exactly.
                target = os.path.join(self.tmp, "stw_redirect.wav")
                with open(target, "wb") as out:
                    r = subprocess.run([NADRI, "-stw", *fmt, data("conformance", stream)], stdout=out,
                                       stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == file_wav, "redirected -stw differs from -wav")
                # A pipe cannot: both sizes (and the float frame count) say "to the end".
                r = subprocess.run([NADRI, "-stw", *fmt, data("conformance", stream)], capture_output=True)
                self.assertEqual(r.returncode, 0)
                piped = r.stdout
                header = 58 if fmt == ["-f32"] else 44
                self.assertEqual(len(piped), len(file_wav))
                self.assertEqual(piped[4:8], b"\xff\xff\xff\xff")
                self.assertEqual(piped[header - 4:header], b"\xff\xff\xff\xff")
                if fmt == ["-f32"]:
                    self.assertEqual(piped[46:50], b"\xff\xff\xff\xff")
                self.assertTrue(piped[header:] == file_wav[header:])
                self.assertTrue(piped[8:header - 4] == file_wav[8:header - 4] or fmt == ["-f32"])
        # Appending to a file is a stream too: the header cannot go back to the start.
        target = os.path.join(self.tmp, "stw_append.wav")
        with open(target, "wb") as out:
            out.write(b"")
        with open(target, "ab") as out:
            r = subprocess.run([NADRI, "-stw", data("conformance", stream)], stdout=out, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0)
        with open(target, "rb") as f:
            self.assertEqual(f.read(8), b"RIFF\xff\xff\xff\xff")

    @unittest.skipUnless(SOX, "needs sox")
    def test_pipe_into_sox(self):
        stream, rate, channels = STREAMS[0]
        flac = os.path.join(self.tmp, "y.flac")
        p = subprocess.run("'%s' -sh -stw '%s' | sox -V1 -t wav - '%s'" % (NADRI, data("conformance", stream), flac),
                           shell=True, capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        back = subprocess.run([SOX, "-V1", flac, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-"],
                              capture_output=True)
        self.assertEqual(back.returncode, 0)
        self.assertTrue(pcm16(back.stdout) == self.ref[stream], "the FLAC holds other samples")
        info = subprocess.run([SOXI, "-r", flac], capture_output=True, text=True)
        self.assertEqual(info.stdout.strip(), str(rate))

    def test_switches_meeting(self):
        stream = STREAMS[1][0]
        src = data("conformance", stream)
        out = os.path.join(self.tmp, "meet.out")
        # Refused before anything is written, status 1, with the reason.
        for switches, reason in (
            (["-f32", "-aif"], "-f32 cannot be written to AIFF"),
            (["-f32", "-h24"], "-f32 cannot be written as hex text"),
            (["-b24", "-f32", "-wav"], "-b24 and -f32"),
        ):
            with self.subTest(switches=switches):
                if os.path.exists(out):
                    os.remove(out)
                r = run_nadri(*switches, src, out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(reason, r.stderr.decode())
                self.assertFalse(os.path.exists(out))
        # The first type switch decides, as ever: -snd before -aif takes floats.
        r = run_nadri("-f32", "-snd", "-aif", src, out)
        self.assertEqual(r.returncode, 0)
        # -h24 text is 24-bit already: -b24 leaves it as it is.
        _, hex_alone = self.decode(stream, ["-h24"], "alone.hex")
        _, hex_b24 = self.decode(stream, ["-h24", "-b24"], "b24.hex")
        self.assertTrue(hex_alone == hex_b24)
        # -sto stays raw (type switches do not apply), in the chosen format.
        for fmt in ("-b24", "-f32"):
            with self.subTest(sto=fmt):
                _, raw = self.decode(stream, [fmt], "sto" + fmt + ".raw")
                r = run_nadri("-sto", fmt, "-aif", src)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout == raw)
        # -sto with -stw: the WAV.
        r = run_nadri("-sto", "-stw", src)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout[:4], b"RIFF")
        # One name and -stw: the output is standard output, like -sto.
        r = run_nadri("-stw", src, out)
        self.assertIn(b"Wrong parameter count!", r.stderr)
        # Only checking (no output): the formats do not matter.
        r = run_nadri("-f32", "-aif", src)
        self.assertEqual(r.returncode, 0)

    def test_usage_lists_the_switches(self):
        r = run_nadri("-h")
        text = r.stderr.decode()
        for switch in ("-stw", "-b24", "-f32", "-gap"):
            self.assertRegex(text, r"\n\s+%s\s+\S" % switch)


if __name__ == "__main__":
    unittest.main()
