// WAV, AIFF, AIFC and SND headers: the final header written over the
// placeholder at closing, and the header read when a file is opened.
#include <cmath>
#include <cstring>

#include "simu/time_sig.h"
#include "simu/time_sig_internal.h"

namespace {

void put_le32(unsigned char* p, uint32_t v)
{
    const int32_t w = swap_long_littleformat(static_cast<int32_t>(v));
    std::memcpy(p, &w, 4);
}

void put_le16(unsigned char* p, uint32_t v)
{
    const int16_t w = swap_short_littleformat(static_cast<int16_t>(static_cast<uint16_t>(v)));
    std::memcpy(p, &w, 2);
}

void put_be32(unsigned char* p, uint32_t v)
{
    const int32_t w = swap_long_bigformat(static_cast<int32_t>(v));
    std::memcpy(p, &w, 4);
}

void put_be16(unsigned char* p, uint32_t v)
{
    const int16_t w = swap_short_bigformat(static_cast<int16_t>(static_cast<uint16_t>(v)));
    std::memcpy(p, &w, 2);
}

uint32_t get_le32(const unsigned char* p)
{
    int32_t w;
    std::memcpy(&w, p, 4);
    return static_cast<uint32_t>(swap_long_littleformat(w));
}

uint16_t get_le16(const unsigned char* p)
{
    int16_t w;
    std::memcpy(&w, p, 2);
    return static_cast<uint16_t>(swap_short_littleformat(w));
}

uint32_t get_be32(const unsigned char* p)
{
    int32_t w;
    std::memcpy(&w, p, 4);
    return static_cast<uint32_t>(swap_long_bigformat(w));
}

uint16_t get_be16(const unsigned char* p)
{
    int16_t w;
    std::memcpy(&w, p, 2);
    return static_cast<uint16_t>(swap_short_bigformat(w));
}

// The end of the sample data, which the header describes.
int64_t file_length(FILE* f, int32_t error)
{
    const long pos = std::ftell(f);
    if (pos < 0) time_sig_fatal(error);
    return static_cast<int64_t>(pos);
}

// A 32-bit size field: past its range it holds the largest value, which
// readers take as "to the end of the file", instead of a wrapped one.
uint32_t size_field(int64_t v)
{
    if (v > static_cast<int64_t>(0xFFFFFFFFu)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

uint32_t sample_frames(int64_t data_bytes, int32_t channels, int32_t bytes_per_sample)
{
    const int64_t frame = static_cast<int64_t>(channels) * bytes_per_sample;
    // A zero frame size would divide by zero; such a file has no frames.
    if (frame <= 0 || data_bytes <= 0) return 0;
    return size_field(data_bytes / frame);
}

// Chunks take an even number of bytes: odd sample data (24-bit mono with an
// odd sample count) gets a zero pad byte behind it, which the container's
// size counts and the data chunk's does not. Returns the bytes added.
int64_t pad_data(FILE* f, int64_t data_bytes, int32_t error)
{
    if (data_bytes <= 0 || (data_bytes & 1) == 0) return 0;
    if (std::fputc(0, f) == EOF) time_sig_fatal(error);
    return 1;
}

bool read_bytes(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }

// Moves forward over `n` bytes; a seek the stream refuses counts as a short
// read.
void skip_bytes(FILE* f, int64_t n, int32_t error)
{
    if (n > 0 && std::fseek(f, static_cast<long>(n), SEEK_CUR) != 0) time_sig_fatal(error);
}

// A chunk body plus its pad byte: chunks start at even offsets.
int64_t padded(uint32_t size) { return static_cast<int64_t>(size) + (size & 1u); }

void copy_id(char* compression, const unsigned char* id)
{
    std::memcpy(compression, id, 4);
    compression[4] = '\0';
}

}  // namespace

namespace {

// Builds the WAV header for sample data ending at `length`, followed by
// `pad` bytes (unknown: both sizes 0xFFFFFFFF, for a stream that cannot be
// rewound); returns its size.
// Floats take the 18-byte format body and the frame count of a fact chunk,
// as readers of non-integer formats expect.
int32_t build_wav_header(unsigned char* h, int64_t length, int64_t pad, bool unknown, int32_t sample_rate,
                         int32_t channels, int32_t bytes_per_sample, int32_t sample_format)
{
    const bool floats = sample_format == SF_FLOAT;
    const int32_t size = header_bytes(FT_WAVE, sample_format);
    const uint32_t rate = static_cast<uint32_t>(sample_rate);
    const uint32_t ch = static_cast<uint32_t>(channels);
    const uint32_t bps = static_cast<uint32_t>(bytes_per_sample);
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, unknown ? 0xFFFFFFFFu : size_field(length + pad - 8));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_le32(h + 16, floats ? 18 : 16);
    put_le16(h + 20, floats ? 3 : 1);
    put_le16(h + 22, ch);
    put_le32(h + 24, rate);
    put_le32(h + 28, rate * ch * bps);
    put_le16(h + 32, ch * bps);
    put_le16(h + 34, bps * 8);
    unsigned char* data = h + 36;
    if (floats) {
        put_le16(h + 36, 0);
        std::memcpy(h + 38, "fact", 4);
        put_le32(h + 42, 4);
        put_le32(h + 46, unknown ? 0xFFFFFFFFu : sample_frames(length - size, channels, bytes_per_sample));
        data = h + 50;
    }
    std::memcpy(data, "data", 4);
    put_le32(data + 4, unknown ? 0xFFFFFFFFu : size_field(length - size));
    return size;
}

}  // namespace

void write_wav_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                      int32_t sample_format)
{
    const int64_t length = file_length(file, 0xa110);
    const int64_t pad = pad_data(file, length - header_bytes(FT_WAVE, sample_format), 0xa110);
    unsigned char h[64];
    const int32_t size =
        build_wav_header(h, length, pad, false, sample_rate, channels, bytes_per_sample, sample_format);
    std::rewind(file);
    if (std::fwrite(h, static_cast<size_t>(size), 1, file) != 1) time_sig_fatal(0xa110);
}

int32_t wav_stream_header(unsigned char* h, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                          int32_t sample_format, int64_t frames)
{
    const int64_t data = frames >= 0 ? frames * channels * bytes_per_sample : 0;
    return build_wav_header(h,
                            header_bytes(FT_WAVE, sample_format) + data,
                            data & 1,
                            frames < 0,
                            sample_rate,
                            channels,
                            bytes_per_sample,
                            sample_format);
}

void write_wav_stream_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                             int32_t sample_format, int64_t frames)
{
    unsigned char h[64];
    const int32_t size = wav_stream_header(h, sample_rate, channels, bytes_per_sample, sample_format, frames);
    if (std::fwrite(h, static_cast<size_t>(size), 1, file) != 1) time_sig_fatal(0xa110);
}

int32_t header_bytes(int32_t file_type, int32_t sample_format)
{
    switch (file_type) {
    case FT_WAVE:
        return sample_format == SF_FLOAT ? 58 : 44;
    case FT_SND:
        return 28;
    case FT_AIFF:
        return 54;
    case FT_AIFC:
        return 72;
    default:
        return 0;
    }
}

void read_wav_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                     int32_t* bytes_per_sample, char* compression)
{
    unsigned char riff[12];
    if (!read_bytes(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        time_sig_fatal(0xa000);
    int64_t remaining = get_le32(riff + 4);

    unsigned char chunk[8];
    uint32_t size;
    for (;;) {
        if (remaining <= 0) time_sig_fatal(0xa001);
        if (!read_bytes(file, chunk, 8)) time_sig_fatal(0xa000);
        size = get_le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) break;
        remaining -= padded(size);
        skip_bytes(file, padded(size), 0xa000);
    }
    // Too short a body would take its fields from the next chunk.
    if (size < 16) time_sig_fatal(0xa000);
    remaining -= 8;
    unsigned char fmt[16];
    if (!read_bytes(file, fmt, 16)) time_sig_fatal(0xa000);
    remaining -= 16;
    // Longer bodies (the 18-byte form with its extension size, and more)
    // are passed over to their end.
    remaining -= padded(size) - 16;
    skip_bytes(file, padded(size) - 16, 0xa000);

    for (;;) {
        if (remaining <= 0) time_sig_fatal(0xa006);
        if (!read_bytes(file, chunk, 8)) time_sig_fatal(0xa000);
        size = get_le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) break;
        remaining -= padded(size);
        skip_bytes(file, padded(size), 0xa000);
    }

    const uint16_t format_tag = get_le16(fmt);
    const uint16_t count = get_le16(fmt + 2);
    const uint32_t rate = get_le32(fmt + 4);
    const uint32_t byte_rate = get_le32(fmt + 8);
    const uint16_t block_align = get_le16(fmt + 12);
    const uint16_t bits = get_le16(fmt + 14);
    if (format_tag != 1) time_sig_fatal(0xa002);
    if (count > 8 || count < 1) time_sig_fatal(0xa003, static_cast<int>(count));
    if (bits < 16) time_sig_fatal(0xa004, static_cast<int>(bits));
    if (static_cast<uint64_t>(byte_rate) != static_cast<uint64_t>(block_align) * rate) time_sig_fatal(0xa005);

    *sample_rate = static_cast<int32_t>(rate);
    *channels = count;
    *num_channels = count;
    *bytes_per_sample = block_align / count;
    copy_id(compression, riff + 8);
}

double Dword2Double(uint32_t v)
{
    if (v & 0x80000000u) return static_cast<double>(v & 0x7FFFFFFFu) + 2147483648.0;
    return static_cast<double>(v);
}

uint32_t Double2Dword(double x)
{
    if (!(x > 0.0))  // negative and NaN
        return 0;
    if (x >= 4294967296.0) return 0xFFFFFFFFu;
    if (x < 2147483648.0) return static_cast<uint32_t>(x);
    return static_cast<uint32_t>(x - 2147483648.0) | 0x80000000u;
}

void Double2Extended(double x, unsigned char* out)
{
    int sign = 0;
    if (x < 0) {
        sign = 1;
        x = -x;
    }
    int exponent = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    if (x != 0 && std::isfinite(x)) {
        // Halved or doubled (exactly) until the integer part holds 32 bits.
        exponent = 16383 + 31;
        while (x >= 4294967296.0) {
            x /= 2;
            ++exponent;
        }
        while (x < 2147483648.0) {
            x *= 2;
            --exponent;
        }
        high = Double2Dword(x);
        x = (x - Dword2Double(high)) * 4294967296.0;
        low = Double2Dword(x);
    }
    out[0] = static_cast<unsigned char>((sign << 7) | ((exponent >> 8) & 0x7F));
    out[1] = static_cast<unsigned char>(exponent & 0xFF);
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<unsigned char>(high >> (24 - 8 * i));
        out[6 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
    }
}

namespace {

// One field per block, as the format is laid out; the first that does not
// go out is an error.
void write_fields(FILE* file, const unsigned char* h, const int* sizes)
{
    std::rewind(file);
    for (; *sizes; h += *sizes, ++sizes) {
        if (std::fwrite(h, static_cast<size_t>(*sizes), 1, file) != 1) time_sig_fatal(0xa120);
    }
}

}  // namespace

void write_aiff_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                       int32_t sample_format)
{
    (void)sample_format;  // integers only: the form has no float samples
    const int64_t length = file_length(file, 0xa120);
    const int64_t pad = pad_data(file, length - 54, 0xa120);
    unsigned char h[54];
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, size_field(length + pad - 8));
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    put_be32(h + 16, 18);
    put_be16(h + 20, static_cast<uint32_t>(channels));
    put_be32(h + 22, sample_frames(length - 54, channels, bytes_per_sample));
    put_be16(h + 26, static_cast<uint32_t>(bytes_per_sample) * 8);
    Double2Extended(sample_rate, h + 28);
    std::memcpy(h + 38, "SSND", 4);
    put_be32(h + 42, size_field(length - 46));
    put_be32(h + 46, 0);
    put_be32(h + 50, 0);
    static const int sizes[] = {4, 4, 4, 4, 4, 2, 4, 2, 10, 4, 4, 4, 4, 0};
    write_fields(file, h, sizes);
}

void write_aifc_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                       int32_t sample_format)
{
    const int64_t length = file_length(file, 0xa120);
    const int64_t pad = pad_data(file, length - 72, 0xa120);
    unsigned char h[72];
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, size_field(length + pad - 8));
    std::memcpy(h + 8, "AIFC", 4);
    std::memcpy(h + 12, "FVER", 4);
    put_be32(h + 16, 4);
    put_be32(h + 20, 0xA2805140u);
    std::memcpy(h + 24, "COMM", 4);
    put_be32(h + 28, 24);
    put_be16(h + 32, static_cast<uint32_t>(channels));
    put_be32(h + 34, sample_frames(length - 72, channels, bytes_per_sample));
    put_be16(h + 38, static_cast<uint32_t>(bytes_per_sample) * 8);
    Double2Extended(sample_rate, h + 40);
    std::memcpy(h + 50, sample_format == SF_FLOAT ? "fl32" : "NONE", 4);
    h[54] = 0;  // empty compression name and its pad byte
    h[55] = 0;
    std::memcpy(h + 56, "SSND", 4);
    put_be32(h + 60, size_field(length - 64));
    put_be32(h + 64, 0);
    put_be32(h + 68, 0);
    static const int sizes[] = {4, 4, 4, 4, 4, 4, 4, 4, 2, 4, 2, 10, 4, 2, 4, 4, 4, 4, 0};
    write_fields(file, h, sizes);
}

namespace {

// Finds the chunk `id`, passing over others (with their pad bytes); returns
// its size. `missing` is raised when the counted bytes run out exactly.
uint32_t find_aiff_chunk(FILE* file, const char* id, int64_t* remaining, int32_t missing)
{
    for (;;) {
        if (*remaining == 0) time_sig_fatal(missing);
        unsigned char chunk[8];
        if (!read_bytes(file, chunk, 8)) time_sig_fatal(0xa020);
        const uint32_t size = get_be32(chunk + 4);
        if (std::memcmp(chunk, id, 4) == 0) return size;
        *remaining -= padded(size);
        skip_bytes(file, padded(size), 0xa020);
    }
}

// Passes over what is left of a chunk of `size` bytes after `used` of them.
void finish_aiff_chunk(FILE* file, uint32_t size, int64_t used, int64_t* remaining)
{
    const int64_t rest = padded(size) - used;
    if (rest > 0) {
        *remaining -= rest;
        skip_bytes(file, rest, 0xa020);
    }
}

}  // namespace

void read_aiff_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                      int32_t* bytes_per_sample, char* compression)
{
    unsigned char form[12];
    if (!read_bytes(file, form, 12) || std::memcmp(form, "FORM", 4) != 0 || std::memcmp(form + 8, "AIF", 3) != 0)
        time_sig_fatal(0xa020);
    int64_t remaining = get_be32(form + 4);
    const bool aifc = std::memcmp(form + 8, "AIFC", 4) == 0;

    if (aifc) {
        const uint32_t size = find_aiff_chunk(file, "FVER", &remaining, 0xa021);
        remaining -= 8;
        unsigned char version[4];
        if (!read_bytes(file, version, 4)) time_sig_fatal(0xa020);
        remaining -= 4;
        if (get_be32(version) != 0xA2805140u) time_sig_fatal(0xa022);
        finish_aiff_chunk(file, size, 4, &remaining);
    }

    const uint32_t comm_size = find_aiff_chunk(file, "COMM", &remaining, 0xa023);
    remaining -= 8;
    unsigned char comm[18];
    if (!read_bytes(file, comm, 18)) time_sig_fatal(0xa020);
    remaining -= 18;
    int64_t used = 18;
    if (aifc) {
        unsigned char type[6];
        if (!read_bytes(file, type, 6)) time_sig_fatal(0xa020);
        remaining -= 6;
        used += 6;
        if (std::memcmp(type, "NONE", 4) != 0) time_sig_fatal(0xa024);
        // The counted name: count byte and characters, padded to an even
        // length; two of its bytes are read already.
        const int64_t name = 1 + static_cast<int64_t>(type[4]);
        const int64_t rest = name + (name & 1) - 2;
        remaining -= rest;
        used += rest;
        skip_bytes(file, rest, 0xa020);
    }
    finish_aiff_chunk(file, comm_size, used, &remaining);

    find_aiff_chunk(file, "SSND", &remaining, 0xa028);
    unsigned char ssnd[8];
    if (!read_bytes(file, ssnd, 8)) time_sig_fatal(0xa020);

    const int16_t count = static_cast<int16_t>(get_be16(comm));
    const int16_t bits = static_cast<int16_t>(get_be16(comm + 6));
    const uint32_t offset = get_be32(ssnd);
    const uint32_t block = get_be32(ssnd + 4);
    // No channel at all would leave the transfers nothing to interleave.
    if (count > 8 || count < 1) time_sig_fatal(0xa025, static_cast<int>(count));
    if (bits < 16) time_sig_fatal(0xa026, static_cast<int>(bits));
    if (offset != 0 || block != 0) time_sig_fatal(0xa027);

    // Only the top 16 mantissa bits: exact for integer rates below 65536.
    const unsigned char* r = comm + 8;
    const int e = (r[0] * 256 + r[1]) - 16384;
    const int m = r[2] * 256 + r[3];
    // m 2^(e + 1 - 15), by exact doublings or halvings, which stop where
    // the rate is refused below (2^32 on) or reads as 0 (below 1).
    double rate = m / 32768.0;
    for (int n = e + 1; n > 0 && rate < 4294967296.0; --n) rate *= 2;
    for (int n = e + 1; n < 0 && rate >= 1.0; ++n) rate /= 2;
    if (!(rate >= 0.0 && rate < 2147483648.0)) time_sig_fatal(0xa027);

    *sample_rate = static_cast<int32_t>(rate);
    *channels = count;
    *num_channels = count;
    *bytes_per_sample = bits / 8;
    copy_id(compression, form + 8);
}

void write_snd_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                      int32_t sample_format)
{
    (void)bytes_per_sample;  // the format names the encoding
    // Encodings: 6 float, 4 24-bit linear, 3 16-bit linear (also named for
    // 32-bit integers, as it always was).
    const uint32_t encoding = sample_format == SF_FLOAT ? 6 : sample_format == SF_INT24 ? 4 : 3;
    const int64_t length = file_length(file, 0xa100);
    unsigned char h[28];
    std::memcpy(h, ".snd", 4);
    put_be32(h + 4, 28);
    put_be32(h + 8, size_field(length - 28));
    put_be32(h + 12, encoding);
    put_be32(h + 16, static_cast<uint32_t>(sample_rate));
    put_be32(h + 20, static_cast<uint32_t>(channels));
    put_be32(h + 24, 0);
    std::rewind(file);
    if (std::fwrite(h, sizeof h, 1, file) != 1) time_sig_fatal(0xa100);
}

void read_snd_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                     int32_t* bytes_per_sample, char* compression)
{
    unsigned char w[24];
    for (int i = 0; i < 6; ++i) {
        if (!read_bytes(file, w + 4 * i, 4)) time_sig_fatal(0xa030);
    }
    const uint32_t data_offset = get_be32(w + 4);
    const uint32_t encoding = get_be32(w + 12);
    const int32_t rate = static_cast<int32_t>(get_be32(w + 16));
    const int32_t count = static_cast<int32_t>(get_be32(w + 20));
    if (std::memcmp(w, ".snd", 4) != 0) time_sig_fatal(0xa030);
    if (encoding != 3) time_sig_fatal(0xa031);
    // No channel at all would leave the transfers nothing to interleave.
    if (count > 8 || count < 1) time_sig_fatal(0xa032, static_cast<int>(count));

    *sample_rate = rate;
    *channels = count;
    *num_channels = count;
    *bytes_per_sample = 2;
    copy_id(compression, reinterpret_cast<const unsigned char*>("SND "));
    if (std::fseek(file, static_cast<long>(data_offset), SEEK_SET) != 0) time_sig_fatal(0xa030);
}
