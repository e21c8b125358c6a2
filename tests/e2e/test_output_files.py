"""Every output type nadri writes opens in independent readers (sox, soxi and
Python's wave, aifc and sunau) with the right rate, channel count and length,
and holds the same samples as the raw output, after byte order."""
import array
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

from nadri_e2e import NADRI, aifc, data, read_with_python, run_nadri, sunau

# Stream, sampling rate and channel count of its output.
STREAMS = [
    ("l2-fl10.bit", 32000, 2),
    ("l3-hecommon.bit", 44100, 2),
    ("l1-fl4.bit", 32000, 1),
    ("M2L3_compl24.bit", 24000, 1),
]

# Switch, file name suffix, header bytes, byte order of the samples.
TYPES = [
    ("-wav", ".wav", 44, "little"),
    ("-aif", ".aif", 54, "big"),
    ("-aic", ".aifc", 72, "big"),
    ("-snd", ".snd", 28, "big"),
]

SOX = shutil.which("sox")
SOXI = shutil.which("soxi")


def swapped(raw):
    a = array.array("h")
    a.frombytes(raw)
    a.byteswap()
    return a.tobytes()


def host_order(raw, order):
    return raw if order == sys.byteorder else swapped(raw)


class OutputFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(NADRI):
            raise unittest.SkipTest("nadri is not built")
        cls.tmp = tempfile.mkdtemp(prefix="nadri_out_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def decode(self, stream, *switches, name):
        out = os.path.join(self.tmp, name)
        r = run_nadri(*switches, data("conformance", stream), out)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-500:])
        with open(out, "rb") as f:
            return out, f.read()

    def check_sox(self, path, rate, channels, frames, raw_le):
        if not SOX:
            return
        info = subprocess.run([SOXI, "-r", path], capture_output=True, text=True)
        self.assertEqual(info.stdout.strip(), str(rate))
        info = subprocess.run([SOXI, "-c", path], capture_output=True, text=True)
        self.assertEqual(info.stdout.strip(), str(channels))
        info = subprocess.run([SOXI, "-s", path], capture_output=True, text=True)
        self.assertEqual(info.stdout.strip(), str(frames))
        pcm = subprocess.run([SOX, "-V1", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-"],
                             capture_output=True)
        self.assertEqual(pcm.returncode, 0, pcm.stderr)
        self.assertTrue(pcm.stdout == raw_le, "sox reads other samples than the raw output")

    def check_python(self, path, kind, rate, channels, frames, raw_le):
        module = {".wav": wave, ".snd": sunau}.get(kind, aifc)
        samples = read_with_python(self, path, module, rate, channels, 2, frames)
        if samples is None:
            return
        # wave hands out little-endian bytes, aifc and sunau big-endian ones.
        if module is not wave:
            samples = swapped(samples)
        self.assertTrue(samples == raw_le, "%s reads other samples than the raw output" % module.__name__)

    def test_every_type_matches_raw(self):
        for stream, rate, channels in STREAMS:
            base = os.path.splitext(stream)[0]
            _, raw = self.decode(stream, name=base + ".raw")
            self.assertGreater(len(raw), 0)
            self.assertEqual(len(raw) % (2 * channels), 0)
            frames = len(raw) // (2 * channels)
            raw_le = host_order(raw, "little")
            for switch, kind, header, order in TYPES:
                with self.subTest(stream=stream, type=switch):
                    path, content = self.decode(stream, switch, name=base + kind)
                    self.assertEqual(len(content), header + len(raw))
                    self.assertTrue(host_order(content[header:], order) == raw,
                                    "samples differ from the raw output")
                    self.check_sox(path, rate, channels, frames, raw_le)
                    self.check_python(path, kind, rate, channels, frames, raw_le)

    def test_standard_output_is_raw(self):
        stream = STREAMS[0][0]
        _, raw = self.decode(stream, name="sto_ref.raw")
        for extra in ([], ["-wav"]):  # type switches do not apply to standard output
            with self.subTest(extra=extra):
                r = run_nadri("-sto", *extra, data("conformance", stream))
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertTrue(r.stdout == raw)

    def test_hex24_text(self):
        for stream, _, channels in STREAMS[:3:2]:
            base = os.path.splitext(stream)[0]
            _, raw = self.decode(stream, name=base + "_h.raw")
            _, text = self.decode(stream, "-h24", name=base + ".hex")
            a = array.array("h")
            a.frombytes(raw)
            lines = text.decode("ascii").split("\n")
            values = []
            for i, line in enumerate(lines):
                fields = line.split(" ")
                self.assertEqual(fields[-1], "")  # every value is followed by a space
                fields = fields[:-1]
                if i + 1 < len(lines):
                    self.assertEqual(len(fields), 8)
                else:
                    self.assertLessEqual(len(fields), 8)
                for f in fields:
                    self.assertRegex(f, "^[0-9a-f]{6}$")
                    v = int(f, 16)
                    values.append(v - (1 << 24) if v & 0x800000 else v)
            self.assertEqual(len(values), len(a))
            # 24 bits of the same signal: 256 times the 16-bit sample, give
            # or take the rounding of each.
            for k, (v, s) in enumerate(zip(values, a)):
                if -32768 < s < 32767:
                    self.assertLessEqual(abs(v - 256 * s), 128, "value %d" % k)

    def test_unwritable_output_is_fatal(self):
        bad = os.path.join(self.tmp, "no", "such", "dir", "out.wav")
        r = run_nadri("-wav", data("conformance", STREAMS[0][0]), bad)
        self.assertEqual(r.returncode, 255)
        err = r.stderr.decode()
        self.assertIn("\n\nFatal Error 0xa201  Module 6  \n\nCan't open file %s with file mode 0" % bad, err)
        # The system's reason follows the fatal message.
        self.assertTrue(err.endswith("\n\nbetter luck next time, bye\n\nNo such file or directory\n"), err)


if __name__ == "__main__":
    unittest.main()
