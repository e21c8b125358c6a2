"""-pt, playing through damage: undamaged streams decode exactly as without it;
the damage set of tools/damage_check.py meets its targets; the end line, the
frame counter over the whole stream, and the status."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import NADRI, ROOT, data, run_nadri  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools"))
import damage_check  # noqa: E402

def streams():
    found = []
    for pattern in ("*.mp1", "*.mp2", "*.mp3", "conformance/*.bit"):
        found += glob.glob(data(pattern))
    return sorted(found)


class CleanStreams(unittest.TestCase):
    def test_every_stream_decodes_as_without_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            a, b = os.path.join(tmp, "a.out"), os.path.join(tmp, "b.out")
            for stream in streams():
                for switches in ([], ["-gap"], ["-ff"], ["-ff", "-gap"], ["-fb", "3", "-fn", "5"], ["-f32", "-wav"],
                                 ["-ign", "-sa"]):
                    with self.subTest(stream=os.path.basename(stream), switches=switches):
                        for path in (a, b):
                            if os.path.exists(path):
                                os.remove(path)
                        plain = run_nadri(*switches, stream, a)
                        played = run_nadri("-pt", *switches, stream, b)
                        with open(a, "rb") as fa, open(b, "rb") as fb:
                            same = fa.read() == fb.read()
                        self.assertTrue(same)
                        self.assertEqual(plain.returncode, played.returncode)
                        # The banner echoes the command line; nothing else differs.
                        self.assertEqual(plain.stderr, played.stderr.replace(b" -pt", b"", 1))
                        self.assertNotIn(b"damage:", played.stderr)


class Damage(unittest.TestCase):
    def test_damage_set_meets_its_targets(self):
        # Two lengths of stream: the damage falls on other frames and kinds of frame.
        for seconds in ("8", "3"):
            with self.subTest(seconds=seconds):
                p = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "damage_check.py"), "--nadri", NADRI,
                                    "--seconds", seconds], capture_output=True, text=True, timeout=1200)
                print(p.stdout, file=sys.stderr)
                self.assertEqual(0, p.returncode, p.stdout[-3000:] + p.stderr[-2000:])
                # A 200-byte burst costs a 128 kbit/s Layer III stream at most 3 blocks.
                for line in p.stdout.splitlines():
                    if line.startswith(("l3_128 ", "l3_128_crc ")) and "burst" in line:
                        self.assertLessEqual(int(re.search(r"run (\d+)", line).group(1)), 3, line)

    def test_counter_end_line_and_status_over_the_whole_stream(self):
        with tempfile.TemporaryDirectory() as tmp:
            clean = damage_check.make_stream(tmp, "l3", 3, 44100, 2,
                                             "lame --quiet -t --noreplaygain -m j -b 128", 2.0)
            with open(clean, "rb") as f:
                b = bytearray(f.read())
            fmap = damage_check.frame_map(bytes(b))
            # The header of frame 30 is gone: one frame lost, 1 loss of sync.
            off = fmap[30][0]
            b[off:off + 4] = bytes(4)
            bad = os.path.join(tmp, "bad.mp3")
            with open(bad, "wb") as f:
                f.write(b)
            out_clean, out_bad = os.path.join(tmp, "c.raw"), os.path.join(tmp, "b.raw")
            pc = run_nadri("-pt", clean, out_clean)
            pb = run_nadri("-pt", bad, out_bad)
            self.assertEqual(0, pb.returncode)
            frames = lambda p: re.search(rb"had\s+(\d+) frames", p.stderr).group(1)  # noqa: E731
            self.assertEqual(frames(pc), frames(pb))
            self.assertEqual(os.path.getsize(out_clean), os.path.getsize(out_bad))
            line = re.search(rb"\ndamage: (\d+) sync losses, (\d+) bytes skipped, (\d+) frames concealed\n", pb.stderr)
            self.assertIsNotNone(line, pb.stderr[-400:])
            self.assertEqual(b"1", line.group(1))
            self.assertEqual(fmap[30][1], int(line.group(2)))
            self.assertGreaterEqual(int(line.group(3)), 1)
            self.assertNotIn(b"synch lost", pb.stderr)
            # -fb and -fn count the frames of the whole stream.
            part_clean, part_bad = os.path.join(tmp, "pc.raw"), os.path.join(tmp, "pb.raw")
            run_nadri("-pt", "-fb", "40", "-fn", "10", clean, part_clean)
            run_nadri("-pt", "-fb", "40", "-fn", "10", bad, part_bad)
            with open(part_clean, "rb") as f1, open(part_bad, "rb") as f2:
                self.assertEqual(f1.read(), f2.read())
            # -es: played-through damage is status 2, a clean stream 0.
            self.assertEqual(2, run_nadri("-pt", "-es", bad, out_bad).returncode)
            self.assertEqual(0, run_nadri("-pt", "-es", clean, out_clean).returncode)
            # Without -pt the run still ends at the loss, as specified.
            plain = run_nadri(bad, out_bad)
            self.assertIn(b"synch lost !\n", plain.stderr)
            self.assertLess(os.path.getsize(out_bad), os.path.getsize(out_clean))


if __name__ == "__main__":
    unittest.main()
