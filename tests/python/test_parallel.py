"""examples/decode_folder.py: a folder decoded into .npy arrays on a Dask
LocalCluster of 2 worker processes, and with concurrent.futures; every
array equals what nadri.decode gives here."""
import csv
import os
import shutil
import sys

import numpy as np
import pytest

import nadri

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.environ.get("NADRI_TEST_DATA", os.path.join(ROOT, "tests", "data"))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, EXAMPLES)
import decode_folder  # noqa: E402

STREAMS = ["sample.mp3", "l12_lsf_mono_16k_32.mp2", "l3_8k_joint.mp3", "l12_stereo_48k_384.mp2",
           "l3_burst_22k_crc.mp3", "l3_44k_stereo.mp3", "l12_dual_44k_224.mp2"]


@pytest.fixture()
def folder(tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    for n in STREAMS:
        shutil.copy(os.path.join(DATA, n), src / n)
    (src / "notes.txt").write_text("not audio")
    # No MPEG audio at all: reported in the index, not a failed run.
    (src / "empty.mp3").write_bytes(b"\0" * 5000)
    return str(src), str(tmp_path / "out")


def check(src, dest, results, dtype):
    decode_folder.write_index(results, dest)
    with open(os.path.join(dest, "index.csv")) as f:
        rows = {r["file"]: r for r in csv.DictReader(f)}
    assert sorted(rows) == sorted(STREAMS + ["empty.mp3"])
    assert rows["empty.mp3"]["error"]
    assert not os.path.exists(os.path.join(dest, "empty.mp3.npy"))
    for n in STREAMS:
        expected, rate = nadri.decode(os.path.join(src, n), dtype)
        got = np.load(os.path.join(dest, n + ".npy"))
        assert got.dtype == expected.dtype
        assert np.array_equal(got, expected), n
        assert int(rows[n]["rate"]) == rate and int(rows[n]["samples"]) == len(expected)


# Debian's tornado under distributed warns of its own event loop use.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_dask_local_cluster(folder):
    distributed = pytest.importorskip("distributed")
    src, dest = folder
    os.makedirs(dest)
    # The workers are processes of their own: they import the example from here.
    os.environ["PYTHONPATH"] = os.pathsep.join([EXAMPLES, os.environ.get("PYTHONPATH", "")])
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) \
            as cluster, distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        results = decode_folder.decode_dask(decode_folder.sources(src), dest, client, "int16")
    check(src, dest, results, np.int16)


def test_concurrent_futures(folder):
    src, dest = folder
    os.makedirs(dest)
    results = decode_folder.decode_local(decode_folder.sources(src), dest, "float32", jobs=2)
    check(src, dest, results, np.float32)
