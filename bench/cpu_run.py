#!/usr/bin/env python3
"""Runs one command and prints its CPU time (user + system, seconds) as the
kernel accounts it for the child alone."""
import os
import sys

devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (1, 2)]
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ, file_actions=devnull)
_, status, ru = os.wait4(pid, 0)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
    print("failed", file=sys.stderr)
    sys.exit(1)
print(f"{ru.ru_utime + ru.ru_stime:.4f}")
