#!/usr/bin/env python3
"""Decodes every MPEG audio file of a folder into a .npy array each.

    decode_folder.py SOURCE DEST [--jobs N]              on this machine (concurrent.futures)
    decode_folder.py SOURCE DEST --dask tcp://host:8786  on a Dask cluster (distributed)
    decode_folder.py SOURCE DEST --dask local [--jobs N] on a Dask cluster of this machine

DEST/NAME.npy holds the samples of SOURCE/NAME (a.mp3 -> a.mp3.npy), float32 (or --dtype
int16) of shape (samples, channels); DEST/index.csv lists every file with
its sample rate, or the decoder's message where it failed.

Every file is one task, and a task opens its own decoder where it runs: no
decoder crosses a process. On a cluster every worker needs python3-nadri,
and SOURCE and DEST must name the same folders on every machine (a shared
file system).
"""
import argparse
import csv
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np

import nadri

EXTENSIONS = (".mp3", ".mp2", ".mp1", ".mpa", ".bit")


def sources(folder):
    """The MPEG audio files of folder, by name."""
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                  if n.lower().endswith(EXTENSIONS) and os.path.isfile(os.path.join(folder, n)))


def target(source, dest):
    # The whole name, so that a.mp3 and a.mp2 stay apart.
    return os.path.join(dest, os.path.basename(source) + ".npy")


def decode_one(source, dest, dtype="float32"):
    """Decodes source into its .npy file in dest. Returns (source, rate,
    samples, channels, error): error is None, or the decoder's message and
    no file is written."""
    try:
        pcm, rate = nadri.decode(source, dtype)
    except nadri.Error as e:
        return source, 0, 0, 0, str(e)
    out = target(source, dest)
    # Written aside and renamed, so that a file in dest is always whole.
    part = out + ".part"
    with open(part, "wb") as f:
        np.save(f, pcm)
    os.replace(part, out)
    return source, rate, pcm.shape[0], pcm.shape[1], None


def decode_local(files, dest, dtype="float32", jobs=None):
    """One process per core (or jobs)."""
    with ProcessPoolExecutor(jobs) as pool:
        return list(pool.map(decode_one, files, [dest] * len(files), [dtype] * len(files)))


def decode_dask(files, dest, client, dtype="float32"):
    """On the workers of a dask.distributed Client."""
    futures = client.map(decode_one, files, dest=dest, dtype=dtype)
    return client.gather(futures)


def write_index(results, dest):
    with open(os.path.join(dest, "index.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "rate", "samples", "channels", "error"])
        for source, rate, samples, channels, error in results:
            w.writerow([os.path.basename(source), rate, samples, channels, error or ""])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("source")
    p.add_argument("dest")
    p.add_argument("--jobs", type=int, default=None, help="processes (a local cluster's workers)")
    p.add_argument("--dtype", default="float32", choices=("float32", "int16"))
    p.add_argument("--dask", metavar="ADDRESS", help="a scheduler's address, or 'local'")
    a = p.parse_args()
    files = sources(a.source)
    os.makedirs(a.dest, exist_ok=True)
    if a.dask:
        from dask.distributed import Client, LocalCluster
        if a.dask == "local":
            with LocalCluster(n_workers=a.jobs or os.cpu_count(), threads_per_worker=1) as cluster, \
                    Client(cluster) as client:
                results = decode_dask(files, a.dest, client, a.dtype)
        else:
            with Client(a.dask) as client:
                results = decode_dask(files, a.dest, client, a.dtype)
    else:
        results = decode_local(files, a.dest, a.dtype, a.jobs)
    write_index(results, a.dest)
    failed = [r for r in results if r[4]]
    for source, _, _, _, error in failed:
        print("%s: %s" % (source, error), file=sys.stderr)
    print("%d files decoded, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
