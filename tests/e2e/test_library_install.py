"""The installed library as its users meet it: `cmake --install` into a
scratch prefix, then a C program built against it through pkg-config (the
example examples/decode.c, whose WAV output equals `nadri -gap -wav`) and a
CMake project that finds it with find_package(nadri)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nadri_e2e import BUILD, NADRI, ROOT, data  # noqa: E402
from test_install import cmake_command  # noqa: E402

# Stream, and the switches that the program needs to decode it as the
# library's defaults do.
STREAMS = (
    ("sample.mp3", ()),
    ("l12_lsf_mono_16k_32.mp2", ()),
    ("l3_8k_joint.mp3", ()),
    ("conformance/l1-fl1.bit", ()),
    ("l3_32k_freeformat.mp3", ("-ff",)),
)

CONSUMER_CMAKE = """cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(nadri 3 REQUIRED)
add_executable(shared main.c)
target_link_libraries(shared PRIVATE nadri::nadri)
add_executable(static main.c)
target_link_libraries(static PRIVATE nadri::nadri_static)
"""

# Prints the samples per channel and the sum of all samples.
CONSUMER_MAIN = r"""#include <nadri/nadri.h>
#include <stdio.h>
int main(int argc, char **argv)
{
    int error = 0;
    nadri_decoder *d = nadri_open_file(argv[1], NULL, &error);
    if (!d) {
        fprintf(stderr, "%s\n", nadri_strerror(error));
        return 1;
    }
    nadri_info info;
    nadri_get_info(d, &info);
    static int16_t pcm[2 * 1152];
    long n, total = 0;
    long long sum = 0;
    while ((n = nadri_read_s16(d, pcm, 1152)) > 0) {
        total += n;
        for (long i = 0; i < n * info.channels; i++)
            sum += pcm[i];
    }
    nadri_close(d);
    printf("%ld %lld\n", total, sum);
    return n == 0 ? 0 : 1;
}
"""


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def nadri_wav(stream, switches, work):
    out = os.path.join(work, "nadri.wav")
    r = subprocess.run([NADRI, "-sh", "-gap", *switches, data(stream), out, "-wav"], capture_output=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    with open(out, "rb") as f:
        return f.read()


class InstalledLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "usr")
        r = subprocess.run([cmake_command(), "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        libdir = cache_value("CMAKE_INSTALL_LIBDIR") or "lib"
        cls.libdir = libdir if os.path.isabs(libdir) else os.path.join(cls.prefix, libdir)
        cls.env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(cls.libdir, "pkgconfig"),
                       LD_LIBRARY_PATH=cls.libdir)
        # A sanitized library takes programs built with the sanitizers.
        cls.cflags = ["-fsanitize=address,undefined"] if cache_value("NADRI_SANITIZE") == "ON" else []

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_in_place(self):
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "include", "nadri", "nadri.h")))
        for name in ("libnadri.so.0", "libnadri.a", "pkgconfig/nadri.pc", "cmake/nadri/nadriConfig.cmake",
                     "cmake/nadri/nadriConfigVersion.cmake"):
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(self.libdir, name)))
        # The link for the linker's -lnadri points at the library by its SONAME.
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libnadri.so")), "libnadri.so.0")
        r = subprocess.run(["objdump", "-p", os.path.join(self.libdir, "libnadri.so.0")],
                           capture_output=True, text=True)
        self.assertRegex(r.stdout, r"SONAME\s+libnadri\.so\.0\n")

    def test_example_built_with_pkg_config_writes_what_nadri_writes(self):
        cc = shutil.which("cc")
        if not cc or not shutil.which("pkg-config"):
            self.skipTest("needs cc and pkg-config")
        with tempfile.TemporaryDirectory() as work:
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "nadri"], env=self.env,
                                   capture_output=True, text=True, check=True).stdout.split()
            example = os.path.join(work, "decode")
            r = subprocess.run([cc, "-std=c99", "-Wall", "-Werror", *self.cflags,
                                os.path.join(ROOT, "examples", "decode.c"), *flags, "-o", example],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = os.path.join(work, "example.wav")
            for stream, switches in STREAMS:
                expected = nadri_wav(stream, switches, work)
                channels = expected[22]
                for mode in ((), ("-feed",), ("-seek", "1000")):
                    with self.subTest(stream=stream, mode=mode):
                        r = subprocess.run([example, *mode, data(stream), out], env=self.env,
                                           capture_output=True, text=True, timeout=120)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with open(out, "rb") as f:
                            got = f.read()
                        if mode[:1] == ("-seek",):
                            # The data from sample 1000 on; the sizes of the header follow it.
                            self.assertEqual(got[44:], expected[44 + 1000 * 2 * channels:])
                            self.assertEqual(got[8:40], expected[8:40])
                        else:
                            self.assertEqual(got, expected)

    def test_cmake_project_finds_the_library(self):
        with tempfile.TemporaryDirectory() as work:
            src, build = os.path.join(work, "src"), os.path.join(work, "build")
            os.mkdir(src)
            with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
                f.write(CONSUMER_CMAKE)
            with open(os.path.join(src, "main.c"), "w") as f:
                f.write(CONSUMER_MAIN)
            cmake = cmake_command()
            r = subprocess.run([cmake, "-S", src, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
                                "-DCMAKE_C_FLAGS=" + " ".join(self.cflags)],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = subprocess.run([cmake, "--build", build], capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            needed = subprocess.run(["objdump", "-p", os.path.join(build, "static")], capture_output=True,
                                    text=True).stdout
            self.assertNotIn("libnadri", needed)
            nadri_raw = os.path.join(work, "nadri.raw")
            r = subprocess.run([NADRI, "-sh", "-gap", data("sample.mp3"), nadri_raw], capture_output=True,
                               timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(nadri_raw, "rb") as f:
                raw = f.read()
            samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]
            expected = "%d %d\n" % (len(samples) // 2, sum(samples))
            for program in ("shared", "static"):
                with self.subTest(program=program):
                    r = subprocess.run([os.path.join(build, program), data("sample.mp3")], env=self.env,
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, expected)


if __name__ == "__main__":
    unittest.main()
