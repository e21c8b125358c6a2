"""pellitor with several encodes at once (/jobs:N), stopped by SIGTERM while
jobs run, and two servers sharing one folder with logs of their own."""
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pellitor import (FAST, START_LINE, JOB_RECORD, OTHER_RECORD, WRITE_FRAMES, ParallelRuns, Server, log_jobs,  # noqa: E402
                           pcm_wav, run_servers, wait_until)
from test_pellitor_safety import age, read, wav_of  # noqa: E402

# Takes a second per job and records when each one ran.
SLOW_STAND_IN = ("""#!%s
import json, os, sys, time
""" + WRITE_FRAMES + """
args = sys.argv[1:]
start = time.time()
with open(os.environ["TOVIK_RECORD"], "a") as f:
    f.write(json.dumps({"name": args[0], "event": "start", "t": start}) + "\\n")
time.sleep(float(os.environ.get("TOVIK_SECONDS", "1")))
out = args[3] if args[1] == "-sr" else args[1]
write_frames(args[0], out, int(args[2]) if args[1] == "-sr" else 0)
with open(os.environ["TOVIK_RECORD"], "a") as f:
    f.write(json.dumps({"name": args[0], "event": "end", "t": time.time()}) + "\\n")
""") % sys.executable


def slow_encoder(base, seconds):
    bindir = os.path.join(base, "enc")
    os.mkdir(bindir)
    path = os.path.join(bindir, "Tovik")
    with open(path, "w") as f:
        f.write(SLOW_STAND_IN)
    os.chmod(path, 0o755)
    os.environ.setdefault("TOVIK_SECONDS", "1")
    return bindir


def records(server):
    if not os.path.exists(server.record):
        return []
    with open(server.record) as f:
        return [json.loads(line) for line in f if line.strip()]


def most_at_once(recs):
    running = peak = 0
    for r in sorted(recs, key=lambda r: (r["t"], r["event"] == "start")):
        running += 1 if r["event"] == "start" else -1
        peak = max(peak, running)
    return peak


def run_parallel(base):
    names = ["W%d.WAV" % n for n in range(8)] + ["R0.RAW", "R1.RAW"]
    files = [(n, pcm_wav(4000) if n.endswith(".WAV") else b"\x01\x02" * 2000) for n in names]
    s = Server(base, [FAST, "/jobs:4"], files, tty=False, encoder_dir=slow_encoder(base, 1))
    try:
        for n in names:
            age(s.path(n))
        wait_until(lambda: sum(r["event"] == "end" for r in records(s)) == len(names), 60, "ten jobs")
        time.sleep(0.5)
        s.proc.send_signal(signal.SIGTERM)
        return dict(server=s, status=s.finish(), names=names)
    finally:
        s.kill()


def run_stop_while_running(base):
    names = ["S%d.WAV" % n for n in range(6)]
    s = Server(base, [FAST, "/jobs:3"], [(n, pcm_wav(400)) for n in names], tty=False,
               encoder_dir=slow_encoder(base, 1))
    try:
        for n in names:
            age(s.path(n))
        wait_until(lambda: sum(r["event"] == "start" for r in records(s)) >= 3, 40, "three running jobs")
        s.proc.send_signal(signal.SIGTERM)
        status = s.finish()
        return dict(server=s, status=status, names=names)
    finally:
        s.kill()


def run_esc_while_running(base):
    """In a terminal, ESC while parallel jobs run: they finish, no new one starts."""
    names = ["E%d.WAV" % n for n in range(4)]
    s = Server(base, [FAST, "/jobs:2", "/sil"], [(n, pcm_wav(400)) for n in names], encoder_dir=slow_encoder(base, 1))
    try:
        for n in names:
            age(s.path(n))
        wait_until(lambda: sum(r["event"] == "start" for r in records(s)) >= 2, 40, "two running jobs")
        s.key(b"\x1b")
        status = s.finish()
        return dict(server=s, status=status, names=names, cooked=s.cooked_mode())
    finally:
        s.kill()


def run_two_servers(base):
    """Two servers started together on one folder, each with two jobs at once
    and a log of its own, with the shipped Tovik at its slowest quality."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    names = ["take%02d.wav" % n for n in range(12)]
    for n, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(wav_of(44100, 1.5, 100 + n))  # long enough for both servers to get work
        age(os.path.join(folder, name))
    return run_servers(folder, names, "ab", [FAST, "/jobs:2", "/-hq"],
                       lambda d: not any(os.path.exists(os.path.join(d, n)) for n in names), 90, "twelve jobs")


def parse_log(text):
    m = START_LINE.match(text)
    assert m, text
    jobs, pos = [], m.end()
    while pos < len(text):
        o = OTHER_RECORD.match(text, pos)
        if o:
            pos = o.end()
            continue
        r = JOB_RECORD.match(text, pos)
        assert r, "bad job record at %d in:\n%s" % (pos, text)
        jobs.append(r.groupdict())
        pos = r.end()
    return jobs


class PellitorScale(ParallelRuns):
    RUNS = {"parallel": run_parallel, "stop": run_stop_while_running, "esc": run_esc_while_running,
            "two": run_two_servers}

    def test_parallel_jobs(self):
        r = self.result("parallel")
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        recs = records(s)
        self.assertEqual(most_at_once(recs), 4)
        starts = {x["name"]: x["t"] for x in recs if x["event"] == "start"}
        self.assertEqual(sorted(starts), sorted(r["names"]))
        # The WAV files are taken before the RAW files.
        self.assertLessEqual(max(t for n, t in starts.items() if n.endswith(".WAV")),
                             min(t for n, t in starts.items() if n.endswith(".RAW")))
        # Whole entries, one per job, each with its result.
        jobs = log_jobs(s)
        self.assertEqual(sorted(j["name"] for j in jobs), sorted(r["names"]))
        self.assertTrue(all(j["output"] == j["name"][:-3] + "MP3" for j in jobs), jobs)
        self.assertEqual(sorted(os.listdir(s.folder)), sorted([n[:-3] + "MP3" for n in r["names"]] + ["pellitor.log"]))
        out = s.screen()
        self.assertIn("Parallel jobs 4", out.splitlines()[[i for i, l in enumerate(out.splitlines())
                                                           if "Server started" in l][0]])
        self.assertEqual(out.count("Job started: "), 10)
        self.assertEqual(out.count("Job ended: "), 10)

    def test_sigterm_lets_running_jobs_finish(self):
        self.check_stopped("stop", 3)
        self.assertTrue(self.result("stop")["server"].screen().rstrip().endswith("Server stopped"))

    def test_esc_lets_running_jobs_finish(self):
        self.check_stopped("esc", 2)
        r = self.result("esc")
        self.assertTrue(r["cooked"])
        self.assertIn("     Parallel jobs           (/jobs:): 2", r["server"].screen())
        self.assertRegex(r["server"].screen(), r"     Running since \d\d:\d\d:\d\d\.\d\d        : E\d\.WAV")

    def check_stopped(self, run, running):
        r = self.result(run)
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        recs = records(s)
        started = sorted(x["name"] for x in recs if x["event"] == "start")
        ended = sorted(x["name"] for x in recs if x["event"] == "end")
        self.assertEqual(len(started), running)
        self.assertEqual(started, ended)
        jobs = log_jobs(s)
        self.assertEqual(sorted(j["name"] for j in jobs), started)
        for n in r["names"]:
            if n in started:
                self.assertFalse(os.path.exists(s.path(n)), n)
                self.assertTrue(os.path.exists(s.path(n[:-3] + "MP3")), n)
            else:
                self.assertEqual(read(s.path(n)), pcm_wav(400), n)
        self.assertFalse(any(n.startswith(".pellitor-claim") for n in os.listdir(s.folder)))

    def test_two_servers_share_a_folder(self):
        r = self.result("two")
        self.assertEqual(r["status"], [0, 0], r["errors"])
        jobs = {who: parse_log(text) for who, text in r["logs"].items()}
        for who, js in jobs.items():
            self.assertGreater(len(js), 0, "server %s took no job" % who)
        names = sorted(j["name"] for js in jobs.values() for j in js)
        self.assertEqual(names, sorted(r["names"]), "each file exactly once")
        for js in jobs.values():
            for j in js:
                self.assertEqual((j["output"], j["result"]), (j["name"][:-3] + "MP3", None), j)
        left = sorted(os.listdir(r["folder"]))
        self.assertEqual(left, sorted([n[:-3] + "MP3" for n in r["names"]] + ["a.log", "b.log"]))


if __name__ == "__main__":
    unittest.main()
