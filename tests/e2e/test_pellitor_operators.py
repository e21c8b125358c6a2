"""pellitor's operator settings against the real Tovik and lame: result and
failure folders, subfolders, retries, the job hook, the metrics file, quick
pickup, one job queue, skipped files, tags and VBR; each alone and all of
them together, without a terminal and in tmux. All runs start at once, so
that their 20-second banners overlap."""
import json
import math
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, PELLITOR  # noqa: E402
from everyday import burst_signal  # noqa: E402
from test_pellitor import ParallelRuns, log_jobs, log_others, wait_until  # noqa: E402

FAST = "/timercount:20"  # a check about every 1.1 s
EVENT = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d) (.*)$")

# Tag text with every awkward character: quotes, semicolons, a newline,
# shell syntax, a backslash, non-ASCII.
AWKWARD = "It's \"quoted\"; semi;colons\nsecond line $(touch PWNED) `touch PWNED` \\ back Gr\u00fc\u00dfe \u65e5\u672c \u00f1"


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(seconds, info=(), bext=None, rate=44100, seed=15):
    """Plucked tones with a noise burst every 50 ms, in stereo, with the
    given INFO items (id, bytes) and bext fields."""
    pcm = burst_signal(rate, 2, seconds, seed).tobytes()
    body = b"WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16))
    if bext:
        b = bytearray(602)
        for offset, text in ((0, bext["description"]), (256, bext["originator"]), (320, bext["date"]),
                             (330, bext["time"])):
            raw = text.encode()
            b[offset:offset + len(raw)] = raw
        body += chunk(b"bext", bytes(b))
    body += chunk(b"data", pcm)
    if info:
        body += chunk(b"LIST", b"INFO" + b"".join(chunk(k, v + b"\0") for k, v in info))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def age(path, seconds=30):
    t = time.time() - seconds
    os.utime(path, (t, t), follow_symlinks=False)


def id3_frames(path):
    """The text of each ID3v2 frame of an MP3, as a list of (id, text); COMM
    and TXXX give "description=text"."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:3] == b"ID3", data[:10]
    version = data[3]
    size = 0
    for b in data[6:10]:
        size = size << 7 | b
    frames, pos = [], 10
    while pos + 10 <= 10 + size and data[pos:pos + 4] != b"\0\0\0\0":
        fid = data[pos:pos + 4].decode()
        raw = data[pos + 4:pos + 8]
        n = int.from_bytes(raw, "big") if version == 3 else sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(raw))
        body = data[pos + 10:pos + 10 + n]
        pos += 10 + n
        enc, rest = body[0], body[1:]
        codec, nul = {0: ("latin-1", b"\0"), 1: ("utf-16", b"\0\0"), 2: ("utf-16-be", b"\0\0"),
                      3: ("utf-8", b"\0")}[enc]

        def text(b):
            return b.decode(codec).rstrip("\0")

        def split(b):
            # The description ends at the first terminator on a character boundary.
            step = len(nul)
            for i in range(0, len(b) - step + 1, step):
                if b[i:i + step] == nul:
                    return b[:i], b[i + step:]
            return b, b""
        if fid == "COMM":
            desc, value = split(rest[3:])
            frames.append((fid, text(desc) + "=" + text(value)))
        elif fid == "TXXX":
            desc, value = split(rest)
            frames.append((fid, text(desc) + "=" + text(value)))
        elif fid.startswith("T"):
            frames.append((fid, text(rest)))
    return frames


def layer3_frames(path):
    """(bit rate index, length) of each Layer III frame after the tag."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    if data[:3] == b"ID3":
        pos = 10 + sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
    kbits = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    out = []
    while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] & 0xE0 == 0xE0:
        index = data[pos + 2] >> 4
        length = 144 * kbits[index] * 1000 // 44100 + (data[pos + 2] >> 1 & 1)
        out.append((index, data[pos:pos + 40]))
        pos += length
    return out


def check_metrics_format(test, text):
    """The rules of the text format: comment lines are HELP or TYPE, once per
    family and before its samples; each sample is one line of a valid name,
    optional labels and a number; each series once; the file ends with a
    new line. Returns the samples."""
    test.assertTrue(text.endswith("\n"))
    name_re = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
    sample_re = re.compile(r"^(%s)(\{[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\n]*\"(?:,[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\n]*\")*\})? "
                           r"(\S+)$" % name_re)
    helped, typed, samples = set(), {}, {}
    for line in text.splitlines():
        m = re.match(r"^# HELP (%s) .+$" % name_re, line)
        if m:
            test.assertNotIn(m.group(1), helped)
            helped.add(m.group(1))
            continue
        m = re.match(r"^# TYPE (%s) (counter|gauge|histogram|summary|untyped)$" % name_re, line)
        if m:
            test.assertNotIn(m.group(1), typed)
            typed[m.group(1)] = m.group(2)
            continue
        m = sample_re.match(line)
        test.assertIsNotNone(m, "not a line of the format: %r" % line)
        name, labels, value = m.group(1), m.group(2) or "", m.group(3)
        test.assertIn(name, typed, "sample before its TYPE: " + line)
        if typed[name] == "counter":
            test.assertTrue(name.endswith("_total"), line)
        key = name + labels
        test.assertNotIn(key, samples)
        samples[key] = float(value)
    test.assertEqual(helped, set(typed))
    return samples


class Run:
    """One pellitor in a folder of its own, without a terminal, with the real
    Tovik (or a wrapper before it on PATH). Its event lines are kept with
    the time they came."""

    def __init__(self, base, args, files=(), bindir=None, prefix=(), env_extra=None):
        self.base = base
        self.folder = os.path.join(base, "watch")
        os.makedirs(self.folder, exist_ok=True)
        for name, content in files:
            self.put(name, content, aged=True)
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env["PATH"] = (bindir + os.pathsep if bindir else "") + BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env.update(env_extra or {})
        self.lines = []
        self.err = ""
        self.proc = subprocess.Popen(list(prefix) + [PELLITOR] + args, cwd=self.folder, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def put(self, name, content, aged=False):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        if aged:
            age(path)
        return path

    def path(self, name):
        return os.path.join(self.folder, name)

    def events(self):
        out = []
        for line in list(self.lines):
            m = EVENT.match(line)
            if m:
                out.append((int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) + int(m.group(4)) / 100,
                            m.group(5)))
        return out

    def texts(self):
        return [t for _, t in self.events()]

    def event_time(self, prefix):
        for t, text in self.events():
            if text.startswith(prefix):
                return t
        return None

    def wait_event(self, prefix, timeout, count=1):
        wait_until(lambda: sum(1 for t in self.texts() if t.startswith(prefix)) >= count, timeout, prefix)

    def wait_started(self):
        self.wait_event("Pickup: ", 40)

    def log(self, name="pellitor.log"):
        with open(self.path(name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, timeout=90):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self.reader.join(10)
        if not self.proc.stderr.closed:
            self.err = self.proc.stderr.read().decode(errors="replace")
            self.proc.stderr.close()
            self.proc.stdout.close()
        return status


def read_head(path, n=3):
    with open(path, "rb") as f:
        return f.read(n)


def seconds_of_day(t):
    lt = time.localtime(t)
    return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t % 1)


def script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def listing(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        for n in files:
            out.append(os.path.relpath(os.path.join(root, n), folder))
    return sorted(out)


# --- the runs ----------------------------------------------------------------

def run_folders(base):
    """/out on another file system where there is one, /failed, /recurse and
    /nod: the layout is kept, nothing is left behind, a link to a folder is
    not followed."""
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else base
    out = tempfile.mkdtemp(prefix="pellitor_out_", dir=shm)
    failed = os.path.join(base, "failed")
    os.mkdir(failed)
    outside = os.path.join(base, "outside")
    os.mkdir(outside)
    with open(os.path.join(outside, "FAR.WAV"), "wb") as f:
        f.write(wav(0.3, seed=2))
    age(os.path.join(outside, "FAR.WAV"))
    files = [("TOP.WAV", wav(0.5, seed=1)), ("a/MID.WAV", wav(0.4, seed=3)), ("a/b/LOW.WAV", wav(0.3, seed=4)),
             ("a/b/NOTAUDIO.WAV", b"this is no recording"), ("a/RAWDATA.RAW", burst_signal(44100, 2, 0.3).tobytes())]
    r = Run(base, [FAST, "/sil", "/nod", "/recurse", "/out:" + out, "/failed:" + failed], files)
    try:
        os.symlink(outside, r.path("linked"))
        r.wait_event("Job ended: ", 60, count=5)
        time.sleep(2.5)
        status = r.stop()
        result = dict(run=r, status=status, out=listing(out), failed=listing(failed), watch=listing(r.folder),
                      outside=listing(outside), jobs=log_jobs(r),
                      cross=os.stat(out).st_dev != os.stat(base).st_dev)
        with open(os.path.join(failed, "a/b/NOTAUDIO.WAV.reason.txt")) as f:
            result["reason"] = f.read()
        with open(os.path.join(failed, "a/b/NOTAUDIO.WAV"), "rb") as f:
            result["failed_content"] = f.read()
        with open(os.path.join(out, "TOP.wac"), "rb") as f:
            result["kept_content"] = f.read()
        return result
    finally:
        shutil.rmtree(out, ignore_errors=True)
        r.stop()


def run_alone(base, kind):
    """One of /out, /failed, /recurse and /metrics on its own."""
    files = [("GOOD.WAV", wav(0.4, seed=30)), ("BAD.WAV", b"no audio here"), ("sub/DEEP.WAV", wav(0.3, seed=31))]
    target = os.path.join(base, "target")
    os.mkdir(target)
    arg = {"out": "/out:" + target, "failed": "/failed:" + target, "recurse": "/recurse",
           "metrics": "/metrics:" + os.path.join(target, "pellitor.prom")}[kind]
    r = Run(base, [FAST, "/sil", arg], files)
    try:
        r.wait_event("Job ended: ", 60, count=3 if kind == "recurse" else 2)
        time.sleep(2.5)
        status = r.stop()
        metrics = None
        if kind == "metrics":
            with open(os.path.join(target, "pellitor.prom")) as f:
                metrics = f.read()
        return dict(run=r, status=status, target=listing(target), watch=listing(r.folder), metrics=metrics,
                    jobs=log_jobs(r))
    finally:
        r.stop()


def run_retries(base):
    """/retries:2 with an encoder that is killed on its first try, one that is
    killed every time, and a source that is not audio."""
    bindir = os.path.join(base, "bin")
    os.mkdir(bindir)
    script(os.path.join(bindir, "Tovik"), """#!/bin/sh
# Killed on the first try of ONCE, on every try of ALWAYS; else the real Tovik.
case $1 in
*ONCE*) [ -e "$TRIES/once" ] || { : > "$TRIES/once"; kill -KILL $$; } ;;
*ALWAYS*) echo x >> "$TRIES/always"; kill -KILL $$ ;;
esac
exec /bin/sh %s "$@"
""" % os.path.join(BUILD, "Tovik"))
    files = [("ONCE.WAV", wav(0.4, seed=5)), ("ALWAYS.WAV", wav(0.4, seed=6)), ("NOTAUDIO.WAV", b"this is not audio at all")]
    r = Run(base, [FAST, "/sil", "/retries:2"], files, bindir=bindir, env_extra={"TRIES": base})
    try:
        wait_until(lambda: os.path.exists(r.path("ALWAYS.wac")) and os.path.exists(r.path("ONCE.MP3")), 90,
                   "the tries")
        time.sleep(1)
        status = r.stop()
        with open(os.path.join(base, "always")) as f:
            always = f.read().count("x")
        return dict(run=r, status=status, jobs=log_jobs(r), always=always)
    finally:
        r.stop()


HOOK_ENV = """#!%s
import json, os, sys
with open(os.path.join(os.environ["HOOK_OUT"], "calls.jsonl"), "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "env": {k: v for k, v in os.environ.items() if k.startswith("PELLITOR_")},
                        "cwd": os.getcwd()}) + "\\n")
print("hook saw " + os.environ["PELLITOR_STATUS"])
""" % sys.executable

HOOK_LOUD = """#!%s
import sys
sys.stdout.write("loud first line\\n")
sys.stdout.write(("x" * 1023 + "\\n") * 20000)
""" % sys.executable


def run_hook(base, kind):
    """One job hook: recording its environment, failing, hanging, or writing
    20 MB. Two jobs each, one of them failing."""
    hooks = {"env": HOOK_ENV, "fail": "#!/bin/sh\necho \"failing on purpose\"\nexit 3\n",
             "hang": "#!/bin/sh\necho \"hanging now\"\nsleep 300\n", "loud": HOOK_LOUD}
    hook = script(os.path.join(base, "hook"), hooks[kind])
    files = [("%s ONE; $(x).WAV" % kind.upper(), wav(0.4, seed=7)), ("TWO.WAV", wav(0.3, seed=8)),
             ("BROKEN.WAV", b"not audio")]
    if kind == "hang":
        files = files[:2]
    r = Run(base, [FAST, "/sil", "/onjob:" + hook], files, env_extra={"HOOK_OUT": base})
    try:
        r.wait_event("Hook ended: ", 100 if kind == "hang" else 40, count=len(files))
        status = r.stop()
        calls = []
        if kind == "env":
            with open(os.path.join(base, "calls.jsonl")) as f:
                calls = [json.loads(line) for line in f]
        return dict(run=r, status=status, jobs=log_jobs(r), others=log_others(r), calls=calls, files=files)
    finally:
        r.stop()


def readme_script(after):
    """The shell script of the README's code block that follows the text after."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme) as f:
        text = f.read()
    at = text.index(after)
    start = text.index("```sh\n", at) + 6
    return text[start:text.index("```", start)]


def run_readme_hook(base, kind):
    """The README's hooks as they stand there: the notification with curl to
    a local web hook, and the mail hook (with a stand-in for mail)."""
    import http.server
    posts = []
    bindir = os.path.join(base, "bin")
    os.mkdir(bindir)
    server = None
    if kind == "curl":
        if not shutil.which("curl"):
            return dict(skipped="curl is not installed")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                posts.append(self.rfile.read(int(self.headers["Content-Length"])).decode())
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"received\n")

            def log_message(self, *args):
                pass
        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        text = readme_script("A notification to a local web hook").replace(
            "http://127.0.0.1:8080/", "http://127.0.0.1:%d/" % server.server_port)
    else:
        text = readme_script("a mail hook that writes only when a job failed")
        script(os.path.join(bindir, "mail"), """#!/bin/sh
{ printf '%%s\\n' "$@"; cat; } > %s/mail.txt
""" % base)
    hook = script(os.path.join(bindir, "pellitor-notify"), text)
    files = [("GOOD.WAV", wav(0.3, seed=40)), ("BAD.WAV", b"no audio")]
    r = Run(base, [FAST, "/sil", "/onjob:pellitor-notify"], files, bindir=bindir)
    try:
        r.wait_event("Hook ended: ", 40, count=2)
        status = r.stop()
        mail = None
        if kind == "mail":
            with open(os.path.join(base, "mail.txt")) as f:
                mail = f.read()
        return dict(run=r, status=status, posts=posts, mail=mail, others=log_others(r), hook=hook)
    finally:
        if server:
            server.shutdown()
        r.stop()


def run_pickup(base, quiet):
    """A WAV dropped into the watched folder: the time from its close to the
    start of its encode."""
    # Checks a minute apart: what starts the job is the watch.
    args = ["/timercount:1091", "/sil"]
    if quiet is not None:
        args.append("/quiet:%d" % quiet)
    r = Run(base, args)
    try:
        r.wait_started()
        time.sleep(3)
        content = wav(0.5, seed=9)
        # Written under another name and moved in, and written in place.
        tmp = os.path.join(base, "upload.tmp")
        with open(tmp, "wb") as f:
            f.write(content)
        os.rename(tmp, r.path("MOVED.WAV"))
        moved_at = time.time()
        with open(r.path("CLOSED.WAV"), "wb") as f:
            f.write(content)
        closed_at = time.time()
        r.wait_event("Job ended: ", 40, count=2)
        time.sleep(3)
        status = r.stop()
        return dict(run=r, status=status, moved_at=seconds_of_day(moved_at), closed_at=seconds_of_day(closed_at),
                    jobs=log_jobs(r))
    finally:
        r.stop()


def run_queue(base):
    """/jobs:2 with one long job: three clips dropped while it runs are
    encoded in the free slot, before it ends."""
    bindir = os.path.join(base, "bin")
    os.mkdir(bindir)
    script(os.path.join(bindir, "Tovik"), """#!/bin/sh
case $1 in *LONG*) sleep 12 ;; esac
exec /bin/sh %s "$@"
""" % os.path.join(BUILD, "Tovik"))
    r = Run(base, ["/timercount:200", "/sil", "/jobs:2", "/quiet:1"], [("LONG.WAV", wav(0.5, seed=10))], bindir=bindir)
    try:
        r.wait_event("Job started: LONG.WAV", 40)
        time.sleep(1)
        for n in range(3):
            r.put("CLIP%d.WAV" % n, wav(0.3, seed=11 + n))
        r.wait_event("Job ended: LONG.WAV", 40)
        time.sleep(1)
        status = r.stop()
        return dict(run=r, status=status)
    finally:
        r.stop()


def run_skipped(base):
    """Links, FIFOs and folders named like sources, told once each; an
    unreadable source, where the server can be run as another user."""
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    os.symlink("/etc/hostname", os.path.join(folder, "LINK.WAV"))
    os.mkfifo(os.path.join(folder, "PIPE.WAV"))
    os.mkdir(os.path.join(folder, "FOLDER.RAW"))
    prefix = ()
    unreadable = os.geteuid() == 0 and shutil.which("setpriv")
    if unreadable:
        # As root every file is readable: the server runs as nobody in a
        # folder of its own, with a source that only root may read.
        os.chmod(base, 0o755)
        os.chmod(os.path.dirname(base), 0o755)
        shutil.chown(folder, "nobody", "nogroup")
        with open(os.path.join(folder, "SECRET.WAV"), "wb") as f:
            f.write(wav(0.3, seed=14))
        os.chmod(os.path.join(folder, "SECRET.WAV"), 0o600)
        age(os.path.join(folder, "SECRET.WAV"))
        prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
    elif os.geteuid() != 0:
        with open(os.path.join(folder, "SECRET.WAV"), "wb") as f:
            f.write(wav(0.3, seed=14))
        os.chmod(os.path.join(folder, "SECRET.WAV"), 0)
        age(os.path.join(folder, "SECRET.WAV"))
        unreadable = True
    r = Run(base, [FAST, "/sil", "/nod"], prefix=prefix)
    try:
        r.wait_started()
        time.sleep(6)  # several checks
        status = r.stop()
        return dict(run=r, status=status, others=log_others(r), jobs=log_jobs(r), unreadable=unreadable)
    finally:
        r.stop()


TAG_INFO = [(b"INAM", AWKWARD.encode()), (b"IART", b"The Artist"), (b"IPRD", b"Album; \"Live\""),
            (b"ICRD", b"2024-05-01"), (b"IGNR", b"Field recording"), (b"ICMT", b"caf\xe9 \x80 in Windows-1252"),
            (b"ITRK", b"3/12")]
TAG_BEXT = {"description": "Desk 4, morning take\nsecond line", "originator": "Studio B; \"Desk\"",
            "date": "2023-11-02", "time": "07-30-05"}
TAGS_EXPECTED = [("TIT2", AWKWARD), ("TPE1", "The Artist"), ("TALB", "Album; \"Live\""), ("TYER", "2024-05-01"),
                 ("TCON", "Field recording"),
                 ("COMM", "=caf\u00e9 \u20ac in Windows-1252\nDesk 4, morning take\nsecond line"),
                 ("TRCK", "3/12"), ("TXXX", "originator=Studio B; \"Desk\""),
                 ("TXXX", "origination date=2023-11-02 07:30:05")]


def run_tags_vbr(base):
    """Tags from INFO and bext with awkward text, encoded at /vbr:2."""
    files = [("TAGGED.WAV", wav(2.0, TAG_INFO, TAG_BEXT, seed=12)), ("PLAIN.WAV", wav(0.5, seed=13))]
    r = Run(base, [FAST, "/sil", "/vbr:2"], files)
    try:
        r.wait_event("Job ended: ", 40, count=2)
        status = r.stop()
        return dict(run=r, status=status, jobs=log_jobs(r), frames=id3_frames(r.path("TAGGED.MP3")),
                    plain_tagged=read_head(r.path("PLAIN.MP3")) == b"ID3",
                    layer3=layer3_frames(r.path("TAGGED.MP3")), pwned=os.path.exists(r.path("PWNED")))
    finally:
        r.stop()


def together_setup(base):
    out = os.path.join(base, "out")
    failed = os.path.join(base, "failed")
    os.mkdir(out)
    os.mkdir(failed)
    bindir = os.path.join(base, "bin")
    os.mkdir(bindir)
    script(os.path.join(bindir, "Tovik"), """#!/bin/sh
case $1 in *ONCE*) [ -e "$TRIES/once" ] || { : > "$TRIES/once"; kill -KILL $$; } ;; esac
exec /bin/sh %s "$@"
""" % os.path.join(BUILD, "Tovik"))
    hook = script(os.path.join(base, "hook"), HOOK_ENV)
    metrics = os.path.join(base, "pellitor.prom")
    args = [FAST, "/sil", "/jobs:2", "/out:" + out, "/failed:" + failed, "/recurse", "/retries:1", "/onjob:" + hook,
            "/metrics:" + metrics, "/quiet:1", "/vbr:4", "/-hq"]
    files = [("sub/TAGGED.WAV", wav(1.0, TAG_INFO, TAG_BEXT, seed=20)), ("ONCE.WAV", wav(0.5, seed=21)),
             ("sub/deep/BAD.WAV", b"RIFF garbage"), ("TOP.RAW", burst_signal(44100, 2, 0.4).tobytes())]
    return out, failed, bindir, metrics, args, files


def together_result(base, folder, out, failed, metrics):
    with open(metrics) as f:
        metrics_text = f.read()
    with open(os.path.join(base, "calls.jsonl")) as f:
        calls = [json.loads(line) for line in f]
    return dict(out=listing(out), failed=listing(failed), watch=listing(folder), metrics=metrics_text, calls=calls,
                frames=id3_frames(os.path.join(out, "sub", "TAGGED.MP3")))


def run_together(base):
    """Every parameter at once, without a terminal; a clip dropped later is
    picked up at once."""
    out, failed, bindir, metrics, args, files = together_setup(base)
    r = Run(base, args, files, bindir=bindir, env_extra={"HOOK_OUT": base, "TRIES": base})
    try:
        r.wait_started()
        r.wait_event("Hook ended: ", 60, count=5)
        r.put("sub/LATE.WAV", wav(0.3, seed=22))
        r.wait_event("Hook ended: ", 40, count=6)
        status = r.stop()
        result = together_result(base, r.folder, out, failed, metrics)
        result.update(run=r, status=status, jobs=log_jobs(r), others=log_others(r))
        return result
    finally:
        r.stop()


def run_together_tmux(base):
    """Every parameter at once, in a terminal (tmux); ESC ends the server."""
    if not shutil.which("tmux"):
        return dict(skipped="tmux is not installed")
    out, failed, bindir, metrics, args, files = together_setup(base)
    folder = os.path.join(base, "watch")
    os.mkdir(folder)
    for name, content in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        age(path)
    sock = os.path.join(base, "tmux.sock")
    tmux = ["tmux", "-S", sock]
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["HOOK_OUT"] = base
    env["TRIES"] = base
    env.pop("COMSPEC", None)
    env.pop("TMUX", None)
    cmd = "cd %s && exec %s %s" % (quote(folder), quote(PELLITOR), " ".join(quote(a) for a in args))
    subprocess.run(tmux + ["new-session", "-d", "-x", "100", "-y", "30", cmd], env=env, check=True, timeout=10)
    try:
        wait_until(lambda: os.path.exists(os.path.join(base, "calls.jsonl")) and
                   open(os.path.join(base, "calls.jsonl")).read().count("\n") >= 5, 80, "the jobs")
        time.sleep(1.5)
        pane = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, timeout=10).stdout.decode()
        subprocess.run(tmux + ["send-keys", "Escape"], timeout=10)
        wait_until(lambda: subprocess.run(tmux + ["has-session"], capture_output=True).returncode != 0, 20,
                   "the server to end")
        result = together_result(base, folder, out, failed, metrics)
        with open(os.path.join(folder, "pellitor.log"), encoding="utf-8", errors="replace") as f:
            result["log"] = f.read()
        result["pane"] = pane
        return result
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=10)


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


class PellitorOperators(ParallelRuns):
    RUNS = {"folders": run_folders, "retries": run_retries, "queue": run_queue, "skipped": run_skipped,
            "tags": run_tags_vbr, "together": run_together, "tmux": run_together_tmux,
            "pickup": lambda b: run_pickup(b, 2), "pickup_default": lambda b: run_pickup(b, None),
            "hook_env": lambda b: run_hook(b, "env"), "hook_fail": lambda b: run_hook(b, "fail"),
            "hook_hang": lambda b: run_hook(b, "hang"), "hook_loud": lambda b: run_hook(b, "loud"),
            "out": lambda b: run_alone(b, "out"), "failed": lambda b: run_alone(b, "failed"),
            "recurse": lambda b: run_alone(b, "recurse"), "metrics": lambda b: run_alone(b, "metrics"),
            "readme_curl": lambda b: run_readme_hook(b, "curl"), "readme_mail": lambda b: run_readme_hook(b, "mail")}

    def test_the_readme_hooks_work(self):
        from urllib.parse import parse_qs
        r = self.result("readme_curl")
        self.assertEqual(r["status"], 0, r["run"].err)
        folder = r["run"].folder
        got = sorted((parse_qs(p, keep_blank_values=True) for p in r["posts"]), key=lambda q: q["status"])
        self.assertEqual([q["status"] for q in got], [["done"], ["failed"]])
        self.assertEqual(got[0]["source"], [os.path.join(folder, "GOOD.WAV")])
        self.assertEqual(got[0]["result"], [os.path.join(folder, "GOOD.MP3")])
        self.assertEqual(got[1]["result"], [""])
        self.assertTrue(got[1]["reason"][0].startswith("not a WAV file"))
        hooks = [o for o in r["others"] if o["hook"]]
        self.assertEqual({(h["ended"], h["first_line"]) for h in hooks}, {("exit 0", "received")})
        r = self.result("readme_mail")
        self.assertEqual(r["status"], 0, r["run"].err)
        folder = r["run"].folder
        self.assertTrue(r["mail"].startswith("-s\npellitor: a job failed\noperator@example.com\n"
                                             "Source: %s\nReason: not a WAV file" % os.path.join(folder, "BAD.WAV")),
                        r["mail"])

    def test_each_folder_setting_and_the_metrics_alone(self):
        expected = {
            "out": (["BAD.wac", "GOOD.MP3"], ["pellitor.log", "sub/DEEP.WAV"]),
            "failed": (["BAD.WAV", "BAD.WAV.reason.txt"], ["GOOD.MP3", "pellitor.log", "sub/DEEP.WAV"]),
            "recurse": ([], ["BAD.wac", "GOOD.MP3", "pellitor.log", "sub/DEEP.MP3"]),
            "metrics": (["pellitor.prom"], ["BAD.wac", "GOOD.MP3", "pellitor.log", "sub/DEEP.WAV"]),
        }
        for kind, (target, watch) in expected.items():
            with self.subTest(setting=kind):
                r = self.result(kind)
                self.assertEqual(r["status"], 0, r["run"].err)
                self.assertEqual(r["target"], target)
                self.assertEqual(r["watch"], watch)
        samples = check_metrics_format(self, self.result("metrics")["metrics"])
        self.assertEqual(samples['pellitor_jobs_total{status="done"}'], 1)
        self.assertEqual(samples['pellitor_jobs_total{status="failed"}'], 1)
        self.assertEqual(samples['pellitor_jobs_total{status="retried"}'], 0)
        self.assertEqual(samples["pellitor_up"], 0)

    def test_result_and_failure_folders_keep_the_layout(self):
        r = self.result("folders")
        self.assertEqual(r["status"], 0, r["run"].err)
        self.assertEqual(r["out"], ["TOP.MP3", "TOP.wac", "a/MID.MP3", "a/MID.wac", "a/RAWDATA.MP3", "a/RAWDATA.rac",
                                    "a/b/LOW.MP3", "a/b/LOW.wac"])
        self.assertEqual(r["failed"], ["a/b/NOTAUDIO.WAV", "a/b/NOTAUDIO.WAV.reason.txt"])
        self.assertEqual(r["failed_content"], b"this is no recording")
        self.assertEqual(r["kept_content"], wav(0.5, seed=1))
        # Nothing is left in the watched folder but the log; the linked
        # folder outside is neither searched nor touched.
        self.assertEqual(r["watch"], ["pellitor.log"])
        self.assertEqual(r["outside"], ["FAR.WAV"])
        entry = [j for j in r["jobs"] if j["name"] == "a/b/NOTAUDIO.WAV"][0]
        self.assertTrue(entry["result"].startswith("not a WAV file, source moved to "), entry)
        self.assertTrue(r["reason"].startswith("Job:  a/b/NOTAUDIO.WAV\n"), r["reason"])
        self.assertIn("      Result    : " + entry["result"] + "\n", r["reason"])
        print("\n  result folder on another file system: %s" % r["cross"], file=sys.stderr)

    def test_retries_wait_and_are_logged(self):
        r = self.result("retries")
        self.assertEqual(r["status"], 0, r["run"].err)
        by_name = {}
        for j in r["jobs"]:
            by_name.setdefault(j["name"], []).append(j)
        once = by_name["ONCE.WAV"]
        self.assertEqual(len(once), 2)
        self.assertTrue(once[0]["result"].startswith("encoder killed by SIGKILL"), once[0])
        self.assertEqual(once[0]["note"], "try 1 of 3, tried again after 1 check")
        self.assertEqual(once[1]["output"], "ONCE.MP3")
        self.assertEqual(once[1]["note"], "try 2 of 3")
        always = by_name["ALWAYS.WAV"]
        self.assertEqual([j["note"] for j in always], ["try 1 of 3, tried again after 1 check",
                                                       "try 2 of 3, tried again after 2 checks", "try 3 of 3, the last"])
        self.assertEqual(always[-1]["result"], "encoder killed by SIGKILL, source kept as ALWAYS.wac")
        self.assertEqual(r["always"], 3)
        # Not audio: one try only.
        self.assertEqual(len(by_name["NOTAUDIO.WAV"]), 1)
        self.assertIsNone(by_name["NOTAUDIO.WAV"][0]["note"])

    def check_hook_run(self, r, kind):
        self.assertEqual(r["status"], 0, r["run"].err)
        hooks = [o for o in r["others"] if o["hook"]]
        self.assertEqual(len(hooks), len(r["files"]))
        return hooks

    def test_hook_gets_every_job_in_its_environment(self):
        r = self.result("hook_env")
        hooks = self.check_hook_run(r, "env")
        self.assertEqual({h["first_line"] for h in hooks}, {"hook saw done", "hook saw failed"})
        self.assertEqual({h["ended"] for h in hooks}, {"exit 0"})
        folder = r["run"].folder
        calls = {os.path.basename(c["env"]["PELLITOR_SOURCE"]): c for c in r["calls"]}
        self.assertEqual(set(calls), {n for n, _ in r["files"]})
        for name, content in r["files"]:
            c = calls[name]
            self.assertEqual(c["argv"], [])
            self.assertEqual(c["env"]["PELLITOR_SOURCE"], os.path.join(folder, name))
            self.assertEqual(c["env"]["PELLITOR_BYTES"], str(len(content)))
            self.assertRegex(c["env"]["PELLITOR_SECONDS"], r"^\d+\.\d\d$")
            if name == "BROKEN.WAV":
                self.assertEqual(c["env"]["PELLITOR_STATUS"], "failed")
                self.assertEqual(c["env"]["PELLITOR_RESULT"], "")
                self.assertTrue(c["env"]["PELLITOR_REASON"].startswith("not a WAV file"))
            else:
                self.assertEqual(c["env"]["PELLITOR_STATUS"], "done")
                self.assertEqual(c["env"]["PELLITOR_RESULT"], os.path.join(folder, name[:-3] + "MP3"))
                self.assertEqual(c["env"]["PELLITOR_REASON"], "")
        # The name's shell syntax ran nothing.
        self.assertFalse(os.path.exists(os.path.join(folder, "x")))

    def test_a_hook_that_fails(self):
        r = self.result("hook_fail")
        hooks = self.check_hook_run(r, "fail")
        self.assertEqual({(h["ended"], h["first_line"]) for h in hooks}, {("exit 3", "failing on purpose")})
        self.assertEqual(len(r["jobs"]), 3)

    def test_a_hook_that_hangs_is_killed_and_delays_nothing(self):
        r = self.result("hook_hang")
        hooks = self.check_hook_run(r, "hang")
        self.assertEqual({(h["ended"], h["first_line"]) for h in hooks},
                         {("killed after the time limit of 60 s", "hanging now")})
        run = r["run"]
        first_end = run.event_time("Job ended: ")
        second_start = [t for t, e in run.events() if e.startswith("Job started: ")][1]
        first_hook_end = run.event_time("Hook ended: ")
        # The second job went ahead while the first one's hook hung.
        self.assertLess(second_start - first_end, 5)
        self.assertGreater(first_hook_end - first_end, 59)

    def test_a_hook_that_prints_a_lot(self):
        r = self.result("hook_loud")
        hooks = self.check_hook_run(r, "loud")
        self.assertEqual({(h["ended"], h["first_line"]) for h in hooks}, {("exit 0", "loud first line")})

    def test_pickup_within_the_quiet_time_and_a_second(self):
        for name, quiet in (("pickup", 2), ("pickup_default", 10)):
            with self.subTest(run=name):
                r = self.result(name)
                self.assertEqual(r["status"], 0, r["run"].err)
                run = r["run"]
                self.assertTrue(run.log().split("\n")[1].startswith("Pickup         : inotify"))
                for source, at in (("MOVED.WAV", r["moved_at"]), ("CLOSED.WAV", r["closed_at"])):
                    started = run.event_time("Job started: " + source)
                    latency = started - at
                    print("\n  pickup latency, /quiet:%d, %s: %.2f s" % (quiet, source, latency), file=sys.stderr)
                    self.assertLessEqual(latency, quiet + 1.0)
                    self.assertGreaterEqual(latency, quiet - 0.5)
                # Under inotify a check that finds nothing writes no line.
                self.assertLessEqual(run.texts().count("Check"), 2)

    def test_a_free_slot_takes_the_next_file_at_once(self):
        r = self.result("queue")
        self.assertEqual(r["status"], 0, r["run"].err)
        run = r["run"]
        long_end = run.event_time("Job ended: LONG.WAV")
        for n in range(3):
            ended = run.event_time("Job ended: CLIP%d.WAV" % n)
            self.assertIsNotNone(ended, run.texts())
            self.assertLess(ended, long_end)

    def test_skipped_files_are_told_once_with_the_reason(self):
        r = self.result("skipped")
        self.assertEqual(r["status"], 0, r["run"].err)
        skipped = sorted((o["skipped"], o["why"]) for o in r["others"] if o["skipped"])
        self.assertEqual(skipped, [("FOLDER.RAW", "a folder, not a regular file"),
                                   ("LINK.WAV", "a symbolic link, not a regular file"),
                                   ("PIPE.WAV", "a FIFO, not a regular file")])
        # Six checks or so, of which at most the first found work.
        self.assertLessEqual(r["run"].texts().count("Check"), 1)
        if not r["unreadable"]:
            self.skipTest("no way to make a file unreadable here")
        secret = [j for j in r["jobs"] if j["name"] == "SECRET.WAV"]
        self.assertEqual(len(secret), 1)
        self.assertTrue(secret[0]["result"].startswith("cannot open the file: Permission denied"), secret[0])

    def test_tags_arrive_intact_and_vbr(self):
        r = self.result("tags")
        self.assertEqual(r["status"], 0, r["run"].err)
        frames = [f for f in r["frames"] if f[0] not in ("TSSE", "TLEN")]
        self.assertEqual(frames, TAGS_EXPECTED)
        self.assertFalse(r["pwned"])
        self.assertFalse(r["plain_tagged"])
        # VBR: an Info record named "Xing", frames of several bit rates.
        first = r["layer3"][0][1]
        self.assertIn(b"Xing", first)
        self.assertGreater(len({index for index, _ in r["layer3"][1:]}), 2)
        for j in r["jobs"]:
            self.assertEqual(j["vbr"], " on average (VBR)")
        shown = [e for e in r["run"].texts() if e.startswith("Now executing: Tovik TAGGED.WAV")][0]
        self.assertIn(" -vbr 2 -tt 'It'\\''s \"quoted\"; semi;colons?second line", shown)

    def check_together(self, r):
        self.assertEqual(sorted(set(r["out"]) - {"sub/LATE.MP3"}), ["ONCE.MP3", "TOP.MP3", "sub/TAGGED.MP3"])
        self.assertEqual(r["failed"], ["sub/deep/BAD.WAV", "sub/deep/BAD.WAV.reason.txt"])
        frames = [f for f in r["frames"] if f[0] not in ("TSSE", "TLEN")]
        self.assertEqual(frames, TAGS_EXPECTED)
        statuses = sorted(c["env"]["PELLITOR_STATUS"] for c in r["calls"])
        self.assertEqual(statuses[:2], ["done", "done"])
        self.assertIn("retry", statuses)
        self.assertIn("failed", statuses)
        samples = check_metrics_format(self, r["metrics"])
        self.assertEqual(samples['pellitor_jobs_total{status="retried"}'], 1)
        self.assertEqual(samples['pellitor_jobs_total{status="failed"}'], 1)
        self.assertEqual(samples["pellitor_jobs_running"], 0)
        self.assertEqual(samples["pellitor_up"], 0)
        self.assertGreater(samples["pellitor_bytes_total"], 0)
        self.assertGreater(samples["pellitor_encode_seconds_total"], 0)
        self.assertGreater(samples["pellitor_last_check_timestamp_seconds"], time.time() - 600)
        return samples

    def test_everything_together_without_a_terminal(self):
        r = self.result("together")
        self.assertEqual(r["status"], 0, r["run"].err)
        samples = self.check_together(r)
        self.assertIn("sub/LATE.MP3", r["out"])
        self.assertEqual(samples['pellitor_jobs_total{status="done"}'], 4)
        self.assertEqual(r["watch"], ["pellitor.log"])
        print("\n  metrics file after the run:\n" + r["metrics"], file=sys.stderr)

    def test_everything_together_in_a_terminal(self):
        r = self.result("tmux")
        samples = self.check_together(r)
        self.assertEqual(samples['pellitor_jobs_total{status="done"}'], 3)
        self.assertIn("Last Job", r["pane"])
        self.assertIn("Parallel jobs           (/jobs:): 2", r["pane"])
        self.assertIn("Pickup         : inotify, on the folder and the 2 folders below it", r["log"])


if __name__ == "__main__":
    unittest.main()
