"""Test material for streams that change channel count: plucked tones, noise
bursts every 50 ms, a sweep and a silent gap; stereo parts hard-panned.
Run as a program it writes the chg_* fixtures into the folder it is given
(tests/data), encoding with lame and twolame."""
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 44100
SECONDS = 0.7


def music(channels, rate=RATE, seconds=SECONDS, seed=1):
    """Interleaved 16-bit samples. Left (or mono): plucks every 120 ms; right
    (or mono): noise bursts every 50 ms and a sweep; 60 ms of silence at 0.4 s."""
    rng = random.Random(seed)
    n = int(rate * seconds)
    noise = [rng.uniform(-1.0, 1.0) for _ in range(n)]
    pitches = (220.0, 330.0, 262.0, 392.0, 196.0, 294.0)
    out = array.array("h")
    phase = 0.0
    for i in range(n):
        t = i / rate
        k = int(t / 0.12)
        tp = t - 0.12 * k
        f = pitches[(k + seed) % len(pitches)]
        pluck = sum(a * math.sin(2 * math.pi * f * h * tp) for h, a in ((1, 7000), (2, 3000), (3, 1500)))
        pluck *= math.exp(-tp / 0.06)
        tb = t % 0.05
        burst = 9000 * noise[i] * math.exp(-tb / 0.004) if tb < 0.012 else 0.0
        phase += 2 * math.pi * (200.0 + 4800.0 * t / seconds) / rate
        other = burst + 2500 * math.sin(phase)
        if 0.4 <= t < 0.46:
            pluck = other = 0.0
        voices = (pluck + other,) if channels == 1 else (pluck, other)
        for v in voices:
            out.append(int(max(-32768, min(32767, round(v)))))
    return out


# fixture name, channels, encoder command (input and output names appended)
FIXTURES = [
    ("chg_l3_stereo.mp3", 2, ["lame", "--quiet", "-m", "j", "-b", "128"]),
    ("chg_l3_mono.mp3", 1, ["lame", "--quiet", "-m", "m", "-b", "64"]),
    ("chg_l2_stereo.mp2", 2, ["twolame", "--quiet", "-m", "s", "-b", "192"]),
    ("chg_l2_mono.mp2", 1, ["twolame", "--quiet", "-m", "m", "-b", "96"]),
]


def seed_of(channels):
    return 1 if channels == 2 else 2


def make_fixtures(folder):
    with tempfile.TemporaryDirectory() as tmp:
        for name, channels, command in FIXTURES:
            wav = os.path.join(tmp, "in.wav")
            with wave.open(wav, "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(music(channels, seed=seed_of(channels)).tobytes())
            subprocess.run(command + [wav, os.path.join(folder, name)], check=True)


if __name__ == "__main__":
    make_fixtures(sys.argv[1])
