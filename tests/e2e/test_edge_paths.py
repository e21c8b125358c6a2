"""The edges of the output and error paths: a write, flush or close that an
output refuses ends the run as an output error (status 255), whichever
output it is and however late it comes."""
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
from nadri_e2e import NADRI, data  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
