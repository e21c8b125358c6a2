"""pellitor against awkward folders: names of any length and character, files
that vanish or change while a check runs, entries that are no files, and a log
or folder it cannot write. All runs start together (each sits through the
20-second banner)."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pellitor import FAST, WRITE_FRAMES, ParallelRuns, Server, log_jobs, pcm_wav, wait_until  # noqa: E402

ODD_NAMES = [
    b"x" * 251 + b".WAV",            # the longest name a folder holds
    b"a\nb.WAV",                     # new line
    b"\x01\x1b[2J\x07.wav",          # control characters and an escape sequence
    "\u00e9 \u00fc \u65e5\u672c.WAV".encode(),
    b"\xff\xfe.WAV",                 # not UTF-8
    b"-dash.WAV",
    b".WAV",
    b"%s%n%x%%.WAV",
    b"back\\slash .wav",
    b"  spaces  .RAW",
    b"'.wav",
    b"\xc3.RAW",
]

# Encoder stand-in for the folder-change run: the first job it is given
# deletes the GONE files and rewrites the CHG files; SELF jobs delete their own
# source; every job records its name and the size it saw.
CHANGER = ("""#!%s
import json, os, struct, sys
""" + WRITE_FRAMES + """
def wav_of(size):
    return (b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" +
            struct.pack("<I", size - 44) + bytes(size - 44))
args = sys.argv[1:]
name = args[0]
rec = os.environ["TOVIK_RECORD"]
first = not os.path.exists(rec)
size = os.path.getsize(name) if os.path.isfile(name) else -1
with open(rec, "a") as f:
    f.write(json.dumps({"argv": args, "size": size}) + "\\n")
if first:
    for n in os.listdir("."):
        if n == name:
            continue
        if n.startswith("GONE"):
            os.remove(n)
        if n.startswith("CHG"):
            with open(n, "wb") as f:
                f.write(wav_of(777) if n.endswith(".WAV") else b"n" * 777)
out = args[3] if args[1] == "-sr" else args[1]
write_frames(name, out, int(args[2]) if args[1] == "-sr" else 0)
if "SELF" in name:
    os.remove(name)
""") % sys.executable


def age(path, seconds=60):
    old = time.time() - seconds
    os.utime(path, (old, old), follow_symlinks=False)


def changer(base):
    bindir = os.path.join(base, "enc")
    os.mkdir(bindir)
    with open(os.path.join(bindir, "Tovik"), "w") as f:
        f.write(CHANGER)
    os.chmod(os.path.join(bindir, "Tovik"), 0o755)
    return bindir


def run_odd_names(base):
    s = Server(base, [FAST], encoder_dir=changer(base))
    try:
        for n in ODD_NAMES:
            p = os.path.join(os.fsencode(s.folder), n)
            with open(p, "wb") as f:
                f.write(pcm_wav(len(n) + 100) if n.lower().endswith(b".wav") else b"o" * (len(n) + 10))
            age(p)
        wait_until(lambda: len(s.calls()) >= len(ODD_NAMES), 60, "the odd-name jobs")
        time.sleep(0.5)
        s.key(b"\x1b")
        return dict(server=s, status=s.finish())
    finally:
        s.kill()


def run_changing_folder(base):
    bindir = changer(base)
    files = [(n, pcm_wav(100) if n.endswith(".WAV") else b"s" * 100) for n in ("GONE1.WAV", "GONE2.WAV", "GONE3.RAW", "CHG1.WAV", "CHG2.RAW",
                                        "SELF1.WAV", "SELF2.RAW", "PLAIN.WAV")]
    s = Server(base, [FAST], files, encoder_dir=bindir)
    try:
        os.symlink("nowhere.wav", s.path("LINK.WAV"))
        os.mkfifo(s.path("FIFO.WAV"))
        os.mkdir(s.path("DIR.RAW"))
        for n, _ in files:
            age(s.path(n))
        # The rewritten CHG files settle 10 s after the first job.
        wait_until(lambda: not any(os.path.exists(s.path(n)) for n in ("CHG1.WAV", "CHG2.RAW")), 60, "the changed files")
        time.sleep(0.5)
        s.key(b"\x1b")
        return dict(server=s, status=s.finish())
    finally:
        s.kill()


def run_log_is_folder(base):
    s = Server(base, [FAST])
    os.mkdir(s.path("pellitor.log"))
    try:
        return dict(server=s, status=s.finish(60))
    finally:
        s.kill()


def run_log_on_full_device(base):
    s = Server(base, [FAST])
    os.symlink("/dev/full", s.path("pellitor.log"))
    try:
        return dict(server=s, status=s.finish(60))
    finally:
        s.kill()


def run_log_replaced_by_folder(base):
    """The log turns into a folder while the server runs: it starts no job,
    says so, and goes on running."""
    s = Server(base, [FAST])
    try:
        s.wait_ready()
        os.remove(s.path("pellitor.log"))
        os.mkdir(s.path("pellitor.log"))
        p = s.path("LATE.WAV")
        with open(p, "wb") as f:
            f.write(pcm_wav(200))
        age(p)
        wait_until(lambda: "no new jobs until it can be written" in s.screen(), 30, "the log message")
        time.sleep(2.5)
        running = s.proc.poll() is None
        s.key(b"\x1b")
        return dict(server=s, status=s.finish(60), running=running)
    finally:
        s.kill()


def run_unwritable_folder(base):
    """The folder turns read-only after start-up: the encoder cannot write,
    the source can be neither renamed nor deleted; the server keeps going."""
    s = Server(base, [FAST])
    try:
        s.wait_ready()
        p = s.path("RO.WAV")
        with open(p, "wb") as f:
            f.write(pcm_wav(400))
        age(p)
        if os.geteuid() == 0:
            # Permissions do not stop root; an immutable folder does.
            if subprocess.run(["chattr", "+i", s.folder], capture_output=True).returncode != 0:
                s.key(b"\x1b")
                s.finish()
                return dict(server=s, skipped="cannot make a folder unwritable for root here")
        else:
            os.chmod(s.folder, 0o555)
        wait_until(lambda: "source kept as RO.WAV" in s.log(), 40, "the failed job")
        time.sleep(2.5)  # two more checks, which skip it
        s.key(b"\x1b")
        return dict(server=s, status=s.finish())
    finally:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", s.folder], capture_output=True)
        os.chmod(s.folder, 0o755)
        s.kill()


RUNS = {
    "odd_names": run_odd_names,
    "changing": run_changing_folder,
    "log_folder": run_log_is_folder,
    "log_full": run_log_on_full_device,
    "log_replaced": run_log_replaced_by_folder,
    "unwritable": run_unwritable_folder,
}


class PellitorRobustness(ParallelRuns):
    RUNS = RUNS

    def test_names_of_any_length_and_character(self):
        r = self.result("odd_names")
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        seen = sorted(os.fsencode(c["argv"][0]) for c in s.calls())
        self.assertEqual(seen, sorted(ODD_NAMES))
        left = sorted(os.listdir(os.fsencode(s.folder)))
        self.assertEqual(left, sorted([n[:-3] + b"MP3" for n in ODD_NAMES] + [b"pellitor.log"]))
        jobs = log_jobs(s)
        self.assertEqual(len(jobs), len(ODD_NAMES))
        for j in jobs:
            self.assertNotRegex(j["name"], "[\x00-\x1f\x7f]")

    def test_files_that_vanish_or_change_during_a_check(self):
        r = self.result("changing")
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        calls = s.calls()
        names = [c["argv"][0] for c in calls]
        for n in ("LINK.WAV", "FIFO.WAV", "DIR.RAW"):
            self.assertNotIn(n, names)
        self.assertLessEqual(sum(n.startswith("GONE") for n in names), 1)
        self.assertIn("PLAIN.WAV", names)
        self.assertIn("SELF1.WAV", names)
        self.assertIn("SELF2.RAW", names)
        # A changed file is taken with its new content once it has settled.
        for n in ("CHG1.WAV", "CHG2.RAW"):
            sizes = [c["size"] for c in calls if c["argv"][0] == n]
            self.assertTrue(sizes == [777] or (names[0] == n and sizes == [100]), (n, sizes))
        self.assertEqual(len(log_jobs(s)), len(calls))

    def check_log_error(self, name):
        r = self.result(name)
        s = r["server"]
        self.assertEqual(r["status"], 1)
        self.assertIn("pellitor.log", bytes(s.err).decode(errors="replace"))
        self.assertEqual(s.calls(), [])

    def test_log_that_is_a_folder(self):
        self.check_log_error("log_folder")

    def test_log_on_a_full_device(self):
        self.check_log_error("log_full")

    def test_log_replaced_by_a_folder(self):
        r = self.result("log_replaced")
        self.assertEqual((r["status"], r["running"]), (0, True))
        self.assertEqual(r["server"].calls(), [])
        with open(r["server"].path("LATE.WAV"), "rb") as f:
            self.assertEqual(f.read(), pcm_wav(200))

    def test_unwritable_folder(self):
        r = self.result("unwritable")
        s = r["server"]
        self.assertEqual(r["status"], 0, bytes(s.err).decode(errors="replace"))
        with open(s.path("RO.WAV"), "rb") as f:
            self.assertEqual(f.read(), pcm_wav(400))
        # No result can be made there, so the encoder never runs; the source
        # is tried once in the run and then skipped.
        self.assertEqual(s.calls(), [])
        jobs = log_jobs(s)
        self.assertEqual(len(jobs), 1, s.log())
        self.assertRegex(jobs[0]["result"], r"^cannot create the result: .*, source kept as RO\.WAV$")
        self.assertRegex(jobs[0]["note"], r"^cannot rename RO\.WAV: .*; it stays and is skipped until the next start$")


if __name__ == "__main__":
    unittest.main()
