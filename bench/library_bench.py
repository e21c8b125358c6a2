#!/usr/bin/python3
"""Decoding speed through the library: the C loop (build/library_bench) and
the Python module into numpy, on the streams that bench/run_bench.sh makes
(run that first), or on the streams named.

    bench/library_bench.py [--build build] [--runs 9] [stream...]

Python figures: nadri.decode() of the whole stream into one float32 array,
and a loop over Decoder blocks of 4096 samples copied into a preallocated
array. Times real time and seconds, in CPU time (median of the runs), as
bench/run_bench.sh prints them."""
import argparse
import os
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
    pin = []
    if hasattr(os, "sched_setaffinity"):
        # One core, as bench/run_bench.sh measures.
        core = int(os.environ.get("BENCH_CPU", os.cpu_count() - 1))
        os.sched_setaffinity(0, {core})
        pin = ["taskset", "-c", str(core)]

    c_bench = os.path.join(a.build, "library_bench")
    if not os.path.exists(c_bench):
        subprocess.run(["cmake", "--build", a.build, "--target", "library_bench"], check=True,
                       stdout=subprocess.DEVNULL)
    print("C loop (nadri_read_float / nadri_read_s16, blocks of 4096):")
    sys.stdout.flush()
    subprocess.run(pin + [c_bench, "-runs", str(a.runs)] + streams, check=True)

    sys.path.insert(0, os.path.join(a.build, "python"))
    import numpy as np
    import nadri

    print("\nPython loop (numpy float32):")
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
