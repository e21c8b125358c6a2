"""pellitor against an uploader who works in the folder while it runs: the
result's name turned into a link between the checks and the encoder's open,
and three servers that find the same stale claims at once."""
import os
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, pcm16  # noqa: E402
from test_pellitor import FAST, ParallelRuns, Server, log_jobs, run_servers, wait_until  # noqa: E402
from test_pellitor_safety import age, decode, read, wav_of  # noqa: E402

# Stands in front of the real lame: just before it opens its output, the
# uploader swaps the temporary result of TRAP.WAV for a link to a file
# outside the folder, and puts another such link under TRAP.MP3.
SWAPPING_LAME = """#!/bin/sh
case "$*" in
*TRAP.WAV*)
    for f in .pellitor-part.*; do
        [ -f "$f" ] || continue
        rm -f "$f"
        ln -s "$TRAP_TARGET" "$f"
    done
    ln -s "$TRAP_TARGET" TRAP.MP3
    ;;
esac
exec %s "$@"
"""


def run_swap(base):
    lame = shutil.which("lame")
    if not lame:
        return dict(skipped="lame is not installed")
    wrap = os.path.join(base, "wrap")
    os.mkdir(wrap)
    with open(os.path.join(wrap, "lame"), "w") as f:
        f.write(SWAPPING_LAME % lame)
    os.chmod(os.path.join(wrap, "lame"), 0o755)
    outside = os.path.join(base, "outside")
    os.mkdir(outside)
    target = os.path.join(outside, "settings")
    with open(target, "wb") as f:
        f.write(b"not yours\n")
    os.environ["TRAP_TARGET"] = target
    sources = {"TRAP.WAV": wav_of(44100, 0.4, 21), "SONG.WAV": wav_of(44100, 0.4, 22)}
    s = Server(base, [FAST, "/sil"], sources.items(), tty=False, encoder_dir=wrap + os.pathsep + BUILD)
    try:
        for n in sources:
            age(s.path(n))
        wait_until(lambda: os.path.exists(s.path("pellitor.log")) and all(
            "Job:  %s\n" % n in s.log() for n in sources) and s.log().count("      End ") == 2, 60, "both jobs")
        s.proc.send_signal(signal.SIGTERM)
        status = s.finish()
        return dict(server=s, status=status, sources=sources, target=read(target))
    finally:
        s.kill()


def run_stale_claims(base):
    """Three servers started together, each with /jobs:2 and a log of its own,
    on a folder where every source has a claim left by a server that died."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    names = ["take%d.wav" % n for n in range(6)]
    for n, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(wav_of(44100, 0.3, 40 + n))
        age(os.path.join(folder, name))
    def plant():
        # Claims are planted while the banners run, with the names the servers use.
        for c in claim_names(names):
            with open(os.path.join(folder, c), "w") as f:
                f.write("deadhost.1 dead\n")
            age(os.path.join(folder, c), 11 * 60)

    return run_servers(folder, names, "abc", [FAST, "/jobs:2", "/sil"],
                       lambda d: not any(os.path.exists(os.path.join(d, n)) for n in names), 90, "six jobs", plant)


def claim_names(names):
    """64-bit FNV-1a of the name, as the server names its claims."""
    out = []
    for n in names:
        h = 14695981039346656037
        for c in n.encode():
            h ^= c
            h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        out.append(".pellitor-claim.%016x" % h)
    return out


class PellitorHostile(ParallelRuns):
    RUNS = {"swap": run_swap, "stale": run_stale_claims}

    def test_a_link_swapped_in_during_the_encode_is_not_written(self):
        r = self.result("swap")
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        self.assertEqual(r["target"], b"not yours\n", "the encoder wrote through the link")
        jobs = {j["name"]: j for j in log_jobs(s)}
        self.assertEqual(jobs["TRAP.WAV"]["result"], "result replaced during the encode, source kept as TRAP.wac")
        self.assertIsNone(jobs["TRAP.WAV"]["output"])
        self.assertEqual(read(s.path("TRAP.wac")), r["sources"]["TRAP.WAV"])
        self.assertTrue(os.path.islink(s.path("TRAP.MP3")))
        self.assertFalse(os.path.exists(s.path("TRAP.1.MP3")))
        # An encode that nobody disturbs writes its result as before.
        self.assertEqual((jobs["SONG.WAV"]["output"], jobs["SONG.WAV"]["result"]), ("SONG.MP3", None))
        got = decode(s.path("SONG.MP3"), s.base)
        self.assertIsNotNone(got)
        self.assertGreaterEqual(len(got), len(pcm16(r["sources"]["SONG.WAV"][44:])))

    def test_three_servers_on_stale_claims_encode_each_file_once(self):
        r = self.result("stale")
        self.assertEqual(r["status"], [0, 0, 0], r["errors"])
        taken = []
        for text in r["logs"].values():
            for line in text.splitlines():
                if line.startswith("Job:  "):
                    taken.append(line[6:])
        self.assertEqual(sorted(taken), sorted(r["names"]), "each file exactly once")
        left = sorted(os.listdir(r["folder"]))
        self.assertEqual(left, sorted([n[:-3] + "MP3" for n in r["names"]] + ["a.log", "b.log", "c.log"]))


if __name__ == "__main__":
    unittest.main()
