"""Layer III streams as lame writes them every day (320 kbit/s, VBR and ABR,
32 kHz, CRC), on transient-rich material: each decodes to its end with
status 0 and matches the encoder's input by best-lag SNR. Some break the
granule and frame length limits, which are reported once and never stop
decoding; some need a main-data pointer of 511 bytes behind a 1404-byte frame;
lame's CRC tag frame names table 4 for a granule without big values."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import everyday  # noqa: E402
from nadri_e2e import data  # noqa: E402

LAME = "lame --quiet --noreplaygain"
# name, rate, channels, lame options, least SNR in dB (measured less 2 dB)
CASES = [
    # Ordinary streams of the same material, for comparison.
    ("44.1k 128", 44100, 2, "-b 128", 6.0),
    ("32k 128", 32000, 2, "-b 128", 9.5),
    # Length limits; main data of up to 1915 bytes at 32 kHz.
    ("44.1k 320", 44100, 2, "-b 320", 12.0),
    ("44.1k V2", 44100, 2, "-V 2", 10.0),
    ("48k V0", 48000, 2, "-V 0", 15.0),
    ("32k 320", 32000, 2, "-b 320", 14.0),
    ("32k 320 crc", 32000, 2, "-p -b 320", 14.0),
    ("32k 224", 32000, 2, "-b 224", 13.0),
    ("32k V2", 32000, 2, "-V 2", 13.5),
    ("32k V0 stereo", 32000, 2, "-V 0 -m s", 13.5),
    ("32k ABR 256", 32000, 2, "--abr 256", 14.0),
    ("24k V0", 24000, 2, "-V 0", 13.0),
    ("44.1k ABR 192 crc", 44100, 2, "-p --abr 192", 9.5),
    ("11.025k V0", 11025, 2, "-V 0", 12.0),
    ("8k V2 mono", 8000, 1, "-V 2 -m m", 10.0),
    # Table 4 named where no pair uses it.
    ("22.05k crc", 22050, 2, "-p -b 64", 7.0),
    ("16k crc mono", 16000, 1, "-p -b 48", 9.5),
]

# Fixtures (tests/data/README.md): name, rate, channels, seconds, least SNR,
# the numbers printed.
FIXTURES = [
    ("l3_burst_32k_v2.mp3", 32000, 2, 0.6, 13.0, ["300c"]),
    ("l3_burst_22k_crc.mp3", 22050, 2, 0.5, 7.0, []),
]


class EverydayLayer3(unittest.TestCase):
    def test_fixtures(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, rate, channels, seconds, least, numbers in FIXTURES:
                with self.subTest(stream=name):
                    stream = os.path.join(tmp, name)
                    shutil.copy(data(name), stream)
                    snr, got = everyday.check_stream(self, stream, rate, channels, True, seconds)
                    self.assertEqual(numbers, got)
                    self.assertGreater(snr, least)

    @unittest.skipUnless(shutil.which("lame"), "needs lame")
    def test_lame_streams(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, rate, channels, options, least in CASES:
                with self.subTest(stream=name):
                    stream = everyday.encode(tmp, name, rate, channels, LAME + " " + options)
                    snr, numbers = everyday.check_stream(self, stream, rate, channels, True)
                    self.assertLessEqual(set(numbers), {"300b", "300c"})
                    self.assertGreater(snr, least)


if __name__ == "__main__":
    unittest.main()
