#!/usr/bin/python3
"""Decoding speed through the library: the C loop over the shared library
(build/library_bench) and over the static one (build/library_bench_static),
taking turns with the program (-f32 and 16-bit output to /dev/null), and the
Python module into numpy, on the streams that bench/run_bench.sh makes
(run that first), or on the streams named.

    bench/library_bench.py [--build build] [--runs 9] [stream...]

Python figures: nadri.decode() of the whole stream into one float32 array,
and a loop over Decoder blocks of 4096 samples copied into a preallocated
array. Times real time and seconds, in CPU time (median of the runs), as
bench/run_bench.sh prints them."""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(runs, f):
    times = []
    for _ in range(runs):
        t0 = time.process_time()
        f()
        times.append(time.process_time() - t0)
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("streams", nargs="*")
    a = p.parse_args()
    streams = a.streams or [os.path.join(a.build, "bench-streams", n)
                            for n in ("l3_128.mp3", "l3_320.mp3", "l3_joint_vbr.mp3", "pink_128.mp3", "pink_320.mp3",
                                      "pink_vbr.mp3", "l2_192.mp2")]
    streams = [s for s in streams if os.path.exists(s)]
    if not streams:
        sys.exit("no streams: run bench/run_bench.sh first, or name some")
    sys.path.insert(0, os.path.join(a.build, "python"))
    import numpy as np
    import nadri

    def nadri_rate(stream):
        with nadri.Decoder(stream) as d:
            return d.rate

    pin = []
    if hasattr(os, "sched_setaffinity"):
        # One core, as bench/run_bench.sh measures.
        core = int(os.environ.get("BENCH_CPU", os.cpu_count() - 1))
        os.sched_setaffinity(0, {core})
        pin = ["taskset", "-c", str(core)]

    subprocess.run(["cmake", "--build", a.build, "--target", "library_bench", "library_bench_static"], check=True,
                   stdout=subprocess.DEVNULL)
    # The two C loops take turns, one decode each, so that a change in the
    # host's load falls on both alike.
    benches = (("libnadri.so.0", "library_bench"), ("libnadri.a", "library_bench_static"))
    times = {}
    for _ in range(a.runs):
        for what, name in benches:
            out = subprocess.run(pin + [os.path.join(a.build, name), "-runs", "1"] + streams, check=True,
                                 capture_output=True, text=True).stdout.splitlines()[1:]
            for line in out:
                f = line.split()
                times.setdefault((what, f[0]), []).append((int(f[1]), float(f[3]), float(f[5])))
        for st in streams:
            # The program, for comparison: its 16-bit and -f32 outputs to
            # /dev/null, CPU time of the whole process.
            cpu = []
            for switches in (["-f32"], []):
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run(pin + [os.path.join(a.build, "nadri"), "-sh", *switches, st, "/dev/null"],
                               check=True, capture_output=True)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
            times.setdefault(("program nadri", os.path.basename(st)), []).append((0, cpu[0], cpu[1]))
    print("C loop (nadri_read_float / nadri_read_s16, blocks of 4096), and the program (-f32 / 16-bit):")
    print("%-18s %-14s %10s %12s %10s %12s" % ("stream", "library", "float x rt", "float CPU s", "s16 x rt",
                                               "s16 CPU s"))
    for s in streams:
        n = os.path.basename(s)
        rate = nadri_rate(s)
        seconds = times[(benches[0][0], n)][0][0] / rate
        for what in [b[0] for b in benches] + ["program nadri"]:
            runs = times[(what, n)]
            fl = statistics.median(r[1] for r in runs)
            sh = statistics.median(r[2] for r in runs)
            print("%-18s %-14s %10.0f %12.4f %10.0f %12.4f" % (n, what, seconds / fl, fl, seconds / sh, sh))
    print()


    print("Python loop (numpy float32):")
    print("%-18s %12s %12s %12s %12s %12s" % ("stream", "samples", "decode x rt", "decode CPU s", "blocks x rt",
                                              "blocks CPU s"))
    for s in streams:
        pcm, rate = nadri.decode(s)
        seconds = len(pcm) / rate
        whole = timed(a.runs, lambda: nadri.decode(s))

        def blocks():
            with nadri.Decoder(s) as d:
                out = np.empty((len(pcm), d.channels), np.float32)
                pos = 0
                for b in d.blocks(4096):
                    out[pos:pos + len(b)] = b
                    pos += len(b)
        looped = timed(a.runs, blocks)
        print("%-18s %12d %12.0f %12.4f %12.0f %12.4f" % (os.path.basename(s), len(pcm), seconds / whole, whole,
                                                          seconds / looped, looped))


if __name__ == "__main__":
    main()
