#!/usr/bin/env python3
"""What the syncs that make pellitor's results durable cost per job: runs the
server with the shipped Tovik over N WAV files in a folder on a tmpfs and in
one on an ext4 file system (a loop-mounted image), under strace -T, and sums
the time that the server's own fsync and fdatasync calls took, per job. It
also reports the calls per job and the wall time of the run.

Usage (as root, for the mounts): bench/pellitor_fsync.py [--build DIR]
        [--files 8] [--seconds 10] [--fs tmpfs,ext4]
Needs strace, sox, lame, mkfs.ext4 and losetup."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from pellitor_throughput import make_source  # noqa: E402

CALL = re.compile(r"^(\d+) +(fsync|fdatasync)\((\d+)<([^>]*)>\) += (-?\d+).*<([\d.]+)>$")


def mount(kind, where, work):
    if kind == "tmpfs":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", where], check=True)
        return None
    image = os.path.join(work, "ext4.img")
    subprocess.run(["truncate", "-s", "512M", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    subprocess.run(["mount", "-o", "loop", image, where], check=True)
    return image


def one_run(build, source, files, kind, work):
    where = os.path.join(work, kind)
    os.mkdir(where)
    mount(kind, where, work)
    try:
        old = time.time() - 60
        for n in range(files):
            name = os.path.join(where, "take%03d.wav" % n)
            shutil.copyfile(source, name)
            os.utime(name, (old, old))
        os.sync()
        trace = os.path.join(work, kind + ".trace")
        env = dict(os.environ)
        env["PATH"] = build + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env.pop("COMSPEC", None)
        p = subprocess.Popen(["strace", "-f", "-qq", "-y", "-T", "-o", trace, "-e", "trace=fsync,fdatasync",
                              os.path.join(build, "pellitor"), "/timercount:18", "/sil"],
                             cwd=where, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        start = time.monotonic()
        while any(n.endswith(".wav") for n in os.listdir(where)):
            if time.monotonic() - start > 600:
                raise RuntimeError("the jobs did not end")
            time.sleep(0.2)
        wall = time.monotonic() - start
        with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
            server = int(f.read().split()[0])
        os.kill(server, signal.SIGTERM)
        p.wait(60)
        total, calls = 0.0, 0
        with open(trace) as f:
            for line in f:
                m = CALL.match(line.strip())
                if m and int(m.group(1)) == server:
                    total += float(m.group(6))
                    calls += 1
        results = sum(n.endswith(".MP3") for n in os.listdir(where))
        return dict(kind=kind, seconds=total, calls=calls, results=results, wall=wall)
    finally:
        subprocess.run(["umount", where], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--files", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--fs", default="tmpfs,ext4")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="pellitor_fsync_")
    try:
        source = os.path.join(work, "source.wav")
        make_source(source, a.seconds)
        print("%d files of %.0f s each" % (a.files, a.seconds))
        for kind in a.fs.split(","):
            r = one_run(os.path.abspath(a.build), source, a.files, kind, work)
            per_job = r["seconds"] / max(1, r["results"])
            print("%-6s %d results, %d sync calls (%.1f per job), %.2f ms of syncs per job, run %.1f s"
                  % (kind, r["results"], r["calls"], r["calls"] / max(1, r["results"]), per_job * 1000, r["wall"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
