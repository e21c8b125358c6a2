"""End-to-end: ancillary data of Layer II and Layer III streams through nadri -a."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import data, run_nadri  # noqa: E402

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

    def test_file_that_cannot_be_created(self):
        name = os.path.join(self.tmp.name, "missing", "anc.bin")
        p = run_nadri("-sh", "-a", name, data("anc_l2.mp2"))
        self.assertEqual(p.returncode, 0)
        self.assertIn(("\ncould not open file %s for writing " % name).encode(), p.stderr)


if __name__ == "__main__":
    unittest.main()
