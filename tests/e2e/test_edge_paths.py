"""The edges of the output and error paths: a write, flush or close that an
output refuses ends the run as an output error (status 255), whichever
output it is and however late it comes; bytes behind the last frame do not
cost it under -gap."""
import ctypes
import mmap
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from everyday import encode  # noqa: E402
from nadri_e2e import NADRI, aifc, data, read_with_python, run_nadri  # noqa: E402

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


    def test_standard_output_error_numbers(self):
        # Standard output is written in large blocks; a failure is still
        # reported as the write of the stream's own buffer that met it: a
        # sample write (0xa121), then, for a WAV stream, the close that
        # writes the header over the placeholder (0xa205).
        stereo = data("l3_44k_stereo.mp3")
        cases = [
            (["-sto"], stereo, None, ["0xa121"]),
            (["-stw"], stereo, None, ["0xa121", "0xa205"]),
            (["-stw"], stereo, 1, ["0xa121", "0xa205"]),
            (["-stw"], stereo, 100, ["0xa121"]),
            (["-sto"], stereo, 131072, ["0xa121"]),
            (["-stw", "-b24"], stereo, 4096, ["0xa121"]),
            (["-sto", "-gap"], self.odd, None, ["0xa205"]),
            (["-stw", "-gap"], self.odd, None, ["0xa110"]),
            (["-stw", "-gap", "-b24"], self.odd, 2000, ["0xa110"]),
        ]
        for switches, stream, limit, codes in cases:
            with self.subTest(switches=switches, stream=os.path.basename(stream), limit=limit):
                path = "/dev/full" if limit is None else os.path.join(self.tmp, "limited.out")
                with open(path, "wb") as out:
                    p = subprocess.run(
                        [NADRI, "-sh", *switches, stream], stdout=out, stderr=subprocess.PIPE,
                        preexec_fn=limited(limit) if limit else None,
                    )
                self.assertEqual(p.returncode, OUTPUT_ERROR, p.stderr)
                self.assertEqual(re.findall(rb"Fatal Error (0x[0-9a-f]+)", p.stderr), [c.encode() for c in codes])
                if limit:
                    self.assertEqual(os.path.getsize(path), limit)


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


SOX = shutil.which("sox")
SOXI = shutil.which("soxi")


class NoFrameDecoded(unittest.TestCase):
    """Headers of outputs without a frame carry a rate that readers accept:
    the rate of the first header read, else 44100, and no samples."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nadri_empty_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        with open(data("l3_8k_mono.mp3"), "rb") as f:
            one_frame = f.read(144)  # 8 kHz, 16 kbit/s: 144 bytes a frame
        self.inputs = [
            ("empty", b"", 44100),
            ("only a tag", b"TAG" + b"title".ljust(125, b"\0"), 44100),
            ("no frames", b"nothing in here looks like a frame header. " * 40, 44100),
            ("one frame", one_frame, 8000),
        ]

    def check_with_sox(self, path, rate, sized=True):
        if not SOX:
            return
        self.assertEqual(subprocess.run([SOX, "-V1", path, "-n"], capture_output=True).returncode, 0, path)
        info = subprocess.run([SOXI, "-r", path], capture_output=True, text=True)
        self.assertEqual(info.stdout.strip(), str(rate))
        if sized:
            info = subprocess.run([SOXI, "-s", path], capture_output=True, text=True)
            self.assertEqual(info.stdout.strip(), "0")

    def test_headers_without_samples(self):
        for what, content, rate in self.inputs:
            stream = os.path.join(self.tmp, "in.mp3")
            with open(stream, "wb") as f:
                f.write(content)
            for switch, suffix, module in (
                ("-wav", ".wav", None),
                ("-snd", ".snd", None),
                ("-aif", ".aif", aifc),
                ("-aic", ".aifc", aifc),
            ):
                with self.subTest(input=what, type=switch):
                    out = os.path.join(self.tmp, "o" + suffix)
                    p = run_nadri("-sh", switch, stream, out)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    if module:
                        # sox takes no AIFF without samples at all, whatever its rate.
                        read_with_python(self, out, module, rate, 2, 2, 0)
                    else:
                        self.check_with_sox(out, rate)
            with self.subTest(input=what, type="-stw to a file"):
                out = os.path.join(self.tmp, "f.wav")
                with open(out, "wb") as f:
                    p = subprocess.run([NADRI, "-sh", "-stw", stream], stdout=f, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.check_with_sox(out, rate)
            with self.subTest(input=what, type="-stw to a pipe"):
                p = run_nadri("-sh", "-stw", stream)
                self.assertEqual(p.returncode, 0, p.stderr)
                out = os.path.join(self.tmp, "p.wav")
                with open(out, "wb") as f:
                    f.write(p.stdout)
                with open(out, "rb") as f:
                    self.assertEqual(int.from_bytes(f.read()[24:28], "little"), rate)
                # A pipe's header cannot hold the sizes.
                self.check_with_sox(out, rate, sized=False)


def closing(*fds):
    def set_up():
        for fd in fds:
            os.close(fd)

    return set_up


class ClosedDescriptors(unittest.TestCase):
    """Standard streams closed at the start: no file opened later takes
    their place, and a closed standard output asked for is an output error."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nadri_closed_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.stream = data("anc_l3.mp3")
        with open(data("anc_l3.bits"), "rb") as f:
            self.bits = f.read()
        self.out = os.path.join(self.tmp, "o.raw")
        self.anc = os.path.join(self.tmp, "anc.bin")
        p = run_nadri("-sh", self.stream, self.out)
        self.assertEqual(p.returncode, 0)
        with open(self.out, "rb") as f:
            self.pcm = f.read()
        os.remove(self.out)

    def run_closed(self, fds, *args):
        return subprocess.run(
            [NADRI, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=closing(*fds),
        )

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_closed_stdout_asked_for(self):
        for switches in (["-sto", "-a", self.anc], ["-sto"], ["-stw"], ["-stw", "-a", self.anc]):
            with self.subTest(switches=switches):
                p = self.run_closed([1], "-sh", *switches, self.stream)
                self.assertEqual(p.returncode, OUTPUT_ERROR, p.stderr)
                self.assertIn(b"standard output", p.stderr)
                self.assertNotIn(b"input bitstream", p.stderr)
                if "-a" in switches:
                    self.assertNotEqual(self.read(self.anc)[:64], self.pcm[:64])
                    os.remove(self.anc)

    def test_closed_streams_not_asked_for(self):
        # The named files get what they always get.
        for fds in ([0], [1], [2], [0, 1, 2]):
            with self.subTest(closed=fds):
                p = self.run_closed(fds, "-sh", "-a", self.anc, self.stream, self.out)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.read(self.out), self.pcm)
                self.assertEqual(self.read(self.anc), self.bits)


class ReadErrors(unittest.TestCase):
    """An input that fails to read is no empty stream: the system's reason,
    no statistics, no output file, the status of an input not found."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nadri_read_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.out = os.path.join(self.tmp, "o.wav")

    def check(self, p, reason):
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"cannot be read: " + reason, p.stderr)
        self.assertNotIn(b"frames", p.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_folder_as_input(self):
        self.check(run_nadri("-sh", self.tmp, self.out, "-wav"), b"Is a directory")

    def test_standard_input(self):
        folder = os.open(self.tmp, os.O_RDONLY)
        self.addCleanup(os.close, folder)
        write_only = os.open(os.path.join(self.tmp, "w.bin"), os.O_WRONLY | os.O_CREAT)
        self.addCleanup(os.close, write_only)
        args = [NADRI, "-sh", "-sti", self.out, "-wav"]
        for what, stdin, set_up, reason in (
            ("closed", None, closing(0), b"Bad file descriptor"),
            ("a folder", folder, None, b"Is a directory"),
            ("open for writing only", write_only, None, b"Bad file descriptor"),
        ):
            with self.subTest(stdin=what):
                p = subprocess.run(
                    args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=set_up
                )
                self.check(p, reason)

    def test_error_in_the_middle(self):
        # Standard input reads this process's memory: whole pages of the
        # stream, then a page that is not mapped, which fails with EIO.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mmap.restype = ctypes.c_void_p
        libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
        libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        page = mmap.PAGESIZE
        with open(data("sample.mp3"), "rb") as f:
            body = f.read()
        body = body[: len(body) // page * page]
        flags = mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS
        addr = libc.mmap(None, len(body) + page, mmap.PROT_READ | mmap.PROT_WRITE, flags, -1, 0)
        self.assertNotEqual(addr, ctypes.c_void_p(-1).value)
        self.addCleanup(libc.munmap, addr, len(body))
        self.assertEqual(libc.munmap(addr + len(body), page), 0)
        ctypes.memmove(addr, body, len(body))
        try:
            mem = os.open("/proc/self/mem", os.O_RDONLY)
        except OSError:
            self.skipTest("no /proc/self/mem")
        self.addCleanup(os.close, mem)
        os.lseek(mem, addr, os.SEEK_SET)
        out = os.path.join(self.tmp, "o.raw")
        p = subprocess.run([NADRI, "-sh", "-sti", out], stdin=mem, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"standard input cannot be read: Input/output error", p.stderr)
        with open(out, "rb") as f:
            got = f.read()
        # All that was read is decoded, as from a file of those bytes.
        cut = os.path.join(self.tmp, "cut.mp3")
        with open(cut, "wb") as f:
            f.write(body)
        ref = os.path.join(self.tmp, "ref.raw")
        self.assertEqual(run_nadri("-sh", cut, ref).returncode, 0)
        with open(ref, "rb") as f:
            self.assertEqual(got, f.read())


if __name__ == "__main__":
    unittest.main()
