#!/usr/bin/env python3
"""Byte-for-byte record of what nadri makes of every test stream.

Runs nadri over every stream in tests/data (with its subfolders) and the
compliance folder under the main switch sets, and keeps for each run the
sha256 of every output file, of standard output and of standard error, and
the exit status. Two records (or two builds) are then compared run by run.

  compare_outputs.py record SOURCE -o record.json
  compare_outputs.py compare SOURCE_A SOURCE_B [-o diff.txt]

SOURCE is a built nadri program, a record written by `record`, or a git
commit (anything `git rev-parse` takes), which is built in a temporary
worktree with the tests left out (kept in --cache for the next run).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DIRS = [os.path.join(ROOT, "tests", "data"), os.path.join(os.path.dirname(ROOT), "shared", "conformance")]
if not os.path.isdir(DEFAULT_DIRS[1]):
    DEFAULT_DIRS[1] = "/work/shared/conformance"

# (name, arguments); IN is the stream, OUT an output file in the run's
# folder, STDIN: the stream goes to standard input.
SWITCH_SETS = [
    ("check", ["IN"]),
    ("raw", ["IN", "out.raw"]),
    ("gap", ["-gap", "IN", "out.raw"]),
    ("sa", ["-sa", "IN", "out.raw"]),
    ("ign", ["-ign", "IN", "out.raw"]),
    ("ff", ["-ff", "IN", "out.raw"]),
    ("b24", ["-b24", "IN", "out.raw"]),
    ("f32", ["-f32", "IN", "out.raw"]),
    ("sh", ["-sh", "IN", "out.raw"]),
    ("wav", ["-wav", "IN", "out.wav"]),
    ("aif", ["-aif", "IN", "out.aif"]),
    ("aic", ["-aic", "IN", "out.aic"]),
    ("snd", ["-snd", "IN", "out.snd"]),
    ("h24", ["-h24", "IN", "out.hex"]),
    ("sto", ["-sto", "IN"]),
    ("stw", ["-stw", "IN"]),
    ("sti", ["-sti", "out.raw", "STDIN"]),
    ("sti_sto", ["-sti", "-sto", "STDIN"]),
    ("sti_check", ["-sti", "STDIN"]),
    ("a", ["-a", "anc.bin", "IN", "out.raw"]),
    ("a_only", ["-a", "anc.bin", "IN"]),
    ("a_aba", ["-a", "anc.bin", "-aba", "IN", "out.raw"]),
    ("a_avk", ["-a", "anc.bin", "-avk", "IN", "out.raw"]),
    ("fb_fn", ["-fb", "3", "-fn", "5", "IN", "out.raw"]),
    ("fb", ["-fb", "10", "IN", "out.raw"]),
    ("fn", ["-fn", "7", "IN", "out.raw"]),
    ("fn_gap", ["-gap", "-fn", "4", "IN", "out.raw"]),
    ("gap_wav", ["-gap", "-wav", "IN", "out.wav"]),
    ("gap_sa", ["-gap", "-sa", "IN", "out.raw"]),
    ("sa_ign", ["-sa", "-ign", "IN", "out.raw"]),
    ("ff_sa", ["-ff", "-sa", "IN", "out.raw"]),
    ("b24_wav", ["-b24", "-wav", "IN", "out.wav"]),
    ("f32_aic", ["-f32", "-aic", "IN", "out.aic"]),
    ("f32_gap_stw", ["-f32", "-gap", "-stw", "IN"]),
]

# Runs that are not about one stream: command-line and input faults.
SINGLE_RUNS = [
    ("missing_input", ["no_such_file.mp3", "out.raw"]),
    ("no_arguments", []),
    ("b24_f32", ["-b24", "-f32", "IN0", "out.raw"]),
    ("f32_aif", ["-f32", "-aif", "IN0", "out.aif"]),
    ("f32_h24", ["-f32", "-h24", "IN0", "out.hex"]),
    ("unknown_switch", ["-zz", "IN0", "out.raw"]),
    ("help", ["-h"]),
    ("input_as_output", ["IN0", "IN0"]),
]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def streams(dirs):
    found = []
    for d in dirs:
        for base, subdirs, files in os.walk(d):
            subdirs.sort()
            for f in sorted(files):
                if f.startswith("README") or f.endswith(".pcm"):
                    continue
                found.append(os.path.join(base, f))
    return found


def stream_key(path, dirs):
    for d in dirs:
        if path.startswith(d + os.sep):
            return os.path.basename(d) + "/" + os.path.relpath(path, d)
    return path


def run_one(nadri, args, stream, timeout):
    with tempfile.TemporaryDirectory(prefix="nadri-cmp-") as work:
        argv = []
        stdin_data = None
        for a in args:
            if a == "IN" or a == "IN0":
                if a == "IN0" and args.count("IN0") > 1:
                    # The input named as the output: a copy, so that nothing is lost.
                    local = os.path.join(work, "in.bin")
                    if not os.path.exists(local):
                        shutil.copyfile(stream, local)
                    argv.append("in.bin")
                else:
                    argv.append(stream)
            elif a == "STDIN":
                with open(stream, "rb") as f:
                    stdin_data = f.read()
            else:
                argv.append(a)
        before = set(os.listdir(work))
        try:
            p = subprocess.run(
                ["nadri"] + argv,
                executable=nadri,
                cwd=work,
                input=stdin_data if stdin_data is not None else b"",
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=timeout,
            )
            status, out, err = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = "timeout", e.stdout or b"", e.stderr or b""
        files = {}
        for f in sorted(set(os.listdir(work)) - before | ({"in.bin"} & before)):
            with open(os.path.join(work, f), "rb") as h:
                files[f] = sha(h.read())
        return {"status": status, "stdout": sha(out), "stderr": sha(err), "files": files}


def build_commit(rev, cache):
    commit = subprocess.check_output(["git", "-C", ROOT, "rev-parse", rev], text=True).strip()
    target = os.path.join(cache, commit)
    binary = os.path.join(target, "build", "nadri")
    if os.path.exists(binary):
        return binary
    os.makedirs(cache, exist_ok=True)
    src = os.path.join(target, "src")
    if os.path.exists(target):
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", src], stderr=subprocess.DEVNULL)
        shutil.rmtree(target, ignore_errors=True)
    subprocess.check_call(["git", "-C", ROOT, "worktree", "add", "--detach", src, commit], stdout=subprocess.DEVNULL)
    try:
        build = os.path.join(target, "build")
        subprocess.check_call(["cmake", "-S", src, "-B", build, "-DBUILD_TESTING=OFF"], stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", build, "-j8", "--target", "nadri"], stdout=subprocess.DEVNULL)
    finally:
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", src], stderr=subprocess.DEVNULL)
    return binary


def record(nadri, dirs, jobs, timeout):
    runs = []
    all_streams = streams(dirs)
    for s in all_streams:
        for name, args in SWITCH_SETS:
            runs.append((stream_key(s, dirs) + " " + name, args, s))
    first = all_streams[0] if all_streams else "/dev/null"
    for name, args in SINGLE_RUNS:
        runs.append(("- " + name, args, first))
    result = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_one, nadri, args, s, timeout): key for key, args, s in runs}
        for f in concurrent.futures.as_completed(futures):
            result[futures[f]] = f.result()
    return dict(sorted(result.items()))


def load(source, args):
    if source.endswith(".json") and os.path.isfile(source):
        with open(source) as f:
            return json.load(f)
    if os.path.isfile(source) and os.access(source, os.X_OK):
        nadri = os.path.abspath(source)
    else:
        nadri = build_commit(source, args.cache)
    return record(nadri, args.dirs, args.jobs, args.timeout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["record", "compare"])
    ap.add_argument("sources", nargs="+")
    ap.add_argument("-o", "--output")
    ap.add_argument("-j", "--jobs", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--dirs", nargs="+", default=DEFAULT_DIRS, help="folders of streams")
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "nadri-compare-builds"))
    args = ap.parse_args()
    args.dirs = [os.path.abspath(d) for d in args.dirs]

    if args.mode == "record":
        if len(args.sources) != 1:
            ap.error("record takes one source")
        rec = load(args.sources[0], args)
        text = json.dumps(rec, indent=1, sort_keys=True)
        if args.output:
            with open(args.output, "w") as f:
                f.write(text + "\n")
        else:
            print(text)
        print("%d runs recorded" % len(rec), file=sys.stderr)
        return 0

    if len(args.sources) != 2:
        ap.error("compare takes two sources")
    a = load(args.sources[0], args)
    b = load(args.sources[1], args)
    lines = []
    for key in sorted(set(a) | set(b)):
        if key not in a or key not in b:
            lines.append("%s: only in %s" % (key, "the first" if key in a else "the second"))
            continue
        for field in ("status", "stdout", "stderr", "files"):
            if a[key][field] != b[key][field]:
                lines.append("%s: %s differs: %s / %s" % (key, field, a[key][field], b[key][field]))
    text = "\n".join(lines)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text + "\n")
    elif lines:
        print(text)
    print("%d runs compared, %d differences" % (len(set(a) | set(b)), len(lines)), file=sys.stderr)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main())
