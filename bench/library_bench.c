/* Decoding speed through the library's C calls: per stream, the median of
 * `runs` decodes (open, read to the end, close), into float and into 16-bit
 * samples, as times real time and seconds, both in CPU time (of this
 * process: a busy host costs less than in wall time).
 *
 *   build/library_bench [-runs N] stream...
 *
 * bench/library_bench.py runs it on the streams of bench/run_bench.sh. */
#define _POSIX_C_SOURCE 199309L
#include <nadri/nadri.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { BLOCK = 4096, MAX_RUNS = 101 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* One decode of path; returns seconds, or -1 on an error. */
static double decode(const char* path, int as_float, int64_t* samples, int* rate)
{
    static float f[BLOCK * 2];
    static int16_t s[BLOCK * 2];
    int error = 0;
    double t0 = now();
    nadri_decoder* d = nadri_open_file(path, NULL, &error);
    if (!d) {
        fprintf(stderr, "%s: %s\n", path, nadri_strerror(error));
        return -1;
    }
    int64_t total = 0;
    long n;
    while ((n = as_float ? nadri_read_float(d, f, BLOCK) : nadri_read_s16(d, s, BLOCK)) > 0) total += n;
    double t1 = now();
    nadri_info info;
    nadri_get_info(d, &info);
    nadri_close(d);
    if (n < 0) {
        fprintf(stderr, "%s: %s\n", path, nadri_strerror((int)n));
        return -1;
    }
    *samples = total;
    *rate = info.rate;
    return t1 - t0;
}

int main(int argc, char** argv)
{
    int runs = 9, first = 1;
    if (argc > 2 && strcmp(argv[1], "-runs") == 0) {
        runs = atoi(argv[2]);
        first = 3;
    }
    if (runs < 1 || runs > MAX_RUNS || first >= argc) {
        fprintf(stderr, "usage: library_bench [-runs 1..%d] stream...\n", MAX_RUNS);
        return 2;
    }
    printf(
        "%-18s %12s %10s %11s %10s %11s\n", "stream", "samples", "float x rt", "float CPU s", "s16 x rt", "s16 CPU s");
    for (int i = first; i < argc; i++) {
        const char* name = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
        double median[2];
        int64_t samples = 0;
        int rate = 0;
        for (int as_float = 1; as_float >= 0; as_float--) {
            double t[MAX_RUNS];
            for (int r = 0; r < runs; r++)
                if ((t[r] = decode(argv[i], as_float, &samples, &rate)) < 0) return 1;
            qsort(t, (size_t)runs, sizeof t[0], compare);
            median[as_float] = t[runs / 2];
        }
        double seconds = rate > 0 ? (double)samples / rate : 0;
        printf("%-18s %12lld %10.0f %11.4f %10.0f %11.4f\n",
               name,
               (long long)samples,
               seconds / median[1],
               median[1],
               seconds / median[0],
               median[0]);
    }
    return 0;
}
