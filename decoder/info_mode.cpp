// Information mode: the input mapped (or read) whole, its tags read, its
// frames walked, and the result printed as text or JSON.
#include "decoder/info_mode.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/output_guard.h"
#include "info/info.h"

namespace {

// Input that cannot be mapped (standard input, a pipe) is read whole, up
// to this much.
const size_t MAX_READ_BYTES = size_t{1} << 30;

// The bytes of one input and how they were obtained. load_input fills it, and it owns the bytes
// until release_input, which needs mapped to choose between munmap and free.
struct input_bytes {
    const uint8_t* data;
    int64_t size;
    bool mapped;
};

// The whole input: mapped when it is a regular file, else read to its end.
// 0, or the errno of the call that failed (with *what naming it).
int load_input(const info_request* r, input_bytes* in, const char** what)
{
    // Set before the first call that can fail, so a failed load leaves no bytes to give back.
    in->data = nullptr;
    in->size = 0;
    in->mapped = false;
    int fd = STDIN_FILENO;
    *what = "open";
    if (!r->from_stdin) {
        fd = open(r->input, O_RDONLY);
        if (fd < 0) return errno;
    }
    // From here on a failure counts as a failed read, not a failed open; run_info picks its
    // message by this word.
    struct stat st;
    *what = "read";
    if (fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        if (!r->from_stdin) close(fd);
        return e;
    }
    // open accepts a directory for reading, so it is refused here with the error a read would
    // give.
    if (S_ISDIR(st.st_mode)) {
        if (!r->from_stdin) close(fd);
        return EISDIR;
    }
    // A size of 0 goes to the read loop: mmap refuses a length of 0, and some special files report
    // 0 yet deliver data.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        // A failed mapping is no error; control falls through to the read loop below.
        if (m != MAP_FAILED) {
            in->data = static_cast<const uint8_t*>(m);
            in->size = st.st_size;
            in->mapped = true;
            // The mapping outlives the descriptor, so closing it here is fine. Standard input is
            // left open on every path, as it was not opened here.
            if (!r->from_stdin) close(fd);
            return 0;
        }
    }
    // The buffer starts at 1 MiB and doubles whenever it is full, so ten doublings reach
    // MAX_READ_BYTES (2^20 to 2^30).
    size_t cap = 1 << 20;
    size_t n = 0;
    uint8_t* buf = static_cast<uint8_t*>(malloc(cap));
    for (;;) {
        // One test serves both the first malloc and a failed realloc, which sets buf to null at
        // the end of the previous pass.
        if (!buf) {
            if (!r->from_stdin) close(fd);
            return ENOMEM;
        }
        // cap - n is above 0 here, since a full buffer is enlarged before the next pass. A result
        // of 0 therefore means the end of the input and not a request for no bytes.
        const ssize_t got = read(fd, buf + n, cap - n);
        if (got < 0) {
            // A signal that arrived before any data is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            const int e = errno;
            free(buf);
            if (!r->from_stdin) close(fd);
            return e;
        }
        if (got == 0) break;
        n += static_cast<size_t>(got);
        if (n == cap) {
            // A pipe or device without end (/dev/zero) must not take all memory.
            if (cap >= MAX_READ_BYTES) {
                free(buf);
                if (!r->from_stdin) close(fd);
                return EFBIG;
            }
            cap *= 2;
            uint8_t* more = static_cast<uint8_t*>(realloc(buf, cap));
            // A failed realloc leaves the old block allocated, so it is freed here before its
            // pointer is overwritten.
            if (!more) free(buf);
            buf = more;
        }
    }
    if (!r->from_stdin) close(fd);
    in->data = buf;
    in->size = static_cast<int64_t>(n);
    return 0;
}

// Takes what a successful load_input filled in. The data pointer is invalid afterwards, so it
// comes after the last use of the bytes, write_art's included.
void release_input(input_bytes* in)
{
    if (in->mapped)
        munmap(const_cast<uint8_t*>(in->data), static_cast<size_t>(in->size));
    else
        free(const_cast<uint8_t*>(in->data));
}

// Indexed by the same field number as field_labels and tag_set's field array; the order of the
// three must change together.
const char* const field_keys[TAG_FIELDS] = {
    "title", "artist", "album", "album_artist", "year", "track", "disc", "genre", "comment"};
const char* const field_labels[TAG_FIELDS] = {
    "Title", "Artist", "Album", "Album artist", "Year", "Track", "Disc", "Genre", "Comment"};
// Indexed by the low two bits of the mode, so each value has a name.
const char* const mode_names[4] = {"stereo", "joint stereo", "dual channel", "mono"};
const char* const emphasis_names[4] = {"none", "50/15 us", "reserved", "CCITT J.17"};
const char* const record_names[4] = {"", "Info", "Xing", "VBRI"};

// Numbers outside 0..20 come from the input too and are shown as "other" instead of reading past
// the table.
const char* picture_type_name(int type)
{
    static const char* const names[21] = {"other",
                                          "file icon",
                                          "other file icon",
                                          "front cover",
                                          "back cover",
                                          "leaflet page",
                                          "media",
                                          "lead artist",
                                          "artist",
                                          "conductor",
                                          "band",
                                          "composer",
                                          "lyricist",
                                          "recording location",
                                          "during recording",
                                          "during performance",
                                          "screen capture",
                                          "a bright coloured fish",
                                          "illustration",
                                          "band logotype",
                                          "publisher logotype"};
    return type >= 0 && type < 21 ? names[type] : "other";
}

// Seconds of audio, 0 when no rate is known, which avoids the division. For example, 2646000
// samples at 44100 Hz give 60.0.
double duration_of(const stream_walk& w) { return w.rate > 0 ? static_cast<double>(w.samples) / w.rate : 0.0; }

// Prints the result as one object. The top-level keys are present for every input, with null where
// a value is unknown, so a reader need not test for missing keys; only the entries inside "tags"
// vary.
void print_json(const info_request* r, const tag_set& t, const stream_walk& w)
{
    json_writer j;
    json_begin(&j, stdout);
    json_object_begin(&j);
    json_key(&j, "file");
    json_string(&j, r->from_stdin ? "-" : r->input);
    json_key(&j, "rate");
    json_int(&j, w.rate);
    json_key(&j, "channels");
    json_int(&j, w.channels);
    json_key(&j, "layer");
    json_int(&j, w.layer);
    json_key(&j, "version");
    // The version is a whole number, with 25 standing for 2.5; it is printed as 2.5 and the others
    // as they are.
    if (w.version == 25)
        json_number(&j, 2.5, 1);
    else
        json_int(&j, w.version);
    json_key(&j, "mode");
    json_string(&j, mode_names[w.mode & 3]);
    json_key(&j, "crc");
    json_bool(&j, w.crc != 0);
    json_key(&j, "emphasis");
    json_string(&j, emphasis_names[w.emphasis & 3]);
    json_key(&j, "free_format");
    json_bool(&j, w.free_format != 0);
    json_key(&j, "bitrate");
    json_int(&j, w.bitrate);
    json_key(&j, "vbr");
    json_bool(&j, w.vbr != 0);
    json_key(&j, "bitrate_min");
    json_int(&j, w.bitrate_min);
    json_key(&j, "bitrate_max");
    json_int(&j, w.bitrate_max);
    json_key(&j, "frames");
    json_int(&j, w.frames);
    json_key(&j, "samples");
    json_int(&j, w.samples);
    json_key(&j, "duration");
    json_number(&j, duration_of(w), 3);
    json_key(&j, "exact");
    json_bool(&j, w.exact != 0);
    json_key(&j, "record");
    if (w.record)
        json_string(&j, record_names[w.record & 3]);
    else
        json_null(&j);
    json_key(&j, "encoder");
    if (w.has_extension)
        json_string(&j, w.encoder);
    else
        json_null(&j);
    json_key(&j, "delay");
    // A negative delay or padding means unknown. 0 is a real value and is printed as a number.
    if (w.delay >= 0)
        json_int(&j, w.delay);
    else
        json_null(&j);
    json_key(&j, "padding");
    if (w.padding >= 0)
        json_int(&j, w.padding);
    else
        json_null(&j);
    json_key(&j, "replaygain_track_gain");
    if (w.has_track_gain)
        json_number(&j, w.track_gain, 1);
    else
        json_null(&j);
    json_key(&j, "replaygain_track_peak");
    if (w.has_track_peak)
        json_number(&j, w.track_peak, 6);
    else
        json_null(&j);
    json_key(&j, "tags");
    json_object_begin(&j);
    for (int f = 0; f < TAG_FIELDS; ++f) {
        // Empty fields are left out, so "tags" can be an empty object.
        if (!t.field[f][0]) continue;
        json_key(&j, field_keys[f]);
        json_string(&j, t.field[f]);
    }
    json_object_end(&j);
    json_key(&j, "pictures");
    json_array_begin(&j);
    for (int i = 0; i < t.picture_count; ++i) {
        const tag_picture& p = t.picture[i];
        json_object_begin(&j);
        json_key(&j, "type");
        json_int(&j, p.type);
        json_key(&j, "mime");
        json_string(&j, p.mime);
        json_key(&j, "size");
        json_int(&j, p.size);
        json_key(&j, "description");
        json_string(&j, p.description);
        json_object_end(&j);
    }
    json_array_end(&j);
    json_key(&j, "damage");
    json_object_begin(&j);
    json_key(&j, "sync_losses");
    json_int(&j, w.sync_losses);
    json_key(&j, "bytes_skipped");
    json_int(&j, w.bytes_skipped);
    json_object_end(&j);
    json_object_end(&j);
    json_end(&j);
}

// A tag text on a terminal line: control characters become blanks.
void print_text(const char* label, const char* text)
{
    printf("%-13s ", label);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and turn into blanks.
    for (const char* p = text; *p; ++p) putchar(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    putchar('\n');
}

// The same facts as print_json for a person to read: unknown values are left out instead of shown
// as null, and labels are padded to 13 columns.
void print_plain(const info_request* r, const tag_set& t, const stream_walk& w)
{
    const char* name = r->from_stdin ? "(standard input)" : r->input;
    printf("%-13s %s\n", "File:", name);
    printf("%-13s MPEG-%s Layer %s, %d Hz, %s%s%s\n",
           "Stream:",
           w.version == 25  ? "2.5"
           : w.version == 2 ? "2"
                            : "1",
           w.layer == 1   ? "I"
           : w.layer == 2 ? "II"
                          : "III",
           w.rate,
           mode_names[w.mode & 3],
           w.crc ? ", CRC" : "",
           w.free_format ? ", free format" : "");
    if (w.vbr)
        printf("%-13s %d kbit/s average, VBR %d to %d kbit/s\n", "Bit rate:", w.bitrate, w.bitrate_min, w.bitrate_max);
    else
        printf("%-13s %d kbit/s\n", "Bit rate:", w.bitrate);
    const double d = duration_of(w);
    // Rounded to milliseconds once, before the split, so that a carry reaches the minutes: 59.9996
    // s becomes 60000 ms and prints as 0:01:00.000, not as 60 seconds. Likewise 3723.4567 s
    // becomes 3723457 ms and prints as 1:02:03.457.
    const int64_t ms = static_cast<int64_t>(d * 1000.0 + 0.5);
    printf("%-13s %" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 " (%" PRId64 " samples, %" PRId64 " frames)%s\n",
           "Length:",
           ms / 3600000,
           ms / 60000 % 60,
           ms / 1000 % 60,
           ms % 1000,
           w.samples,
           w.frames,
           w.exact ? "" : ", estimated");
    if (w.emphasis) printf("%-13s %s\n", "Emphasis:", emphasis_names[w.emphasis & 3]);
    if (w.record) {
        printf("%-13s %s", "Record:", record_names[w.record & 3]);
        if (w.has_extension) printf(", encoder %s", w.encoder);
        if (w.delay >= 0) printf(", delay %d", w.delay);
        if (w.padding >= 0) printf(", padding %d", w.padding);
        putchar('\n');
    }
    if (w.has_track_gain || w.has_track_peak) {
        // No blank after the label here, because each part that follows brings its own.
        printf("%-13s", "ReplayGain:");
        if (w.has_track_gain) printf(" track gain %+.1f dB", w.track_gain);
        // The comma is needed only when a gain stands before the peak.
        if (w.has_track_peak) printf("%s track peak %.6f", w.has_track_gain ? "," : "", w.track_peak);
        putchar('\n');
    }
    for (int f = 0; f < TAG_FIELDS; ++f) {
        if (!t.field[f][0]) continue;
        char label[32];
        snprintf(label, sizeof label, "%s:", field_labels[f]);
        print_text(label, t.field[f]);
    }
    for (int i = 0; i < t.picture_count; ++i) {
        const tag_picture& p = t.picture[i];
        // The 96 extra bytes hold the type name (at most 22 characters), the size (at most 20) and
        // the fixed text between them; snprintf cuts anything longer.
        char line[TAG_MIME_SIZE + TAG_DESCRIPTION_SIZE + 96];
        snprintf(line,
                 sizeof line,
                 "%s, %s, %" PRId64 " bytes%s%s",
                 picture_type_name(p.type),
                 p.mime[0] ? p.mime : "no type",
                 p.size,
                 p.description[0] ? ", " : "",
                 p.description);
        // Printed through print_text because the type and description come from the input and may
        // hold control characters.
        print_text("Picture:", line);
    }
    if (w.sync_losses || w.bytes_skipped)
        printf("%-13s %" PRId64 " losses of synchronisation, %" PRId64 " bytes skipped\n",
               "Damage:",
               w.sync_losses,
               w.bytes_skipped);
    else
        printf("%-13s none\n", "Damage:");
}

// Saves the picture front_cover chooses; 0, or 1 after a message. The output file is opened only
// once a picture and the memory for it are there, so an existing file is not emptied when there is
// nothing to write.
int write_art(const info_request* r, const input_bytes& in, const tag_set& t)
{
    const int i = front_cover(&t);
    if (i < 0) {
        fprintf(stderr, "\nfile %s holds no picture, %s not written\n", r->input, r->art_name);
        return 1;
    }
    const tag_picture& p = t.picture[i];
    // At least one byte is requested, since malloc(0) may return null and would look like a lack
    // of memory.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(p.size > 0 ? static_cast<size_t>(p.size) : 1));
    if (!bytes) {
        fputs("\nno memory for the picture\n", stderr);
        return 1;
    }
    // The count returned here, not p.size, decides how much is written.
    const int64_t n = copy_picture(in.data, in.size, &p, bytes, p.size);
    FILE* f = fopen(r->art_name, "wb");
    if (!f) {
        const int e = errno;
        fprintf(stderr, "\ncould not open file %s for writing\n", r->art_name);
        print_system_reason(e);
        free(bytes);
        return 1;
    }
    bool ok = fwrite(bytes, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    // Taken before fclose can change errno; it is used only if the write came up short.
    int e = errno;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
    // After a failed fwrite the earlier reason is kept.
    if (fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    free(bytes);
    if (!ok) {
        fprintf(stderr, "\ncould not write file %s\n", r->art_name);
        print_system_reason(e);
        return 1;
    }
    return 0;
}

}  // namespace

// Runs load, tags, walk and output in that order, as each step needs the result of the one before.
// Returns the exit status: 0, or 1 when the input could not be loaded, held no frame, or some
// output failed.
int run_info(const info_request* r)
{
    input_bytes in;
    const char* what = "";
    const int e = load_input(r, &in, &what);
    if (e) {
        if (!strcmp(what, "open"))
            fprintf(stderr, "\nfile %s not found\n", r->input);
        else
            fprintf(stderr, "\nfile %s cannot be read\n", r->from_stdin ? "(standard input)" : r->input);
        print_system_reason(e);
        return 1;
    }
    static tag_set tags;  // large: kept off the stack
    read_tags(in.data, in.size, &tags);
    stream_walk w;
    // The walk covers only the range read_tags left between the tags, so tag bytes are not
    // searched for frames.
    if (!walk_stream(in.data, tags.audio_begin, tags.audio_end, &w)) {
        fprintf(stderr, "\nfile %s holds no MPEG audio frame\n", r->from_stdin ? "(standard input)" : r->input);
        release_input(&in);
        return 1;
    }
    if (r->print) {
        if (r->json)
            print_json(r, tags, w);
        else
            print_plain(r, tags, w);
        // Flushed now so that a failed write of buffered text is seen by the ferror test that
        // follows.
        fflush(stdout);
    }
    int status = ferror(stdout) ? 1 : 0;
    // The picture is tried even if printing failed; either failure makes the status 1.
    if (r->art_name && write_art(r, in, tags) != 0) status = 1;
    release_input(&in);
    return status;
}

// 1 when the walk lost synchronisation or skipped bytes, else 0. An input that cannot be loaded or
// holds no frame also gives 0, without a message, so 0 does not prove an intact stream.
int stream_damaged(const char* path)
{
    // Only the path is set; with the rest zero, load_input opens the file and not standard input.
    const info_request r = {path, 0, 0, 0, nullptr};
    input_bytes in;
    const char* what = "";
    if (load_input(&r, &in, &what) != 0) return 0;
    static tag_set tags;
    read_tags(in.data, in.size, &tags);
    stream_walk w;
    // The counters in w are looked at only if the walk succeeded; the order of the && operands
    // ensures it.
    const int damaged =
        walk_stream(in.data, tags.audio_begin, tags.audio_end, &w) && (w.sync_losses != 0 || w.bytes_skipped != 0);
    release_input(&in);
    return damaged;
}
