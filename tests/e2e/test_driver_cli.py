"""nadri's command line: switches, usage text, banner, version line and exit statuses."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import FolderCase, NADRI, data, run_nadri  # noqa: E402
from driver_texts import BANNER, USAGE, decoding  # noqa: E402

L2 = data("conformance", "l2-fl10.bit")
L2_INFO = "layer II, 32.0 kHz, 192 kbit/s, stereo"
FRAME = 1152 * 2 * 2  # bytes of PCM per Layer II stereo frame


class CommandLine(FolderCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.full = cls.decode("-sh", L2)

    @classmethod
    def decode(cls, *args):
        out = cls.path("full.raw")
        if os.path.exists(out):
            os.remove(out)
        p = run_nadri(*args, out)
        assert p.returncode == 0, p.stderr
        with open(out, "rb") as f:
            return f.read()

    def run_text(self, *args, **kw):
        p = run_nadri(*args, **kw)
        return p.returncode, p.stderr.decode("latin-1"), p.stdout

    def test_help_prints_usage_and_ends_with_one(self):
        for args in (["-h"], ["-?"], ["-sa", "-fb", "3", "-h", L2]):
            rc, err, out = self.run_text(*args)
            self.assertEqual(rc, 1, args)
            self.assertEqual(err, USAGE, args)
            self.assertEqual(out, b"")

    def test_wrong_parameter_counts(self):
        cases = [
            [],
            ["-sto"],
            [L2, "-sti", "-sto"],
            [L2, self.path("o.raw"), "-sti"],
            [L2, self.path("o.raw"), "-sto"],
        ]
        for args in cases:
            rc, err, _ = self.run_text(*args)
            self.assertEqual(rc, 0, args)
            self.assertEqual(err, BANNER + "\nWrong parameter count!\n" + USAGE, args)
        self.assertFalse(os.path.exists(self.path("o.raw")))

    def test_version_line(self):
        rc, err, _ = self.run_text("-ifo")
        self.assertEqual(rc, 0)
        self.assertTrue(err.startswith(BANNER))
        self.assertRegex(err[len(BANNER):],
                         r"^\n\*\*\* Version:   3\.21  Date:   [A-Z][a-z]{2} [ 0-9]\d \d{4}"
                         r"  Time:   \d\d:\d\d:\d\d\n$")
        rc, err, _ = self.run_text("-ifo", "-sh", L2)
        self.assertEqual(rc, 0)
        self.assertTrue(err.startswith("\n*** Version:   3.21  Date:  "), err)

    def test_banner_shows_program_name_without_directory(self):
        rc, err, _ = self.run_text("-ifo")
        self.assertIn("***    nadri V2.72", err)

    def test_missing_input(self):
        out = self.path("never.raw")
        rc, err, _ = self.run_text(self.path("nosuch.bit"), out)
        self.assertEqual(rc, 0)
        self.assertEqual(err, BANNER + "\nfile %s not found\nNo such file or directory\n" % self.path("nosuch.bit"))
        self.assertFalse(os.path.exists(out))

    def test_output_channel_failure_ends_with_minus_one(self):
        rc, err, _ = self.run_text(L2, "/nonexistent-dir/out.raw")
        self.assertEqual(rc, 255)
        self.assertIn("\n\nFatal Error 0x", err)
        self.assertIn("better luck next time, bye", err)

    def test_ancillary_file_cannot_be_created(self):
        rc, err, _ = self.run_text("-a", "/nonexistent-dir/anc", L2)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "\ncould not open file /nonexistent-dir/anc for writing ")

    def test_ancillary_name_takes_next_word_whatever_it_is(self):
        rc, err, _ = self.run_text("-sh", "-a", "-sto", L2, cwd=self.tmp.name)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(self.path("-sto")))
        self.assertEqual(err, decoding(L2_INFO, 48, 1152, 32000, hush=True))

    def test_parser_messages_do_not_stop_the_run(self):
        out = self.path("p.raw")
        cases = [
            (["-FB"], "\n*** Error in command line: switch -FB doesn't exist"),
            (["-help"], "\n*** Error in command line: switch -help doesn't exist"),
            (["-fb", "abc"], ""),  # flag set, value unchanged: decoding starts at frame 1
        ]
        for extra, message in cases:
            args = ["-sh"] + extra + [L2, out]
            rc, err, _ = self.run_text(*args)
            self.assertEqual(rc, 0, args)
            self.assertEqual(err, message + decoding(L2_INFO, 48, 1152, 32000, hush=True) + "", args)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.full, args)

    def test_missing_switch_argument(self):
        out = self.path("m.raw")
        rc, err, _ = self.run_text("-sh", L2, out, "-fb")
        self.assertEqual(rc, 0)
        self.assertEqual(err, "\n*** Error in command line: argument of switch -fb not found"
                         + decoding(L2_INFO, 48, 1152, 32000, hush=True))

    def test_overlong_argument_is_refused(self):
        long_name = "x" * 1024
        for args in ([long_name], ["-a", long_name, L2], [L2, long_name]):
            rc, err, _ = self.run_text(*args, cwd=self.tmp.name)
            self.assertEqual(rc, 1)
            self.assertEqual(err, "\n*** Error in command line: argument of 1024 characters is too long"
                             " (at most 1023 allowed)\n")
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "x" * 200)))
        # 1023 characters still fit: the name is used as it stands.
        name = "y" * 1023
        rc, err, _ = self.run_text(name)
        self.assertEqual(rc, 0)
        self.assertEqual(err, BANNER + "\nfile %s not found\nFile name too long\n" % name)

    def test_start_frame_and_frame_count(self):
        out = self.path("f.raw")
        cases = [
            (["-fb", "5", "-fn", "3"], 4, 7, ""),
            (["-fn", "0"], 0, 1, ""),
            (["-fb", "0", "-fn", "2"], 0, 2, ""),
            (["-fb", "12", "-fn", "2"], 11, 13, "   10\b\b\b\b\b"),
        ]
        for sw, first, last, shown in cases:
            rc, err, _ = self.run_text(*sw, L2, out)
            self.assertEqual(rc, 0, sw)
            self.assertEqual(err, BANNER + "\nNow decoding " + L2_INFO + "\nframe no:" + shown + "\n", sw)
            with open(out, "rb") as f:
                got = f.read()
            want = self.full[first * FRAME:last * FRAME]
            self.assertEqual(len(got), len(want), sw)
            # Frames before the start frame never reach the filterbank, so the
            # first 512 samples after a late start carry a different history.
            settle = 0 if first == 0 else 1024 * 4
            self.assertEqual(got[settle:], want[settle:], sw)

    def test_frame_numbers_that_do_not_fit_are_refused(self):
        out = self.path("n.raw")
        for sw, value in (("-fb", "-1"), ("-fn", "-3"), ("-fb", "4294967297"), ("-fn", "2147483648"),
                          ("-fn", "123456789012345678901234567890")):
            if os.path.exists(out):
                os.remove(out)
            rc, err, _ = self.run_text("-sh", sw, value, L2, out)
            self.assertEqual(rc, 1, (sw, value))
            self.assertEqual(err, "\n*** Error in command line: argument %s of switch %s is out of range"
                             " (0 to 2147483647 allowed)\n" % (value, sw))
            self.assertFalse(os.path.exists(out), (sw, value))
        # The largest value still fits: every frame lies before it.
        rc, err, _ = self.run_text("-sh", "-fb", "2147483647", L2, out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.path.getsize(out), 0)
        rc, err, _ = self.run_text("-sh", "-fn", "2147483647", L2, out)
        self.assertEqual(rc, 0, err)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.full)

    def test_hush(self):
        rc, err, _ = self.run_text("-sh", L2)
        self.assertEqual(rc, 0)
        self.assertEqual(err, decoding(L2_INFO, 48, 1152, 32000, hush=True))
        rc, err, _ = self.run_text(L2)
        self.assertEqual(err, BANNER + decoding(L2_INFO, 48, 1152, 32000))

    def test_standard_streams(self):
        with open(L2, "rb") as f:
            stream = f.read()
        out = self.path("s.raw")
        # named file to standard output; type switches have no effect there
        p = run_nadri("-sh", "-sto", "-wav", L2)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, self.full)
        # standard input to the named output
        p = run_nadri("-sh", "-sti", out, stdin=stream)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.full)
        # standard input to standard output
        p = run_nadri("-sh", "-sti", "-sto", stdin=stream)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, self.full)
        # standard input, no output
        p = run_nadri("-sh", "-sti", stdin=stream)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr.decode(), decoding(L2_INFO, 48, 1152, 32000, hush=True))

    def test_output_type_switches(self):
        out = self.path("t.out")
        cases = [
            ([], None),
            (["-wav"], b"RIFF"),
            (["-snd"], b".snd"),
            (["-aif"], b"FORM"),
            (["-aic"], b"FORM"),
            (["-snd", "-wav"], b".snd"),
            (["-wav", "-aif"], b"RIFF"),
        ]
        for sw, magic in cases:
            rc, err, _ = self.run_text("-sh", *sw, L2, out)
            self.assertEqual(rc, 0, sw)
            with open(out, "rb") as f:
                body = f.read()
            if magic is None:
                self.assertEqual(body, self.full)
            else:
                self.assertEqual(body[:4], magic, sw)
                self.assertGreater(len(body), len(self.full), sw)
        rc, err, _ = self.run_text("-sh", "-h24", "-wav", L2, out)
        self.assertEqual(rc, 0)
        with open(out, "rb") as f:
            text = f.read()
        self.assertRegex(text[:64].decode("ascii"), r"^[0-9a-fA-F\s-]+$")

    def test_hidden_switches_are_accepted(self):
        rc, err, _ = self.run_text("-no", "-sh", L2)
        self.assertEqual(rc, 0)
        self.assertEqual(err, decoding(L2_INFO, 48, 1152, 32000, hush=True))


if __name__ == "__main__":
    unittest.main()
