"""End-to-end: nadri never opens its own input for writing (output or -a file)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import NADRI, data, run_nadri  # noqa: E402

STREAM = data("anc_l2.mp2")


class InputIsNotOverwritten(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.input = os.path.join(self.dir, "a.mp2")
        shutil.copyfile(STREAM, self.input)
        with open(STREAM, "rb") as f:
            self.original = f.read()
        os.link(self.input, os.path.join(self.dir, "hard.mp2"))
        os.symlink("a.mp2", os.path.join(self.dir, "soft.mp2"))
        os.mkdir(os.path.join(self.dir, "sub"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_refused_with_status_one_and_input_kept(self):
        # (arguments, name in the message, stdin from the input)
        cases = [
            (["a.mp2", "a.mp2"], "a.mp2", False),
            (["a.mp2", "./a.mp2", "-wav"], "./a.mp2", False),
            (["a.mp2", "sub/../a.mp2"], "sub/../a.mp2", False),
            (["a.mp2", "hard.mp2"], "hard.mp2", False),
            (["a.mp2", "soft.mp2"], "soft.mp2", False),
            (["soft.mp2", "a.mp2"], "a.mp2", False),
            (["-sti", "hard.mp2"], "hard.mp2", True),
            (["-a", "a.mp2", "a.mp2"], "a.mp2", False),
            (["-a", "soft.mp2", "hard.mp2", "sub/out.raw"], "soft.mp2", False),
            (["-a", "a.mp2", "-sti", "-sto"], "a.mp2", True),
        ]
        for args, name, piped in cases:
            with self.subTest(args=args):
                # Standard input is the file itself, as a shell's "< a.mp2" gives it.
                with open(self.input if piped else os.devnull, "rb") as stdin:
                    p = subprocess.run([NADRI, "-sh", *args], cwd=self.dir, stdin=stdin, capture_output=True,
                                       timeout=60)
                self.assertEqual(p.returncode, 1, p.stderr[-300:])
                self.assertIn(("\nfile %s is the input bitstream, not overwritten\n" % name).encode(), p.stderr)
                self.assertEqual(p.stdout, b"")
                with open(self.input, "rb") as f:
                    self.assertEqual(f.read(), self.original)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "sub", "out.raw")))

    def test_standard_output_on_the_input_is_refused(self):
        # As a shell's ">> a.mp2" gives it: the PCM would be appended to the input.
        for args, piped in ((["-sto", "a.mp2"], False), (["-sto", "soft.mp2"], False), (["-sti", "-sto"], True)):
            with self.subTest(args=args):
                with open(self.input if piped else os.devnull, "rb") as stdin, open(self.input, "ab") as stdout:
                    p = subprocess.run([NADRI, "-sh", *args], cwd=self.dir, stdin=stdin, stdout=stdout,
                                       stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 1, p.stderr[-300:])
                self.assertEqual(p.stderr, b"\nstandard output is the input bitstream, not overwritten\n")
                with open(self.input, "rb") as f:
                    self.assertEqual(f.read(), self.original)

    def test_a_copy_is_another_file(self):
        # Another file, not the input; holding MPEG audio, it is not
        # overwritten either.
        copy = os.path.join(self.dir, "copy.mp2")
        shutil.copyfile(self.input, copy)
        p = run_nadri("-sh", "-a", "anc.bin", "a.mp2", "copy.mp2", cwd=self.dir)
        self.assertEqual(p.returncode, 1, p.stderr[-300:])
        self.assertEqual(p.stderr, b"\nfile copy.mp2 holds MPEG audio, not overwritten\n")
        for name in (copy, self.input):
            with open(name, "rb") as f:
                self.assertEqual(f.read(), self.original)


if __name__ == "__main__":
    unittest.main()
