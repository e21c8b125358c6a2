// Nadri: software decoder for MPEG audio Layers I, II and III.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder/decoder_internal.h"
#include "decoder/info_mode.h"
#include "decoder/output_guard.h"
#include "include/nadri/nadri.h"
#include "simu/time_sig.h"

namespace {

const uint16_t version_word = 0x0315;

char input_name[CMDLINE_TEXT_SIZE];
char output_name[CMDLINE_TEXT_SIZE];
char ancillary_name[CMDLINE_TEXT_SIZE];
char art_name[CMDLINE_TEXT_SIZE];
char start_time_text[CMDLINE_TEXT_SIZE];
char duration_text[CMDLINE_TEXT_SIZE];
int32_t start_frame_value = 0;
int32_t frame_count_value = 0;

int32_t f_fb, f_fn, f_sa, f_ff, f_snd, f_wav, f_aif, f_aic, f_h24, f_ign, f_sti, f_sto, f_ifo, f_no, f_a, f_aba, f_avk,
    f_sh, f_b24, f_f32, f_stw, f_gap, f_pt, f_inf, f_jsn, f_art, f_q, f_es, f_ss, f_du;

const argument_entry argument_table[] = {
    {input_name, "%s", "bitstream"},
    {output_name, "%s", "[output]"},
};

const switch_entry switch_table[] = {
    {"fb", &f_fb, &start_frame_value, "%u", "begin decoding with frame xxx"},
    {"fn", &f_fn, &frame_count_value, "%u", "decode xxx frames"},
    {"sa", &f_sa, nullptr, nullptr, "search again after loss of synchronization"},
    {"ff", &f_ff, nullptr, nullptr, "search for free format bitstream"},
    {"snd", &f_snd, nullptr, nullptr, "write file with SND-Header"},
    {"wav", &f_wav, nullptr, nullptr, "write file with WAV-Header"},
    {"aif", &f_aif, nullptr, nullptr, "write file with AIFF-Header"},
    {"aic", &f_aic, nullptr, nullptr, "write file with AIFC-Header"},
    {"h24", &f_h24, nullptr, nullptr, "write hex 24bit output"},
    {"ign", &f_ign, nullptr, nullptr, "ignore error messages"},
    {"sti", &f_sti, nullptr, nullptr, "read input from stdin"},
    {"sto", &f_sto, nullptr, nullptr, "write output to stdout"},
    {"stw", &f_stw, nullptr, nullptr, "write WAV output to stdout"},
    {"b24", &f_b24, nullptr, nullptr, "write 24-bit integer samples"},
    {"f32", &f_f32, nullptr, nullptr, "write 32-bit float samples"},
    {"gap", &f_gap, nullptr, nullptr, "gapless: cut encoder delay and padding"},
    {"pt", &f_pt, nullptr, nullptr, "play through damage: resynchronise, conceal, keep the timeline"},
    {"ss", &f_ss, start_time_text, "%s", "start the output at time xxx (seconds or [hh:]mm:ss)"},
    {"du", &f_du, duration_text, "%s", "end the output after time xxx"},
    {"inf", &f_inf, nullptr, nullptr, "print stream information and tags, decode nothing"},
    {"jsn", &f_jsn, nullptr, nullptr, "with -inf: as one JSON object"},
    {"art", &f_art, art_name, "%s", "write the cover picture to file xxx"},
    {"q", &f_q, nullptr, nullptr, "quiet: only error messages and warnings"},
    {"es", &f_es, nullptr, nullptr, "exit status 2 after damage or an early end"},
    {"ifo", &f_ifo, nullptr, nullptr, ""},
    {"no", &f_no, nullptr, nullptr, ""},
    {"a", &f_a, ancillary_name, "%s", "write ancillary data in file xxx"},
    {"aba", &f_aba, nullptr, nullptr, "ancillary data is byte aligned"},
    {"avk", &f_avk, nullptr, nullptr, "ancillary data in Vek mode"},
    {"sh", &f_sh, nullptr, nullptr, ""},
};

// The run: the decoder, its input, the -a file, and what the output was told.
struct run_state {
    nadri_decoder* decoder;
    FILE* input;
    FILE* ancillary_file;
    int32_t no_output;
    int32_t ancillary;
    int stream_starts;
    // Frames a seek went past (or back over), and their length: counted as
    // decoded in the totals.
    int64_t frames_sought;
    double seconds_sought;
};
run_state run;

// The library's messages are the console's texts; an open's reason is not
// (the program says "not found" itself).
void print_message(void* /*user*/, int kind, int code, const char* text)
{
    if (code < 0) return;
    // -q: errors, warnings and the losses of synchronisation only.
    if (quiet && (kind == NADRI_MSG_PROGRESS || (kind == NADRI_MSG_NOTICE && strncmp(text, "\nsynch lost", 11) != 0)))
        return;
    fputs(text, stderr);
}

// Ends the run (status 1) when the file called name (null: standard output)
// is the input itself (another name or a link for it): opening it for
// writing would truncate the bitstream before a bit of it is read, and
// appending to it would feed the PCM back in. Only a regular input file can
// be lost that way.
void refuse_input_as(const char* name, int from_stdin, const char* input)
{
    struct stat in, out;
    const int got = from_stdin ? fstat(STDIN_FILENO, &in) : stat(input, &in);
    if (got != 0 || !S_ISREG(in.st_mode) || (name ? stat(name, &out) : fstat(STDOUT_FILENO, &out)) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        if (name)
            fprintf(stderr, "\nfile %s is the input bitstream, not overwritten\n", name);
        else
            fputs("\nstandard output is the input bitstream, not overwritten\n", stderr);
        exit(1);
    }
}

void close_ancillary(int at_exit);

bool wrong_count(int positional, int32_t to_stdout)
{
    if (positional == 0) return !f_sti;
    if (positional == 1) return f_sti && to_stdout;
    return f_sti || to_stdout;
}

// The sample-format refusals of main, foreseen: they come before any output,
// the -a file too, is created.
bool formats_refused(int positional, int32_t to_stdout)
{
    if (f_ifo || wrong_count(positional, to_stdout)) return false;
    if (f_b24 && f_f32) return true;
    const bool no_output = (positional == 1 && !f_sti && !to_stdout) || (positional == 0 && f_sti && !to_stdout);
    return f_f32 && !no_output && !to_stdout && (f_h24 || (!f_snd && !f_wav && f_aif));
}

// Descriptors 0 to 2 closed at the start: the next files opened would take
// them (the -a file would receive the PCM as standard output). /dev/null
// holds each place; which ones were closed is kept for the checks below.
bool closed_std[3];

void hold_closed_std()
{
    for (int fd = 0; fd < 3; ++fd) {
        closed_std[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        if (!closed_std[fd]) continue;
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) close(held);
    }
}

// A closed standard output that is asked for fails as the output file does.
const error_message stdout_messages[] = {
    {0xa123, "Can't write to standard output: it is closed"},
    {0xFF, ""},
};

// Ends the run (status 1) on switches that contradict each other.
[[noreturn]] void refuse_switches(const char* why)
{
    fprintf(stderr, "\n*** Error in command line: %s\n", why);
    exit(1);
}

// The -a file fails as the output file does: a fatal error, status 255.
enum { ANCILLARY_FILE_MODULE = 7 };
const error_message ancillary_file_messages[] = {
    {0xa122, "Can't write ancillary data file"},
    {0xFF, ""},
};

[[noreturn]] void ancillary_write_failed()
{
    FILE* f = run.ancillary_file;
    run.ancillary_file = nullptr;  // nothing more for it at exit
    if (f) fclose(f);
    error_handler(ERR_FATAL, 0xa122, ANCILLARY_FILE_MODULE, ancillary_file_messages);
    exit(-1);
}

// Writes what the extractor released since the last step to the -a file;
// false when the file took fewer bytes.
bool drain_ancillary(FILE* f, int at_end)
{
    if (!run.decoder) return true;
    unsigned char bytes[512];
    for (;;) {
        const long n = nadri_read_ancillary(run.decoder, bytes, sizeof bytes, at_end);
        if (n <= 0) return true;
        if (fwrite(bytes, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return false;
        at_end = 0;
    }
}

// At the end of the run: writes the ancillary data still held back (the
// incomplete last byte of bit-stream mode too) and closes the -a file. A
// failed write ends the program as a failed output write does, unless
// at_exit (the program ends already: then quietly).
void close_ancillary(int at_exit)
{
    FILE* f = run.ancillary_file;
    if (!f) return;
    bool written = drain_ancillary(f, 0) && drain_ancillary(f, 1);
    run.ancillary_file = nullptr;
    // Buffered bytes meet a full disk only here.
    written = fclose(f) == 0 && written;
    if (!written && !at_exit) ancillary_write_failed();
}

// The input: its first bytes are read at the open, so that an input that
// cannot be read at all is said before anything else is opened.
struct input_state {
    unsigned char chunk[16384];
    size_t held;     // bytes in chunk
    size_t offered;  // of them, taken by the decoder
    int error;       // errno of a failed read, reported at the end
    int from_stdin;
    const char* label;
};
input_state input;

// A read error is no end of the input: it is reported with the system's
// reason, as an input that cannot be opened is.
void report_read_error(int error)
{
    if (input.from_stdin)
        fprintf(stderr, "\nstandard input cannot be read: %s\n", strerror(error));
    else
        fprintf(stderr, "\nfile %s cannot be read: %s\n", input.label, strerror(error));
}

// Reads the next chunk of the input; after a read error what was read is
// decoded, and the error reported at the end.
void read_chunk(size_t size)
{
    input.held = fread(input.chunk, 1, size, run.input);
    input.offered = 0;
    if (input.held < size && ferror(run.input) && input.error == 0) input.error = errno;
}

// Opens the input, and reads its first bytes, so that an input that cannot
// be read at all is said before anything else is opened. A file is read by
// the decoder itself; standard input is fed to it.
int open_input(int from_stdin, const char* name, const nadri_options* options)
{
    input.from_stdin = from_stdin;
    input.label = name;
    int status = NADRI_OK;
    if (from_stdin) {
        run.input = stdin;
        read_chunk(8000);
        if (input.error != 0) {
            report_read_error(input.error);
            return 1;
        }
        run.decoder = nadri_open_feed(options, &status);
    } else {
        run.decoder = nadri_open_file(name, options, &status);
        if (!run.decoder && status == NADRI_ERR_OPEN) {
            const int e = errno;
            fprintf(stderr, "\nfile %s not found\n", name);
            print_system_reason(e);
            return 1;
        }
        if (!run.decoder && status == NADRI_ERR_READ) {
            report_read_error(errno);
            return 1;
        }
    }
    if (!run.decoder) {
        fprintf(stderr, "\n%s\n", nadri_strerror(status));
        exit(1);
    }
    return 0;
}

// Gives the decoder more of the input (the end, when there is no more).
void feed_more()
{
    if (input.offered == input.held) {
        if (input.held == 0 || feof(run.input) || input.error != 0) {
            nadri_feed(run.decoder, nullptr, 0);
            return;
        }
        read_chunk(sizeof input.chunk);
        if (input.held == 0) {
            nadri_feed(run.decoder, nullptr, 0);
            return;
        }
    }
    const int taken = nadri_feed(run.decoder, input.chunk + input.offered, input.held - input.offered);
    if (taken > 0) input.offered += static_cast<size_t>(taken);
}

// The output's header for the samples written, and its close: at every
// end, the ends on an error too.
void finish_output()
{
    if (run.no_output) return;
    nadri_state st;
    nadri_get_state(run.decoder, &st);
    // No frame decoded: readers refuse a header of rate 0.
    int rate = st.rate;
    if (rate <= 0) rate = st.first_header_rate > 0 ? st.first_header_rate : 44100;
    set_time_signal_params(0, -1, rate, static_cast<int16_t>(st.channels));
    close_time_signal(0);
}

// What the decoder counted, for the exit status and the grand total.
void take_outcome()
{
    if (!run.decoder) return;
    nadri_state st;
    nadri_get_state(run.decoder, &st);
    outcome.frames_total = st.frames_total + run.frames_sought;
    outcome.seconds_total = st.seconds_total + run.seconds_sought;
    outcome.sync_losses = st.sync_losses;
    outcome.concealed = st.concealed;
    outcome.decoder_errors = st.errors_ignored;
    outcome.syncs = st.stream_starts;
    // What playing through met counts as damage for -es as well.
    nadri_damage damage;
    if (nadri_get_damage(run.decoder, &damage) == NADRI_OK) {
        if (damage.sync_losses > outcome.sync_losses) outcome.sync_losses = damage.sync_losses;
        if (damage.frames_concealed > outcome.concealed) outcome.concealed = damage.frames_concealed;
        outcome.bytes_skipped = damage.bytes_skipped;
    }
    if (input.error != 0 || st.read_error != 0) outcome.input_failed = 1;
}

// Every orderly end comes here.
void close_output()
{
    take_outcome();
    nadri_state st;
    nadri_get_state(run.decoder, &st);
    if (input.error == 0) input.error = st.read_error;
    if (input.error) report_read_error(input.error);
    input.error = 0;
    outcome.output_open = 0;
    finish_output();
}

// A decoder error that ends the run: the header still tells the samples
// written; under -es status 2.
[[noreturn]] void end_on_decoder_error()
{
    take_outcome();
    exit(program_ending(1, 0, 0));
}

// The frame loop: a step of the decoder, its PCM to the output, its
// ancillary bytes to the -a file. Returns how the stream ended.
int run_frame_loop()
{
    for (;;) {
        int r = nadri_step(run.decoder);
        while (r == NADRI_NEED_MORE) {
            feed_more();
            r = nadri_step(run.decoder);
        }
        // A decoder error ends the run where it is met (the -a file gets
        // what was extracted before it, at exit).
        if (r < 0) end_on_decoder_error();
        nadri_state st;
        nadri_get_state(run.decoder, &st);
        if (st.stream_starts != run.stream_starts) {
            run.stream_starts = st.stream_starts;
            if (!run.no_output) set_time_signal_params(0, -1, st.rate, static_cast<int16_t>(st.channels));
        }
        const float* buffers[2] = {nullptr, nullptr};
        const long n = nadri_peek_planar(run.decoder, &buffers[0], &buffers[1]);
        if (n > 0) {
            if (!run.no_output) {
                if (__builtin_expect(output_range.active, 0))
                    range_write(buffers, static_cast<int32_t>(n), st.rate);
                else
                    write_time_signal(0, buffers, static_cast<int32_t>(n));
            }
            nadri_consume(run.decoder, n);
        }
        if (run.ancillary && run.ancillary_file && !drain_ancillary(run.ancillary_file, 0)) ancillary_write_failed();
        if (r == 0) return st.end;
        if (__builtin_expect(output_range.done, 0)) return NADRI_END_FRAMES;
    }
}

// Positions the decoder at sample `sample`; false when it cannot.
bool seek_to(int64_t sample, int32_t samples_per_frame, int32_t rate)
{
    nadri_state before;
    nadri_get_state(run.decoder, &before);
    if (nadri_seek(run.decoder, sample) != NADRI_OK) return false;
    nadri_state after;
    nadri_get_state(run.decoder, &after);
    const int64_t frames = after.frames - before.frames;
    run.frames_sought += frames;
    if (rate > 0) run.seconds_sought += static_cast<double>(frames) * samples_per_frame / rate;
    return true;
}

// The time range, before the first samples are written: its samples, in
// the rate of the first frame; on a file the decoder seeks to its start
// (what comes before is neither read nor decoded); a WAV stream into a pipe
// is told its length when it is known. From standard input, and where the
// decoder cannot seek, everything before the range is decoded and dropped.
void start_range(bool may_seek, bool tell_length)
{
    time_range& r = output_range;
    nadri_info info;
    int got = nadri_get_info(run.decoder, &info);
    while (got == NADRI_NEED_MORE) {
        feed_more();
        got = nadri_get_info(run.decoder, &info);
    }
    if (got != NADRI_OK || info.rate <= 0) return;
    r.resolved = 1;
    r.start = time_to_samples(r.start_ns, info.rate);
    r.end = r.duration_ns < 0 ? -1 : r.start + time_to_samples(r.duration_ns, info.rate);
    const int32_t spf = info.layer == 1 ? 384 : info.layer == 2 || info.version == 1 ? 1152 : 576;
    if (may_seek && (r.start > 0 || tell_length)) {
        // The seek counts every frame as giving all its samples; a stream
        // whose first frame gives fewer (its main data lies before the
        // start) is decoded from the start instead.
        const float* left = nullptr;
        const float* right = nullptr;
        const long ready = nadri_peek_planar(run.decoder, &left, &right);
        const bool cut = info.delay != 0 || info.padding != 0;
        // A seek to the start walks the file and leaves the decoder as it
        // was opened, with the stream's length known.
        if ((cut || ready == spf) && seek_to(0, spf, info.rate) && nadri_get_info(run.decoder, &info) == NADRI_OK) {
            // Past what the walk found (the end, or a break in the frames
            // that decoding goes on through), decoding finds the rest.
            if (r.start > 0 && info.samples > r.start && seek_to(r.start, spf, info.rate)) r.position = r.start;
        }
    }
    if (!tell_length) return;
    int64_t end = r.end;
    if (info.samples >= 0 && (end < 0 || end > info.samples)) end = info.samples;
    if (end >= 0) set_time_signal_length(0, end > r.start ? end - r.start : 0);
}

// -ss and -du: well-formed times, and not with the frame switches.
void check_time_range(int32_t given_start, int32_t given_duration, int32_t frames)
{
    if (!given_start && !given_duration) return;
    if (frames) refuse_switches("-ss and -du choose by time, -fb and -fn by frames: give one kind");
    int64_t start = 0;
    int64_t duration = -1;
    const struct {
        int32_t given;
        const char* name;
        const char* text;
        int64_t* value;
    } times[] = {{given_start, "ss", start_time_text, &start}, {given_duration, "du", duration_text, &duration}};
    for (const auto& t : times) {
        if (t.given && !parse_time(t.text, t.value)) {
            fprintf(stderr,
                    "\n*** Error in command line: time %s of switch -%s is malformed or negative"
                    " (seconds, or [hh:]mm:ss[.fff])\n",
                    t.text,
                    t.name);
            exit(1);
        }
    }
    output_range.active = 1;
    output_range.start_ns = start;
    output_range.duration_ns = duration;
}

}  // namespace

int main(int argc, char** argv)
{
    hold_closed_std();
    char version[16];
    snprintf(version, sizeof version, "%d.%d", version_word >> 8, version_word & 0xFF);

    add_arguments(argument_table, sizeof argument_table);
    add_switches(switch_table, sizeof switch_table);
    int positional = 0;
    int switches = 0;
    const int parse_errors = parse_command_line(argc, argv, &positional, &switches, 1);
    // A third name is most often an input reached through a glob: taking
    // the second for the output would overwrite it.
    if (parse_errors & CMDLINE_TOO_MANY_ARGUMENTS) {
        fputs("\n", stderr);
        exit(1);
    }
    outcome.strict = f_es;
    outcome.input_path = f_es && !f_sti ? input_name : nullptr;
    outcome.finish_output = finish_output;
    quiet = f_q;
    set_ending_hook(program_ending);
    check_time_range(f_ss, f_du, f_fb || f_fn);

    if (f_a && !f_inf && !f_art && !formats_refused(positional, f_sto || f_stw)) {
        refuse_input_as(ancillary_name, f_sti, input_name);
        refuse_mpeg_output(ancillary_name);
        run.ancillary_file = fopen(ancillary_name, "wb");
        if (!run.ancillary_file) {
            fprintf(stderr, "\ncould not open file %s for writing ", ancillary_name);
            exit(outcome.strict ? 1 : 0);
        }
        // An error that ends the run still writes the bits extracted so far.
        atexit([] { close_ancillary(1); });
    }
    const int ancillary_mode = f_avk ? 6 : f_aba ? 2 : 1;

    if (!f_sh && !f_q) print_banner(version, f_sh, argv);

    if (f_ifo) {
        print_version(version, __DATE__, __TIME__);
        fputs("\n", stderr);
        exit(0);
    }

    // -stw names the output as -sto does.
    const int32_t to_stdout = f_sto || f_stw;
    if (wrong_count(positional, to_stdout)) {
        fputs("\nWrong parameter count!\n", stderr);
        print_usage(argv);
        exit(0);
    }

    if (f_inf || f_art) {
        // Information only: the one name is the input.
        if (f_sti ? positional != 0 : positional != 1 || to_stdout)
            refuse_switches("-inf and -art write no PCM: give the bitstream alone");
        if (f_art) {
            refuse_input_as(art_name, f_sti, input_name);
            refuse_mpeg_output(art_name);
        }
        const info_request request = {input_name, f_sti, f_inf, f_jsn, f_art ? art_name : nullptr};
        exit(run_info(&request));
    }

    if (f_b24 && f_f32) refuse_switches("-b24 and -f32 choose different sample formats, give one of them");

    if (f_sti && !to_stdout && positional == 1) {
        char t[CMDLINE_TEXT_SIZE];
        memcpy(t, input_name, sizeof t);
        memcpy(input_name, output_name, sizeof t);
        memcpy(output_name, t, sizeof t);
    }

    int32_t parse_only = 0;
    int32_t bytes_per_sample = 2;
    float full_scale = 32767.0f;
    if ((positional == 1 && !f_sti && !to_stdout) || (positional == 0 && f_sti && !to_stdout)) {
        run.no_output = 1;
        parse_only = 1;
    }
    if (f_a) parse_only = 0;

    int32_t file_mode = FM_WRITE;
    int32_t file_type = FT_PCM;
    int32_t sample_format = SF_INTEGER;
    if (!run.no_output) {
        if (f_stw) {
            file_mode = FM_STDOUT_WAVE;
            file_type = FT_WAVE;  // whatever type was asked for
        } else if (f_sto) {
            file_mode = FM_STDOUT;
            file_type = FT_PCM;  // whatever type was asked for
        } else if (f_h24) {
            file_type = FT_HEX24;
            bytes_per_sample = 4;
            full_scale = 32767.99609375f;
        } else if (f_snd) {
            file_type = FT_SND;
        } else if (f_wav) {
            file_type = FT_WAVE;
        } else if (f_aif) {
            file_type = FT_AIFF;
        } else if (f_aic) {
            file_type = FT_AIFC;
        }
    }
    // Hex text stays as it is: its values are 24-bit already.
    if (!run.no_output && file_type != FT_HEX24) {
        if (f_b24) {
            bytes_per_sample = 3;
            sample_format = SF_INT24;
        } else if (f_f32) {
            bytes_per_sample = 4;
            sample_format = SF_FLOAT;
        }
    }
    if (!run.no_output && f_f32 && file_type == FT_HEX24)
        refuse_switches("-f32 cannot be written as hex text (-h24), which holds 24-bit integers");
    if (!run.no_output && f_f32 && file_type == FT_AIFF)
        refuse_switches("-f32 cannot be written to AIFF, which has no float samples (use -aic or -wav)");

    nadri_options options;
    nadri_default_options(&options);
    options.gapless = f_gap;  // the last frame is decoded too
    options.free_format = f_ff;
    options.lsf = 1;
    options.play_through = f_pt;
    options.ignore_errors = f_ign;
    options.search_again = f_sa;
    options.message = print_message;
    options.check_only = parse_only;
    options.start_frame = start_frame_value == 0 ? 1 : start_frame_value;
    options.frame_count = f_fn ? frame_count_value : -1;
    options.hush = f_sh || f_q;
    options.ancillary = f_a ? ancillary_mode : 0;
    options.allow_no_audio = 1;
    run.ancillary = f_a;

    if (f_sti && closed_std[STDIN_FILENO]) {
        fprintf(stderr, "\nstandard input cannot be read: %s\n", strerror(EBADF));
        exit(outcome.strict ? 1 : 0);
    }
    if (open_input(f_sti, input_name, &options)) exit(outcome.strict ? 1 : 0);

    static const char empty_suffix[] = "";
    const char* const suffixes[2] = {empty_suffix, empty_suffix};
    if (!run.no_output && to_stdout && closed_std[STDOUT_FILENO]) {
        error_handler(ERR_FATAL, 0xa123, TIME_SIG_MODULE, stdout_messages);
        exit(-1);
    }
    if (!run.no_output) refuse_input_as(to_stdout ? nullptr : output_name, f_sti, input_name);
    if (!run.no_output && !to_stdout) {
        refuse_mpeg_output(output_name);
        if (file_type == FT_PCM) warn_raw_audio_name(output_name);
    }
    if (!run.no_output)
        open_time_signal(0,
                         file_mode,
                         file_type,
                         1,
                         2,
                         bytes_per_sample,
                         0,
                         output_name,
                         suffixes,
                         -1,
                         full_scale,
                         1,
                         sample_format);
    outcome.output_open = !run.no_output;
    if (output_range.active && !run.no_output) start_range(!f_sti && !f_a, f_stw);

    const int end = run_frame_loop();
    close_output();
    close_ancillary(0);
    if (end == NADRI_END_FRAMES) {
        if (!quiet) fputs("\n", stderr);
        if (f_sa) print_grand_total();
        return orderly_status(false);
    }
    if (end == NADRI_END_SYNC_LOST) exit(orderly_status(true));
    if (f_sa) print_grand_total();
    exit(outcome.strict && outcome.input_failed ? 1 : end_of_stream_status());
}
