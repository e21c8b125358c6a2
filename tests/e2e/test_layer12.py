"""Layer I and II through the whole program: compliance streams, encoder-made
streams, the illegal rate/mode error and CRC handling."""
import os
import re
import shutil
import tempfile
import unittest

from nadri_e2e import compare_pcm, data, pcm16, run_nadri

CONFORMANCE = [  # name, samples per frame, channels
    ("l1-fl1", 384, 2),
    ("l1-fl4", 384, 1),
    ("l2-fl10", 1152, 2),
    ("l2-fl13", 1152, 1),
]

TWOLAME = [  # name, channels, extra switches
    ("l12_mono_48k_64", 1, []),
    ("l12_stereo_32k_64", 2, []),
    ("l12_stereo_48k_384", 2, []),
    ("l12_joint_44k_128", 2, []),
    ("l12_dual_44k_224", 2, []),
    ("l12_crc_joint_48k_192", 2, []),
    ("l12_free_44k_320", 2, ["-ff"]),
    ("l12_lsf_mono_16k_32", 1, []),
    ("l12_lsf_joint_24k_64", 2, []),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def frames_of(stderr):
    m = re.search(rb"had\s+(\d+) frames", stderr)
    return int(m.group(1)) if m else -1


def decode(tmp, stream, *switches):
    out = os.path.join(tmp, "out.pcm")
    if os.path.exists(out):
        os.remove(out)
    p = run_nadri(*switches, stream, out)
    pcm = read(out) if os.path.exists(out) else b""
    return p, pcm


def corrupt_crc(src, dst, frame_bytes, frame_index):
    b = bytearray(read(src))
    at = frame_bytes * frame_index
    assert b[at] == 0xFF and (b[at + 1] & 1) == 0, "frame with a CRC word expected"
    b[at + 5] ^= 0x40
    write(dst, bytes(b))


class Layer12(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_conformance(self):
        for name, spf, ch in CONFORMANCE:
            with self.subTest(name):
                p, pcm = decode(self.tmp, data("conformance", name + ".bit"))
                self.assertEqual(p.returncode, 0, p.stderr)
                frames = frames_of(p.stderr)
                ref = read(data("conformance", name + ".pcm"))
                # Every frame but the last.
                self.assertEqual(frames, 48)
                self.assertEqual(len(pcm), frames * spf * ch * 2)
                n, rms, mx = compare_pcm(pcm, ref)
                self.assertEqual(n, len(pcm) // 2)
                self.assertLessEqual(rms, 0.1)
                self.assertLessEqual(mx, 1)

    def test_twolame_streams(self):
        for name, ch, switches in TWOLAME:
            with self.subTest(name):
                p, pcm = decode(self.tmp, data(name + ".mp2"), *switches)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertNotIn(b"ERROR", p.stderr)
                frames = frames_of(p.stderr)
                self.assertGreater(frames, 10)
                self.assertEqual(len(pcm), frames * 1152 * ch * 2)
                s = pcm16(pcm)
                # The test signal peaks near 12000; a misread stream clips or hisses.
                self.assertGreater(max(s), 8000)
                self.assertLess(max(s), 14000)

    def test_illegal_rate_for_mono(self):
        # 224 kbit/s single channel at 48 kHz: 672-byte frames of silence.
        frame = bytes([0xFF, 0xFD, 0xB4, 0xC0]) + bytes(668)
        stream = os.path.join(self.tmp, "mono224.mp2")
        write(stream, frame * 12)
        p, _ = decode(self.tmp, stream)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"ERROR (2001)", p.stderr)
        self.assertIn(b"(decode_l2) illegal bitrate/mode combination", p.stderr)
        p, pcm = decode(self.tmp, stream, "-ign")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(pcm), 11 * 1152 * 2)

    def test_layer2_crc_mismatch_mutes(self):
        src = data("l12_crc_joint_48k_192.mp2")
        bad = os.path.join(self.tmp, "bad.mp2")
        corrupt_crc(src, bad, 576, 5)
        _, clean = decode(self.tmp, src)
        p, _ = decode(self.tmp, bad)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"ERROR (3004)", p.stderr)
        p, muted = decode(self.tmp, bad, "-ign")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(muted), len(clean))
        per_frame = 1152 * 2 * 2
        self.assertEqual(muted[: 5 * per_frame], clean[: 5 * per_frame])
        frame5 = pcm16(muted[5 * per_frame: 6 * per_frame])
        # The filter memory plays out, then silence.
        self.assertGreater(max(abs(v) for v in frame5[:128]), 100)
        self.assertEqual(max(abs(v) for v in frame5[-1024:]), 0)
        self.assertNotEqual(muted[6 * per_frame:], clean[6 * per_frame:])

    def test_layer1_crc_mismatch_plays(self):
        src = data("conformance", "l1-fl1.bit")
        bad = os.path.join(self.tmp, "bad.bit")
        corrupt_crc(src, bad, 576, 5)
        _, clean = decode(self.tmp, src)
        p, _ = decode(self.tmp, bad)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"ERROR (3004)", p.stderr)
        p, played = decode(self.tmp, bad, "-ign")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"ERROR (3004)", p.stderr)
        self.assertEqual(played, clean)


if __name__ == "__main__":
    unittest.main()
