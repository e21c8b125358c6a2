/* Seek speed through the library's C calls: per stream, the open and the
 * first nadri_get_info (which walks the frames), the first seek, and the
 * median and largest of later seeks to places spread over the stream, each
 * with the first 1152 samples read behind it; wall-clock milliseconds.
 *
 *   build/seek_bench [-seeks N] stream...
 */
#define _POSIX_C_SOURCE 199309L
#include <nadri/nadri.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { MAX_SEEKS = 1001 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static int seek_and_read(nadri_decoder* d, int64_t at)
{
    static int16_t pcm[1152 * 2];
    if (nadri_seek(d, at) != NADRI_OK) return 0;
    return nadri_read_s16(d, pcm, 1152) >= 0;
}

int main(int argc, char** argv)
{
    int seeks = 50;
    int i = 1;
    if (argc > 2 && strcmp(argv[1], "-seeks") == 0) {
        seeks = atoi(argv[2]);
        i = 3;
    }
    if (seeks < 1) seeks = 1;
    if (seeks > MAX_SEEKS) seeks = MAX_SEEKS;
    for (; i < argc; ++i) {
        double t0 = now();
        int error = 0;
        nadri_decoder* d = nadri_open_file(argv[i], NULL, &error);
        if (!d) {
            fprintf(stderr, "%s: %s\n", argv[i], nadri_strerror(error));
            return 1;
        }
        nadri_info info;
        nadri_get_info(d, &info);
        const double opened = now() - t0;
        /* Without a known length, places in the first hour (at 44.1 kHz). */
        const int64_t span = info.samples > 0 ? info.samples : (int64_t)3600 * 44100;
        t0 = now();
        if (!seek_and_read(d, span / 2)) fprintf(stderr, "%s: the first seek failed\n", argv[i]);
        const double first = now() - t0;
        static double times[MAX_SEEKS];
        srand(7);
        for (int k = 0; k < seeks; ++k) {
            const int64_t at = (int64_t)((double)rand() / RAND_MAX * (double)(span - 1));
            t0 = now();
            if (!seek_and_read(d, at)) fprintf(stderr, "%s: a seek failed\n", argv[i]);
            times[k] = now() - t0;
        }
        qsort(times, (size_t)seeks, sizeof times[0], compare);
        printf(
            "%s: samples %lld; open and info %.2f ms, first seek %.2f ms, later seeks median %.3f ms, largest "
            "%.3f ms (%d)\n",
            argv[i],
            (long long)info.samples,
            opened,
            first,
            times[seeks / 2],
            times[seeks - 1],
            seeks);
        nadri_close(d);
    }
    return 0;
}
