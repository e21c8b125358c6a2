"""A small part of tools/sweep_streams.py: streams as collections hold them
(tags at the start and the end, joined files, files of a few frames, the
common encoder settings), made at run time with lame and twolame, decoded
with nadri: status 0, every frame but the last, and the best-lag SNR against
the encoder input."""
import os
import shutil
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
from nadri_e2e import NADRI  # noqa: E402
import sweep_streams as sw  # noqa: E402

S = 1.0  # seconds of material


def lame(rate, ch, args, seconds=S):
    return ("lame", rate, ch, args, seconds)


def two(rate, ch, args, seconds=S):
    return ("twolame", rate, ch, args, seconds)


def short(frames, rate=44100, spf=1152):
    """Material that lame makes into `frames` frames (Info frame included)."""
    return max(frames * spf - 1700, 8) / rate


CASES = [
    # (name, parts, switches, head, tail, between, expect)
    ("cbr 128", [lame(44100, 2, "-b 128")], (), b"", b"", b"", None),
    ("vbr -V2 -p 48000", [lame(48000, 2, "-p -V 2")], (), b"", b"", b"", None),
    ("cbr 24 22050 mono", [lame(22050, 1, "-b 24")], (), b"", b"", b"", None),
    ("cbr 16 8000", [lame(8000, 1, "-b 16")], (), b"", b"", b"", None),
    ("l2 192 -p", [two(44100, 2, "-p -b 192")], (), b"", b"", b"", None),
    # a picture full of bytes that look like frames must not be decoded
    ("id3v2.3 picture", [lame(44100, 2, "-b 128")], (), sw.id3v2(3), b"", b"", None),
    ("id3v2.4 footer", [two(48000, 2, "-b 192")], (), sw.id3v2(4, footer=True), b"", b"", None),
    ("id3v2 free format", [lame(44100, 2, "--freeformat -b 192")], ("-ff",), sw.id3v2(3), b"", b"", None),
    ("lame's own tags and picture", [lame(44100, 2, "--ti {picture} --tt Song --add-id3v2 -V 2")], (), b"", b"",
     b"", None),
    # tags at the end: the end of the stream, not a loss of synchronisation
    ("ape+id3v1", [lame(44100, 2, "-V 5")], (), b"", sw.ape() + sw.id3v1(), b"", None),
    ("ape without header", [lame(22050, 2, "-b 64")], (), b"", sw.ape(False), b"", None),
    ("ape without header -gap", [lame(44100, 2, "-b 128")], ("-gap",), b"", sw.ape(False), b"", "gap"),
    # files of a few frames with a tag behind them
    ("3 frames +id3v1", [lame(44100, 2, "-b 128", short(3))], (), b"", sw.id3v1(), b"", None),
    ("8 frames -t +ape", [lame(44100, 2, "-t -b 128", short(8))], (), b"", sw.ape(), b"", None),
    ("2 frames l2 +id3v1 -gap", [two(48000, 2, "-b 192", 0.03)], ("-gap",), b"", sw.id3v1(), b"", "gap"),
    ("1 frame l2 -gap", [two(48000, 2, "-b 192", 0.01)], ("-gap",), b"", b"", b"", "gap"),
    ("1 frame +ape", [lame(44100, 2, "-t -b 128", short(1))], (), b"", sw.ape(), b"", None),
    # joined files, each with its tags
    ("tagged files joined", [lame(44100, 2, "-b 128"), lame(44100, 1, "-b 64")], (), sw.id3v2(3, big=False),
     sw.id3v1(), sw.id3v1() + sw.id3v2(3), None),
    ("tagged files joined, another rate", [lame(44100, 2, "-b 128"), lame(48000, 2, "-b 128")], (), b"", b"",
     sw.id3v1() + sw.id3v2(3), "lost"),
    ("tagged files joined, another rate -sa", [lame(44100, 2, "-b 128"), lame(48000, 2, "-b 128")], ("-sa",),
     b"", b"", sw.id3v1() + sw.id3v2(3), "sa"),
]


class EverydayStreams(unittest.TestCase):
    def test_streams(self):
        for tool in ("lame", "twolame"):
            if not shutil.which(tool):
                self.skipTest("needs " + tool)
        tmp = tempfile.mkdtemp(prefix="everyday-")
        try:
            jobs = []
            for i, (name, parts, switches, head, tail, between, expect) in enumerate(CASES):
                case = sw.Case(name, parts, switches, head=head, tail=tail, between=between, expect=expect,
                               floor=-99 if all(p[4] < 0.5 for p in parts) else None)
                jobs.append((i, case, NADRI, tmp, ""))
            with ThreadPoolExecutor(4) as ex:
                rows = list(ex.map(sw.run_case, jobs))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        for row in rows:
            with self.subTest(row["name"]):
                self.assertFalse(row.get("skip"), row["problems"])
                self.assertEqual([], row["problems"], row.get("stderr"))
                if "another rate" in row["name"]:
                    continue
                self.assertFalse(row["lost"], row.get("stderr"))


if __name__ == "__main__":
    unittest.main()
