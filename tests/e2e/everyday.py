"""Shared by the tests of everyday streams: transient-rich material, made
into streams with lame and twolame, decoded by nadri and measured against
the encoder's input by best-lag SNR."""
import array
import math
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import pcm16, run_nadri, write_wav  # noqa: E402

SECONDS = 1.0


def burst_signal(rate, channels, seconds=SECONDS, seed=15):
    """A plucked tone and a noise burst every 50 ms, hard attacks, partly
    panned to one side: the material that drives encoders to their longest
    granules. Interleaved 16-bit samples."""
    rnd = random.Random(seed)
    n = int(rate * seconds)
    out = array.array("h", bytes(2 * n * channels))
    period = int(rate * 0.05)
    for start in range(0, n, period):
        k = start // period
        f = 110.0 * 2 ** ((k * 7 % 24) / 12.0)
        w1 = 2 * math.pi * f / rate
        for i in range(start, min(n, start + period)):
            j = i - start
            t = j / rate
            noise = rnd.uniform(-1, 1) * math.exp(-t * 60.0)
            pl = (math.sin(w1 * j) * math.exp(-t * 25.0) +
                  0.5 * math.sin(3.01 * w1 * j) * math.exp(-t * 40.0))
            if channels == 1:
                out[i] = int(max(-32768, min(32767, 14000 * noise + 9000 * pl)))
                continue
            for ch in range(2):
                v = (14000 if (k + ch) % 3 else 3000) * noise
                if k % 4 != 0 or ch == 0:
                    v += 9000 * pl
                out[2 * i + ch] = int(max(-32768, min(32767, v)))
    return out


def snr_at(ref, got, lag, channels):
    """SNR in dB of got (delayed by lag frames) against ref, over all
    channels, across the common length."""
    n = min(len(ref) // channels, len(got) // channels - lag)
    sig = err = 0.0
    for i in range(n * channels):
        r = ref[i]
        d = got[i + lag * channels] - r
        sig += r * r
        err += d * d
    return 10 * math.log10(sig / err) if err else 99.0


def best_lag(ref, got, lags, channels):
    """Lag of the best match of channel 0 over a short stretch."""
    start, length = 2000, 1024
    r = ref[start * channels:(start + length) * channels:channels]
    best, best_c = None, -2.0
    for lag in lags:
        g = got[(start + lag) * channels:(start + lag + length) * channels:channels]
        if len(g) < length:
            continue
        gg = math.sqrt(sum(x * x for x in g)) or 1.0
        c = sum(a * b for a, b in zip(r, g)) / gg
        if c > best_c:
            best, best_c = lag, c
    return best


BITRATES = {  # (ID, layer code) -> kbit/s by index
    (1, 1): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (0, 1): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (0, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}


def count_frames(raw):
    """Frames of a byte-aligned stream, walked header to header. A free-format
    stream's length is the distance to the second header (padding aside)."""
    h0 = raw[:3]
    ident, layer = (h0[1] >> 3) & 1, (h0[1] >> 1) & 3
    spf = 576 if (layer == 1 and ident == 0) else 1152
    free = None
    if h0[2] >> 4 == 0:
        pos = 1
        while True:
            pos = raw.index(h0[:2], pos)
            if raw[pos + 2] & 0xFD == h0[2] & 0xFD:
                break
            pos += 1
        free = pos - ((h0[2] >> 1) & 1)
    pos = frames = 0
    while pos + 4 <= len(raw):
        assert raw[pos] == 0xFF and raw[pos + 1] == h0[1], "header expected at %d" % pos
        pad = (raw[pos + 2] >> 1) & 1
        if free is not None:
            size = free + pad
        else:
            fs = RATES[ident][(raw[pos + 2] >> 2) & 3]
            if (raw[pos + 1] >> 4) & 1 == 0:
                fs //= 2
            size = spf // 8 * 1000 * BITRATES[(ident, layer)][raw[pos + 2] >> 4] // fs + pad
        pos += size
        frames += 1
    return frames



_signals = {}


def signal(rate, channels, seconds=SECONDS):
    key = (rate, channels, seconds)
    if key not in _signals:
        _signals[key] = burst_signal(rate, channels, seconds)
    return _signals[key]


def decode(tmp, stream, *switches):
    out = os.path.join(tmp, "out.raw")
    if os.path.exists(out):
        os.remove(out)
    p = run_nadri(*switches, stream, out)
    got = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            got = f.read()
    return p, pcm16(got)


def encode(tmp, name, rate, channels, command, seconds=SECONDS):
    """Writes the material as WAV and encodes it; the stream's path."""
    wav = os.path.join(tmp, "in.wav")
    stream = os.path.join(tmp, name.replace(" ", "_") + ".bin")
    write_wav(wav, rate, channels, signal(rate, channels, seconds))
    subprocess.run(command.split() + [wav, stream], check=True, capture_output=True)
    return stream


def check_stream(test, stream, rate, channels, lame, seconds=SECONDS, switches=()):
    """Decodes a stream: status 0, all frames but the last, the error
    numbers it printed (each at most once). Returns (SNR, numbers)."""
    with open(stream, "rb") as f:
        frames = count_frames(f.read())
    tmp = os.path.dirname(stream)
    p, got = decode(tmp, stream, *switches)
    test.assertEqual(0, p.returncode, p.stderr[-400:])
    had = re.search(rb"had\s+(\d+) frames", p.stderr)
    test.assertIsNotNone(had, p.stderr[-400:])
    test.assertEqual(frames - 1, int(had.group(1)))
    numbers = [n.decode() for n in re.findall(rb"ERROR \((\w+)\)", p.stderr)]
    test.assertEqual(len(set(numbers)), len(numbers), numbers)
    spf = 1152 if (rate >= 32000 or not lame) else 576
    test.assertEqual((frames - 1) * spf * channels, len(got))
    ref = signal(rate, channels, seconds)
    # lame: its 576 samples and the filterbank's 529, behind a tag frame of
    # silence where it writes one; twolame: the filterbanks' 481.
    lags = [1105, spf + 1105] if lame else range(400, 600)
    lag = best_lag(ref, got, lags, channels)
    if not lame:
        test.assertEqual(481, lag)
    snr = snr_at(ref, got, lag, channels)
    print("%-28s lag %4d  snr %5.1f dB  %d frames %s" % (os.path.basename(stream), lag, snr, frames,
                                                          " ".join(numbers)), file=sys.stderr)
    return snr, numbers
