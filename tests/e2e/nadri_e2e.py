"""Shared helpers for the end-to-end tests: run the built programs, compare PCM."""
import array
import math
import os
import subprocess
import sys
import tempfile
import unittest
import warnings
import wave

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import aifc
        import sunau
    except ImportError:  # gone from newer Pythons; sox still checks those files
        aifc = sunau = None

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("NADRI_BUILD_DIR", os.path.join(ROOT, "build"))
DATA = os.environ.get("NADRI_TEST_DATA", os.path.join(ROOT, "tests", "data"))
NADRI = os.path.join(BUILD, "nadri")
PELLITOR = os.path.join(BUILD, "pellitor")


def data(*parts):
    return os.path.join(DATA, *parts)


def run_nadri(*args, stdin=None, cwd=None, timeout=300):
    """Runs nadri; returns CompletedProcess with bytes stdout/stderr."""
    return subprocess.run([NADRI, *args], input=stdin, cwd=cwd, capture_output=True, timeout=timeout)


def write_wav(path, rate, channels, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def read_with_python(test, path, module, rate, channels, width, frames):
    """The sample bytes that Python's reader module (wave, aifc, sunau) reads
    from path, after test has checked the header it sees; None where the
    module is gone from this Python."""
    if module is None:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        reader = module.open(path, "rb")
        try:
            test.assertEqual(reader.getframerate(), rate)
            test.assertEqual(reader.getnchannels(), channels)
            test.assertEqual(reader.getsampwidth(), width)
            test.assertEqual(reader.getnframes(), frames)
            return reader.readframes(frames)
        finally:
            reader.close()


def pcm16(raw):
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


def compare_pcm(got, ref):
    """Returns (samples compared, rms difference, max |difference|) over the common prefix."""
    g, r = pcm16(got), pcm16(ref)
    n = min(len(g), len(r))
    if n == 0:
        return 0, 0.0, 0
    acc = 0
    mx = 0
    for i in range(n):
        d = g[i] - r[i]
        acc += d * d
        if d < 0:
            d = -d
        if d > mx:
            mx = d
    return n, math.sqrt(acc / n), mx


class FolderCase(unittest.TestCase):
    """Tests that share one temporary folder, made before the class's tests
    and removed after them."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.tmp.name, name)
