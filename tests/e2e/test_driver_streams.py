"""nadri's frame loop on real and doctored streams: stream line, frame counter,
synchronisation texts, statistics, bit-shifted input, lost sync, free format."""
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import FolderCase, data, run_nadri  # noqa: E402
from driver_texts import BANNER, CONFORMANCE, counter, decoding, shifted, statistics  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def oversized_frame():
    """An MPEG 2.5 Layer II frame at 160 kbit/s and 8 kHz: 2880 bytes, the
    longest fixed-rate frame."""
    header = bytes([0xFF, 0xE5, 0xE8, 0x00])
    return header + bytes(2880 - 4)


class Streams(FolderCase):
    def write(self, name, content):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(content)
        return p

    def nadri(self, *args):
        p = run_nadri(*args)
        return p.returncode, p.stderr.decode("latin-1")

    def test_conformance_statistics(self):
        for name, (info, frames, samples, rate) in CONFORMANCE.items():
            rc, err = self.nadri(data("conformance", name + ".bit"))
            self.assertEqual(rc, 0, name)
            self.assertEqual(err, BANNER + decoding(info, frames, samples, rate), name)

    def test_shifted_behind_junk(self):
        for name in ("l1-fl4", "l2-fl13", "l3-si", "M2L3_compl24"):
            info, frames, samples, rate = CONFORMANCE[name]
            stream = read(data("conformance", name + ".bit"))
            ref_out = self.path(name + ".raw")
            self.assertEqual(run_nadri("-sh", data("conformance", name + ".bit"), ref_out).returncode, 0)
            reference = read(ref_out)
            for bits in range(8):
                for junk in (bytes(0), bytes(37)):
                    if not junk and bits == 0:
                        continue
                    src = self.write("shift.bit", shifted(stream, junk, bits))
                    out = self.path("shift.raw")
                    rc, err = self.nadri("-sh", src, out)
                    self.assertEqual(rc, 0)
                    # Zeros hold no candidate: one step skips them.
                    self.assertEqual(err, "\nsynch_search:  ." + decoding(info, frames, samples, rate, True),
                                     (name, bits, len(junk)))
                    self.assertEqual(read(out), reference, (name, bits, len(junk)))

    def test_random_junk_and_ff_padding(self):
        rng = random.Random(7)
        stream = read(data("conformance", "l2-fl10.bit"))
        info, frames, samples, rate = CONFORMANCE["l2-fl10"]
        for junk in (bytes(rng.randrange(256) for _ in range(3000)), b"\xff" * 500):
            for bits in (0, 3):
                src = self.write("junk.bit", shifted(stream, junk, bits))
                rc, err = self.nadri("-sh", src)
                self.assertEqual(rc, 0)
                self.assertRegex(err, r"^\nsynch_search:  \.+\nNow decoding ")
                self.assertTrue(err.endswith(decoding(info, frames, samples, rate, True)))

    def test_too_short_input(self):
        for content in (b"", b"\xff\xfb\x90\x64", read(data("conformance", "l2-fl10.bit"))[:800]):
            src = self.write("short.bit", content)
            rc, err = self.nadri(src)
            self.assertEqual(rc, 0)
            self.assertTrue(err.startswith(BANNER), err)
            self.assertTrue(err.endswith(statistics(0, 1152, 0)), err)

    def test_synch_lost(self):
        joined = read(data("conformance", "l2-fl10.bit")) + read(data("conformance", "l3-si.bit"))
        src = self.write("joined.bit", joined)
        rc, err = self.nadri(src, self.path("joined.raw"))
        self.assertEqual(rc, 0)
        self.assertEqual(err, BANNER + "\nNow decoding layer II, 32.0 kHz, 192 kbit/s, stereo\nframe no:"
                         + counter(48) + "\nsynch lost !\n")
        rc, err = self.nadri("-sa", src, self.path("joined.raw"))
        self.assertEqual(rc, 0)
        head = BANNER + "\nNow decoding layer II, 32.0 kHz, 192 kbit/s, stereo\nframe no:" + counter(48)
        head += "\nsynch lost !\nsynch_search:  "
        self.assertTrue(err.startswith(head), err)
        rest = err[len(head):].lstrip(".")
        info, frames, samples, rate = CONFORMANCE["l3-si"]
        self.assertTrue(rest.startswith(decoding(info, frames, samples, rate)), rest)
        # The grand total over both parts.
        seconds = 48 * 1152 / 32000 + frames * samples / rate
        self.assertEqual(rest[len(decoding(info, frames, samples, rate)):],
                         "All segments: %d frames, played approx. %.2f seconds, 1 resynchronisation.\n"
                         % (48 + frames, seconds))
        # Both parts reach the output: 48 Layer II frames, then 117 Layer III
        # frames of 1 channel written to both (the output keeps the channel
        # count of the first frame).
        self.assertGreater(len(read(self.path("joined.raw"))), 48 * 4608)
        self.assertEqual(len(read(self.path("joined.raw"))), 48 * 4608 + 117 * 1152 * 4)

    def test_free_format(self):
        src = data("drv_free.mp3")
        rc, err = self.nadri("-sh", src)
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"^\nsynch_search:  \.+\nEOF !\n")
        self.assertTrue(err.endswith(statistics(0, 1152, 0)))
        rc, err = self.nadri("-sh", "-ff", src, self.path("free.raw"))
        self.assertEqual(rc, 0)
        self.assertEqual(err, decoding("layer III, 44.1 kHz, free ca. 127 kbit/s, joint_stereo", 21, 1152, 44100,
                                       True))
        self.assertEqual(len(read(self.path("free.raw"))), 21 * 1152 * 4)

    def test_mpeg25_rate_and_channels(self):
        out = self.path("m25.wav")
        rc, err = self.nadri("-wav", data("drv_mpeg25.mp3"), out)
        self.assertEqual(rc, 0)
        self.assertEqual(err, BANNER + decoding("layer III,  8.0 kHz, 16 kbit/s, single_channel", 15, 576, 8000))
        wav = read(out)
        channels, rate = struct.unpack("<HI", wav[22:28])
        self.assertEqual((channels, rate), (1, 8000))

    def test_stereo_wav_parameters(self):
        out = self.path("st.wav")
        rc, err = self.nadri("-sh", "-wav", data("sample.mp3"), out)
        self.assertEqual(rc, 0)
        self.assertEqual(err, decoding("layer III, 44.1 kHz, 96 kbit/s, joint_stereo", 116, 1152, 44100, True))
        channels, rate = struct.unpack("<HI", read(out)[22:28])
        self.assertEqual((channels, rate), (2, 44100))

    def test_decoder_error_ends_unless_ignored(self):
        # twolame stream with CRC words; one flipped bit allocation bit in frame 5
        stream = bytearray(read(data("drv_l2_crc.mp2")))
        info = "layer II, 48.0 kHz, 128 kbit/s, stereo"
        rc, err = self.nadri("-sh", data("drv_l2_crc.mp2"))
        self.assertEqual((rc, err), (0, decoding(info, 20, 1152, 48000, True)))
        stream[4 * 384 + 7] ^= 0x10
        src = self.write("crc.mp2", bytes(stream))
        message = "\n\nERROR (3004): (calc...crc) transmission error (crcs not equal)"
        rc, err = self.nadri("-sh", src, self.path("crc.raw"))
        self.assertEqual((rc, err), (1, "\nNow decoding " + info + message))
        # What was decoded before the error is in the file.
        rc, _ = self.nadri("-sh", data("drv_l2_crc.mp2"), self.path("clean.raw"))
        self.assertEqual(read(self.path("crc.raw")), read(self.path("clean.raw"))[:4 * 4608])
        rc, err = self.nadri("-sh", "-ign", src, self.path("crc.raw"))
        self.assertEqual((rc, err), (0, "\nNow decoding " + info + message + decoding(info, 20, 1152, 48000, True)[
            len("\nNow decoding " + info):]))
        self.assertEqual(len(read(self.path("crc.raw"))), 20 * 4608)

    def test_longest_fixed_rate_frame_is_decoded(self):
        # The frame buffer holds free-format frames of 5760 bytes, so this
        # 2880-byte frame, once stepped over as too long (300a), decodes.
        src = self.write("long.bit", oversized_frame() * 8)
        out = self.path("long.raw")
        rc, err = self.nadri(src, out)
        self.assertEqual(rc, 0)
        self.assertEqual(err, BANNER + "\nNow decoding layer II,  8.0 kHz, 160 kbit/s, stereo\nframe no:"
                         + statistics(7, 1152, 8000))
        self.assertEqual(read(out), bytes(7 * 1152 * 4))

    def test_damaged_streams_end_orderly(self):
        rng = random.Random(11)
        for name in ("l1-fl1", "l2-fl10", "l3-hecommon", "M2L3_compl24"):
            stream = bytearray(read(data("conformance", name + ".bit")))
            for _ in range(3):
                damaged = bytearray(stream)
                for _ in range(60):
                    damaged[rng.randrange(len(damaged))] = rng.randrange(256)
                src = self.write("damaged.bit", bytes(damaged))
                for sw in ([], ["-ign", "-sa"]):
                    p = run_nadri("-sh", *sw, src, self.path("damaged.raw"))
                    self.assertIn(p.returncode, (0, 1), (name, sw, p.stderr[-200:]))


if __name__ == "__main__":
    unittest.main()
