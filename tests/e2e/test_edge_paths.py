"""The edges of the output and error paths: a write, flush or close that an
output refuses ends the run as an output error (status 255), whichever
output it is and however late it comes; bytes behind the last frame do not
cost it under -gap."""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from everyday import encode  # noqa: E402
from nadri_e2e import NADRI, data, run_nadri  # noqa: E402

LAME = shutil.which("lame")
OUTPUT_ERROR = 255

# 1001 mono samples at 8 kHz: with -gap -b24 the sample data takes an odd
# number of bytes, so the containers end on their pad byte.
ODD_SECONDS = 1001 / 8000


def limited(size):
    """A child set-up: files may grow to size bytes; a write beyond fails
    (EFBIG) instead of raising the signal."""

    def set_up():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return set_up


@unittest.skipUnless(LAME, "needs lame")
class OutputErrors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nadri_edge_")
        cls.odd = encode(cls.tmp, "odd", 8000, 1, "lame --quiet -b 24", ODD_SECONDS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_into(self, switches, name, to_stdout, limit=None):
        """Runs nadri with its output in the file name (as standard output
        or named); returns the status and the file's size."""
        path = os.path.join(self.tmp, name)
        if os.path.exists(path):
            os.remove(path)
        args = [NADRI, "-sh", *switches, self.odd] + ([] if to_stdout else [path])
        with open(path, "wb") if to_stdout else open(os.devnull, "wb") as out:
            p = subprocess.run(args, stdout=out, stderr=subprocess.PIPE, preexec_fn=limited(limit) if limit else None)
        return p.returncode, os.path.getsize(path), p.stderr

    def test_last_byte_refused(self):
        # Each output as a file that takes every byte but its last.
        cases = [
            (["-stw"], True),
            (["-stw", "-b24"], True),
            (["-sto"], True),
            ([], False),
            (["-b24", "-wav"], False),
            (["-b24", "-aif"], False),
            (["-b24", "-aic"], False),
            (["-b24", "-snd"], False),
            (["-h24"], False),
        ]
        for switches, to_stdout in cases:
            with self.subTest(switches=switches, to_stdout=to_stdout):
                status, size, err = self.run_into(["-gap", *switches], "o.bin", to_stdout)
                self.assertEqual(status, 0, err)
                status, _, err = self.run_into(["-gap", *switches], "o.bin", to_stdout, limit=size - 1)
                self.assertEqual(status, OUTPUT_ERROR, err)

    def test_ancillary_file_refused(self):
        path = os.path.join(self.tmp, "anc.bin")
        args = [NADRI, "-sh", "-a", path, data("anc_l3.mp3")]
        p = subprocess.run(args, capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        p = subprocess.run(args, capture_output=True, preexec_fn=limited(os.path.getsize(path) - 1))
        self.assertEqual(p.returncode, OUTPUT_ERROR, p.stderr)

    def test_full_device(self):
        # Samples that wait in the stream's buffer until the close.
        for switch in ("-stw", "-sto"):
            with self.subTest(switch=switch):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run(
                        [NADRI, "-sh", "-gap", switch, self.odd], stdout=full, stderr=subprocess.PIPE
                    )
                self.assertEqual(p.returncode, OUTPUT_ERROR, p.stderr)


# Behind the last frame: none of them is a frame, none costs it.
LYRICS = b"LYRICSBEGININD0000210LYR00011Some words.000040LYRICS200"
ID3V1 = b"TAG" + b"title".ljust(125, b"\0")
TAILS = [
    ("zero padding", bytes(10)),
    ("long zero padding", bytes(3000)),
    ("Lyrics3v2 and ID3v1", LYRICS + ID3V1),
    ("text", b"not a tag, just some words at the end of the file"),
]


@unittest.skipUnless(LAME, "needs lame")
class TrailingBytes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nadri_tail_")
        cls.streams = [
            encode(cls.tmp, "abr", 44100, 2, "lame --quiet --abr 112", 2.0),
            encode(cls.tmp, "short", 8000, 1, "lame --quiet -b 24", ODD_SECONDS),
        ]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def decode(self, stream, *switches):
        out = os.path.join(self.tmp, "o.raw")
        p = run_nadri("-sh", *switches, stream, out)
        with open(out, "rb") as f:
            return p, f.read()

    def test_gapless_keeps_the_last_frame(self):
        for stream in self.streams:
            _, clean = self.decode(stream, "-gap")
            with open(stream, "rb") as f:
                body = f.read()
            for what, tail in TAILS:
                with self.subTest(stream=os.path.basename(stream), tail=what):
                    path = os.path.join(self.tmp, "tailed.mp3")
                    with open(path, "wb") as f:
                        f.write(body + tail)
                    p, got = self.decode(path, "-gap")
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertNotIn(b"synch lost", p.stderr)
                    self.assertEqual(len(got), len(clean))
                    self.assertEqual(got, clean)

    def test_lyrics_is_a_tag_without_gap(self):
        # The last frame is not decoded, as before any tag, and the input
        # ends as the stream's end, not as a loss of synchronisation.
        stream = self.streams[0]
        _, plain = self.decode(stream)
        with open(stream, "rb") as f:
            body = f.read()
        path = os.path.join(self.tmp, "lyrics.mp3")
        with open(path, "wb") as f:
            f.write(body + LYRICS + ID3V1)
        p, got = self.decode(path)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(b"synch lost", p.stderr)
        self.assertIn(b"EOF !", p.stderr)
        self.assertEqual(got, plain)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nadri_refuse_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_no_file_before_a_refusal(self):
        # The -a file, there before or not, and the output stay as they were.
        stream = data("anc_l3.mp3")
        out = os.path.join(self.tmp, "o.raw")
        kept = os.path.join(self.tmp, "kept.bin")
        fresh = os.path.join(self.tmp, "fresh.bin")
        for switches in (["-b24", "-f32"], ["-f32", "-aif"], ["-f32", "-h24"], ["-b24", "-f32", "-sh", "-wav"]):
            for anc in (kept, fresh):
                with self.subTest(switches=switches, existing=anc == kept):
                    with open(kept, "wb") as f:
                        f.write(b"keep\n")
                    p = run_nadri(*switches, "-a", anc, stream, out)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertIn(b"*** Error in command line", p.stderr)
                    self.assertFalse(os.path.exists(out))
                    self.assertFalse(os.path.exists(fresh))
                    with open(kept, "rb") as f:
                        self.assertEqual(f.read(), b"keep\n")
        # Without a refusal the file is written, also when only checking.
        for args in (["-f32", "-wav", stream, out], ["-f32", "-aif", stream], ["-b24", stream, out]):
            with self.subTest(args=args):
                p = run_nadri("-sh", "-a", fresh, *args)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertGreater(os.path.getsize(fresh), 0)
                os.remove(fresh)


if __name__ == "__main__":
    unittest.main()
