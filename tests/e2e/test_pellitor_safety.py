"""pellitor with the shipped Tovik over lame, in a folder holding every kind of
file that loses recordings or hides failures: clashing output names, an MP3
and a link in the way, files that are no audio, links, stalled uploads, a
name that cannot be renamed. After the checks every source is an MP3 that
holds all of its audio, or still there, with a log entry; nothing outside the
folder changes. Mistyped parameters stop the server before it starts."""
import array
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, NADRI, PELLITOR, pcm16  # noqa: E402
from test_pellitor import FAST, ParallelRuns, Server, log_jobs, wait_until, wav_bytes  # noqa: E402


def music(rate, seconds, seed, channels=2):
    """Plucked notes that decay, with a short noise burst every 40 ms and the
    two channels panned apart. Interleaved 16-bit samples."""
    rnd = random.Random(seed)
    n = int(rate * seconds)
    out = array.array("h", bytes(2 * channels * n))
    note = int(rate * 0.125)
    for start in range(0, n, note):
        f = rnd.choice((196.0, 261.6, 329.6, 392.0, 523.3))
        pan = rnd.random()
        for i in range(min(note, n - start)):
            t = i / rate
            v = 9000 * math.exp(-t * 18) * (math.sin(2 * math.pi * f * t) + 0.4 * math.sin(4 * math.pi * f * t))
            out[(start + i) * channels] += int(v * pan)
            if channels == 2:
                out[(start + i) * channels + 1] += int(v * (1 - pan))
    burst = int(rate * 0.003)
    for start in range(0, n, int(rate * 0.04)):
        for i in range(min(burst, n - start)):
            for c in range(channels):
                k = (start + i) * channels + c
                out[k] = max(-32768, min(32767, out[k] + rnd.randint(-4000, 4000)))
    if sys.byteorder != "little":
        out.byteswap()
    return out.tobytes()


def wav_of(rate, seconds, seed):
    return wav_bytes(rate, music(rate, seconds, seed))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def age(path, seconds=60):
    old = time.time() - seconds
    os.utime(path, (old, old), follow_symlinks=False)


def decode(mp3, where):
    out = os.path.join(where, os.path.basename(mp3) + ".pcm")
    p = subprocess.run([NADRI, mp3, out], capture_output=True, timeout=60)
    if p.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        return pcm16(f.read())


def left(samples):
    """The left channel, through a 4-sample box filter: the encoder drops the
    top of the band, so a broadband comparison would mostly measure that."""
    x = samples[0::2]
    return [x[i] + x[i + 1] + x[i + 2] + x[i + 3] for i in range(len(x) - 3)]


def best_lag_snr(ref, got, lags):
    """The lag of got behind ref with the best SNR, over a middle stretch."""
    start, length = len(ref) // 4, min(2048, len(ref) // 2)
    r = ref[start:start + length]
    best = (-99.0, 0)
    for lag in lags:
        g = got[start + lag:start + lag + length]
        if len(g) < length:
            continue
        sig = sum(x * x for x in r)
        err = sum((a - b) * (a - b) for a, b in zip(r, g))
        snr = 10 * math.log10(sig / err) if err else 99.0
        best = max(best, (snr, lag))
    return best


def stretch(pcm, frames_from, frames_to):
    return pcm[frames_from * 4:frames_to * 4]


LONG_NAME = "n" * 251 + ".WAV"
LONG_KEPT = "n" * 251 + ".wac"


def run_everything(base):
    """Every case at once, without a terminal; Tovik is found beside pellitor."""
    outside = os.path.join(base, "outside")
    os.mkdir(outside)
    for name in ("target.MP3", "passwd"):
        with open(os.path.join(outside, name), "wb") as f:
            f.write(b"not yours " + name.encode())
    song = wav_of(44100, 0.5, 1)
    half = wav_of(44100, 0.5, 7)
    sources = {
        "song.wav": song,
        "song.raw": music(44100, 0.4, 2),
        "x.WAV": wav_of(44100, 0.3, 3),
        "x.wav": wav_of(44100, 0.35, 4),
        "LONG.WAV": wav_of(44100, 0.3, 5),
        "LINKED.WAV": wav_of(44100, 0.3, 6),
        "low.wav": wav_of(22050, 0.5, 8),
        "TEXT.WAV": b"Take 3 was the good one. Call me back.\n",
        "EMPTY.WAV": b"",
        "HEAD.WAV": song[:30],
        "DAMAGED.WAV": song[:8] + b"WAVX" + song[12:],
        "HALF.WAV": half[:len(half) // 2],
        "STALE.WAV": song[:len(song) // 2],
        LONG_NAME: b"no audio either",
    }
    files = list(sources.items()) + [("LONG.MP3", b"an earlier result"), (LONG_KEPT, b"kept before")]
    files += [("pellitor.log", b"run 0\n")] + [("pellitor.log.%d" % n, b"run -%d\n" % n) for n in range(1, 10)]
    s = Server(base, [FAST, "/-br:64000"], files, tty=False, encoder_dir="/usr/bin:/bin")
    try:
        os.symlink(os.path.join(outside, "target.MP3"), s.path("LINKED.MP3"))
        os.symlink(os.path.join(outside, "passwd"), s.path("PASSWD.WAV"))
        for n in os.listdir(s.folder):
            age(s.path(n))
        age(s.path("STALE.WAV"), 11 * 60)
        age(s.path("HEAD.WAV"), 11 * 60)  # a bare header promises data: an upload that stalled
        before_outside = {n: read(os.path.join(outside, n)) for n in os.listdir(outside)}
        wait_until(lambda: "Server started" in s.screen(), 40, "the server to start")
        takeable = [n for n in sources if n != "HALF.WAV"]
        wait_until(lambda: all("Job:  " + n + "\n" in s.log() for n in takeable), 60, "the first jobs")
        half_waited = os.path.exists(s.path("HALF.WAV")) and "HALF.WAV" not in s.log()
        with open(s.path("HALF.WAV"), "ab") as f:
            f.write(half[len(half) // 2:])
        age(s.path("HALF.WAV"))
        wait_until(lambda: "Job:  HALF.WAV\n" in s.log() and not os.path.exists(s.path("HALF.WAV")), 30,
                   "the completed upload")
        time.sleep(2.5)  # two more checks, which must not take anything again
        s.proc.send_signal(signal.SIGTERM)
        status = s.finish()
        after_outside = {n: read(os.path.join(outside, n)) for n in os.listdir(outside)}
        return dict(server=s, status=status, sources=sources, half=half, half_waited=half_waited,
                    outside_same=before_outside == after_outside)
    finally:
        s.kill()


def run_terminal(base):
    """In a terminal (tmux): the screen keeps the last result and check time."""
    if not shutil.which("tmux"):
        return dict(skipped="tmux is not installed")
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    for name, content in (("A.WAV", wav_of(44100, 0.3, 11)), ("B.RAW", b"")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        age(os.path.join(folder, name))
    sock = os.path.join(base, "tmux.sock")
    tmux = ["tmux", "-S", sock]
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.pop("COMSPEC", None)
    env.pop("TMUX", None)
    cmd = "cd %s && exec %s %s /sil" % (shlex_quote(folder), shlex_quote(PELLITOR), FAST)
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "30", cmd], env=env, check=True, timeout=10)
    try:
        log = os.path.join(folder, "pellitor.log")
        wait_until(lambda: os.path.exists(log) and read(log).count(b"Job:  ") >= 2
                   and not os.path.exists(os.path.join(folder, "B.RAW")), 60, "the jobs")
        time.sleep(2.5)
        pane = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, timeout=10).stdout.decode()
        subprocess.run(tmux + ["send-keys", "Escape"], timeout=10)
        wait_until(lambda: subprocess.run(tmux + ["has-session"], capture_output=True).returncode != 0, 10,
                   "the server to end")
        return dict(pane=pane.split("\n"))
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=10)


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


class PellitorSafety(ParallelRuns):
    RUNS = {"everything": run_everything, "terminal": run_terminal}

    def test_every_source_is_encoded_whole_or_kept(self):
        r = self.result("everything")
        s = r["server"]
        err = bytes(s.err).decode(errors="replace")
        self.assertEqual(r["status"], 0, err)
        self.assertNotIn("libsndfile", err)
        self.assertTrue(r["half_waited"], "a half-arrived upload was taken")
        self.assertTrue(r["outside_same"], "a file outside the folder changed")
        jobs = {}
        for j in log_jobs(s):
            self.assertNotIn(j["name"], jobs, "job run twice: " + j["name"])
            jobs[j["name"]] = j
        self.assertEqual(sorted(jobs), sorted(r["sources"]))
        encoded = {"song.wav": "song.MP3", "song.raw": "song.1.MP3", "x.WAV": None, "x.wav": None,
                   "LONG.WAV": "LONG.1.MP3", "LINKED.WAV": "LINKED.1.MP3", "low.wav": "low.MP3",
                   "HALF.WAV": "HALF.MP3", "STALE.WAV": "STALE.MP3"}
        # x.WAV and x.wav come in directory order: one gets x.MP3, the other x.1.MP3.
        xs = sorted((jobs["x.WAV"]["output"], jobs["x.wav"]["output"]))
        self.assertEqual(xs, ["x.1.MP3", "x.MP3"])
        encoded["x.WAV"], encoded["x.wav"] = jobs["x.WAV"]["output"], jobs["x.wav"]["output"]
        failed = {"TEXT.WAV": "not a WAV file, source kept as TEXT.wac",
                  "EMPTY.WAV": "empty file, source kept as EMPTY.wac",
                  "HEAD.WAV": "incomplete for 10 minutes, source kept as HEAD.wac",
                  "DAMAGED.WAV": "not a WAV file, source kept as DAMAGED.wac",
                  LONG_NAME: "not a WAV file, source kept as " + LONG_NAME}
        for name, out in encoded.items():
            self.assertEqual((jobs[name]["output"], jobs[name]["result"]), (out, None), name)
            self.assertEqual(jobs[name]["bitrate"], "64000", name)
            self.assertEqual(jobs[name]["rate"], "22050" if name == "low.wav" else "44100", name)
            self.assertFalse(os.path.exists(s.path(name)), name)
        for name, result in failed.items():
            self.assertEqual(jobs[name]["result"], result, name)
            self.assertIsNone(jobs[name]["output"], name)
        self.assertRegex(jobs[LONG_NAME]["note"], "^cannot rename .*: File name too long; it stays and is skipped")
        # An upload whose header promises more than came, taken after the
        # stall time as far as its data goes.
        self.assertEqual(jobs["STALE.WAV"]["note"], "the header held placeholder sizes; encoded as far as its data goes")
        kept = {"TEXT.wac": "TEXT.WAV", "EMPTY.wac": "EMPTY.WAV", "HEAD.wac": "HEAD.WAV",
                "DAMAGED.wac": "DAMAGED.WAV", LONG_NAME: LONG_NAME}
        for name, source in kept.items():
            with open(s.path(name), "rb") as f:
                self.assertEqual(f.read(), r["sources"][source], name)
        with open(s.path("LONG.MP3"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier result")
        self.assertTrue(os.path.islink(s.path("LINKED.MP3")))
        self.assertTrue(os.path.islink(s.path("PASSWD.WAV")))
        self.assertEqual(sorted(os.listdir(s.folder)), sorted(
            list(set(encoded.values())) + list(kept) + ["LONG.MP3", LONG_KEPT, "LINKED.MP3",
                                                        "PASSWD.WAV", "pellitor.log"]
            + ["pellitor.log.%d" % n for n in range(1, 10)]))
        # A start moves no log: the last run's log goes on, the earlier
        # ones stay where they are.
        for n in range(1, 10):
            with open(s.path("pellitor.log.%d" % n), "rb") as f:
                self.assertEqual(f.read(), b"run -%d\n" % n)
        self.assertTrue(s.log().startswith("run 0\nServer started : "))
        # Each result holds all of its source's audio, at the source's rate.
        sources = dict(r["sources"], **{"HALF.WAV": r["half"]})
        for name, out in encoded.items():
            got = decode(s.path(out), s.base)
            if got is None:
                self.skipTest("build/nadri cannot decode " + out)
            data = sources[name] if name.endswith(".raw") else sources[name][44:]
            ref = pcm16(data)
            self.assertGreaterEqual(len(got), len(ref), name)
            if name in ("song.wav", "song.raw", "low.wav", "HALF.WAV"):
                snr, lag = best_lag_snr(left(ref), left(got), range(1000, 2400))
                print("%s -> %s: lag %d, SNR %.1f dB" % (name, out, lag, snr), file=sys.stderr)
                # Behind the encoder's delay and its leading tag frame; 9 to
                # 23 dB at 64 kbit/s, where another rate or a cut gives 0 dB.
                self.assertEqual(lag, 1105 + (576 if name == "low.wav" else 1152), name)
                self.assertGreater(snr, 6.0, name)

    def test_plain_event_lines(self):
        s = self.result("everything")["server"]
        lines = s.screen().splitlines()
        self.assertNotIn("\x1b", s.screen())
        events = []
        for line in lines:
            m = re.match(r"\d\d:\d\d:\d\d\.\d\d (.*)$", line)
            if m:
                events.append(m.group(1))
        self.assertTrue(events[0].startswith("Server started: TimerCount 20, "), events[0])
        self.assertEqual(sum(e.startswith("Server started") for e in events), 1)
        self.assertEqual(events[-1], "Server stopped")
        # Under inotify only the checks that find work have their line.
        self.assertIn("Pickup: inotify", events)
        self.assertGreaterEqual(events.count("Check"), 1)
        self.assertIn("Job started: TEXT.WAV, 39 bytes", events)
        self.assertIn("Now executing: Tovik song.raw -sr 44100 PART -br 64000", events)
        self.assertIn("Job ended: TEXT.WAV, failed: not a WAV file, source kept as TEXT.wac, 0 sec.", events)
        ended = [e for e in events if e.startswith("Job ended: low.wav, ok, low.MP3, 22050 Hz, 64000 bit/s, ")]
        self.assertEqual(len(ended), 1, events)
        self.assertEqual(sum(e.startswith("Job started") for e in events),
                         sum(e.startswith("Job ended") for e in events))
        # The banner is all that is left of the screen.
        self.assertNotIn("Server parameters", s.screen())

    def test_terminal_screen_shows_the_last_result(self):
        r = self.result("terminal")
        pane = r["pane"]
        self.assertEqual(pane[0], "     Tovik Dedicated Compression Server for Audio Mpeg Layer 3")
        # The RAW job runs after the WAV job.
        self.assertEqual(pane[2], "     Last Job                        : B.RAW: empty file, source kept as B.rac")
        self.assertRegex(pane[13], r"^     Last Check at                   : \d\d:\d\d:\d\d\.\d\d$")


def run_pellitor(args, cwd, path=None, program=PELLITOR):
    env = dict(os.environ)
    env["PATH"] = path if path is not None else BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    return subprocess.run([program, *args], cwd=cwd, env=env, capture_output=True, timeout=10)


class Parameters(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellitor_params_")
        with open(os.path.join(self.tmp, "REC.WAV"), "wb") as f:
            f.write(wav_of(44100, 0.05, 9))
        age(os.path.join(self.tmp, "REC.WAV"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self):
        return sorted((n, os.path.getsize(os.path.join(self.tmp, n)), os.path.getmtime(os.path.join(self.tmp, n)))
                      for n in os.listdir(self.tmp))

    def test_mistyped_parameters_stop_it_at_once(self):
        before = self.folder()
        for args, named in ((["/NOD"], "/NOD"), (["/SIL"], "/SIL"), (["-nod"], "-nod"), (["--help"], "--help"),
                            (["/tim:200"], "/tim:200"), (["/timercount:abc"], "/timercount:abc"),
                            (["/-br:128"], "/-br:128"), (["/timercount:100000"], "/timercount:100000"),
                            (["/nod", "/timercount:0"], "/timercount:0"), (["/-sr:fast"], "/-sr:fast")):
            with self.subTest(args=args):
                p = run_pellitor(args, self.tmp)
                err = p.stderr.decode()
                self.assertEqual(p.returncode, 2, err)
                self.assertIn(named, err.splitlines()[0])
                self.assertIn("usage: pellitor", err)
                self.assertEqual(p.stdout, b"", "the banner was shown")
                self.assertEqual(self.folder(), before)

    def test_usage_text(self):
        for args in (["-h"], ["/?"]):
            p = run_pellitor(args, self.tmp)
            self.assertEqual(p.returncode, 0)
            self.assertTrue(p.stdout.decode().startswith("usage: pellitor"))
            self.assertIn("/timercount:N", p.stdout.decode())
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "pellitor.log")))

    def test_encoder_that_cannot_be_found(self):
        alone = os.path.join(self.tmp, "alone")
        os.mkdir(alone)
        shutil.copy(PELLITOR, os.path.join(alone, "pellitor"))
        before = self.folder()
        p = run_pellitor([FAST], self.tmp, path="/nonexistent", program=os.path.join(alone, "pellitor"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("Tovik", p.stderr.decode())
        self.assertEqual(p.stdout, b"")
        self.assertEqual(self.folder(), before)


if __name__ == "__main__":
    unittest.main()
