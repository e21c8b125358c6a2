// Time of the tag reading and the headers-only walk over a file in memory.
// Usage: info_bench FILE [runs]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "info/info.h"

// Times repeated passes over one file and prints the median, fastest and slowest in milliseconds.
// Each pass maps the file, reads its tags, walks the frames between the audio bounds that the tag
// reading sets, and unmaps it. The file is opened once, outside the timed span.
int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [runs]\n", argv[0]);
        return 1;
    }
    const int runs = argc > 2 ? atoi(argv[2]) : 9;
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    // The order matters: fstat needs a valid descriptor, and st_size counts only once fstat
    // succeeds. An empty file is refused here because mmap rejects a zero length.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        perror(argv[1]);
        return 1;
    }
    std::vector<double> ms;
    stream_walk w = {};
    static tag_set t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // Mapped afresh each run, as a run of the program maps it.
        void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            perror("mmap");
            return 1;
        }
        const uint8_t* data = static_cast<const uint8_t*>(m);
        read_tags(data, st.st_size, &t);
        walk_stream(data, t.audio_begin, t.audio_end, &w);
        // Unmapping falls inside the timed span, before the clock is read again.
        munmap(m, static_cast<size_t>(st.st_size));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // With an even count the upper middle value is the median: 4 runs give ms[2], the third
    // smallest. Frames and seconds come from the last walk; a zero rate prints 0.0 s instead of
    // dividing.
    printf("%s: %.0f MB, %" PRId64 " frames, %.1f s: median %.2f ms (min %.2f, max %.2f) over %d runs\n",
           argv[1],
           st.st_size / 1e6,
           w.frames,
           w.rate ? static_cast<double>(w.samples) / w.rate : 0.0,
           ms[ms.size() / 2],
           ms.front(),
           ms.back(),
           runs);
    close(fd);
    return 0;
}
