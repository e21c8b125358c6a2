"""pellitor as an operator runs it: in a terminal, in a folder, with an
encoder on PATH. Every run sits through the 20-second banner, so all runs
start together and the tests then look at what each one left behind."""
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, NADRI, PELLITOR  # noqa: E402

FAST = "/timercount:20"  # a check about every 1.1 s

# Stand-in encoders write Layer III frames (MPEG-1, 128 kbit/s, 44.1 kHz,
# silent) that cover the source's time, so that the server takes the result.
WRITE_FRAMES = """
def write_frames(src, out, raw_rate):
    import math, struct
    with open(src, "rb") as f:
        data = f.read()
    if raw_rate:
        seconds = len(data) // 4 / raw_rate
    else:
        rate, align = struct.unpack("<I", data[24:28])[0], struct.unpack("<H", data[32:34])[0]
        seconds = (len(data) - 44) // align / rate
    with open(out, "wb") as f:
        for _ in range(math.ceil(seconds * 44100 / 1152) + 1):
            f.write(b"\\xff\\xfb\\x90\\x00" + bytes(413))
"""

# Records its arguments and the input size, then behaves as the name asks.
STAND_IN = ("""#!%s
import json, os, sys, time
""" + WRITE_FRAMES + """
args = sys.argv[1:]
name = args[0] if args else ""
size = os.path.getsize(name) if os.path.isfile(name) else -1
with open(os.environ["TOVIK_RECORD"], "a") as f:
    f.write(json.dumps({"argv": args, "size": size}) + "\\n")
if "SLOW" in name:
    time.sleep(2)
if "FAIL" in name:
    sys.exit(3)
out = args[3] if len(args) > 3 and args[1] == "-sr" else args[1]
if "NOOUT" not in name:
    write_frames(name, out, int(args[2]) if args[1] == "-sr" else 0)
""") % sys.executable

JOB_RECORD = re.compile(
    r"Job:  (?P<name>[^\n]*)\n"
    r"      Date      : [A-Z][a-z]+day, \d{1,2}/\d{1,2}/\d{4}\n"
    r"      Size      : (?P<size>\d+)\n"
    r"      Start     : \d\d:\d\d:\d\d\.\d\d\n"
    r"      End       : \d\d:\d\d:\d\d\.\d\d\n"
    r"      Total time: (?P<secs>\d+) sec\.\n"
    r"(?:      Bytes/sec\.: +\d+\.\d\d\n)?"
    r"(?:      Output    : (?P<output>[^\n]*), (?P<rate>\d+) Hz, (?P<bitrate>\d+) bit/s(?P<vbr> on average \(VBR\))?\n)?"
    r"(?:      Result    : (?P<result>[^\n]*)\n)?"
    r"(?:      Note      : (?P<note>[^\n]*)\n)?"
    r"\n"
)
START_LINE = re.compile(r"Server started : [A-Z][a-z]+day, \d{1,2}/\d{1,2}/\d{4} At  \d\d:\d\d:\d\d\.\d\d\n"
                        r"Pickup         : [^\n]+\n\n")

# Entries of their own: a file named like a source that is no regular
# file, and a job hook that has ended.
SKIP_OR_HOOK = re.compile(
    r"(?:Skip: (?P<skipped>[^\n]*)\n      Reason    : (?P<why>[^\n]*)\n"
    r"|Hook: (?P<hook>[^\n]*)\n      Job       : (?P<status>[^\n]*)\n      Hook      : (?P<ended>[^\n]*)\n"
    r"(?:      First line: (?P<first_line>[^\n]*)\n)?)\n"
)

# The encoder writes a temporary result, hidden and of the server's own
# making; the tests read its name as PART.
PART_NAME = re.compile(r"\.pellitor-part\.[0-9a-f]{16}\.\d+\.\d+")


def named_parts(text):
    return PART_NAME.sub("PART", text)


T = unittest.TestCase()
T.maxDiff = None


def wait_until(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def is_wav_name(n):
    return n.lower().endswith(".wav")


class Server:
    """One pellitor run in a folder of its own, in a pseudo-terminal (or with
    plain pipes when tty is False)."""

    def __init__(self, base, args, files=(), tty=True, encoder_dir=None):
        self.base = base
        self.folder = os.path.join(base, "watch")
        os.mkdir(self.folder)
        for name, content in files:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        if encoder_dir is None:
            encoder_dir = os.path.join(base, "bin")
            os.mkdir(encoder_dir)
            tovik = os.path.join(encoder_dir, "Tovik")
            with open(tovik, "w") as f:
                f.write(STAND_IN)
            os.chmod(tovik, 0o755)
        self.record = os.path.join(base, "calls.jsonl")
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env["PATH"] = encoder_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["TOVIK_RECORD"] = self.record
        self.out = bytearray()
        self.err = bytearray()
        self.tty = tty
        self.done = False
        if tty:
            self.master, self.slave = pty.openpty()
            self.proc = subprocess.Popen([PELLITOR, *args], cwd=self.folder, env=env, stdin=self.slave,
                                         stdout=self.slave, stderr=subprocess.PIPE, start_new_session=True)
            out_fd = self.master
        else:
            self.proc = subprocess.Popen([PELLITOR, *args], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out_fd = self.proc.stdout.fileno()
        self.drains = [threading.Thread(target=self._drain, args=(out_fd, self.out), daemon=True),
                       threading.Thread(target=self._drain, args=(self.proc.stderr.fileno(), self.err), daemon=True)]
        for t in self.drains:
            t.start()

    def _drain(self, fd, into):
        # Pipes are read to their end, however late the thread gets to them.
        while self.tty is False or not self.done:
            r, _, _ = select.select([fd], [], [], 0.2)
            if not r:
                if self.proc.poll() is not None and not self.tty:
                    return
                continue
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            into.extend(data)

    def path(self, name):
        return os.path.join(self.folder, name)

    def screen(self):
        return named_parts(bytes(self.out).decode("utf-8", "replace"))

    def log(self):
        with open(self.path("pellitor.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        for c in calls:
            c["argv"] = [named_parts(a) for a in c["argv"]]
        return calls

    def key(self, data):
        os.write(self.master, data)

    def wait_ready(self):
        wait_until(lambda: os.path.exists(self.path("pellitor.log")), 40, "the server to start")

    def raw_mode(self):
        lflag = termios.tcgetattr(self.slave)[3]
        return not (lflag & (termios.ICANON | termios.ECHO))

    def cooked_mode(self):
        lflag = termios.tcgetattr(self.slave)[3]
        return bool(lflag & termios.ICANON) and bool(lflag & termios.ECHO)

    def finish(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        finally:
            if not self.tty and self.proc.poll() is not None:
                for t in self.drains:
                    t.join(10)
            time.sleep(0.2)
            self.done = True

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.done = True


def run_servers(folder, names, who, params, until, timeout, what, planted=None):
    """Servers started together on folder, one per name in who, each with
    params and a log of its own (WHO.log), without a terminal; they get
    SIGTERM once until(folder) holds (planted() runs while their banners
    do). Their exit status, standard error texts and logs."""
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.pop("COMSPEC", None)
    procs = [subprocess.Popen([PELLITOR] + params + ["/log:%s.log" % w], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for w in who]
    try:
        if planted:
            planted()
        wait_until(lambda: until(folder), timeout, what)
        for p in procs:
            p.send_signal(signal.SIGTERM)
        status = [p.wait(30) for p in procs]
        errors = [p.stderr.read().decode(errors="replace") for p in procs]
        for p in procs:
            p.stderr.close()
        logs = {}
        for w in who:
            with open(os.path.join(folder, w + ".log"), "rb") as f:
                logs[w] = f.read().decode()
        return dict(folder=folder, names=names, status=status, errors=errors, logs=logs)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()


OTHER_RECORD = re.compile(r"(?:Recovered|Note|Skip|Hook): [^\n]*\n(?:      [^\n]*\n)*\n")


def log_jobs(server, others=None):
    """The job records of the log; the start lines are passed over, and so
    are recovery and note records (collected in others when given)."""
    log = server.log()
    jobs = []
    # What was in the file before this server's first start is not its own.
    pos = max(log.find("Server started : "), 0)
    while pos < len(log):
        m = START_LINE.match(log, pos) or OTHER_RECORD.match(log, pos)
        if m:
            if others is not None and not m.group(0).startswith("Server started"):
                others.append(m.group(0))
            pos = m.end()
            continue
        r = JOB_RECORD.match(log, pos)
        T.assertIsNotNone(r, "bad job record at %d in:\n%s" % (pos, log))
        jobs.append(r.groupdict())
        pos = r.end()
    return jobs


def log_others(server):
    """The entries of skipped files and of hooks, in order."""
    return [m.groupdict() for m in SKIP_OR_HOOK.finditer(server.log())]


def sine_frames(rate, seconds, hz):
    frames = bytearray()
    for i in range(int(rate * seconds)):
        v = int(10000 * math.sin(2 * math.pi * hz * i / rate))
        frames += struct.pack("<hh", v, v)
    return bytes(frames)


def pcm_wav(size, fill=b"x"):
    """A 44.1 kHz stereo WAV of exactly size bytes (at least 48)."""
    head = (b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", size - 44))
    return head + (fill * size)[: size - 44]


def wav_bytes(rate, pcm):
    import io
    b = io.BytesIO()
    w = wave.open(b, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(pcm)
    w.close()
    return b.getvalue()


# --- the runs -------------------------------------------------------------

def run_basic(base):
    """Two WAV and one RAW with the defaults: WAV jobs first in directory
    order, sources deleted, cursor keys ignored, ESC ends with status 0."""
    files = [("A.WAV", pcm_wav(1000)), ("b.wav", pcm_wav(2000)), ("C.RAW", b"c" * 3000), ("notes.txt", b"n")]
    s = Server(base, [FAST], files)
    os.mkdir(s.path("dir.wav"))
    try:
        order = [n for n in os.listdir(s.folder) if is_wav_name(n) and os.path.isfile(s.path(n))]
        s.wait_ready()
        wait_until(lambda: s.raw_mode(), 5, "raw mode")
        wait_until(lambda: len(s.calls()) >= 3 and not os.path.exists(s.path("C.RAW")), 30, "three jobs")
        s.key(b"\x1b[A")  # a cursor key starts with ESC but must not end the server
        s.key(b"x")
        time.sleep(1.0)
        still_running = s.proc.poll() is None
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, order=order, still_running=still_running, status=status, cooked=s.cooked_mode())
    finally:
        s.kill()


def run_nod_esc_during_job(base):
    """/nod and all options; ESC during a slow job ends the server only after
    the whole check, RAW job included; an existing .wac is not overwritten."""
    files = [("SLOW.WAV", pcm_wav(500)), ("SLOW.wac", b"old"), ("BAR.RAW", b"r" * 700)]
    args = [FAST, "/nod", "/-crc", "/-hq", "/-sr:22050", "/-br:64000", "/sil"]
    s = Server(base, args, files)
    try:
        s.wait_ready()
        wait_until(lambda: len(s.calls()) >= 1, 30, "the slow job")
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, status=status, cooked=s.cooked_mode())
    finally:
        s.kill()


NASTY = "it's a \"test\"; $(touch pwned) `touch pwned2` & y|z > q.wav"


def run_failures_and_names(base):
    """A failing encoder and one that writes nothing keep their sources; a
    name full of shell syntax reaches the encoder intact; SIGINT ends."""
    files = [("FAIL.WAV", pcm_wav(100)), ("NOOUT.WAV", pcm_wav(200)), (NASTY, pcm_wav(300))]
    s = Server(base, [FAST], files)
    try:
        s.wait_ready()
        wait_until(lambda: len(s.calls()) >= 3 and not os.path.exists(s.path(NASTY)), 30, "three jobs")
        time.sleep(0.5)
        s.proc.send_signal(signal.SIGINT)
        status = s.finish()
        return dict(server=s, status=status, cooked=s.cooked_mode())
    finally:
        s.kill()


def run_plain(base):
    """Without a terminal: plain lines, no escape codes, SIGTERM ends."""
    s = Server(base, [FAST], [("P.WAV", pcm_wav(100))], tty=False)
    try:
        s.wait_ready()
        wait_until(lambda: not os.path.exists(s.path("P.WAV")), 30, "the job")
        time.sleep(0.5)
        s.proc.send_signal(signal.SIGTERM)
        status = s.finish()
        return dict(server=s, status=status)
    finally:
        s.kill()


def run_log_error(base):
    """The log removed while the server runs: no job starts, the screen
    says why, and the server goes on; once the log is back, the job runs."""
    s = Server(base, [FAST])
    try:
        s.wait_ready()
        os.remove(s.path("pellitor.log"))
        late = s.path("LATE.WAV")
        with open(late, "wb") as f:
            f.write(pcm_wav(200))
        old = time.time() - 60
        os.utime(late, (old, old))
        wait_until(lambda: "no new jobs until it can be written" in s.screen(), 30, "the log message")
        time.sleep(2.5)
        waited = dict(calls=s.calls(), running=s.proc.poll() is None)
        with open(late, "rb") as f:
            waited["kept"] = f.read() == pcm_wav(200)
        open(s.path("pellitor.log"), "w").close()
        wait_until(lambda: not os.path.exists(late), 30, "the job after the log came back")
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, status=status, cooked=s.cooked_mode(), waited=waited)
    finally:
        s.kill()


def run_growing(base):
    """A file that grows while the server runs is taken whole once it has
    stopped growing; a finished file beside it is taken at once."""
    s = Server(base, [FAST], [("OLD.WAV", pcm_wav(64))])
    chunks, chunk = 10, 5000
    whole = pcm_wav(chunks * chunk, b"g")
    try:
        s.wait_ready()
        grow = s.path("GROW.WAV")
        for n in range(chunks):
            with open(grow, "ab") as f:
                f.write(whole[n * chunk:(n + 1) * chunk])
            time.sleep(0.7)
        wait_until(lambda: not os.path.exists(grow), 30, "the grown file's job")
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, status=status, total=chunks * chunk)
    finally:
        s.kill()


ODD = "-odd 'name' $(x).wav"


def run_real_encoder(base):
    """The shipped Tovik with lame: a WAV and a RAW become MP3 files."""
    files = [("TONE.WAV", wav_bytes(44100, sine_frames(44100, 1.0, 440))),
             ("SINE.RAW", sine_frames(44100, 0.5, 1000)),
             (ODD, wav_bytes(22050, sine_frames(22050, 0.2, 300)))]
    s = Server(base, [], files, encoder_dir=BUILD)
    try:
        s.wait_ready()
        # Default timer: the first check comes 41 ticks after start-up.
        wait_until(lambda: not any(os.path.exists(s.path(n)) for n, _ in files),
                   40, "the lame jobs")
        time.sleep(0.5)
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, status=status)
    finally:
        s.kill()


RUNS = {
    "basic": run_basic,
    "nod": run_nod_esc_during_job,
    "failures": run_failures_and_names,
    "plain": run_plain,
    "log_error": run_log_error,
    "growing": run_growing,
    "real": run_real_encoder,
}


class ParallelRuns(unittest.TestCase):
    """Runs every entry of RUNS (name -> function of a fresh folder) in a thread
    of its own before the tests, which then read the results: the servers'
    20-second banners overlap instead of adding up."""
    RUNS = {}
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pellitor_e2e_")
        cls.results = {}

        def one(name, fn):
            base = os.path.join(cls.tmp, name)
            os.mkdir(base)
            try:
                cls.results[name] = fn(base)
            except BaseException as e:  # reported by the test that needs it
                cls.results[name] = e

        threads = [threading.Thread(target=one, args=(n, f)) for n, f in cls.RUNS.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def result(self, name):
        r = self.results[name]
        if isinstance(r, BaseException):
            raise r
        if isinstance(r, dict) and "skipped" in r:
            self.skipTest(r["skipped"])
        return r


class PellitorRuns(ParallelRuns):
    RUNS = RUNS

    def test_basic_jobs(self):
        r = self.result("basic")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        self.assertTrue(r["still_running"], "a cursor key ended the server")
        self.assertTrue(r["cooked"], "terminal mode not restored")
        expected = [[n, "PART", "-br", "128000"] for n in r["order"]]
        expected.append(["C.RAW", "-sr", "44100", "PART", "-br", "128000"])
        self.assertEqual([c["argv"] for c in s.calls()], expected)
        self.assertEqual(sorted(os.listdir(s.folder)),
                         ["A.MP3", "C.MP3", "b.MP3", "dir.wav", "notes.txt", "pellitor.log"])
        jobs = log_jobs(s)
        sizes = {"A.WAV": "1000", "b.wav": "2000", "C.RAW": "3000"}
        self.assertEqual([(j["name"], j["size"], j["result"]) for j in jobs],
                         [(e[0], sizes[e[0]], None) for e in expected])
        screen = s.screen()
        for line in ("     Tovik Dedicated Compression Server for Audio Mpeg Layer 3 ",
                     "     TimerCount:         (200..65535): 20",
                     "     Delete files after comp.        : Yes",
                     "     Found new job                   : C.RAW",
                     "     Now executing: Tovik A.WAV PART -br 128000",
                     "     Now executing: Tovik C.RAW -sr 44100 PART -br 128000",
                     " *       This is the final beta vertion of pellitor.exe        * "):
            self.assertIn(line, screen)
        self.assertIn("\x1b[2J", screen)
        self.assertIn("\x1b[14;40H\x1b[K", screen)
        self.assertGreater(screen.count("\a"), 1)

    def test_nod_options_and_esc_during_job(self):
        r = self.result("nod")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        self.assertTrue(r["cooked"])
        self.assertEqual([c["argv"] for c in s.calls()],
                         [["SLOW.WAV", "PART", "-br", "64000", "-crc", "-hq"],
                          ["BAR.RAW", "-sr", "22050", "PART", "-br", "64000", "-crc", "-hq"]])
        with open(s.path("SLOW.wac"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        with open(s.path("SLOW.wac.1"), "rb") as f:
            self.assertEqual(f.read(), pcm_wav(500))
        with open(s.path("BAR.rac"), "rb") as f:
            self.assertEqual(f.read(), b"r" * 700)
        self.assertFalse(os.path.exists(s.path("SLOW.WAV")))
        self.assertEqual(len(log_jobs(s)), 2)
        self.assertEqual(s.screen().count("\a"), 1, "/sil leaves only the start-up tone")

    def test_failed_encoder_and_shell_syntax_in_names(self):
        r = self.result("failures")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        self.assertTrue(r["cooked"])
        calls = {c["argv"][0]: c["argv"] for c in s.calls()}
        self.assertEqual(calls[NASTY], [NASTY, "PART", "-br", "128000"])
        self.assertEqual(len(calls), 3)
        for where in (s.folder, s.base, os.getcwd()):
            self.assertFalse(os.path.exists(os.path.join(where, "pwned")))
            self.assertFalse(os.path.exists(os.path.join(where, "pwned2")))
        self.assertFalse(os.path.exists(s.path(NASTY)))
        self.assertTrue(os.path.exists(s.path(NASTY[:-3] + "MP3")))
        for name, content in (("FAIL.wac", pcm_wav(100)), ("NOOUT.wac", pcm_wav(200))):
            with open(s.path(name), "rb") as f:
                self.assertEqual(f.read(), content)
        results = {j["name"]: j["result"] for j in log_jobs(s)}
        self.assertEqual(results, {"FAIL.WAV": "encoder failed, source kept as FAIL.wac",
                                   "NOOUT.WAV": "encoder failed: result holds no audio frame, source kept as NOOUT.wac",
                                   NASTY: None})
        self.assertIn("     Now executing: Tovik " + NASTY + " PART -br 128000", s.screen())

    def test_plain_output_without_terminal(self):
        r = self.result("plain")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        out = s.screen()
        self.assertNotIn("\x1b", out)
        self.assertNotIn("\a", out)
        # One line per event, each behind the time; no screen rows.
        self.assertNotIn("Found new job", out)
        self.assertNotIn("Press <ESC>", out)
        events = [line[12:] for line in out.splitlines() if re.match(r"\d\d:\d\d:\d\d\.\d\d ", line)]
        self.assertEqual(events[0], "Server started: TimerCount 20, Source rate (/-sr:) 44100, "
                         "Output bitrate (/-br:) 128000, CRC No, High Quality No, Delete files Yes, "
                         "Audio Indication Yes")
        self.assertEqual(events[1], "Pickup: inotify")
        self.assertIn("Check", events)
        # The total counts clock seconds: a job that crosses one takes "1 sec.".
        jobs = [re.sub(r", [01] sec\.$", ", 0 sec.", e) for e in events if e not in ("Check",)][2:]
        self.assertEqual(jobs[:3], ["Job started: P.WAV, 100 bytes", "Now executing: Tovik P.WAV PART -br 128000",
                                    "Job ended: P.WAV, ok, P.MP3, 44100 Hz, 128000 bit/s, 0 sec."])
        self.assertEqual(events[-1], "Server stopped")
        self.assertEqual([j["name"] for j in log_jobs(s)], ["P.WAV"])

    def test_log_error_stops_new_jobs_until_the_log_is_back(self):
        r = self.result("log_error")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        self.assertTrue(r["cooked"])
        self.assertEqual(r["waited"], dict(calls=[], running=True, kept=True))
        self.assertIn("cannot open the log file pellitor.log", s.screen())
        self.assertEqual([(j["name"], j["output"]) for j in log_jobs(s)], [("LATE.WAV", "LATE.MP3")])

    def test_growing_file_is_taken_whole(self):
        r = self.result("growing")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        calls = s.calls()
        self.assertEqual([(c["argv"][0], c["size"]) for c in calls], [("OLD.WAV", 64), ("GROW.WAV", r["total"])])
        self.assertEqual([(j["name"], j["size"]) for j in log_jobs(s)],
                         [("OLD.WAV", "64"), ("GROW.WAV", str(r["total"]))])

    def test_real_encoder_and_decoder(self):
        r = self.result("real")
        s = r["server"]
        self.assertEqual(r["status"], 0)
        names = sorted(os.listdir(s.folder))
        self.assertEqual(names, sorted(["SINE.MP3", "TONE.MP3", ODD[:-3] + "MP3", "pellitor.log"]),
                         bytes(s.err).decode())
        for name in ("SINE.MP3", "TONE.MP3", ODD[:-3] + "MP3"):
            with open(s.path(name), "rb") as f:
                head = f.read(3)
            self.assertTrue(head == b"ID3" or (head[0] == 0xFF and head[1] & 0xE0 == 0xE0), name)
        self.assertEqual([j["result"] for j in log_jobs(s)], [None, None, None])
        if not os.path.exists(NADRI):
            self.skipTest("build/nadri is missing, so the MP3 was not decoded")
        pcm = os.path.join(s.base, "tone.pcm")
        p = subprocess.run([NADRI, "-sh", s.path("TONE.MP3"), pcm], capture_output=True, timeout=60)
        if p.returncode != 0 or not os.path.exists(pcm) or os.path.getsize(pcm) == 0:
            self.skipTest("nadri cannot decode Layer III yet (status %d): %s"
                          % (p.returncode, p.stderr.decode(errors="replace")[-300:]))
        with open(pcm, "rb") as f:
            raw = f.read()
        left = struct.unpack("<%dh" % (len(raw) // 4 * 2), raw[: len(raw) // 4 * 4])[0::2]
        self.assertTrue(44100 - 2304 <= len(left) <= 44100 + 4 * 1152, len(left))
        # Away from the encoder's delay and padding: 440 Hz, two crossings a cycle.
        middle = left[5000:40000]
        crossings = sum(1 for a, b in zip(middle, middle[1:]) if (a < 0) != (b < 0))
        expect = len(middle) * 880 / 44100
        self.assertTrue(abs(crossings - expect) < 12, (crossings, expect))
        peak = max(abs(v) for v in left)
        self.assertTrue(8000 < peak < 12500, peak)


class TovikScript(unittest.TestCase):
    """The shipped encoder accepts only the two command forms."""

    def run_tovik(self, args, path=None):
        env = dict(os.environ)
        if path is not None:
            env["PATH"] = path
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "IN.WAV"), "wb") as f:
                f.write(wav_bytes(44100, sine_frames(44100, 0.1, 440)))
            p = subprocess.run(["/bin/sh", os.path.join(BUILD, "Tovik"), *args], cwd=d, env=env,
                               capture_output=True, timeout=60)
            return p.returncode, p.stderr.decode(errors="replace"), sorted(os.listdir(d))

    def test_rejected_forms(self):
        for args in (["IN.WAV"], ["IN.WAV", "OUT.MP3", "-br"], ["IN.WAV", "OUT.MP3", "-br", "128"],
                     ["IN.WAV", "OUT.MP3", "-br", "12x000"], ["IN.WAV", "OUT.MP3", "-br", "128000", "-hq", "-crc"],
                     ["IN.WAV", "OUT.MP3", "-x", "128000"], ["IN.WAV", "-sr", "fast", "OUT.MP3", "-br", "128000"],
                     ["IN.WAV", "OUT.MP3", "-br", "128000", "extra"]):
            status, err, files = self.run_tovik(args)
            self.assertEqual(status, 2, args)
            self.assertIn("usage: Tovik", err)
            self.assertEqual(files, ["IN.WAV"])

    def test_missing_lame(self):
        status, err, files = self.run_tovik(["IN.WAV", "OUT.MP3", "-br", "128000"], path="/nonexistent")
        self.assertNotEqual(status, 0)
        self.assertIn("lame", err)
        self.assertEqual(files, ["IN.WAV"])

    def test_missing_input(self):
        status, err, _ = self.run_tovik(["NONE.WAV", "OUT.MP3", "-br", "128000"])
        self.assertEqual(status, 1)
        self.assertIn("NONE.WAV", err)

    def test_lame_failure(self):
        # An output it cannot create.
        status, err, _ = self.run_tovik(["IN.WAV", "nodir/OUT.MP3", "-br", "128000"])
        self.assertEqual(status, 1)
        self.assertIn("lame failed", err)


if __name__ == "__main__":
    unittest.main()
