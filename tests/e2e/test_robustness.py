"""Damaged and hostile streams: nadri must end cleanly in every mode, with status 0
or 1, no signal, no sanitizer report and within a time limit. The streams are in
tests/data/bad (tools/fixtures/make_bad_streams.py); truncations at every byte of a frame
are made here."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import NADRI, data  # noqa: E402

BAD = data("bad")
TIMEOUT = 20
SANITIZER_MARKS = (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer", b"UndefinedBehaviorSanitizer")


def modes(tmp):
    """Command lines around an input name; '-' means the input goes to standard input."""
    o = lambda n: os.path.join(tmp, n)  # noqa: E731
    return [
        ("ign_raw", ["-sh", "-ign", "{in}", o("o.raw")]),
        ("wav", ["-sh", "-wav", "{in}", o("o.wav")]),
        ("ign_ff_sa_snd", ["-sh", "-ign", "-ff", "-sa", "-snd", "{in}", o("o.snd")]),
        ("ign_avk", ["-sh", "-ign", "-a", o("a.vek"), "-avk", "{in}"]),
        ("ign_h24", ["-sh", "-ign", "-h24", "{in}", o("o.txt")]),
        ("ign_ff_sa_aba_aif", ["-sh", "-ign", "-ff", "-sa", "-a", o("a.aba"), "-aba", "-aif", "{in}", o("o.aif")]),
        ("sa_bits_aic", ["-sh", "-sa", "-a", o("a.bits"), "-aic", "{in}", o("o.aic")]),
        ("parse", ["-sh", "{in}"]),
        ("ign_ff_parse", ["-ign", "-ff", "{in}"]),
        ("stdio", ["-sh", "-ign", "-sa", "-sti", "-sto"]),
        ("pt_wav", ["-sh", "-pt", "-wav", "{in}", o("o.wav")]),
        ("pt_gap_ff_aba", ["-sh", "-pt", "-gap", "-ff", "-a", o("a.pt"), "-aba", "{in}", o("o.raw")]),
    ]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_one(args, stdin_data):
    p = subprocess.run([NADRI, *args], input=stdin_data, capture_output=True, timeout=TIMEOUT)
    return p.returncode, p.stderr


class Runner:
    def __init__(self, test):
        self.test = test
        self.tmp = tempfile.mkdtemp(prefix="nadri_rob_")
        self.jobs = []

    def add(self, label, path, mode_names=None):
        for name, args in modes(os.path.join(self.tmp, str(len(self.jobs)))):
            if mode_names and name not in mode_names:
                continue
            stdin_data = read(path) if "-sti" in args else None
            self.jobs.append((f"{label} [{name}]", [a.replace("{in}", path) for a in args], stdin_data))

    def run(self):
        for i in range(len(self.jobs)):
            os.makedirs(os.path.join(self.tmp, str(i)), exist_ok=True)
        bad = []
        with ThreadPoolExecutor(max_workers=max(2, min(8, os.cpu_count() or 2))) as ex:
            futs = [(label, ex.submit(run_one, args, sin)) for label, args, sin in self.jobs]
            for label, f in futs:
                try:
                    rc, err = f.result()
                except subprocess.TimeoutExpired:
                    bad.append(f"{label}: no end within {TIMEOUT} s")
                    continue
                if rc not in (0, 1):
                    bad.append(f"{label}: status {rc}")
                if any(m in err for m in SANITIZER_MARKS):
                    bad.append(f"{label}: sanitizer report\n{err[-3000:].decode(errors='replace')}")
                if rc == 1 and b"ERROR (" not in err:
                    bad.append(f"{label}: status 1 without an error message")
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.test.assertEqual(bad, [], "\n".join(bad[:20]))


class DamagedStreams(unittest.TestCase):
    def test_every_bad_stream_in_every_mode(self):
        r = Runner(self)
        names = sorted(n for n in os.listdir(BAD) if n.endswith(".bin"))
        self.assertGreater(len(names), 50)
        for n in names:
            r.add(n, os.path.join(BAD, n))
        r.run()

    def test_truncation_at_every_byte_of_a_frame(self):
        # Small frames (144-byte MPEG 2.5 Layer III, Layer I, Layer II), cut at
        # every byte of the third frame.
        tmp = tempfile.mkdtemp(prefix="nadri_cut_")
        r = Runner(self)
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "fuzz"))
        from mpa_frames import frames
        for src in ("l3_8k_mono.mp3", "conformance/l1-fl4.bit", "l12_lsf_mono_16k_32.mp2"):
            b = read(data(src))
            fl = list(frames(b))
            s, n, _ = fl[3]
            for k in range(n + 1):
                p = os.path.join(tmp, f"{os.path.basename(src)}.{k}")
                with open(p, "wb") as f:
                    f.write(b[: s + k])
                r.add(f"{src} cut at {k} of frame 3", p, ("ign_raw",) if k % 2 else ("parse",))
        r.run()
        shutil.rmtree(tmp, ignore_errors=True)


class FileErrors(unittest.TestCase):
    """Output channel errors end with status 255 and their message; the other
    file troubles end with status 0 or 1, never with a signal."""

    def run_clean(self, args):
        p = subprocess.run([NADRI, *args], capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertFalse(any(m in p.stderr for m in SANITIZER_MARKS), p.stderr[-2000:])
        return p.returncode, p.stderr

    def test_output_channel_errors(self):
        src = data("l3_8k_mono.mp3")
        # Output is written 64 KiB at a time: a write error shows during the
        # decoding, or else when the rest is written at the close.
        big = data("sample.mp3")
        for args, code in (([src, "/nonexistent/dir/o.wav", "-wav"], b"0xa201"),
                           ([big, "/dev/full"], b"0xa121"),
                           (["-h24", big, "/dev/full"], b"0xa121"),
                           (["-aif", big, "/dev/full"], b"0xa120"),  # the header at the open
                           ([src, "/dev/full"], b"0xa121"),
                           (["-a", "/dev/full", src], b"0xa122")):  # the -a file fails alike
            rc, err = self.run_clean(["-sh", *args])
            self.assertEqual(rc, 255, (args, err[-300:]))
            self.assertIn(b"Fatal Error " + code, err, args)

    def test_other_file_troubles(self):
        src = data("l3_8k_mono.mp3")
        long_name = "x" * 3000
        for args in (["-a", "/nonexistent/a.bin", src], ["/nonexistent/in.mp3"], [data("bad")],
                     [long_name], [src, long_name], ["-a", long_name, src],
                     ["-fb", "4294967295", "-fn", "4294967295", src, "/dev/null"], ["-fn", "-5", src, "/dev/null"]):
            rc, err = self.run_clean(["-sh", *args])
            self.assertIn(rc, (0, 1), (args[:3], err[-300:]))


if __name__ == "__main__":
    unittest.main()
