// Checks and messages of the program for people and scripts.
#include "decoder/output_guard.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/info_mode.h"
#include "info/info.h"
#include "simu/time_sig.h"

time_range output_range;
run_outcome outcome;
int32_t quiet = 0;

int program_ending(int status, int32_t /*code*/, int module)
{
    static bool ending = false;
    if (!ending) {
        ending = true;
        if (module == 6) print_system_reason(time_sig_system_error());
        // A failure while the header is written ends the run from in here;
        // it gets its own message, and this part is not done twice.
        if (outcome.output_open) {
            outcome.output_open = 0;
            if (outcome.finish_output) outcome.finish_output();
        }
    }
    if (outcome.strict) return module == 0 ? 2 : 1;
    return status;
}

void print_system_reason(int err)
{
    if (err != 0) fprintf(stderr, "%s\n", strerror(err));
}

void refuse_mpeg_output(const char* name)
{
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    // Only a regular file can be overwritten and lost.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    // Enough for a header and the longest frame's successor.
    static uint8_t head[8192];
    ssize_t n = 0;
    while (n < static_cast<ssize_t>(sizeof head)) {
        const ssize_t got = read(fd, head + n, sizeof head - static_cast<size_t>(n));
        if (got <= 0) break;
        n += got;
    }
    close(fd);
    if (starts_with_mpeg(head, n)) {
        fprintf(stderr, "\nfile %s holds MPEG audio, not overwritten\n", name);
        exit(1);
    }
}

void warn_raw_audio_name(const char* name)
{
    static const struct {
        const char* extension;
        const char* type_switch;
    } names[] = {
        {".wav", "-wav"}, {".aif", "-aif"}, {".aiff", "-aif"}, {".aifc", "-aic"}, {".snd", "-snd"}, {".au", "-snd"}};
    const char* dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/')) return;
    for (const auto& n : names) {
        if (strcasecmp(dot, n.extension) == 0) {
            fprintf(stderr,
                    "\nwarning: %s is written as raw PCM without a header; add %s for a %s file\n",
                    name,
                    n.type_switch,
                    n.type_switch + 1);
            return;
        }
    }
}

namespace {

const int64_t NANOSECONDS = 1000000000;

// Digits (at least one, at most 9) and an optional fraction of at most 9
// digits, as nanoseconds; *end behind them.
bool number(const char* s, const char** end, int64_t* value, bool* whole)
{
    const char* p = s;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        if (p - s > 9) return false;
    }
    if (p == s) return false;
    v *= NANOSECONDS;
    *whole = true;
    if (*p == '.') {
        ++p;
        int64_t scale = NANOSECONDS / 10;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            if (p - digits >= 9) return false;
            v += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == digits) return false;
        *whole = false;
    }
    *end = p;
    *value = v;
    return true;
}

}  // namespace

int parse_time(const char* text, int64_t* nanoseconds)
{
    if (!text || !*text) return 0;
    int64_t parts[3];
    int count = 0;
    const char* p = text;
    for (;;) {
        if (count == 3) return 0;
        const char* end = nullptr;
        int64_t v = 0;
        bool whole = true;
        if (!number(p, &end, &v, &whole)) return 0;
        parts[count++] = v;
        if (*end == '\0') break;
        // Only the last part has a fraction.
        if (*end != ':' || !whole) return 0;
        p = end + 1;
    }
    const int64_t limit = 1000000000 * NANOSECONDS;  // a billion seconds
    int64_t total = parts[0];
    if (count > 1) {
        // mm:ss or hh:mm:ss: seconds below 60, and minutes too under hours.
        if (parts[count - 1] >= 60 * NANOSECONDS) return 0;
        if (count == 3 && parts[1] >= 60 * NANOSECONDS) return 0;
        total = 0;
        for (int i = 0; i < count; ++i) {
            total += parts[i];
            if (i < count - 1) {
                if (total > limit / 60) return 0;
                total *= 60;
            }
        }
    }
    if (total < 0 || total > limit) return 0;
    *nanoseconds = total;
    return 1;
}

int64_t time_to_samples(int64_t nanoseconds, int32_t rate)
{
    const __int128 n = static_cast<__int128>(nanoseconds) * rate + NANOSECONDS / 2;
    return static_cast<int64_t>(n / NANOSECONDS);
}

int orderly_status(bool ended_early)
{
    if (!outcome.strict) return 0;
    if (outcome.frames_total == 0) return 1;
    if (ended_early || outcome.sync_losses || outcome.decoder_errors || outcome.concealed || outcome.bytes_skipped)
        return 2;
    return 0;
}

int end_of_stream_status()
{
    const int status = orderly_status(false);
    if (status != 0 || !outcome.input_path) return status;
    return stream_damaged(outcome.input_path) ? 2 : 0;
}

void print_grand_total()
{
    if (quiet) return;
    const long long resyncs = outcome.syncs > 1 ? outcome.syncs - 1 : 0;
    fprintf(stderr,
            "All segments: %lld frames, played approx. %.2f seconds, %lld resynchronisation%s.\n",
            static_cast<long long>(outcome.frames_total),
            outcome.seconds_total,
            resyncs,
            resyncs == 1 ? "" : "s");
}

void range_write(const float* const* buffers, int32_t n, int32_t rate)
{
    time_range& r = output_range;
    if (!r.resolved) {
        // The first samples fix the rate the times count in.
        r.resolved = 1;
        if (rate <= 0) rate = 44100;
        r.start = time_to_samples(r.start_ns, rate);
        r.end = r.duration_ns < 0 ? -1 : r.start + time_to_samples(r.duration_ns, rate);
    }
    const int64_t first = r.position;
    r.position += n;
    const int64_t from = first > r.start ? first : r.start;
    int64_t to = r.position;
    if (r.end >= 0 && to > r.end) to = r.end;
    if (r.end >= 0 && r.position >= r.end) r.done = 1;
    if (to <= from) return;
    const int32_t skip = static_cast<int32_t>(from - first);
    const float* shifted[2] = {buffers[0] + skip, buffers[1] + skip};
    write_time_signal(0, shifted, static_cast<int32_t>(to - from));
}
