"""End-to-end: ancillary data of Layer II and Layer III streams through nadri -a."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import ROOT, data, run_nadri  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "fixtures"))
import make_ancillary as fixtures  # noqa: E402  (finds each frame's ancillary bits)

FATAL_ANCILLARY = b"\n\nFatal Error 0xa122  Module 7  \n\nCan't write ancillary data file\n\nbetter luck next time, bye\n"


def frame_bits(stream):
    """The ancillary bits of each decoded frame of a fixture, in order."""
    with open(data(stream), "rb") as f:
        buf = f.read()
    if stream.endswith(".mp2"):
        regions = fixtures.l2_ancillary(buf)[:-1]
    else:
        regions = fixtures.l3_ancillary(buf)
    return [[fixtures.bit_of(buf, p) for p in r] for r in regions]


def bit_stream_file(frames):
    """What bit-stream mode writes for these frames: all bits, the last byte filled with zeros."""
    bits = [b for f in frames for b in f]
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(bits[8 * j + i] << (7 - i) for i in range(8)) for j in range(len(bits) // 8))

CHECKSUM = b"\nChecksum error Vek format"
MODES = (("bits", ()), ("bytes", ("-aba",)), ("vek", ("-avk",)), ("vek", ("-aba", "-avk")))


class AncillaryFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "anc.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def extract(self, stream, *switches, pcm=False):
        args = ["-sh", *switches, "-a", self.out, data(stream)]
        if pcm:
            args.append(os.path.join(self.tmp.name, "out.pcm"))
        p = run_nadri(*args)
        self.assertEqual(p.returncode, 0, p.stderr[-500:])
        with open(self.out, "rb") as f:
            return f.read(), p.stderr

    def test_every_mode_writes_the_planted_bytes(self):
        for stream in ("anc_l2.mp2", "anc_l3.mp3"):
            base = os.path.splitext(stream)[0]
            for expected, switches in MODES:
                with self.subTest(stream=stream, switches=switches):
                    got, err = self.extract(stream, *switches)
                    with open(data(base + "." + expected), "rb") as f:
                        self.assertEqual(got, f.read())
                    self.assertNotIn(b"Ancillary data", err)
                    self.assertNotIn(b"Internal buffer overflow", err)
                    # The fixtures hold corrupt packets: reported, never written.
                    if expected == "vek":
                        self.assertIn(CHECKSUM, err)
                    else:
                        self.assertNotIn(CHECKSUM, err)

    def test_same_data_with_pcm_output(self):
        got, _ = self.extract("anc_l3.mp3", "-avk", pcm=True)
        with open(data("anc_l3.vek"), "rb") as f:
            self.assertEqual(got, f.read())

    def test_layer_one_contributes_nothing(self):
        for switches in ((), ("-aba",), ("-avk",)):
            got, err = self.extract(os.path.join("conformance", "l1-fl1.bit"), *switches)
            self.assertEqual(got, b"")
            self.assertNotIn(CHECKSUM, err)

    def test_incomplete_last_byte_is_written_whatever_ends_the_run(self):
        for stream in ("anc_l2.mp2", "anc_l3.mp3"):
            frames = frame_bits(stream)
            # End of the stream: the fixture itself.
            got, _ = self.extract(stream)
            self.assertEqual(got, bit_stream_file(frames))
            # -fn: the frames decoded (counts with and without an incomplete byte).
            tails = set()
            for n in (1, 2, 3, 5, 8):
                with self.subTest(stream=stream, fn=n):
                    got, _ = self.extract(stream, "-fn", str(n))
                    self.assertEqual(got, bit_stream_file(frames[:n]))
                    tails.add(sum(len(f) for f in frames[:n]) % 8)
            self.assertGreater(len(tails), 2)
            # An error ends the run (the output file cannot take the PCM): the
            # frames extracted up to it, with their tail.
            p = run_nadri("-sh", "-a", self.out, data(stream), "/dev/full")
            self.assertEqual(p.returncode, 255)
            self.assertIn(b"Can't write output file", p.stderr)
            with open(self.out, "rb") as f:
                got = f.read()
            ends = [bit_stream_file(frames[:n]) for n in range(1, len(frames))]
            self.assertIn(got, ends, stream)
            if stream == "anc_l3.mp3":  # there the frames end on an incomplete byte
                self.assertNotEqual(sum(len(f) for f in frames[:ends.index(got) + 1]) % 8, 0)

    def test_write_error_ends_the_run_as_an_output_write_error(self):
        pcm = os.path.join(self.tmp.name, "out.pcm")
        for stream in ("anc_l2.mp2", "anc_l3.mp3"):
            p = run_nadri("-sh", data(stream), pcm)
            self.assertEqual(p.returncode, 0)
            with open(pcm, "rb") as f:
                full = f.read()
            for _, switches in MODES:
                with self.subTest(stream=stream, switches=switches):
                    os.remove(pcm)
                    p = run_nadri("-sh", *switches, "-a", "/dev/full", data(stream), pcm)
                    self.assertEqual(p.returncode, 255, p.stderr[-300:])
                    self.assertIn(FATAL_ANCILLARY, p.stderr)
                    self.assertEqual(p.stderr.count(b"Fatal Error"), 1)
                    # The run ends where the write fails: in the middle, or at
                    # the end after the output file is complete.
                    with open(pcm, "rb") as f:
                        got = f.read()
                    self.assertEqual(got, full[:len(got)])
                    if stream == "anc_l2.mp2" and not switches:
                        self.assertEqual(got, full)

    def test_file_that_cannot_be_created(self):
        name = os.path.join(self.tmp.name, "missing", "anc.bin")
        p = run_nadri("-sh", "-a", name, data("anc_l2.mp2"))
        self.assertEqual(p.returncode, 0)
        self.assertIn(("\ncould not open file %s for writing " % name).encode(), p.stderr)


if __name__ == "__main__":
    unittest.main()
