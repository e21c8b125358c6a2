"""pellitor under faults, with the shipped Tovik over lame: the server killed
alone and together with its encoder at random moments of long jobs, an
upload with placeholder sizes that pauses, a disk that fills in the middle
of a job, a source rewritten in place with its time put back, many servers
breaking one claim that goes stale, a log whose disk fills, a power cut
(copies of a small ext4 image taken while a job runs), and the order of the
calls that makes a result durable. After each case every source is still
there, or has exactly one complete result under a final name, and the log
says which."""
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, PELLITOR  # noqa: E402
from test_pellitor import FAST, ParallelRuns, wait_until, wav_bytes  # noqa: E402
from test_pellitor_safety import age, music  # noqa: E402

RATE = 44100


def long_wav(seconds, seed):
    """Music of any length, fast: a few seconds of it, played again and again."""
    piece = music(RATE, 3.0, seed)
    reps = int(seconds / 3.0 + 0.999)
    return wav_bytes(RATE, (piece * reps)[:int(seconds * RATE) * 4])


# --- the result check ----------------------------------------------------------

KBITS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]


def mp3_length(path):
    """The sample frames that an MP3 of MPEG-1 Layer III frames carries, less
    the encoder's delay and padding; None when it is not whole: a frame cut
    short, anything between frames, or an Info frame that counts otherwise."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    if data[:3] == b"ID3":
        pos = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    frames, info = 0, None
    while pos < end:
        h = data[pos:pos + 4]
        if len(h) < 4 or h[0] != 0xFF or (h[1] & 0xFE) != 0xFA or (h[2] >> 4) in (0, 15):
            return None
        rate = (44100, 48000, 32000)[(h[2] >> 2) & 3]
        length = 144 * KBITS[h[2] >> 4] * 1000 // rate + ((h[2] >> 1) & 1)
        if pos + length > end:
            return None
        frame = data[pos:pos + length]
        side = 4 + (0 if h[1] & 1 else 2) + (17 if (h[3] >> 6) == 3 else 32)
        if info is None and frames == 0 and frame[side:side + 4] in (b"Xing", b"Info"):
            flags = struct.unpack(">I", frame[side + 4:side + 8])[0]
            count = struct.unpack(">I", frame[side + 8:side + 12])[0] if flags & 1 else None
            lame = side + 8 + 4 * bool(flags & 1) + 4 * bool(flags & 2) + 100 * bool(flags & 4) + 4 * bool(flags & 8)
            t = frame[lame:lame + 24]
            delay = (t[21] << 4 | t[22] >> 4) if t[:4] == b"LAME" else 576 + 529
            padding = ((t[22] & 15) << 8 | t[23]) if t[:4] == b"LAME" else 0
            info = (count, delay, padding)
        else:
            frames += 1
        pos += length
    if info is None or (info[0] is not None and info[0] != frames):
        return None
    return frames * 1152 - info[1] - info[2]


def wav_frames(data):
    return (len(data) - 44) // 4


def check_folder(test, folder, sources, log, what):
    """Every source is there as it was, or has exactly one whole result under
    a final name that holds all of it; the log says which. No partial result
    and no temporary file stays under any name a user sees."""
    names = os.listdir(folder)
    for name, data in sources.items():
        base = name[:-3]
        results = sorted(n for n in names if re.fullmatch(re.escape(base) + r"(\d+\.)?MP3", n))
        if name in names:
            with open(os.path.join(folder, name), "rb") as f:
                test.assertEqual(f.read(), data, "%s: %s changed" % (what, name))
            test.assertEqual(results, [], "%s: %s is still there, with a result" % (what, name))
            continue
        test.assertEqual(len(results), 1, "%s: %s has results %s" % (what, name, results))
        got = mp3_length(os.path.join(folder, results[0]))
        test.assertEqual(got, wav_frames(data), "%s: %s is not whole" % (what, results[0]))
        test.assertIn("Job:  %s\n" % name, log, what)
        entry = log[log.rfind("Job:  %s\n" % name):]
        test.assertIn("      Output    : %s, 44100 Hz" % results[0], entry[:entry.find("\n\n")], what)


# --- servers of the test's own -----------------------------------------------------

def start_server(folder, args, log_name=None):
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.pop("COMSPEC", None)
    extra = ["/log:%s" % log_name] if log_name else []
    out = open(os.path.join(os.path.dirname(folder), "out-%s.txt" % (log_name or "server")), "ab")
    p = subprocess.Popen([PELLITOR, FAST, "/sil", *args, *extra], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                         stdout=out, stderr=out, start_new_session=True)
    out.close()
    return p


def session_members(sid):
    """The processes of a session: the server, its keepers, Tovik and lame."""
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(d))
    return found


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def read_log(folder, name="pellitor.log"):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def parts(folder):
    return [n for n in os.listdir(folder) if n.startswith(".pellitor-part.")]


# --- the cases -----------------------------------------------------------------------

def run_kills(base, seed, trials):
    """Kills at random moments of long jobs, alternately the server alone and
    the server with its whole session (keeper, Tovik, lame); each restart has
    to take the job over within a minute."""
    rnd = random.Random(seed)
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    sources = {}
    for k in range(2):
        name = "take%d.WAV" % k
        sources[name] = long_wav(75, seed * 10 + k)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(sources[name])
        age(os.path.join(folder, name))
    events = []
    p = start_server(folder, ["/-hq"])
    try:
        for trial in range(trials):
            wait_until(lambda: parts(folder) or all(not os.path.exists(os.path.join(folder, n)) for n in sources),
                       90, "a job to run")
            if not parts(folder):
                break
            if trial % 3 == 2:
                # Just as a result gets its name, before its source has gone.
                done = set(n for n in os.listdir(folder) if n.endswith(".MP3"))
                end = time.monotonic() + 30
                while time.monotonic() < end and not (set(n for n in os.listdir(folder) if n.endswith(".MP3")) - done):
                    time.sleep(0.0005)
            else:
                time.sleep(rnd.uniform(0.0, 3.5))
            alone = trial % 2 == 0
            members = session_members(p.pid)
            if alone:
                os.kill(p.pid, signal.SIGKILL)
            else:
                for m in members:
                    try:
                        os.kill(m, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            p.wait()
            # The encoder goes with its server: nothing of the session is left
            # to finish a result.
            time.sleep(2.0)
            orphans = session_members(p.pid)
            before = set(os.listdir(folder))
            log_before = read_log(folder)
            restarted = time.monotonic()
            p = start_server(folder, ["/-hq"])
            events.append(dict(alone=alone, orphans=orphans, listing=before, log=log_before))
            # Taken over: the restarted server begins a job.
            jobs = log_before.count("Job:  ")
            wait_until(lambda: read_log(folder).count("Job:  ") > jobs or not any(
                os.path.exists(os.path.join(folder, n)) for n in sources), 90, "the job to be taken over")
            events[-1]["takeover"] = time.monotonic() - restarted
        wait_until(lambda: not any(os.path.exists(os.path.join(folder, n)) for n in sources), 120, "the last jobs")
        time.sleep(1.5)
        stop(p)
        return dict(folder=folder, sources=sources, events=events, log=read_log(folder))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def run_placeholder_upload(base):
    """Two recorders write with placeholder sizes and pause for 15 s mid-way,
    their files aged as if they had stood for 11 minutes: one fixes its
    sizes at the end, the other never does."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    p = start_server(folder, [])
    data = {"FIXED.WAV": long_wav(20, 71), "OPEN.WAV": long_wav(20, 72)}
    try:
        wait_until(lambda: os.path.exists(os.path.join(folder, "pellitor.log")), 40, "the server to start")
        files = {}
        for name, whole in data.items():
            f = open(os.path.join(folder, name), "wb")
            f.write(whole[:4] + b"\0\0\0\0" + whole[8:40] + b"\0\0\0\0" + whole[44:len(whole) // 2])
            f.flush()
            files[name] = f
        for _ in range(15):
            for name in data:
                age(os.path.join(folder, name), 11 * 60)
            time.sleep(1)
        taken_early = [n for n in data if not os.path.exists(os.path.join(folder, n)) or parts(folder)]
        for name, f in files.items():
            f.write(data[name][len(data[name]) // 2:])
            if name == "FIXED.WAV":
                f.seek(0)
                f.write(data[name][:44])
            f.close()
        # The open-ended one would wait for the stall time: it has stood that long.
        age(os.path.join(folder, "OPEN.WAV"), 11 * 60)
        wait_until(lambda: not any(os.path.exists(os.path.join(folder, n)) for n in data), 60, "both uploads")
        time.sleep(1.5)
        stop(p)
        sources = {"FIXED.WAV": data["FIXED.WAV"], "OPEN.WAV": data["OPEN.WAV"][:4] + b"\0\0\0\0" +
                   data["OPEN.WAV"][8:40] + b"\0\0\0\0" + data["OPEN.WAV"][44:]}
        return dict(folder=folder, sources=sources, taken_early=taken_early, log=read_log(folder))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def run_disk_full(base):
    """The disk fills while a job runs (a small file system of its own): the
    job fails with "no space left", its source stays, and it is encoded once
    there is room again."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", folder], capture_output=True).returncode:
        return dict(skipped="cannot mount a small file system here")
    p = None
    try:
        sources = {"FULL.WAV": long_wav(60, 81)}
        with open(os.path.join(folder, "FULL.WAV"), "wb") as f:
            f.write(sources["FULL.WAV"])
        age(os.path.join(folder, "FULL.WAV"))
        p = start_server(folder, ["/-hq"])
        wait_until(lambda: parts(folder), 60, "the job to start")
        time.sleep(1.0)
        filler = os.path.join(folder, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
            except OSError:
                pass
        wait_until(lambda: "no space left in " + folder in read_log(folder), 60, "the full disk to be logged")
        waited = os.path.exists(os.path.join(folder, "FULL.WAV")) and not parts(folder)
        time.sleep(2.5)  # checks while the disk is still full start nothing
        retried_while_full = read_log(folder).count("Job:  FULL.WAV")
        os.remove(filler)
        wait_until(lambda: not os.path.exists(os.path.join(folder, "FULL.WAV")), 60, "the job once there is room")
        time.sleep(1.5)
        stop(p)
        with open(os.path.join(base, "out-server.txt"), "rb") as f:
            screen = f.read().decode(errors="replace")
        listing = os.listdir(folder)
        log = read_log(folder)
        copy = os.path.join(base, "copy")
        os.mkdir(copy)
        for n in listing:
            shutil.copy(os.path.join(folder, n), os.path.join(copy, n))
        return dict(folder=copy, sources=sources, waited=waited, retried_while_full=retried_while_full, log=log,
                    screen=screen)
    finally:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
        subprocess.run(["umount", "-l", folder], capture_output=True)


def run_log_full(base):
    """The log's own disk fills: the entry of a finished job cannot be
    written whole, so none of it is; the source stays until the entry is in
    the log, and no job starts meanwhile."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    logfs = os.path.join(base, "logfs")
    os.mkdir(logfs)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", logfs], capture_output=True).returncode:
        return dict(skipped="cannot mount a small file system here")
    log = os.path.join(logfs, "pellitor.log")
    p = None
    try:
        p = start_server(folder, ["/log:" + log])
        wait_until(lambda: os.path.exists(log), 40, "the server to start")
        # The log ends 150 bytes short of a page: the start of a job fits,
        # its end has to take a new page.
        size = os.path.getsize(log)
        with open(log, "a") as f:
            f.write("#" * (4096 - 150 - size - 1) + "\n")
        with open(os.path.join(logfs, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        sources = {"A.WAV": long_wav(4, 121), "B.WAV": long_wav(4, 122)}
        with open(os.path.join(folder, "A.WAV"), "wb") as f:
            f.write(sources["A.WAV"])
        age(os.path.join(folder, "A.WAV"))
        wait_until(lambda: os.path.exists(os.path.join(folder, "A.MP3")), 60, "the first result")
        time.sleep(3.5)
        with open(log, "rb") as f:
            blocked_log = f.read()
        blocked = dict(source=os.path.exists(os.path.join(folder, "A.WAV")),
                       results=sorted(n for n in os.listdir(folder) if n.endswith(".MP3")))
        with open(os.path.join(folder, "B.WAV"), "wb") as f:
            f.write(sources["B.WAV"])
        age(os.path.join(folder, "B.WAV"))
        time.sleep(3.5)
        blocked["b_waits"] = os.path.exists(os.path.join(folder, "B.WAV")) and not parts(folder)
        os.remove(os.path.join(logfs, "filler"))
        wait_until(lambda: not any(os.path.exists(os.path.join(folder, n)) for n in sources), 60, "both jobs")
        time.sleep(1.5)
        stop(p)
        with open(os.path.join(base, "out-server.txt"), "rb") as f:
            screen = f.read().decode(errors="replace")
        return dict(folder=folder, sources=sources, blocked=blocked, blocked_log=blocked_log,
                    log=read_log(logfs), screen=screen)
    finally:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
        subprocess.run(["umount", "-l", logfs], capture_output=True)


def run_power_cut(base):
    """The power cut simulated: the job runs on a small ext4 file system of
    its own (a loop-mounted image, journal committed every second), and
    copies of the image taken while it runs hold only what reached the
    disk; each copy, mounted as after a reboot, has to hold the source or
    a whole result."""
    image = os.path.join(base, "disk.img")
    disk = os.path.join(base, "disk")
    os.mkdir(disk)
    subprocess.run(["truncate", "-s", "64M", image], check=True)
    if (subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True).returncode or
            subprocess.run(["mount", "-o", "loop,commit=1", image, disk], capture_output=True).returncode):
        return dict(skipped="cannot make and mount a small ext4 file system here")
    p = None
    cuts = []
    try:
        folder = os.path.join(disk, "watch")
        os.mkdir(folder)
        sources = {"CUT.WAV": long_wav(20, 131)}
        with open(os.path.join(folder, "CUT.WAV"), "wb") as f:
            f.write(sources["CUT.WAV"])
        age(os.path.join(folder, "CUT.WAV"))
        subprocess.run(["sync", "-f", folder], check=True)

        def cut(what):
            copy = os.path.join(base, "cut%d.img" % len(cuts))
            subprocess.run(["cp", "--sparse=always", image, copy], check=True)
            cuts.append((what, copy))

        p = start_server(folder, [])
        wait_until(lambda: parts(folder) or os.path.exists(os.path.join(folder, "CUT.MP3")), 60, "the job to start")
        cut("during the encode")
        wait_until(lambda: not os.path.exists(os.path.join(folder, "CUT.WAV")), 60, "the job")
        cut("as the source went")
        # The journal has committed the source's removal by now, as a
        # file system does within seconds; unsynced data may still wait.
        time.sleep(2.5)
        cut("after the journal's commit")
        stop(p)
        found = []
        for what, copy in cuts:
            where = copy + ".mnt"
            os.mkdir(where)
            if subprocess.run(["mount", "-o", "loop", copy, where], capture_output=True).returncode:
                return dict(skipped="cannot mount a copy of the image")
            try:
                w = os.path.join(where, "watch")
                listing = {}
                for n in os.listdir(w):
                    with open(os.path.join(w, n), "rb") as f:
                        listing[n] = f.read()
                found.append((what, listing))
            finally:
                subprocess.run(["umount", where], capture_output=True)
        return dict(sources=sources, found=found)
    finally:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
        subprocess.run(["umount", "-l", disk], capture_output=True)


def run_rewrite(base):
    """A source rewritten in place during its encode, its modification time
    put back: the result of the old data is not kept."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    old = long_wav(40, 91)
    new = old[:44] + long_wav(40, 92)[44:]
    path = os.path.join(folder, "SAME.WAV")
    with open(path, "wb") as f:
        f.write(old)
    age(path, 600)
    p = start_server(folder, ["/-hq"])
    try:
        wait_until(lambda: parts(folder), 60, "the job to start")
        st = os.stat(path)
        with open(path, "r+b") as f:
            f.write(new)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        same_time = os.stat(path).st_mtime_ns == st.st_mtime_ns
        wait_until(lambda: not os.path.exists(path), 90, "the rewritten source's own job")
        time.sleep(1.5)
        stop(p)
        return dict(folder=folder, sources={"SAME.WAV": new}, same_time=same_time, log=read_log(folder))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def claim_name(name):
    h = 14695981039346656037
    for c in name.encode():
        h ^= c
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return ".pellitor-claim.%016x" % h


def run_many_breakers(base):
    """Six servers on a folder where two claims of another host go stale
    while they run; each source is encoded once, by one of them."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    sources = {"STALE%d.WAV" % k: long_wav(6, 100 + k) for k in range(2)}
    for name, data in sources.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        age(os.path.join(folder, name))
        claim = os.path.join(folder, claim_name(name))
        with open(claim, "w") as f:
            f.write("pellitor claim\nhost far-away\nboot x\npid 1\nstart 1\nsource %s\npart .pellitor-part.%s.1.1\n"
                    % (name, claim_name(name)[16:]))
        # Three missed refreshes are 210 s: these go stale 30 s after the start.
        age(claim, 180)
    who = "abcdef"
    procs = [start_server(folder, [], "%s.log" % w) for w in who]
    try:
        wait_until(lambda: not any(os.path.exists(os.path.join(folder, n)) for n in sources), 90, "the stale claims")
        time.sleep(1.5)
        for p in procs:
            stop(p)
        logs = {w: read_log(folder, "%s.log" % w) for w in who}
        return dict(folder=folder, sources=sources, logs=logs, log="".join(logs.values()))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()


def run_call_order(base):
    """One job under strace: the calls that make its result durable, in order."""
    if not shutil.which("strace"):
        return dict(skipped="strace is not installed")
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    with open(os.path.join(folder, "ORDER.WAV"), "wb") as f:
        f.write(long_wav(3, 111))
    age(os.path.join(folder, "ORDER.WAV"))
    trace = os.path.join(base, "trace.txt")
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    p = subprocess.Popen(["strace", "-f", "-qq", "-y", "-s", "256", "-o", trace,
                          "-e", "trace=%file,fsync,fdatasync,write", PELLITOR, FAST, "/sil"],
                         cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: os.path.exists(os.path.join(folder, "ORDER.MP3"))
                   and not os.path.exists(os.path.join(folder, "ORDER.WAV")), 60, "the job")
        time.sleep(1.5)
        # The server is strace's child; it ends on SIGTERM, and strace with it.
        with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
            for child in f.read().split():
                os.kill(int(child), signal.SIGTERM)
        p.wait(30)
        with open(trace, errors="replace") as f:
            return dict(folder=folder, lines=f.read().splitlines())
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


RUNS = {
    "kills1": lambda base: run_kills(base, 1, 5),
    "kills2": lambda base: run_kills(base, 2, 5),
    "kills3": lambda base: run_kills(base, 3, 5),
    "kills4": lambda base: run_kills(base, 4, 5),
    "placeholders": run_placeholder_upload,
    "disk_full": run_disk_full,
    "rewrite": run_rewrite,
    "log_full": run_log_full,
    "power_cut": run_power_cut,
    "breakers": run_many_breakers,
    "order": run_call_order,
}


class PellitorFaults(ParallelRuns):
    RUNS = RUNS

    def test_kills_at_random_moments(self):
        tried = 0
        for run in ("kills1", "kills2", "kills3", "kills4"):
            r = self.result(run)
            for e in r["events"]:
                tried += 1
                self.assertEqual(e["orphans"], [], "%s: an encoder outlived its server" % run)
                self.assertLess(e["takeover"], 60, run)
                # Never a partial result under a final name, at any moment.
                for n in e["listing"]:
                    if n.endswith(".MP3"):
                        self.assertIsNotNone(mp3_length(os.path.join(r["folder"], n)), "%s: partial %s" % (run, n))
            check_folder(self, r["folder"], r["sources"], r["log"], run)
            for name in r["sources"]:
                self.assertFalse(os.path.exists(os.path.join(r["folder"], name)), name)
            self.assertEqual(parts(r["folder"]), [])
            self.assertEqual([n for n in os.listdir(r["folder"]) if n.startswith(".")], [])
        completed = sum(self.result(run)["log"].count(" complete, ") for run in ("kills1", "kills2", "kills3", "kills4"))
        print("kills tried: %d, of them after the result had its name: %d" % (tried, completed), file=sys.stderr)
        self.assertGreaterEqual(tried, 16)

    def test_placeholder_upload_that_pauses(self):
        r = self.result("placeholders")
        self.assertEqual(r["taken_early"], [], "taken while its writer held it")
        check_folder(self, r["folder"], r["sources"], r["log"], "placeholders")
        for name in r["sources"]:
            self.assertFalse(os.path.exists(os.path.join(r["folder"], name)), name)
        entry = r["log"][r["log"].find("Job:  OPEN.WAV"):]
        self.assertIn("Note      : the header held placeholder sizes; encoded as far as its data goes",
                      entry[:entry.find("\n\n")])

    def test_disk_full_in_the_middle_of_a_job(self):
        r = self.result("disk_full")
        self.assertTrue(r["waited"], "the source went, or a temporary result stayed")
        self.assertEqual(r["retried_while_full"], 1, "tried again while the disk was full")
        self.assertIn("no space left in ", r["screen"])
        entries = re.findall(r"      Result    : ([^\n]*)", r["log"])
        self.assertTrue(entries and entries[0].startswith("no space left in "), entries)
        check_folder(self, r["folder"], r["sources"], r["log"], "disk full")

    def test_log_whose_disk_is_full(self):
        r = self.result("log_full")
        self.assertEqual(r["blocked"], dict(source=True, results=["A.MP3"], b_waits=True))
        # Nothing of the entry that did not fit: the log ends with the start
        # of the job, written before it ran.
        self.assertRegex(r["blocked_log"].decode(), r"#\nJob:  A\.WAV\n.*\n.*\n      Start     : [\d:.]+\n$")
        self.assertIn("no new jobs until it can be written", r["screen"])
        self.assertIn("the log can be written again; jobs go on", r["screen"])
        check_folder(self, r["folder"], r["sources"], r["log"], "log full")
        self.assertEqual(r["log"].count("Job:  A.WAV\n"), 1)

    def test_power_cut(self):
        r = self.result("power_cut")
        source = r["sources"]["CUT.WAV"]
        for what, listing in r["found"]:
            results = [n for n in listing if n.endswith(".MP3")]
            if "CUT.WAV" in listing:
                self.assertEqual(listing["CUT.WAV"], source, what)
                continue
            self.assertEqual(results, ["CUT.MP3"], what)
            tmp = tempfile.NamedTemporaryFile(delete=False)
            try:
                tmp.write(listing["CUT.MP3"])
                tmp.close()
                self.assertEqual(mp3_length(tmp.name), wav_frames(source), what + ": the result is not whole")
            finally:
                os.unlink(tmp.name)
            self.assertIn("      Output    : CUT.MP3, 44100 Hz", listing["pellitor.log"].decode(), what)

    def test_rewrite_in_place_with_the_time_put_back(self):
        r = self.result("rewrite")
        self.assertTrue(r["same_time"])
        self.assertIn("Result    : source changed during the encode, result discarded", r["log"])
        check_folder(self, r["folder"], r["sources"], r["log"], "rewrite")

    def test_many_servers_break_one_stale_claim(self):
        r = self.result("breakers")
        for name in r["sources"]:
            self.assertEqual(r["log"].count("Job:  %s\n" % name), 1, name)
            self.assertEqual(r["log"].count("Recovered: %s\n" % name), 1, name)
        check_folder(self, r["folder"], r["sources"], r["log"], "breakers")
        self.assertEqual([n for n in os.listdir(r["folder"]) if n.startswith(".")], [])

    def test_durable_result_in_order(self):
        r = self.result("order")
        lines = r["lines"]
        folder = os.path.realpath(r["folder"])

        def first(pattern, after=-1):
            rx = re.compile(pattern)
            for i, line in enumerate(lines):
                if i > after and rx.search(line):
                    return i
            self.fail("no call %s after line %d" % (pattern, after))

        part = r"\.pellitor-part\.[0-9a-f]{16}\.\d+\.\d+"
        written = max(i for i, line in enumerate(lines) if re.search(r"write\(\d+<[^>]*" + part + ">", line))
        synced = first(r"fsync\(\d+<[^>]*" + part + ">\\) += 0", written)
        renamed = first(r'rename(at2)?\(.*"' + part + r'".*"ORDER\.MP3".*RENAME_NOREPLACE', synced)
        folder_synced = first(r"fsync\(\d+<" + re.escape(folder) + ">\\) += 0", renamed)
        logged = first(r"fdatasync\(\d+<[^>]*/pellitor\.log>\) += 0", folder_synced)
        removed = first(r'(rename(at2)?|unlink(at)?)\(.*"ORDER\.WAV"', logged)
        gone = first(r'unlink(at)?\(.*"\.pellitor-claim\.[0-9a-f]{16}\.done"', removed)
        first(r"fsync\(\d+<" + re.escape(folder) + ">\\) += 0", gone)
        # Nothing touched the source before the log entry was on the disk.
        self.assertFalse(any('"ORDER.WAV"' in line and re.search(r"rename|unlink", line) for line in lines[:logged]))


if __name__ == "__main__":
    unittest.main()
