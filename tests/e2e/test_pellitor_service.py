"""The service unit: systemd's own exposure score of it, worked out offline,
is 4.0 or better; it writes where it works; and every system call that the
server, the real Tovik and lame make during real jobs lies inside the
unit's system call filter, which they also run under."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from everyday import burst_signal  # noqa: E402
from nadri_e2e import BUILD, PELLITOR, ROOT, write_wav  # noqa: E402

UNIT = os.path.join(ROOT, "server", "pellitor.service")


def unit_values(key):
    """The values of key in the unit's [Service] section, in order."""
    values = []
    section = None
    with open(UNIT) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and line.startswith(key + "="):
                values.append(line[len(key) + 1:])
    return values


def expand(group, seen=None):
    """The system calls of a name or @group, nested groups included."""
    if not group.startswith("@"):
        return {group}
    seen = set() if seen is None else seen
    if group in seen:
        return set()
    seen.add(group)
    r = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True, text=True,
                       timeout=60, check=True)
    calls = set()
    for line in r.stdout.splitlines()[1:]:
        word = line.strip()
        if word and not word.startswith("#"):
            calls |= expand(word, seen)
    return calls


def allowed_calls():
    """What the unit's SystemCallFilter= lines let through: the first list
    allows, each later one that starts with ~ takes its calls away."""
    allowed = set()
    for value in unit_values("SystemCallFilter"):
        if value.startswith("~"):
            for name in value[1:].split():
                allowed -= expand(name)
        else:
            for name in value.split():
                allowed |= expand(name)
    return allowed


FILTER_RUNNER = r"""
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static const unsigned allowed[] = {
%s
};

/* Runs argv[1] with no new privileges, the native system calls only and of
   them only the allowed ones: any other ends the process, so that a call
   outside the set cannot pass unseen. */
int main(int argc, char **argv)
{
    enum { n = sizeof allowed / sizeof allowed[0] };
    static struct sock_filter code[6 + 2 * n + 1];
    int k = 0;
    code[k++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    code[k++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    code[k++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    code[k++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    code[k++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
    code[k++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    for (int i = 0; i < n; i++) {
        code[k++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, allowed[i], 0, 1);
        code[k++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }
    code[k++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    struct sock_fprog prog = {(unsigned short)k, code};
    if (argc < 2 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("filter");
        return 126;
    }
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
"""


def filter_runner(work, allowed):
    """A program that runs its arguments under a seccomp filter of exactly
    the allowed calls (any other kills the process), or None where it
    cannot be built (no C compiler, not x86-64)."""
    cc = shutil.which("cc")
    if not cc or os.uname().machine != "x86_64":
        return None
    entries = "\n".join(f"#ifdef __NR_{c}\n    __NR_{c},\n#endif" for c in sorted(allowed))
    source = os.path.join(work, "runner.c")
    runner = os.path.join(work, "runner")
    with open(source, "w") as f:
        f.write(FILTER_RUNNER % entries)
    r = subprocess.run([cc, "-O2", "-static", "-o", runner, source], capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return runner


def wait_until(predicate, timeout, what):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


@unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
class Unit(unittest.TestCase):
    def test_exposure_score_is_at_most_4(self):
        r = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager", UNIT],
                           capture_output=True, text=True, timeout=120)
        m = re.search(r"Overall exposure level for pellitor\.service: (\d+\.\d+)", r.stdout)
        self.assertIsNotNone(m, r.stdout + r.stderr)
        self.assertLessEqual(float(m.group(1)), 4.0, r.stdout)
        # Every line of the unit was understood.
        self.assertNotRegex(r.stderr, r"(?i)unknown|failed to parse|invalid", r.stderr)

    def test_it_writes_where_it_works(self):
        self.assertEqual(unit_values("ProtectSystem"), ["strict"])
        self.assertEqual(unit_values("ReadWritePaths"), unit_values("WorkingDirectory"))
        for key in ("NoNewPrivileges", "PrivateTmp"):
            self.assertEqual(unit_values(key), ["yes"], key)

    @unittest.skipUnless(shutil.which("strace") and shutil.which("lame"), "needs strace and lame")
    def test_real_jobs_stay_inside_the_system_call_filter(self):
        """The server, Tovik and lame encode a WAV and a RAW file under
        strace, and under a seccomp filter of just the unit's calls."""
        allowed = allowed_calls()
        self.assertIn("execve", allowed)
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "dropbox")
            os.mkdir(folder)
            write_wav(os.path.join(folder, "take.wav"), 44100, 2, burst_signal(44100, 2, 1.0))
            with open(os.path.join(folder, "feed.raw"), "wb") as f:
                f.write(burst_signal(32000, 2, 0.5).tobytes())
            # Dropped long ago: the first check takes them.
            for n in ("take.wav", "feed.raw"):
                os.utime(os.path.join(folder, n), (time.time() - 60, time.time() - 60))
            summary = os.path.join(work, "calls.txt")
            # As the service runs it: no terminal, Tovik from PATH, lame on it.
            env = dict(os.environ, PATH=BUILD + ":/usr/bin:/bin")
            # A sanitizer build's leak check stops the world with ptrace, which
            # strace holds already: the server would hang at its exit.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
            # Under the filter itself where it can be built: the jobs succeed.
            runner = filter_runner(work, allowed)
            events = open(os.path.join(work, "events.txt"), "w+")
            p = subprocess.Popen(["strace", "-f", "-c", "-o", summary] + ([runner] if runner else []) +
                                 [PELLITOR, "/timercount:20", "/sil", "/-sr:32000"],
                                 cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=events,
                                 stderr=subprocess.STDOUT)

            def said():
                events.seek(0)
                return events.read()
            try:
                # strace forks short-lived probes of its own before the server.
                def server_pid():
                    for n in os.listdir("/proc"):
                        try:
                            with open(f"/proc/{n}/stat") as f:
                                parent = int(f.read().rsplit(")", 1)[1].split()[1])
                            if parent == p.pid and os.path.samefile(f"/proc/{n}/exe", PELLITOR):
                                return int(n)
                        except (OSError, ValueError, IndexError):
                            pass
                    return None
                wait_until(server_pid, 30, "the server under strace")
                server = server_pid()
                done = ("take.MP3", "feed.MP3")
                try:
                    wait_until(lambda: all(os.path.exists(os.path.join(folder, n)) for n in done) and
                               not os.path.exists(os.path.join(folder, "take.wav")) and
                               not os.path.exists(os.path.join(folder, "feed.raw")), 120, "both jobs")
                except AssertionError as e:
                    raise AssertionError(f"{e}: {sorted(os.listdir(folder))}\n{said()}") from None
                try:
                    os.kill(server, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                status = p.wait(timeout=60)
                with open(summary) as f:
                    calls = f.read()
                self.assertEqual(status, 0, said() + calls)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                events.close()
            used = {line.split()[-1] for line in calls.splitlines()
                    if re.match(r"\s*\d+\.\d+\s", line) and line.split()[-1] != "total"}
            with open(os.path.join(folder, "pellitor.log")) as f:
                log = f.read()
        self.assertEqual(log.count("Output    : "), 2, log)
        self.assertIn("execve", used)
        self.assertIn("wait4", used)
        self.assertEqual(sorted(used - allowed), [])


if __name__ == "__main__":
    unittest.main()
