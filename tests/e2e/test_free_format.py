"""Free-format streams (-ff) up to 640 kbit/s at every sampling frequency,
made at run time with lame (Layer III) and twolame (Layer II, above 384
kbit/s as well): each is measured, decodes to its end with status 0 and
matches the encoder's input by best-lag SNR."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import everyday  # noqa: E402

LAME = "lame --quiet --noreplaygain --freeformat"
TWOLAME = "twolame --quiet --freeformat"
# name, rate, channels, encoder command, least SNR in dB (measured less 2 dB)
LAYER3 = [
    ("44.1k 480", 44100, 2, LAME + " -b 480", 13.0),
    ("48k 500", 48000, 2, LAME + " -b 500", 10.5),
    ("32k 330", 32000, 2, LAME + " -b 330", 14.0),
    ("32k 640", 32000, 2, LAME + " -b 640", 14.0),
    ("44.1k 640 crc", 44100, 2, LAME + " -p -b 640", 13.0),
    ("48k 640 mono", 48000, 1, LAME + " -b 640 -m m", 10.0),
    ("24k 640", 24000, 2, LAME + " -b 640", 14.0),
    ("22.05k 400", 22050, 2, LAME + " -b 400", 13.0),
    ("16k 640", 16000, 2, LAME + " -b 640", 12.5),
    ("12k 640", 12000, 2, LAME + " -b 640", 12.0),
    ("11.025k 640", 11025, 2, LAME + " -b 640", 13.0),
    ("8k 640", 8000, 2, LAME + " -b 640", 10.5),
    ("8k 320 mono", 8000, 1, LAME + " -b 320 -m m", 10.0),
]
# name, rate, channels, encoder command, the stream whose SNR it reaches
LAYER2 = [
    ("44.1k 384", 44100, 2, TWOLAME + " -b 384", None),
    ("44.1k 400", 44100, 2, TWOLAME + " -b 400", "44.1k 384"),
    ("48k 384", 48000, 2, TWOLAME + " -b 384", None),
    ("48k 448 crc", 48000, 2, TWOLAME + " -E -b 448", "48k 384"),
    ("32k 384", 32000, 2, TWOLAME + " -b 384", None),
    ("32k 416", 32000, 2, TWOLAME + " -b 416", "32k 384"),
    ("48k 384 mono", 48000, 1, TWOLAME + " -m m -b 384", None),
    ("24k 320", 24000, 2, TWOLAME + " -b 320", None),
    ("16k 256 mono crc", 16000, 1, TWOLAME + " -E -m m -b 256", None),
]
# Low rates per channel: a free-format stream decodes as well as the
# fixed-rate stream of the same rate (rate, channels, kbit/s).
LAYER2_LOW = [(44100, 2, 64), (44100, 1, 48), (48000, 2, 128), (32000, 2, 160)]


class FreeFormat(unittest.TestCase):
    @unittest.skipUnless(shutil.which("lame"), "needs lame")
    def test_layer3_up_to_640_kbits(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, rate, channels, command, least in LAYER3:
                with self.subTest(stream=name):
                    stream = everyday.encode(tmp, name, rate, channels, command)
                    snr, numbers = everyday.check_stream(self, stream, rate, channels, True, switches=["-ff"])
                    self.assertLessEqual(set(numbers), {"300b", "300c"})
                    self.assertGreater(snr, least)

    @unittest.skipUnless(shutil.which("twolame"), "needs twolame")
    def test_layer2_above_384_kbits(self):
        snrs = {}
        with tempfile.TemporaryDirectory() as tmp:
            for name, rate, channels, command, reference in LAYER2:
                with self.subTest(stream=name):
                    stream = everyday.encode(tmp, name, rate, channels, command)
                    snr, numbers = everyday.check_stream(self, stream, rate, channels, False, switches=["-ff"])
                    snrs[name] = snr
                    self.assertEqual([], numbers)
                    # 12 to 16 dB on this material; a wrong allocation table
                    # gives noise.
                    self.assertGreater(snr, 10.0)
                    if reference:
                        self.assertGreaterEqual(snr, snrs[reference] - 0.1)

    @unittest.skipUnless(shutil.which("twolame"), "needs twolame")
    def test_layer2_low_rates_as_their_fixed_rate(self):
        with tempfile.TemporaryDirectory() as tmp:
            for rate, channels, kbits in LAYER2_LOW:
                with self.subTest(rate=rate, channels=channels, kbits=kbits):
                    mode = " -m m" if channels == 1 else ""
                    snr = {}
                    for kind, command in (("fixed", "twolame --quiet"), ("free", TWOLAME)):
                        name = f"{kind} {rate} {channels} {kbits}"
                        stream = everyday.encode(tmp, name, rate, channels, f"{command}{mode} -b {kbits}")
                        snr[kind], numbers = everyday.check_stream(
                            self, stream, rate, channels, False, switches=["-ff"])
                        self.assertEqual([], numbers)
                    # A wrong allocation table gives noise (below 0 dB).
                    self.assertGreaterEqual(snr["free"], snr["fixed"] - 0.5)


if __name__ == "__main__":
    unittest.main()
