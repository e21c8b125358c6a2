"""End-to-end: an input of more than 2^31 bits (256 MiB), made on the fly and piped in."""
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import NADRI, data, run_nadri  # noqa: E402

SANITIZER_MARKS = (b"AddressSanitizer", b"runtime error:", b"UndefinedBehaviorSanitizer")
FRAME_BYTES = 1152  # Layer II, 48 kHz, 384 kbit/s: never padded
FRAMES = (260 << 20) // FRAME_BYTES  # past 2^31 bits


def one_frame():
    with open(data("l12_stereo_48k_384.mp2"), "rb") as f:
        stream = f.read()
    frame = stream[5 * FRAME_BYTES:6 * FRAME_BYTES]
    assert frame[:2] == b"\xff\xfd" and frame[2] >> 4 == 14 and not frame[2] & 2
    return frame


class LargeInput(unittest.TestCase):
    def test_frames_past_two_to_the_31_bits(self):
        frame = one_frame()
        # The last frames (beyond 2^31 bits) are decoded; frames before -fb are
        # only found and counted, which keeps the run short.
        decoded = 3
        args = [NADRI, "-sh", "-sti", "-sto", "-fb", str(FRAMES - decoded)]
        p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = [], []
        readers = [threading.Thread(target=lambda s=s, o=o: o.append(s.read())) for s, o in
                   ((p.stdout, out), (p.stderr, err))]
        for t in readers:
            t.start()
        block = frame * 1024
        left = FRAMES
        try:
            while left:
                k = min(left, 1024)
                p.stdin.write(block if k == 1024 else frame * k)
                left -= k
            p.stdin.close()
        except BrokenPipeError:  # nadri ended early: its messages tell why
            pass
        for t in readers:
            t.join()
        rc = p.wait(timeout=300)
        err = err[0]
        self.assertFalse(any(m in err for m in SANITIZER_MARKS), err[-2000:])
        self.assertEqual(rc, 0, err[-500:])
        self.assertIn(b"The bitstream had %d frames" % (FRAMES - 1), err)
        # The same frames at the start of a stream give the same PCM.
        small = run_nadri("-sh", "-sti", "-sto", stdin=frame * (decoded + 1))
        self.assertEqual(small.returncode, 0)
        self.assertEqual(len(small.stdout), decoded * 1152 * 4)
        self.assertEqual(out[0], small.stdout)


if __name__ == "__main__":
    unittest.main()
