"""Seeks against the whole decode: after seek(s) reading gives exactly the
samples from s on that reading from the start gives, on clean streams of
every layer, on a Layer III stream cut out of the middle of another (its
first frames point back to main data that is not there), and on damaged
streams that decoding plays through; samples is the length reading
delivers, or None."""
import os
import random
import shutil
import sys
import tempfile

import numpy as np
import pytest

import nadri

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import damage_check  # noqa: E402

SECONDS = 4.0
STREAMS = {s[0]: s for s in damage_check.STREAMS}
CLEAN = ["l1_192", "l2_128", "l3_128", "l3_128_crc", "l3_vbr", "l3_lsf_64", "l3_mono_64"]
DAMAGED = ["l2_128", "l3_128", "l3_vbr", "l3_lsf_64"]
CASES = ["burst 3x200", "zeros 1024", "junk 317", "cut 1000", "side info 3", "headers 3", "truncated last"]


@pytest.fixture(scope="module")
def work():
    d = tempfile.mkdtemp(prefix="seek.")
    yield d
    shutil.rmtree(d, ignore_errors=True)


def stream(work, name):
    path = os.path.join(work, name + ".bin")
    if not os.path.exists(path):
        _, layer, rate, channels, command = STREAMS[name]
        if command and command != "crc" and not shutil.which(command.split()[0]):
            pytest.skip(command.split()[0] + " is not installed")
        damage_check.make_stream(work, name, layer, rate, channels, command, SECONDS)
    return path


def whole(path, options):
    with nadri.Decoder(path, **options) as d:
        pcm = d.read(1 << 24, "int16")
        assert len(d.read(10, "int16")) == 0
    return pcm


def check_seeks(path, extra=(), options=None):
    """Seeks to the start, inside, the last sample, past the end, backwards
    and to one place twice; returns the length known at the open."""
    options = options or {}
    pcm = whole(path, options)
    total = len(pcm)
    assert total > 0
    look = 3 * 1152
    targets = [0, 1, 575, 1151, 1152, 1153, total // 3, total // 2, total - 1, total, total + 5,
               total // 2 - 3000, 2000, 2000, total - 1200, total // 4]
    targets += list(extra)
    with nadri.Decoder(path, **options) as d:
        samples = d.samples
        assert samples is None or samples == total
        for t in targets:
            t = max(0, t)
            d.seek(t)
            want = pcm[min(t, total):]
            assert d.tell() == min(t, total), t
            got = d.read(look, "int16")
            assert len(got) == min(len(want), look), t
            assert np.array_equal(got, want[:len(got)]), t
        # From the last place to the end, in one go.
        d.seek(targets[-1])
        rest = d.read(1 << 24, "int16")
        assert np.array_equal(rest, pcm[min(targets[-1], total):])
        # The length, where told, is what reading delivered.
        assert d.samples is None or d.samples == total
    return samples


@pytest.mark.parametrize("name", CLEAN)
def test_clean_streams(work, name):
    assert check_seeks(stream(work, name)) is not None, "a clean stream's length is known"


@pytest.mark.parametrize("name", ["l3_128", "l3_vbr", "l3_lsf_64", "l3_mono_64"])
def test_cut_from_the_middle(work, name):
    data = open(stream(work, name), "rb").read()
    fmap = damage_check.frame_map(data)
    # From a frame (past the first tenth) whose main data begins well inside
    # the frames before it.
    cut = None
    for off, _, _, ranges in fmap[len(fmap) // 10:]:
        if ranges and off - ranges[0][0] >= 100:
            cut = data[off:]
            break
    assert cut is not None
    path = os.path.join(work, name + ".cut")
    with open(path, "wb") as f:
        f.write(cut)
    frames = len(damage_check.frame_map(cut))
    spf = 1152 if STREAMS[name][2] >= 32000 else 576
    with nadri.Decoder(path) as d:
        # The first frame gives nothing: its main data is not in the stream.
        assert d.samples is not None and d.samples < frames * spf
    assert check_seeks(path) is not None


# The defaults, and decoding that ends where synchronisation is lost (the
# gapless tail held back goes out then). Not playing through, a frame whose
# side information is garbage reads past its main data into what earlier
# frames left in the decoder's work area, which no restart can know.
DAMAGE_RUNS = [(case, name, {}) for case in CASES for name in DAMAGED]
DAMAGE_RUNS += [(case, name, {"play_through": False, "search_again": False})
                for case in CASES if case != "side info 3" for name in DAMAGED]


@pytest.mark.parametrize("case,name,options", DAMAGE_RUNS,
                         ids=["%s-%s%s" % (c, n, "-ends_at_loss" if o else "") for c, n, o in DAMAGE_RUNS])
def test_damaged_streams(work, name, case, options):
    data = open(stream(work, name), "rb").read()
    fmap = damage_check.frame_map(data)
    rng = random.Random(len(name) * 100 + CASES.index(case))
    for label, damaged, ranges, _ in damage_check.damage_cases(data, fmap, rng):
        if label != case:
            continue
        path = os.path.join(work, "%s.%s" % (name, label.replace(" ", "_")))
        with open(path, "wb") as f:
            f.write(damaged)
        # Around the damage: the frames before it, those it hit and those behind.
        spf = 1152 if STREAMS[name][1] != 3 or STREAMS[name][2] >= 32000 else 576
        near = []
        for r0, _ in ranges:
            k = sum(1 for off, _, _, _ in fmap if off < r0)
            near += [(k + dk) * spf + dt for dk in (-20, -3, -1, 0, 1, 2, 5, 17) for dt in (0, 333)]
        samples = check_seeks(path, near, options)
        if case == "truncated last":
            assert samples is not None, "a last frame cut short is no break"
        return
    pytest.fail("no case " + case)


# Bytes without a header behind the last frame: whether it is the last
# depends on how far the decoder's buffer reached into the file there.
@pytest.mark.parametrize("options", [{}, {"play_through": False, "search_again": False}],
                         ids=["defaults", "ends_at_loss"])
@pytest.mark.parametrize("junk", [3000, 6500])
@pytest.mark.parametrize("name", ["l1_192", "l3_vbr"])
def test_junk_behind_the_last_frame(work, name, junk, options):
    data = open(stream(work, name), "rb").read()
    rng = random.Random(junk)
    path = os.path.join(work, "%s.junk%d" % (name, junk))
    with open(path, "wb") as f:
        f.write(data + bytes(rng.randrange(128) for _ in range(junk)))
    total = len(whole(path, options))
    check_seeks(path, range(total - 30000, total, 1100), options)


def ape_tag():
    import struct
    items = b"\x05\x00\x00\x00\x00\x00\x00\x00Title\x00hello"
    size = len(items) + 32
    return (b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, 0xA0000000) + bytes(8) + items +
            b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, 0x80000000) + bytes(8))


# Tags behind the last frame end the frames as the end of the file does:
# the length is known, and seeks near the end restart close to the sample.
@pytest.mark.parametrize("options", [{}, {"gapless": False}], ids=["defaults", "not_gapless"])
@pytest.mark.parametrize("tail", ["id3v1", "ape+id3v1"])
@pytest.mark.parametrize("name", ["l2_128", "l3_vbr"])
def test_tags_behind_the_last_frame(work, name, tail, options):
    data = open(stream(work, name), "rb").read()
    v1 = b"TAG" + bytes(125)
    path = os.path.join(work, "%s.%s" % (name, tail))
    with open(path, "wb") as f:
        f.write(data + (v1 if tail == "id3v1" else ape_tag() + v1))
    total = len(whole(path, options))
    assert check_seeks(path, range(total - 20000, total, 1100), options) is not None
