#!/usr/bin/env python3
"""Throughput of pellitor with the shipped Tovik: drops N WAV files of a given
length into a fresh folder, runs the server with /jobs:1 and with each other
job count asked for, and reports the files per minute and the speed-up over
/jobs:1. The time is taken from the server's own event lines, from the first
job's start to the last job's end, so the 20-second banner does not count.

Usage: bench/pellitor_throughput.py [--build DIR] [--files 8] [--seconds 30]
                                    [--jobs 1,2,4,8] [--hq] [--bitrate 128000]
Needs sox and lame."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EVENT = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d) (.*)$")


def make_source(path, seconds):
    """A sweep with a second voice, noise bursts and a tremolo part, as music
    is, rather than a steady tone that encodes faster."""
    work = os.path.dirname(path)
    third = "%.3f" % max(1.0, seconds / 3)
    voices = (["sine", "100-8000", "sine", "330"], ["pinknoise", "tremolo", "12", "90"],
              ["square", "3", "sine", "880", "tremolo", "7", "90"])
    parts = []
    for n, voice in enumerate(voices):
        part = os.path.join(work, "part%d.wav" % n)
        synth = voice[:voice.index("tremolo")] if "tremolo" in voice else voice
        effects = voice[len(synth):]
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", part, "synth", third, *synth, *effects,
                        "vol", "0.4"], check=True)
        parts.append(part)
    subprocess.run(["sox", *parts, path, "trim", "0", "%.3f" % seconds], check=True)
    for p in parts:
        os.remove(p)


def seconds_of(match):
    h, m, s, cc = (int(match.group(i)) for i in range(1, 5))
    return h * 3600 + m * 60 + s + cc / 100


def stage_takes(folder, source, files):
    """Copies of source as take000.wav.. in folder, a minute old so that the
    server takes them at once."""
    old = time.time() - 60
    for n in range(files):
        name = os.path.join(folder, "take%03d.wav" % n)
        shutil.copyfile(source, name)
        os.utime(name, (old, old))


def server_env(build):
    """The environment for the server in build, whose Tovik it runs."""
    env = dict(os.environ)
    env["PATH"] = build + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.pop("COMSPEC", None)
    return env


def one_run(build, source, files, jobs, extra):
    folder = tempfile.mkdtemp(prefix="pellitor_bench_")
    try:
        stage_takes(folder, source, files)
        env = server_env(build)
        p = subprocess.Popen([os.path.join(build, "pellitor"), "/timercount:18", "/jobs:%d" % jobs, *extra],
                             cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        first = last = None
        ended = 0
        day = 0.0
        previous = None
        for line in p.stdout:
            m = EVENT.match(line.rstrip("\n"))
            if not m:
                continue
            t = seconds_of(m)
            if previous is not None and t + day < previous:
                day += 86400  # past midnight
            t += day
            previous = t
            text = m.group(5)
            if text.startswith("Job started") and first is None:
                first = t
            if text.startswith("Job ended"):
                ended += 1
                last = t
                if ", ok, " not in text:
                    print("  failed: " + text, file=sys.stderr)
                if ended == files:
                    p.terminate()
        p.wait()
        err = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        if ended != files or first is None:
            sys.exit("pellitor did not finish the jobs:\n" + err)
        return last - first
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--files", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--jobs", default="1,2,4,8")
    ap.add_argument("--hq", action="store_true")
    ap.add_argument("--bitrate", default="128000")
    a = ap.parse_args()
    for tool in ("sox", "lame"):
        if not shutil.which(tool):
            sys.exit("needs " + tool)
    build = os.path.abspath(a.build)
    counts = sorted({1} | {int(x) for x in a.jobs.split(",") if x.strip()})
    extra = ["/-br:" + a.bitrate] + (["/-hq"] if a.hq else [])
    work = tempfile.mkdtemp(prefix="pellitor_bench_src_")
    try:
        source = os.path.join(work, "source.wav")
        make_source(source, a.seconds)
        print("%d files of %.0f s, %s, %d cores" % (a.files, a.seconds, " ".join(extra), os.cpu_count() or 0))
        print("%6s %10s %14s %9s" % ("jobs", "wall s", "files/minute", "speed-up"))
        base = None
        for jobs in counts:
            wall = max(one_run(build, source, a.files, jobs, extra), 0.01)
            base = base or wall
            print("%6d %10.2f %14.1f %9.2f" % (jobs, wall, a.files * 60 / wall, base / wall), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
