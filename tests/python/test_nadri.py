"""The Python module against the program: decode() and Decoder give the
samples that `nadri -gap` writes, from a path or from bytes, whole, block
by block and after seeks; errors come as nadri.Error with the decoder's
message."""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import nadri

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("NADRI_BUILD_DIR", os.path.join(ROOT, "build"))
DATA = os.environ.get("NADRI_TEST_DATA", os.path.join(ROOT, "tests", "data"))

# Stream, and the switches the program needs to decode it as the library's
# defaults do.
STREAMS = [
    ("sample.mp3", ()),
    ("l12_lsf_mono_16k_32.mp2", ()),
    ("l3_8k_joint.mp3", ()),
    ("conformance/l1-fl1.bit", ()),
    ("l3_32k_freeformat.mp3", ("-ff",)),
]
IDS = [s for s, _ in STREAMS]


def path(name):
    return os.path.join(DATA, name)


def program_output(name, switches, sample_switch=()):
    """(samples as an array of shape (samples, channels), rate) as the
    program writes them raw with -gap."""
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "out.wav")
        r = subprocess.run([os.path.join(BUILD, "nadri"), "-sh", "-gap", *switches, *sample_switch, path(name), wav,
                            "-wav"], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr
        with open(wav, "rb") as f:
            raw = f.read()
    channels = raw[22]
    rate = int.from_bytes(raw[24:28], "little")
    dtype = np.dtype("<f4") if sample_switch == ("-f32",) else np.dtype("<i2")
    # The header of a float WAV is longer; the data chunk is the last.
    start = raw.index(b"data") + 8
    return np.frombuffer(raw[start:], dtype).reshape(-1, channels), rate


@pytest.fixture(scope="module", params=STREAMS, ids=IDS)
def stream(request):
    name, switches = request.param
    return name, switches, program_output(name, switches)


def test_decode_path_and_bytes_give_the_programs_samples(stream):
    name, _, (expected, rate) = stream
    with open(path(name), "rb") as f:
        raw = f.read()
    for source in (path(name), raw, bytearray(raw)):
        pcm, got_rate = nadri.decode(source, dtype="int16")
        assert got_rate == rate
        assert pcm.dtype == np.int16 and pcm.shape == expected.shape
        assert np.array_equal(pcm, expected)


def test_float32_is_the_programs_f32_output(stream):
    name, switches, _ = stream
    expected, _ = program_output(name, switches, ("-f32",))
    pcm, _ = nadri.decode(path(name))
    assert pcm.dtype == np.float32
    assert np.array_equal(pcm, expected)


def test_blocks_and_reads_of_any_size_join_up(stream):
    name, _, (expected, rate) = stream
    with nadri.Decoder(path(name)) as d:
        assert (d.rate, d.channels) == (rate, expected.shape[1])
        assert d.samples in (None, len(expected))
        parts = [d.read(n, "int16") for n in (1, 7, 1152, 333, 4000)]
        assert d.tell() == sum(len(p) for p in parts)
        parts.extend(d.blocks(999, "int16"))
        assert len(d.read(100, "int16")) == 0
    assert np.array_equal(np.concatenate(parts), expected)
    with nadri.Decoder(path(name)) as d:
        blocks = list(d)
    assert all(len(b) == nadri.BLOCK for b in blocks[:-1])
    assert np.array_equal(np.concatenate(blocks), nadri.decode(path(name))[0])


@pytest.mark.parametrize("size", [1, 100, 10 * os.path.getsize(path("sample.mp3"))])
def test_decode_grows_or_trims_a_wrong_guess_of_the_length(monkeypatch, size):
    """Without an exact length, decode() guesses one from the stream's size;
    whatever the guess, the whole stream comes out."""
    expected, _ = program_output("sample.mp3", ())
    monkeypatch.setattr(nadri, "_file_size", lambda source: size)
    monkeypatch.setattr(nadri.Decoder, "samples", property(lambda self: None))
    pcm, _ = nadri.decode(path("sample.mp3"), "int16")
    assert np.array_equal(pcm, expected)


@pytest.mark.parametrize("name,switches", STREAMS, ids=IDS)
def test_seek_gives_the_samples_from_there_on(name, switches):
    expected, _ = program_output(name, switches)
    n = len(expected)
    with open(path(name), "rb") as f:
        raw = f.read()
    for source in (path(name), raw):
        with nadri.Decoder(source) as d:
            if source is raw:
                d.read(500)  # fed a while before the first seek
            for at in (n // 2, 0, 1, 1151, 1153, n - 5, n // 3):
                d.seek(at)
                assert d.tell() == at
                got = d.read(3000, "int16")
                assert np.array_equal(got, expected[at:at + 3000]), at
            d.seek(n)
            assert len(d.read(10, "int16")) == 0
            # After a seek to the end the length is known exactly.
            assert d.samples == n


def test_errors_carry_the_decoders_message(tmp_path):
    with pytest.raises(nadri.Error) as e:
        nadri.Decoder(str(tmp_path / "missing.mp3"))
    assert os.strerror(2) in str(e.value)
    assert e.value.code < 0
    noise = np.random.default_rng(5).integers(0, 256, 20000, dtype=np.uint8).tobytes().replace(b"\xff", b"\x00")
    (tmp_path / "noise.mp3").write_bytes(noise)
    for source in (str(tmp_path / "noise.mp3"), noise, b""):
        with pytest.raises(nadri.Error) as e:
            nadri.decode(source)
        assert str(e.value)
    # A decoder error that ends the stream, in the words the program prints.
    with pytest.raises(nadri.Error) as e:
        nadri.decode(path("bad/ff_body_l1_me0.bin"), ignore_errors=False, play_through=False)
    assert str(e.value).startswith("ERROR (3004)")
    with pytest.raises(ValueError):
        nadri.decode(path("sample.mp3"), dtype="float64")
    with pytest.raises(TypeError):
        nadri.Decoder(path("sample.mp3"), no_such_option=True)
    d = nadri.Decoder(path("sample.mp3"))
    d.close()
    with pytest.raises(nadri.Error):
        d.read(10)


def test_options_reach_the_decoder():
    """Without gapless the stream keeps the encoder's delay and its Info
    frame, as the program's default does."""
    expected, _ = program_output("sample.mp3", ())
    plain, _ = nadri.decode(path("sample.mp3"), "int16", gapless=False)
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "out.wav")
        subprocess.run([os.path.join(BUILD, "nadri"), "-sh", path("sample.mp3"), wav, "-wav"], check=True,
                       capture_output=True)
        with open(wav, "rb") as f:
            raw = f.read()
    program = np.frombuffer(raw[44:], "<i2").reshape(-1, 2)
    assert len(plain) > len(expected)
    assert np.array_equal(plain, program)


def test_messages_reach_the_callback():
    seen = []
    with open(path("sample.mp3"), "rb") as f:
        raw = f.read()
    # A cut in the middle of a frame, then the rest of the stream.
    damaged = raw[:9000] + raw[9400:]
    pcm, _ = nadri.decode(damaged, messages=lambda kind, code, text: seen.append((kind, text)))
    assert len(pcm) > 0
    assert seen and all(isinstance(t, str) and t and t == t.strip("\n") for _, t in seen)


THREADS = """
import sys, threading
import numpy as np
import nadri
names = sys.argv[1:] * 2
expected = {n: nadri.decode(n, "int16")[0] for n in names}
results = {}
def work(i, name):
    results[i] = nadri.decode(name, "int16")[0]
threads = [threading.Thread(target=work, args=(i, n)) for i, n in enumerate(names)]
for t in threads:
    t.start()
for t in threads:
    t.join()
sys.exit(0 if all(np.array_equal(results[i], expected[n]) for i, n in enumerate(names)) else 1)
"""


def test_decoders_in_threads_give_what_one_gives():
    """Reads release the interpreter lock, so the decoders of several
    threads run at once; each gives what it gives alone. In a process of
    its own, so that a crash is a failure here, not the end of the run."""
    for _ in range(3):
        r = subprocess.run([sys.executable, "-c", THREADS] + [path(n) for n in IDS], capture_output=True, text=True,
                           timeout=300)
        assert r.returncode == 0, r.stderr[-2000:]


def test_decoder_is_not_pickled():
    import pickle
    with nadri.Decoder(path("sample.mp3")) as d:
        with pytest.raises(TypeError):
            pickle.dumps(d)


@pytest.mark.skipif(not shutil.which("cc"), reason="needs a C compiler")
def test_records_have_the_headers_layout(tmp_path):
    """The ctypes records match the C header's, field by field."""
    fields = {"nadri_options": [n for n, _ in nadri._Options._fields_],
              "nadri_info": [n for n, _ in nadri._Info._fields_]}
    lines = ['#include <nadri/nadri.h>', '#include <stdio.h>', '#include <stddef.h>', 'int main(void) {']
    for struct, names in fields.items():
        lines.append('printf("%%zu\\n", sizeof(%s));' % struct)
        lines += ['printf("%%zu\\n", offsetof(%s, %s));' % (struct, n) for n in names]
    lines.append('return 0; }')
    (tmp_path / "layout.c").write_text("\n".join(lines))
    subprocess.run(["cc", "-std=c99", "-I", os.path.join(ROOT, "include"), str(tmp_path / "layout.c"), "-o",
                    str(tmp_path / "layout")], check=True)
    got = [int(x) for x in subprocess.run([str(tmp_path / "layout")], capture_output=True, text=True,
                                          check=True).stdout.split()]
    want = []
    for record in (nadri._Options, nadri._Info):
        want.append(ctypes.sizeof(record))
        want += [getattr(record, n).offset for n, _ in record._fields_]
    assert got == want


def test_version_is_the_programs():
    r = subprocess.run([os.path.join(BUILD, "nadri"), "-ifo"], capture_output=True, text=True)
    assert nadri.version() in r.stdout + r.stderr
