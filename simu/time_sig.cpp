// Audio file channels: the channel table, opening, parameters, closing,
// sample converters and the transfer operations.
#include "simu/time_sig.h"

#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vector/vector.h"

#include "simu/time_sig_internal.h"

const error_message err_mess[] = {
    {0x8040, "No value greater or equal trigger value %ld found till EOF"},
    {0x8041, "EOF during trigger delay %ld"},
    {0x8070, "Invalid input word lenght specified: %i"},
    {0xa000, "Not a valid riff file"},
    {0xa001, "Missing wave 'fmt'  spec."},
    {0xa002, "Wave file includes no PCM data"},
    {0xa003, "Invalid nummer of wave channels: %i"},
    {0xa004, "(WAVE) Don't support sample resolution of %i bits (need 16 bit audio samples)"},
    {0xa005, "Invalid wave parameter"},
    {0xa006, "Missing wave 'data' spec."},
    {0xa020, "Not a valid aiff file"},
    {0xa021, "Missing aiff 'FVER' spec."},
    {0xa022, "Can't support this aifc file version"},
    {0xa023, "Missing aiff 'COMM' spec."},
    {0xa024, "(AIFC) File includes no PCM data"},
    {0xa025, "Invalid nummer of aiff channels: %i"},
    {0xa026, "(AIFF) Don't support sample resolution of %i bits (need 16 bit audio samples)"},
    {0xa027, "Invalid aiff parameter"},
    {0xa028, "Missing aiff 'SSND' spec."},
    {0xa030, "Not a valid snd file"},
    {0xa031, "(SND) File includes no PCM data"},
    {0xa032, "Invalid nummer of snd channels: %i"},
    {0xa034, "Number of hex24 bytes per sample wrong"},
    {0xa033, "sampling rate %ld does not fit with recognized rate"},
    {0xa035, "resulting downsampling factor not supported"},
    {0xa200, "IO-channel number %i too big!"},
    {0xa201, "Can't open file %s with file mode %d"},
    {0xa202, "Too many files (%i) in IO-channel"},
    {0xa203, "Unknown file mode %d"},
    {0xa204, "Can't read from time signal input file %s"},
    {0xa205, "Can't close time signal input file"},
    {0xa206, "Internal downsampling error"},
    {0xa210, "Downsampling not implemented"},
    {0xa207, "Out of memory in read or write time signal function"},
    {0xa208, "Realtime input not implemented"},
    {0xa209, "Realtime output not implemented for this platform"},
    {0xa20a, "Sorry, could not get sound device on localhost!"},
    {0xa20b, "Sorry, no 16bit audio device available!"},
    {0xa20c, "Sorry, audio device is already busy!"},
    {0xa20d, "Sorry, cannot connect to audio device!"},
    {0xa211, "Sorry, cannot connect to audio device!"},
    {0xa212, "Sorry, cannot fill queue of audio device!"},
    {0xa20e, "Input from STDIN not implemented"},
    {0xa20f, "Illegal STDOUT format"},
    {0xa100, "Can't write SND file"},
    {0xa110, "Can't write WAVE file"},
    {0xa120, "Can't write AIFF file"},
    {0xa121, "Can't write output file"},
    {0xFF, ""},
};

int is_little_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

int32_t return_long(int32_t v) { return v; }
int16_t return_short(int16_t v) { return v; }

int32_t swap_long(int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

int16_t swap_short(int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

int16_t little_endian = static_cast<int16_t>(is_little_endian());
int32_t (*swap_long_bigformat)(int32_t) = little_endian ? swap_long : return_long;
int16_t (*swap_short_bigformat)(int16_t) = little_endian ? swap_short : return_short;
int32_t (*swap_long_littleformat)(int32_t) = little_endian ? return_long : swap_long;
int16_t (*swap_short_littleformat)(int16_t) = little_endian ? return_short : swap_short;

void set_host_byte_order()
{
    little_endian = static_cast<int16_t>(is_little_endian());
    if (little_endian) {
        swap_long_bigformat = swap_long;
        swap_short_bigformat = swap_short;
        swap_long_littleformat = return_long;
        swap_short_littleformat = return_short;
    } else {
        swap_long_bigformat = return_long;
        swap_short_bigformat = return_short;
        swap_long_littleformat = swap_long;
        swap_short_littleformat = swap_short;
    }
}

namespace {

io_chan io_chan_inf[TIME_SIG_CHANNELS];
// Binary output leaves through a staging buffer per file: samples are
// converted straight into it, it is written when full and at the close, and
// a file's stream itself is unbuffered (standard output's is left alone and
// written around), so no byte is copied twice. Hex text uses
// the same memory as its stream buffer. (Untouched buffers take no memory.)
unsigned char stage_data[TIME_SIG_CHANNELS][TIME_SIG_MAX_FILES][1 << 16];
int32_t stage_used[TIME_SIG_CHANNELS][TIME_SIG_MAX_FILES];
bool staged[TIME_SIG_CHANNELS][TIME_SIG_MAX_FILES];
// WAV on standard output: the header still to be written before the first
// samples (a pipe), or written at the close over a placeholder (rewindable).
bool stream_header_pending[TIME_SIG_CHANNELS];
bool stdout_rewindable[TIME_SIG_CHANNELS];
// Sample frames the stream will hold, when known before the first samples
// (-1: unknown); the header a pipe gets carries them.
int64_t stream_frames[TIME_SIG_CHANNELS];
bool stream_sized[TIME_SIG_CHANNELS];  // the pipe's header gave the sizes

// Standard output is staged as a file is, and written straight to its
// descriptor. A failure then shows in a later, larger write than the one the
// stream's own buffer would have met it in; the record follows what that
// buffer would have done with the same writes (its size, how full it would
// be, how far it would have written), so that a failure is reported as the
// write that would have met it, with the same error number.
struct stdout_mirror {
    bool on;
    int64_t size;       // the stream's buffer
    int64_t fill;       // bytes it would hold; -1 before its first write
    int64_t written;    // bytes it would have handed to the system
    int64_t sent;       // bytes written from the stage
    int64_t failed_at;  // where the output refused a byte; -1: nowhere yet
    int failed_errno;
};
stdout_mirror mirror[TIME_SIG_CHANNELS];
bool closing[TIME_SIG_CHANNELS];  // in close_time_signal

// The buffer the standard library gives a stream on descriptor fd; 0 when it
// would be line-buffered (a terminal), which is not mirrored.
int64_t stream_buffer_size(int fd)
{
    int64_t size = BUFSIZ;
    struct stat st;
    if (fstat(fd, &st) != 0) return size;
    if (S_ISCHR(st.st_mode) && isatty(fd)) return 0;
    if (st.st_blksize > 0 && st.st_blksize < BUFSIZ) size = st.st_blksize;
    return size;
}

// n bytes put into the mirrored stream: what fits stays in its buffer;
// otherwise the buffer is filled and written, whole blocks of the rest are
// written directly and the remainder is kept.
void mirror_put(stdout_mirror& m, int64_t n)
{
    const int64_t space = m.fill < 0 ? 0 : m.size - m.fill;
    if (n <= space) {
        m.fill += n;
        return;
    }
    n -= space;
    if (m.fill >= 0) m.written += m.size;
    const int64_t direct = n - (m.size >= 128 ? n % m.size : 0);
    m.written += direct;
    m.fill = n - direct;
}

// Writes n bytes to fd as the stream would (a partial write goes on, an
// error stops); returns the bytes written, errno telling why when short.
size_t write_fully(int fd, const unsigned char* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

// Writes out what standard output has staged; a failure is noted, and from
// then on nothing more is written.
void flush_mirrored(int c)
{
    stdout_mirror& m = mirror[c];
    const size_t used = static_cast<size_t>(stage_used[c][0]);
    stage_used[c][0] = 0;
    if (used == 0 || m.failed_at >= 0) return;
    const size_t done = write_fully(STDOUT_FILENO, stage_data[c][0], used);
    if (done < used) {
        m.failed_at = m.sent + static_cast<int64_t>(done);
        m.failed_errno = errno;
    }
    m.sent += static_cast<int64_t>(done);
}

// Raises `code` when the mirrored stream would have met the failure by now.
// From then on the stream is used as it is, as after a failed write.
void check_mirrored(int c, int32_t code)
{
    stdout_mirror& m = mirror[c];
    if (m.failed_at < 0) return;
    stage_used[c][0] = 0;  // nothing more goes out after a failure
    if (m.written <= m.failed_at) return;
    m.on = false;
    staged[c][0] = false;
    errno = m.failed_errno;
    // Met by a sample write that came before the close: the ending closes
    // the output, as it would have after that write.
    if (closing[c] && code == 0xa121) resume_after_ending(close_time_signal, c);
    time_sig_fatal(code);
}

// Bytes of standard output beside the samples (placeholder, header, pad
// byte): staged, and at the close written at once.
void put_mirrored(int c, const unsigned char* p, size_t n, int32_t code, bool now)
{
    mirror_put(mirror[c], static_cast<int64_t>(n));
    while (n > 0) {
        size_t room = sizeof stage_data[0][0] - static_cast<size_t>(stage_used[c][0]);
        if (room == 0) {
            flush_mirrored(c);
            room = sizeof stage_data[0][0];
        }
        const size_t k = n < room ? n : room;
        std::memcpy(stage_data[c][0] + stage_used[c][0], p, k);
        stage_used[c][0] += static_cast<int32_t>(k);
        p += k;
        n -= k;
    }
    if (now) flush_mirrored(c);
    check_mirrored(c, code);
}

// At the close, where the stream would write what it holds (a flush with
// `code` as its error): the stage goes out, and the stream is used as it is
// from then on.
void finish_mirrored(int c, int32_t code)
{
    stdout_mirror& m = mirror[c];
    if (!m.on) return;
    if (m.fill > 0) m.written += m.fill;
    m.fill = 0;
    flush_mirrored(c);
    check_mirrored(c, code);
    m.on = false;
    staged[c][0] = false;
}

void write_pending_header(io_chan& ch)
{
    const ptrdiff_t c = &ch - io_chan_inf;
    stream_header_pending[c] = false;
    stream_sized[c] = stream_frames[c] >= 0;
    if (mirror[c].on) {
        unsigned char h[64];
        const int32_t size = wav_stream_header(
            h, ch.signal_info.sample_rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format, stream_frames[c]);
        put_mirrored(static_cast<int>(c), h, static_cast<size_t>(size), 0xa110, closing[c]);
    } else if (ch.files[0])
        write_wav_stream_header(ch.files[0],
                                ch.signal_info.sample_rate,
                                ch.num_channels,
                                ch.bytes_per_sample,
                                ch.sample_format,
                                stream_frames[c]);
}

// At exit without a close (an error ends the program): what is staged goes
// out as the stream's own buffer would have, quietly.
void flush_stages_at_exit()
{
    for (int c = 0; c < TIME_SIG_CHANNELS; ++c)
        for (int j = 0; j < TIME_SIG_MAX_FILES; ++j) {
            const int32_t used = stage_used[c][j];
            stage_used[c][j] = 0;
            FILE* f = io_chan_inf[c].files[j];
            if (!staged[c][j] || used <= 0 || !f) continue;
            if (j == 0 && mirror[c].on) {
                if (mirror[c].failed_at < 0)
                    (void)write_fully(STDOUT_FILENO, stage_data[c][0], static_cast<size_t>(used));
            } else
                (void)std::fwrite(stage_data[c][j], 1, static_cast<size_t>(used), f);
        }
}

void register_exit_flush()
{
    static const bool registered = std::atexit(flush_stages_at_exit) == 0;
    (void)registered;
}

// Writes out what file j of the channel has staged.
void flush_stage(io_chan& ch, int32_t j)
{
    const ptrdiff_t c = &ch - io_chan_inf;
    if (j == 0 && mirror[c].on) {
        flush_mirrored(static_cast<int>(c));
        return;
    }
    const int32_t used = stage_used[c][j];
    if (used <= 0) return;
    stage_used[c][j] = 0;
    if (!ch.files[j] ||
        std::fwrite(stage_data[c][j], 1, static_cast<size_t>(used), ch.files[j]) != static_cast<size_t>(used))
        time_sig_fatal(0xa121);
}

void check_channel(int32_t chan)
{
    if (chan < 0 || chan >= TIME_SIG_CHANNELS) time_sig_fatal(0xa200, static_cast<int>(chan));
}

void set_compression(time_signal_info& info, const char* id)
{
    std::memcpy(info.compression, id, 4);
    info.compression[4] = '\0';
}

int32_t type_from_extension(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot) return FT_PCM;
    if (std::strcmp(dot, ".snd") == 0) return FT_SND;
    if (std::strcmp(dot, ".wav") == 0) return FT_WAVE;
    if (std::strcmp(dot, ".aif") == 0 || std::strcmp(dot, ".aiff") == 0) return FT_AIFF;
    if (std::strcmp(dot, ".aifc") == 0) return FT_AIFC;
    if (std::strncmp(dot, ".he", 3) == 0) return FT_HEX24;
    return FT_PCM;
}

// The composed name, or a fatal error when it does not fit: a cut name
// could open (or overwrite) some other file.
void compose_or_fail(char* out, const char* name, int32_t index, const char* const* suffixes, int32_t mode)
{
    if (!compose_filename(out, name, index, suffixes)) time_sig_fatal(0xa201, name, static_cast<int>(mode));
}

// A placeholder of `size` bytes; close_time_signal writes the header over it.
bool write_placeholder(FILE* f, size_t size)
{
    static const unsigned char zeros[72] = {};
    if (size > sizeof zeros) return false;
    return std::fwrite(zeros, 1, size, f) == size;
}

void open_for_reading(io_chan& ch, const char* name, const char* const* suffixes)
{
    if (ch.file_type == FT_DEVICE) time_sig_fatal(0xa208);
    const char* mode = ch.file_type == FT_HEX24 ? "r" : "rb";
    mirror[&ch - io_chan_inf].on = false;
    char path[TIME_SIG_NAME_SIZE];
    for (int32_t j = 0; j < ch.num_files; ++j) {
        compose_or_fail(path, name, j, suffixes, ch.file_mode);
        FILE* f = std::fopen(path, mode);
        if (!f) time_sig_fatal(0xa201, static_cast<const char*>(path), static_cast<int>(ch.file_mode));
        ch.files[j] = f;
        staged[&ch - io_chan_inf][j] = false;

        time_signal_info& info = ch.signal_info;
        if (ch.file_type == FT_HEX24) {
            set_compression(info, "HEX ");
            if (ch.bytes_per_sample != 4) time_sig_fatal(0xa034);
            continue;
        }
        char magic[4];
        if (std::fread(magic, 1, 4, f) != 4) time_sig_fatal(0xa204, static_cast<const char*>(path));
        if (std::memcmp(magic, ".snd", 4) == 0) {
            ch.file_type = FT_SND;
        } else if (std::memcmp(magic, "RIFF", 4) == 0) {
            ch.file_type = FT_WAVE;
        } else if (std::memcmp(magic, "FORM", 4) == 0) {
            ch.file_type = FT_AIFF;
        } else {
            ch.file_type = FT_PCM;
            set_compression(info, "PCM ");
        }
        std::rewind(f);

        switch (ch.file_type) {
        case FT_WAVE:
            read_wav_header(
                f, &info.sample_rate, &info.channels, &ch.num_channels, &ch.bytes_per_sample, info.compression);
            if (!little_endian) ch.swap_bytes = 1;
            break;
        case FT_SND:
            read_snd_header(
                f, &info.sample_rate, &info.channels, &ch.num_channels, &ch.bytes_per_sample, info.compression);
            if (little_endian) ch.swap_bytes = 1;
            break;
        case FT_AIFF:
            read_aiff_header(
                f, &info.sample_rate, &info.channels, &ch.num_channels, &ch.bytes_per_sample, info.compression);
            if (little_endian) ch.swap_bytes = 1;
            break;
        default:  // raw: every byte is a sample
            break;
        }
    }
}

void open_for_writing(io_chan& ch, int32_t requested_type, const char* name, const char* const* suffixes)
{
    if (ch.file_type == FT_AUTO) ch.file_type = type_from_extension(name);
    const char* mode = requested_type == FT_HEX24 ? "w" : "wb";
    time_signal_info& info = ch.signal_info;
    char path[TIME_SIG_NAME_SIZE];
    mirror[&ch - io_chan_inf].on = false;
    for (int32_t j = 0; j < ch.num_files; ++j) {
        compose_or_fail(path, name, j, suffixes, ch.file_mode);
        FILE* f = std::fopen(path, mode);
        if (!f) time_sig_fatal(0xa201, static_cast<const char*>(path), static_cast<int>(ch.file_mode));
        // Few, large writes: a system call per 4 KiB costs more than the
        // decoding of it.
        const ptrdiff_t c = &ch - io_chan_inf;
        staged[c][j] = ch.file_type != FT_HEX24;  // the type found, also for FT_AUTO
        stage_used[c][j] = 0;
        register_exit_flush();
        if (staged[c][j])
            std::setvbuf(f, nullptr, _IONBF, 0);
        else
            std::setvbuf(f, reinterpret_cast<char*>(stage_data[c][j]), _IOFBF, sizeof stage_data[0][0]);
        ch.files[j] = f;
        switch (ch.file_type) {
        case FT_PCM:
            set_compression(info, "PCM ");
            break;
        case FT_WAVE:
            if (!write_placeholder(f, static_cast<size_t>(header_bytes(FT_WAVE, ch.sample_format))))
                time_sig_fatal(0xa110);
            set_compression(info, "WAVE");
            if (!little_endian) ch.swap_bytes = 1;
            break;
        case FT_SND:
            if (!write_placeholder(f, static_cast<size_t>(header_bytes(FT_SND, ch.sample_format))))
                time_sig_fatal(0xa100);
            set_compression(info, "SND ");
            if (little_endian) ch.swap_bytes = 1;
            break;
        case FT_AIFF:
            if (!write_placeholder(f, static_cast<size_t>(header_bytes(FT_AIFF, ch.sample_format))))
                time_sig_fatal(0xa120);
            set_compression(info, "AIFF");
            if (little_endian) ch.swap_bytes = 1;
            break;
        case FT_AIFC:
            if (!write_placeholder(f, static_cast<size_t>(header_bytes(FT_AIFC, ch.sample_format))))
                time_sig_fatal(0xa120);
            set_compression(info, "AIFC");
            if (little_endian) ch.swap_bytes = 1;
            break;
        case FT_HEX24:
            set_compression(info, "HEX ");
            if (ch.bytes_per_sample != 4) time_sig_fatal(0xa034);
            break;
        default:  // unknown codes write raw samples, as no header fits them
            break;
        }
    }
}

// A file that can be rewound to its start to write a header there: at
// offset 0 and not appending (an appending stream would add it at the end).
bool rewindable(FILE* f)
{
    const int fd = fileno(f);
    if (fd < 0 || lseek(fd, 0, SEEK_CUR) != 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_APPEND);
}

void open_for_stdout(io_chan& ch)
{
    const ptrdiff_t c = &ch - io_chan_inf;
    stream_header_pending[c] = false;
    stdout_rewindable[c] = false;
    stream_frames[c] = -1;
    stream_sized[c] = false;
    // One file only: more would interleave in the stream's own buffer.
    stdout_mirror& m = mirror[c];
    m = stdout_mirror{};
    m.size = ch.num_files == 1 ? stream_buffer_size(STDOUT_FILENO) : 0;
    m.on = m.size > 0 && (ch.file_mode == FM_STDOUT_WAVE || ch.file_type != FT_HEX24);
    m.fill = -1;
    m.failed_at = -1;
    stage_used[c][0] = 0;
    if (m.on) register_exit_flush();
    if (ch.file_mode == FM_STDOUT_WAVE) {
        ch.file_type = FT_WAVE;
        // One file only: a second one would interleave into the same stream.
        if (ch.num_files != 1) time_sig_fatal(0xa20f);
        if (!little_endian) ch.swap_bytes = 1;
        set_compression(ch.signal_info, "WAVE");
        // A rewindable output gets its header at the close, as a file; a
        // pipe gets it before the first samples, sizes unknown.
        stdout_rewindable[c] = rewindable(stdout);
        if (stdout_rewindable[c]) {
            const size_t size = static_cast<size_t>(header_bytes(FT_WAVE, ch.sample_format));
            static const unsigned char zeros[72] = {};
            if (m.on)
                put_mirrored(static_cast<int>(c), zeros, size, 0xa110, false);
            else if (!write_placeholder(stdout, size))
                time_sig_fatal(0xa110);
        } else {
            stream_header_pending[c] = true;
        }
    } else if (ch.file_type != FT_PCM && ch.file_type != FT_HEX24) {
        time_sig_fatal(0xa20f);
    }
    for (int32_t j = 0; j < ch.num_files; ++j) {
        // Byte mode is the only mode on this host; nothing to switch.
        ch.files[j] = stdout;
        staged[c][j] = j == 0 && m.on;
        if (ch.file_type == FT_HEX24 && ch.bytes_per_sample != 4) time_sig_fatal(0xa034);
    }
}

// Rounds half up in double, as single precision, as the file forms expect.
// The floor is the truncation, less 1 where it went up; from 2^52 on every
// double is whole already (and NaN and the infinities stay as they are).
inline float round_half_up(double g, double x)
{
    const double y = g * x + 0.5;
    double f = y;
    if (std::fabs(y) < 4503599627370496.0) {
        f = static_cast<double>(static_cast<int64_t>(y));
        if (f > y) f -= 1.0;
    }
    const float t = static_cast<float>(f);
    return t == t ? t : 0.0f;  // NaN input writes silence
}

inline int16_t to_16(float t)
{
    if (t > 32767.0f) return 32767;
    if (t < -32768.0f) return -32768;
    return static_cast<int16_t>(t);
}

inline int32_t to_32(float t)
{
    if (t >= 2147483648.0f) return 2147483647;
    if (t < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(t);
}

inline int32_t to_24(float t)
{
    if (t > 8388607.0f) return 8388607;
    if (t < -8388607.0f) return -8388607;
    return static_cast<int32_t>(t);
}

inline void put16(void* dst, int32_t k, int16_t stride, int16_t v)
{
    std::memcpy(static_cast<unsigned char*>(dst) + static_cast<ptrdiff_t>(k) * stride * 2, &v, 2);
}

inline void put32(void* dst, int32_t k, int16_t stride, int32_t v)
{
    std::memcpy(static_cast<unsigned char*>(dst) + static_cast<ptrdiff_t>(k) * stride * 4, &v, 4);
}

inline int16_t get16(const void* src, int32_t k, int16_t stride)
{
    int16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(src) + static_cast<ptrdiff_t>(k) * stride * 2, 2);
    return v;
}

inline int32_t get32(const void* src, int32_t k, int16_t stride)
{
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(src) + static_cast<ptrdiff_t>(k) * stride * 4, 4);
    return v;
}

template <typename T>
void convert_16(const T* src, void* dst, int32_t count, int16_t stride, float g, bool swap)
{
    for (int32_t k = 0; k < count; ++k) {
        const int16_t v = to_16(round_half_up(g, src[k]));
        put16(dst, k, stride, swap ? swap_short(v) : v);
    }
}

// The float converter of write_short / write_short_swap.
void convert_16(const float* src, void* dst, int32_t count, int16_t stride, float g, bool swap)
{
    if (!pcm16_gain_fits(g)) {
        for (int32_t k = 0; k < count; ++k) {
            const int16_t v = to_16(round_half_up(g, src[k]));
            put16(dst, k, stride, swap ? swap_short(v) : v);
        }
        return;
    }
    if (stride == 1) {
        pcm16_mono(src, dst, count, g, swap);
        return;
    }
    // Into frames: converted a piece at a time, then placed.
    for (int32_t k = 0; k < count; k += 64) {
        int16_t piece[64];
        const int32_t n = count - k < 64 ? count - k : 64;
        pcm16_mono(src + k, piece, n, g, swap);
        for (int32_t i = 0; i < n; ++i) put16(dst, k + i, stride, piece[i]);
    }
}

// Two channels of 16-bit samples, converted and interleaved in one pass
// into dst.
void convert_16_stereo(const float* left, const float* right, void* dst, int32_t count, float g, bool swap)
{
    if (pcm16_gain_fits(g)) {
        pcm16_stereo(left, right, dst, count, g, swap);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int16_t l = to_16(round_half_up(g, left[k])), r = to_16(round_half_up(g, right[k]));
        put16(dst, 2 * k, 1, swap ? swap_short(l) : l);
        put16(dst, 2 * k + 1, 1, swap ? swap_short(r) : r);
    }
}

template <typename T>
void convert_32(const T* src, void* dst, int32_t count, int16_t stride, float g, bool swap)
{
    for (int32_t k = 0; k < count; ++k) {
        const int32_t v = to_32(round_half_up(g, src[k]));
        put32(dst, k, stride, swap ? swap_long(v) : v);
    }
}

template <typename T>
void convert_24(const T* src, void* dst, int32_t count, int16_t stride, float g)
{
    for (int32_t k = 0; k < count; ++k) put32(dst, k, stride, to_24(round_half_up(g, src[k])));
}

float factor(double fs_int, float full_scale) { return static_cast<float>(fs_int / full_scale); }

inline int32_t to_24_clipped(float t)
{
    if (t > 8388607.0f) return 8388607;
    if (t < -8388608.0f) return -8388608;
    return static_cast<int32_t>(t);
}

// Three bytes, least significant first when `little`.
template <typename T>
void convert_int24(const T* src, void* dst, int32_t count, int16_t stride, float g, bool little)
{
    unsigned char* out = static_cast<unsigned char*>(dst);
    const int lo = little ? 0 : 2;
    const int hi = 2 - lo;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t v = static_cast<uint32_t>(to_24_clipped(round_half_up(g, src[k])));
        unsigned char* p = out + static_cast<ptrdiff_t>(k) * stride * 3;
        p[lo] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[hi] = static_cast<unsigned char>(v >> 16);
    }
}

template <typename T>
void convert_float(const T* src, void* dst, int32_t count, int16_t stride, float g, bool swap)
{
    for (int32_t k = 0; k < count; ++k) {
        float y = static_cast<float>(src[k]) * g;
        if (y != y) y = 0.0f;
        int32_t v;
        std::memcpy(&v, &y, 4);
        put32(dst, k, stride, swap ? swap_long(v) : v);
    }
}

// Factors of the wider formats: the decoder's 16-bit scale times 256, and
// full scale 1.0 at 32768 (both exact for the decoder's full scale 32767).
float factor_24(float full_scale) { return static_cast<float>(32767.0 / full_scale * 256.0); }
float factor_float(float full_scale) { return static_cast<float>(32767.0 / full_scale / 32768.0); }

}  // namespace

int compose_filename(char* out, const char* base, int32_t index, const char* const* suffixes, size_t out_size)
{
    if (out_size == 0) return 0;
    out[0] = '\0';
    const char* last = std::strrchr(base, '\\');
    if (!last) last = std::strrchr(base, '/');
    last = last ? last + 1 : base;
    const char* dot = std::strchr(last, '.');
    const size_t stem = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    const char* ext = dot ? dot + 1 : "";
    const char* suffix = (suffixes && index >= 0 && suffixes[index]) ? suffixes[index] : "";
    const size_t ext_len = std::strlen(ext);
    const size_t total = stem + std::strlen(suffix) + (ext_len ? ext_len + 1 : 0);
    if (total >= out_size) return 0;
    std::memcpy(out, base, stem);
    out[stem] = '\0';
    std::strcat(out, suffix);
    if (ext_len) {
        std::strcat(out, ".");
        std::strcat(out, ext);
    }
    return 1;
}

time_signal_info* open_time_signal(int32_t chan, int32_t file_mode, int32_t file_type, int32_t num_files,
                                   int32_t channels, int32_t bytes_per_sample, int32_t swap_bytes, const char* name,
                                   const char* const* suffixes, int32_t channel_select, float full_scale,
                                   int32_t rate_factor, int32_t sample_format)
{
    check_channel(chan);
    if (num_files > TIME_SIG_MAX_FILES) time_sig_fatal(0xa202, static_cast<int>(num_files));
    set_host_byte_order();

    io_chan& ch = io_chan_inf[chan];
    ch.file_type = file_type;
    ch.file_mode = file_mode;
    ch.num_files = num_files;
    ch.num_channels = channels;
    ch.bytes_per_sample = bytes_per_sample;
    ch.swap_bytes = swap_bytes;
    ch.channel_select = channel_select;
    ch.rate_factor = rate_factor;
    // A format that does not fit the sample size is the plain integer one.
    ch.sample_format =
        (sample_format == SF_FLOAT && bytes_per_sample == 4) || (sample_format == SF_INT24 && bytes_per_sample == 3)
            ? sample_format
            : SF_INTEGER;
    ch.signal_info.sample_rate = -1;
    ch.signal_info.channels = channels;
    set_compression(ch.signal_info, "NONE");
    ch.signal_info.full_scale = full_scale;

    // The table's message has a number in the mode's place; this one prints
    // the two texts.
    static const error_message null_name[] = {{0xa201, "Can't open file %s with file mode %s"}, {0xFF, ""}};
    const bool device = file_type == FT_DEVICE;

    switch (file_mode) {
    case FM_READ:
        if (!device && !name) {
            error_handler(ERR_FATAL, 0xa201, TIME_SIG_MODULE, null_name, "(NULL)", "N/A");
            std::exit(-1);
        }
        open_for_reading(ch, name, suffixes);
        break;
    case FM_WRITE:
        if (device) time_sig_fatal(0xa209);
        if (!name) {
            error_handler(ERR_FATAL, 0xa201, TIME_SIG_MODULE, null_name, "(NULL)", "N/A");
            std::exit(-1);
        }
        open_for_writing(ch, file_type, name, suffixes);
        break;
    case FM_STDIN:
        time_sig_fatal(0xa20e);
    case FM_STDOUT:
    case FM_STDOUT_WAVE:
        open_for_stdout(ch);
        break;
    default:
        time_sig_fatal(0xa203, static_cast<int>(file_mode));
    }
    return &ch.signal_info;
}

void set_time_signal_params(int32_t chan, int32_t channel_select, int32_t sample_rate, int16_t channels)
{
    check_channel(chan);
    io_chan& ch = io_chan_inf[chan];
    ch.channel_select = channel_select;
    ch.signal_info.sample_rate = sample_rate;
    const int32_t count = channel_select >= 0 ? 1 : channels;
    ch.signal_info.channels = count;
    ch.num_channels = count;
}

void close_time_signal(int32_t chan)
{
    check_channel(chan);
    io_chan& ch = io_chan_inf[chan];
    const int32_t files = ch.num_files < TIME_SIG_MAX_FILES ? ch.num_files : TIME_SIG_MAX_FILES;
    for (int32_t j = 0; j < files; ++j) {
        FILE* f = ch.files[j];
        if (!f)  // never opened, or closed already
            continue;
        const ptrdiff_t c = &ch - io_chan_inf;
        const bool mirrored = j == 0 && mirror[c].on && staged[c][0];
        closing[c] = true;
        if (staged[c][j]) flush_stage(ch, j);
        if (mirrored) check_mirrored(static_cast<int>(c), 0xa121);
        if (ch.file_mode == FM_STDOUT_WAVE && j == 0) {
            if (stream_header_pending[c]) write_pending_header(ch);  // no samples came
            if (stream_sized[c] && ((stream_frames[c] * ch.num_channels * ch.bytes_per_sample) & 1) != 0) {
                // The pad byte the header counted.
                static const unsigned char zero = 0;
                if (mirror[c].on)
                    put_mirrored(static_cast<int>(c), &zero, 1, 0xa110, true);
                else if (std::fputc(0, f) == EOF)
                    time_sig_fatal(0xa110);
            }
            if (stdout_rewindable[c]) {
                // Samples the stream could not take would go unreported.
                finish_mirrored(static_cast<int>(c), 0xa110);
                if (std::fflush(f) != 0) time_sig_fatal(0xa110);
                write_wav_header(f, ch.signal_info.sample_rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format);
            }
        }
        // What the stream would still hold, its close writes.
        if (mirrored) finish_mirrored(static_cast<int>(c), 0xa205);
        closing[c] = false;
        if (ch.file_mode == FM_WRITE) {
            const int32_t rate = ch.signal_info.sample_rate;
            switch (ch.file_type) {
            case FT_WAVE:
                write_wav_header(f, rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format);
                break;
            case FT_SND:
                write_snd_header(f, rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format);
                break;
            case FT_AIFF:
                write_aiff_header(f, rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format);
                break;
            case FT_AIFC:
                write_aifc_header(f, rate, ch.num_channels, ch.bytes_per_sample, ch.sample_format);
                break;
            default:
                break;
            }
        }
        if (ch.file_type != FT_DEVICE) {
            // Forget the handle first: a second close must not close it again.
            ch.files[j] = nullptr;
            if (std::fclose(f) != 0) time_sig_fatal(0xa205);
        }
    }
}

io_chan* get_io_chan_inf() { return io_chan_inf; }

void set_time_signal_length(int32_t chan, int64_t frames)
{
    check_channel(chan);
    stream_frames[chan] = frames;
}

void write_short(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_16(src, dst, count, stride, factor(32767.0, full_scale), false);
}

void write_short_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_16(src, dst, count, stride, factor(32767.0, full_scale), true);
}

void write_long(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_32(src, dst, count, stride, factor(2147483648.0, full_scale), false);
}

void write_long_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_32(src, dst, count, stride, factor(2147483648.0, full_scale), true);
}

void write_hex24(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_24(src, dst, count, stride, factor(8388607.0, full_scale));
}

void write_int24(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_int24(src, dst, count, stride, factor_24(full_scale), little_endian != 0);
}

void write_int24_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_int24(src, dst, count, stride, factor_24(full_scale), little_endian == 0);
}

void write_float(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_float(src, dst, count, stride, factor_float(full_scale), false);
}

void write_float_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_float(src, dst, count, stride, factor_float(full_scale), true);
}

void write_s_short(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    // This member scales by a whole number.
    double g = std::trunc(32767.0 / full_scale);
    if (!(g >= -32768.0 && g <= 32768.0)) g = g > 0 ? 32768.0 : (g < 0 ? -32768.0 : 0.0);
    for (int32_t k = 0; k < count; ++k) put16(dst, k, stride, to_16(round_half_up(g, src[k])));
}

void write_s_short_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_16(src, dst, count, stride, factor(32767.0, full_scale), true);
}

void write_s_long(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_32(src, dst, count, stride, factor(2147483648.0, full_scale), false);
}

void write_s_long_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_32(src, dst, count, stride, factor(2147483648.0, full_scale), true);
}

void write_s_hex24(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_24(src, dst, count, stride, factor(8388607.0, full_scale));
}

void read_short(const void* src, float* dst, int32_t count, int16_t stride, float full_scale)
{
    const double r = full_scale / 32767.0;
    for (int32_t k = 0; k < count; ++k) dst[k] = static_cast<float>(r * get16(src, k, stride));
}

void read_short_swap(const void* src, float* dst, int32_t count, int16_t stride, float full_scale)
{
    const double r = full_scale / 32767.0;
    for (int32_t k = 0; k < count; ++k) dst[k] = static_cast<float>(r * swap_short(get16(src, k, stride)));
}

void read_long(const void* src, float* dst, int32_t count, int16_t stride, float full_scale)
{
    const double r = full_scale / 2147483648.0;
    for (int32_t k = 0; k < count; ++k) dst[k] = static_cast<float>(r * get32(src, k, stride));
}

void read_long_swap(const void* src, float* dst, int32_t count, int16_t stride, float full_scale)
{
    const double r = full_scale / 2147483648.0;
    for (int32_t k = 0; k < count; ++k) dst[k] = static_cast<float>(r * swap_long(get32(src, k, stride)));
}

void read_hex24(const void* src, float* dst, int32_t count, int16_t stride, float full_scale)
{
    const double r = full_scale / 8388607.0;
    for (int32_t k = 0; k < count; ++k) dst[k] = static_cast<float>(r * get32(src, k, stride));
}

int32_t write_hex24_values(const void* values, int32_t byte_step, int32_t count, FILE* file)
{
    // A line of eight values is formatted here and handed over at once, its
    // newline apart: the stream then writes the same blocks, and meets (or
    // passes over) a failure at the same byte, as with a call per value.
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(values);
    int32_t i = 0;
    while (i < count) {
        char line[8 * 7];
        const int32_t n = count - i < 8 ? count - i : 8;
        for (int32_t k = 0; k < n; ++k, p += byte_step) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            char* d = line + 7 * k;
            for (int x = 0; x < 6; ++x) d[x] = digits[(v >> (20 - 4 * x)) & 0xFu];
            d[6] = ' ';
        }
        const size_t bytes = static_cast<size_t>(7 * n);
        if (std::fwrite(line, 1, bytes, file) != bytes) break;
        i += n;
        if (n == 8) std::fputs("\n", file);
    }
    return i;
}

namespace {

int hex_digit(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hexadecimal number as the standard scanner's %lx takes it (white
// space, optional sign, optional 0x), kept to its low 32 bits, so that long
// digit runs cannot overflow. Returns 0 when there is no number.
int scan_hex(FILE* f, uint32_t* out)
{
    int c;
    do c = std::fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(f);
    }
    uint32_t v = 0;
    int digits = 0;
    if (c == '0') {
        digits = 1;
        c = std::fgetc(f);
        if (c == 'x' || c == 'X') {
            const int next = std::fgetc(f);
            if (hex_digit(next) < 0) {
                // "0x" without digits: the 0 is the number.
                if (next != EOF) std::ungetc(next, f);
                *out = 0;
                return 1;
            }
            c = next;
        }
    }
    for (int d; (d = hex_digit(c)) >= 0; c = std::fgetc(f)) {
        v = (v << 4) | static_cast<uint32_t>(d);
        ++digits;
    }
    if (c != EOF) std::ungetc(c, f);
    if (!digits) return 0;
    *out = negative ? 0u - v : v;
    return 1;
}

}  // namespace

int32_t read_hex24_values(void* values, int32_t byte_step, int32_t count, FILE* file)
{
    unsigned char* p = static_cast<unsigned char*>(values);
    int32_t i = 0;
    for (; i < count; ++i, p += byte_step) {
        uint32_t v;
        if (!scan_hex(file, &v)) break;
        if (v & 0x800000u) v |= 0xFF000000u;
        std::memcpy(p, &v, 4);
    }
    return i;
}

namespace {

void write_s_int24(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_int24(src, dst, count, stride, factor_24(full_scale), little_endian != 0);
}

void write_s_int24_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_int24(src, dst, count, stride, factor_24(full_scale), little_endian == 0);
}

void write_s_float(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_float(src, dst, count, stride, factor_float(full_scale), false);
}

void write_s_float_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale)
{
    convert_float(src, dst, count, stride, factor_float(full_scale), true);
}

typedef void (*float_writer)(const float*, void*, int32_t, int16_t, float);
typedef void (*short_writer)(const int16_t*, void*, int32_t, int16_t, float);
typedef void (*float_reader)(const void*, float*, int32_t, int16_t, float);

// Frame count of a write (m = n / rate_factor); only 1:1 is supported.
int32_t write_frames(const io_chan& ch, int32_t n)
{
    int32_t m = n;
    if (ch.rate_factor > 0) {
        if (n % ch.rate_factor != 0) time_sig_fatal(0xa206);
        m = n / ch.rate_factor;
    }
    if (ch.rate_factor != 1) time_sig_fatal(0xa210);
    return m;
}

// Interleave buffer of the write transfers that are not staged (and the
// piece size of all of them): two channels of a frame of up to 1152 samples
// at 4 bytes fit with room to spare.
alignas(16) unsigned char transfer_buffer[16384];

// 16-bit float writes of two channels take the interleaving converter.
inline bool stereo_short(float_writer convert, const float* const* buffers, unsigned char* out, int32_t m,
                         float full_scale)
{
    if (convert != write_short && convert != write_short_swap) return false;
    convert_16_stereo(buffers[0], buffers[1], out, m, factor(32767.0, full_scale), convert == write_short_swap);
    return true;
}

inline bool stereo_short(short_writer, const int16_t* const*, unsigned char*, int32_t, float) { return false; }

// Shared body of both write transfers; `convert` runs one channel buffer.
// The frames go in pieces of at most the transfer buffer, converted straight
// into the file's stage where it has one, so that no transfer allocates.
template <typename Buffer, typename Convert>
int32_t transfer_out(io_chan& ch, const Buffer* const* buffers, int32_t n, int32_t m, Convert convert)
{
    const int32_t channels = ch.num_channels;
    if (m <= 0 || channels <= 0) return n;
    const size_t frame_size = static_cast<size_t>(channels) * static_cast<size_t>(ch.bytes_per_sample);
    // Only frames larger than the buffer (hundreds of channels) allocate.
    const bool fixed = frame_size <= sizeof transfer_buffer;
    const size_t capacity = fixed ? sizeof transfer_buffer : frame_size;
    unsigned char* interleave = fixed ? transfer_buffer : static_cast<unsigned char*>(std::malloc(frame_size));
    if (!interleave) time_sig_fatal(0xa207);
    const int32_t piece = static_cast<int32_t>(capacity / frame_size);
    const int32_t files = ch.num_files < TIME_SIG_MAX_FILES ? ch.num_files : TIME_SIG_MAX_FILES;
    const ptrdiff_t chan = &ch - io_chan_inf;
    int32_t index = 0;
    for (int32_t j = 0; j < files; ++j, index += channels) {
        FILE* f = ch.files[j];
        const bool stage = f && staged[chan][j] && capacity <= sizeof stage_data[0][0];
        for (int32_t k = 0; k < m; k += piece) {
            const int32_t p = m - k < piece ? m - k : piece;
            const size_t bytes = frame_size * static_cast<size_t>(p);
            unsigned char* out = interleave;
            if (stage) {
                if (stage_used[chan][j] + bytes > sizeof stage_data[0][0]) flush_stage(ch, j);
                out = stage_data[chan][j] + stage_used[chan][j];
            }
            const Buffer* pair[2] = {buffers[index] + k, channels == 2 ? buffers[index + 1] + k : nullptr};
            if (channels != 2 || !stereo_short(convert, pair, out, p, ch.signal_info.full_scale)) {
                for (int32_t c = 0; c < channels; ++c)
                    convert(buffers[index + c] + k,
                            out + static_cast<size_t>(c) * ch.bytes_per_sample,
                            p,
                            static_cast<int16_t>(channels),
                            ch.signal_info.full_scale);
            }
            bool complete;
            if (stage) {
                stage_used[chan][j] += static_cast<int32_t>(bytes);
                complete = true;
            } else if (!f)
                complete = false;
            else if (ch.file_type == FT_HEX24)
                complete = write_hex24_values(out, ch.bytes_per_sample, p * channels, f) == p * channels;
            else
                complete = std::fwrite(out, frame_size, static_cast<size_t>(p), f) == static_cast<size_t>(p);
            if (!complete) {
                if (!fixed) std::free(interleave);
                time_sig_fatal(0xa121);
            }
        }
    }
    if (!fixed) std::free(interleave);
    // Standard output: as the stream would have taken this transfer.
    if (mirror[chan].on && staged[chan][0]) {
        mirror_put(mirror[chan], static_cast<int64_t>(frame_size) * m);
        check_mirrored(static_cast<int>(chan), 0xa121);
    }
    return n;
}

}  // namespace

namespace {

// The converters of one source type, one per output format.
template <typename Writer>
struct writer_set {
    Writer hex24, short_host, short_swap, float_host, float_swap, int24_host, int24_swap, long_host, long_swap;
};
const writer_set<float_writer> float_writers = {write_hex24,
                                                write_short,
                                                write_short_swap,
                                                write_float,
                                                write_float_swap,
                                                write_int24,
                                                write_int24_swap,
                                                write_long,
                                                write_long_swap};
const writer_set<short_writer> short_writers = {write_s_hex24,
                                                write_s_short,
                                                write_s_short_swap,
                                                write_s_float,
                                                write_s_float_swap,
                                                write_s_int24,
                                                write_s_int24_swap,
                                                write_s_long,
                                                write_s_long_swap};

// Both write transfers: the channel's converter, then its frames.
template <typename Sample, typename Writer>
int32_t write_transfer(int32_t chan, const Sample* const* buffers, int32_t n, const writer_set<Writer>& w)
{
    check_channel(chan);
    io_chan& ch = io_chan_inf[chan];
    ch.num_channels = ch.signal_info.channels;
    const int32_t m = write_frames(ch, n);
    const bool swap = ch.swap_bytes != 0;
    Writer convert;
    if (ch.file_type == FT_HEX24)
        convert = w.hex24;
    else if (ch.bytes_per_sample == 2)
        convert = swap ? w.short_swap : w.short_host;
    else if (ch.bytes_per_sample == 4 && ch.sample_format == SF_FLOAT)
        convert = swap ? w.float_swap : w.float_host;
    else if (ch.sample_format == SF_INT24)
        convert = swap ? w.int24_swap : w.int24_host;
    else if (ch.bytes_per_sample == 4)
        convert = swap ? w.long_swap : w.long_host;
    else
        time_sig_fatal(0x8070, static_cast<int>(ch.bytes_per_sample));
    if (stream_header_pending[chan]) write_pending_header(ch);
    return transfer_out(ch, buffers, n, m, convert);
}

}  // namespace

int32_t write_time_signal(int32_t chan, const float* const* buffers, int32_t n)
{
    return write_transfer(chan, buffers, n, float_writers);
}

int32_t write_s_time_signal(int32_t chan, const int16_t* const* buffers, int32_t n)
{
    return write_transfer(chan, buffers, n, short_writers);
}

int32_t read_time_signal(int32_t chan, float* const* buffers, int32_t n)
{
    check_channel(chan);
    io_chan& ch = io_chan_inf[chan];
    // Frame count m: n times a positive factor, n divided by a negative
    // one; only 1:1 is supported, so m = n.
    if (ch.rate_factor < 0 && n % (-static_cast<int64_t>(ch.rate_factor)) != 0) time_sig_fatal(0xa206);
    if (ch.rate_factor != 1) time_sig_fatal(0xa210);
    const int32_t m = n;

    float_reader convert;
    if (ch.file_type == FT_HEX24)
        convert = read_hex24;
    else if (ch.bytes_per_sample == 2)
        convert = ch.swap_bytes ? read_short_swap : read_short;
    else if (ch.bytes_per_sample == 4)
        convert = ch.swap_bytes ? read_long_swap : read_long;
    else
        time_sig_fatal(0x8070, static_cast<int>(ch.bytes_per_sample));

    const int32_t channels = ch.num_channels;
    if (m <= 0 || channels <= 0) return n;
    const size_t frame_size = static_cast<size_t>(channels) * static_cast<size_t>(ch.bytes_per_sample);
    unsigned char* interleave = static_cast<unsigned char*>(std::malloc(frame_size * static_cast<size_t>(m)));
    if (!interleave) time_sig_fatal(0xa207);
    const int32_t files = ch.num_files < TIME_SIG_MAX_FILES ? ch.num_files : TIME_SIG_MAX_FILES;
    int32_t result = n;
    int32_t index = 0;
    for (int32_t j = 0; j < files; ++j) {
        FILE* f = ch.files[j];
        bool complete;
        if (!f)
            complete = false;
        else if (ch.file_type == FT_HEX24)
            complete = read_hex24_values(interleave, ch.bytes_per_sample, m * channels, f) == m * channels;
        else
            complete = std::fread(interleave, frame_size, static_cast<size_t>(m), f) == static_cast<size_t>(m);
        if (!complete) {
            result = 0;
            continue;
        }
        for (int32_t c = 0; c < channels; ++c, ++index)
            convert(interleave + static_cast<size_t>(c) * ch.bytes_per_sample,
                    buffers[index],
                    m,
                    static_cast<int16_t>(channels),
                    ch.signal_info.full_scale);
    }
    std::free(interleave);
    return result;
}

void wait_for_trigger(int32_t chan, int32_t trigger, int32_t delay)
{
    check_channel(chan);
    const io_chan& ch = io_chan_inf[chan];
    // One slot per audio channel of every file; header-read channels have
    // at most 8 files of 8 channels.
    enum { SLOTS = 64 };
    float values[SLOTS];
    float* slots[SLOTS];
    for (int i = 0; i < SLOTS; ++i) slots[i] = &values[i];
    const int64_t used = static_cast<int64_t>(ch.num_files) * ch.num_channels;
    if (used > SLOTS) time_sig_fatal(0xa202, static_cast<int>(used));

    if (trigger != 0) {
        const double level = std::fabs(static_cast<double>(trigger));
        for (bool fired = false; !fired;) {
            if (read_time_signal(chan, slots, 1) != 1) time_sig_fatal(0x8040, static_cast<long>(trigger));
            for (int64_t i = 0; i < used && !fired; ++i)
                fired = std::fabs(std::trunc(static_cast<double>(values[i]))) >= level;
        }
    }
    for (int32_t d = 0; d < delay; ++d) {
        if (read_time_signal(chan, slots, 1) != 1) time_sig_fatal(0x8041, static_cast<long>(delay));
    }
}
