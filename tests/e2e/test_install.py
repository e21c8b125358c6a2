"""Installation: `cmake --install` into a scratch prefix puts every file in
its place, the installed nadri decodes like the built one, and the manual
pages lint clean and cover every switch of the usage text."""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, NADRI, PELLITOR, ROOT, data  # noqa: E402

MAN_PAGES = ("nadri.1", "pellitor.1", "Tovik.1")


def cmake_command():
    """The cmake that configured the build folder, else the one on PATH."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_COMMAND:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return shutil.which("cmake") or "cmake"


def expected_files():
    """Relative path and whether it must be executable."""
    files = [
        ("bin/nadri", True),
        ("bin/pellitor", True),
        ("bin/Tovik", True),
        ("share/man/man1/nadri.1", False),
        ("share/man/man1/pellitor.1", False),
        ("share/man/man1/Tovik.1", False),
        ("share/doc/nadri/README.md", False),
        ("share/doc/nadri/LICENSE", False),
        ("share/doc/nadri/pellitor.txt", False),
        ("lib/sysusers.d/pellitor.conf", False),
        ("lib/tmpfiles.d/pellitor.conf", False),
    ]
    if os.path.exists(os.path.join(ROOT, "server", "pellitor.service")):
        files.append(("lib/systemd/system/pellitor.service", False))
    return files


def wait_for_end(process, seconds):
    """The exit status if the process ends within seconds, else None."""
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix with space")
        r = subprocess.run([cmake_command(), "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True, timeout=120)
        cls.install = r

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_install_succeeds_and_places_every_file(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        for rel, executable in expected_files():
            with self.subTest(file=rel):
                path = os.path.join(self.prefix, rel)
                self.assertTrue(os.path.isfile(path), path)
                mode = os.stat(path).st_mode
                self.assertEqual(bool(mode & stat.S_IXOTH), executable, oct(mode))
                self.assertTrue(mode & stat.S_IROTH)

    def test_service_unit_starts_the_installed_pellitor(self):
        unit = os.path.join(self.prefix, "lib", "systemd", "system", "pellitor.service")
        if not os.path.exists(os.path.join(ROOT, "server", "pellitor.service")):
            self.skipTest("the tree has no service unit")
        with open(unit) as f:
            starts = [line for line in f.read().splitlines() if line.startswith("ExecStart=")]
        self.assertEqual(len(starts), 1)
        program = os.path.join(self.prefix, "bin", "pellitor")
        # The prefix holds a space, so the path has to be quoted.
        self.assertTrue(starts[0].startswith('ExecStart="' + program + '" '), starts[0])
        # The operator's guide it names is the installed one.
        with open(unit) as f:
            docs = [line for line in f.read().splitlines() if line.startswith("Documentation=")]
        guide = os.path.join(self.prefix, "share", "doc", "nadri", "pellitor.txt")
        self.assertEqual(len(docs), 1)
        self.assertIn(" file:" + guide.replace(" ", "%20"), docs[0])

    def test_configure_creates_the_user_and_the_folder(self):
        """The package's postinst, run against a scratch root that holds the
        installed files, makes the user pellitor and its folder."""
        if os.geteuid() != 0 or not shutil.which("systemd-sysusers") or not shutil.which("systemd-tmpfiles"):
            self.skipTest("needs root, systemd-sysusers and systemd-tmpfiles")
        with tempfile.TemporaryDirectory() as root:
            r = subprocess.run([cmake_command(), "--install", BUILD, "--prefix", os.path.join(root, "usr")],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            os.mkdir(os.path.join(root, "etc"))
            r = subprocess.run(["sh", os.path.join(ROOT, "packaging", "debian", "postinst"), "configure"],
                               env=dict(os.environ, DPKG_ROOT=root), capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(root, "etc", "passwd")) as f:
                users = {e[0]: e for e in (line.rstrip("\n").split(":") for line in f)}
            self.assertIn("pellitor", users)
            uid, gid, shell = int(users["pellitor"][2]), int(users["pellitor"][3]), users["pellitor"][6]
            self.assertLess(uid, 1000)
            self.assertEqual(shell, "/usr/sbin/nologin")
            folder = os.stat(os.path.join(root, "srv", "dropbox"))
            self.assertTrue(stat.S_ISDIR(folder.st_mode))
            self.assertEqual(stat.S_IMODE(folder.st_mode), 0o2770)
            self.assertEqual((folder.st_uid, folder.st_gid), (uid, gid))
            # Run again (an upgrade): nothing changes, nothing fails.
            r = subprocess.run(["sh", os.path.join(ROOT, "packaging", "debian", "postinst"), "configure", "3.21-1"],
                               env=dict(os.environ, DPKG_ROOT=root), capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(root, "etc", "passwd")) as f:
                self.assertEqual(sum(line.startswith("pellitor:") for line in f), 1)

    def test_nothing_outside_the_prefix_layout(self):
        allowed = {rel for rel, _ in expected_files()}
        allowed |= {os.path.join("share/doc/nadri", n)
                    for n in ("LICENSE", "LICENSE.md", "LICENSE.txt", "COPYING")}
        # The library's files (checked by test_library_install) where the build has it.
        library = re.compile(r"include/nadri/nadri\.h|lib/(.+/)?(libnadri\.(a|so[.0-9]*)|pkgconfig/nadri\.pc|"
                             r"cmake/nadri/[^/]+\.cmake)|lib/python3[.0-9]*/site-packages/nadri/[^/]+\.py")
        for top, _, names in os.walk(self.prefix):
            for n in names:
                rel = os.path.relpath(os.path.join(top, n), self.prefix)
                if library.fullmatch(rel) and os.path.exists(os.path.join(BUILD, "libnadri.so.0")):
                    continue
                self.assertIn(rel, allowed)

    def test_installed_nadri_from_path_decodes_like_the_built_one(self):
        bin_dir = os.path.join(self.prefix, "bin")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + "/usr/bin:/bin")
        with tempfile.TemporaryDirectory() as work:
            for name, program, env_used in (("installed.wav", "nadri", env), ("built.wav", NADRI, None)):
                r = subprocess.run([program, "-sh", data("sample.mp3"), name, "-wav"], cwd=work,
                                   env=env_used, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(work, "installed.wav"), "rb") as f:
                installed = f.read()
            with open(os.path.join(work, "built.wav"), "rb") as f:
                built = f.read()
        self.assertGreater(len(installed), 44 + 100000)
        self.assertEqual(installed, built)

    def test_installed_tovik_is_the_encoder_wrapper(self):
        # Its usage error comes before any check for the encoder itself.
        r = subprocess.run([os.path.join(self.prefix, "bin", "Tovik")], capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: Tovik", r.stderr)

    def test_installed_pellitor_finds_tovik_beside_itself(self):
        """With nothing on PATH the installed server still starts (it sits in
        its banner until told to stop); a lone copy of it refuses to."""
        with tempfile.TemporaryDirectory() as work:
            empty = os.path.join(work, "empty")
            lone = os.path.join(work, "lone")
            os.mkdir(empty)
            os.mkdir(lone)
            shutil.copy(os.path.join(self.prefix, "bin", "pellitor"), lone)
            env = dict(os.environ, PATH=empty)
            r = subprocess.run([os.path.join(lone, "pellitor")], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertIn("Tovik", r.stderr)
            p = subprocess.Popen([os.path.join(self.prefix, "bin", "pellitor"), "/sil"], cwd=work,
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            try:
                self.assertIsNone(wait_for_end(p, 1.5))
            finally:
                p.terminate()
                out, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, 0, err)
            self.assertEqual(sorted(os.listdir(work)), ["empty", "lone"])


class ManPages(unittest.TestCase):
    def page(self, name):
        with open(os.path.join(ROOT, "man", name), encoding="utf-8") as f:
            return f.read()

    def test_pages_lint_clean(self):
        linters = []
        if shutil.which("groff"):
            linters.append(["groff", "-ww", "-z", "-t", "-man"])
        if shutil.which("mandoc"):
            linters.append(["mandoc", "-T", "lint", "-W", "style"])
        if not linters:
            self.skipTest("neither groff nor mandoc installed")
        for name in MAN_PAGES:
            for cmd in linters:
                with self.subTest(page=name, linter=cmd[0]):
                    r = subprocess.run(cmd + [os.path.join(ROOT, "man", name)],
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(r.stdout + r.stderr, "")

    def test_nadri_page_names_every_switch_of_the_usage_text(self):
        r = subprocess.run([NADRI, "-h"], capture_output=True, text=True, timeout=30)
        switches = re.findall(r"^\s*(?:switches:)?\s+(-[a-z0-9?]+)", r.stderr, re.M)
        self.assertIn("-wav", switches)
        page = self.page("nadri.1")
        for s in switches:
            with self.subTest(switch=s):
                entry = r"(?m)^\.(?:B|BI|BR)\s+" + re.escape("\\" + s) + r"(?:\s|$|\")"
                self.assertIsNotNone(re.search(entry, page), "no entry for " + s)

    def test_pellitor_page_names_every_parameter_of_the_usage_text(self):
        r = subprocess.run([PELLITOR, "-h"], capture_output=True, text=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        params = re.findall(r"^\s+(/[^\s:]+:?|-h)", r.stdout, re.M)
        self.assertIn("/nod", params)
        page = self.page("pellitor.1")
        for p in params:
            with self.subTest(parameter=p):
                entry = r"(?m)^\.(?:B|BI|BR)\s+" + re.escape(p.replace("-", "\\-"))
                self.assertIsNotNone(re.search(entry, page), "no entry for " + p)

    def test_tovik_page_names_every_switch_of_its_usage_text(self):
        r = subprocess.run([os.path.join(BUILD, "Tovik")], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        switches = set(re.findall(r"(?<![\w.])(-[a-z]+)", r.stderr.split("usage:", 1)[1]))
        self.assertIn("-br", switches)
        page = self.page("Tovik.1")
        for s in sorted(switches):
            with self.subTest(switch=s):
                entry = r"(?m)^\.(?:B|BI|BR)\s+" + re.escape("\\" + s) + r"(?:\s|$|\")"
                self.assertIsNotNone(re.search(entry, page), "no entry for " + s)

    def test_pages_carry_the_sections_a_reader_looks_for(self):
        for name in MAN_PAGES:
            page = self.page(name)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES"):
                with self.subTest(page=name, section=section):
                    self.assertIsNotNone(re.search(r"(?m)^\.SH " + section + "$", page))


if __name__ == "__main__":
    unittest.main()
