#include "server/media.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32_t STREAMED = 0xFFFFFFFFu;  // size words of a writer that could not seek back
const int MAX_CHUNKS = 1000;
const uint16_t FORMAT_PCM = 1;
const uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

uint32_t le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Exactly n bytes at pos, or false.
bool read_at(int fd, uint64_t pos, unsigned char* into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, into + got, n - got, (off_t)(pos + got));
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

int open_regular(const char* name, uint64_t* size)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    *size = (uint64_t)st.st_size;
    return fd;
}

int bad(source_facts* out, const char* why)
{
    out->why = why;
    return SOURCE_BAD;
}

int arriving(source_facts* out)
{
    out->why = "incomplete";
    return SOURCE_ARRIVING;
}

int check_wav(int fd, uint64_t size, source_facts* out)
{
    unsigned char head[12];
    if (size == 0) return bad(out, "empty file");
    if (size < 12 || !read_at(fd, 0, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return bad(out, "not a WAV file");
    uint32_t riff = le32(head + 4);
    if (riff != STREAMED && riff != 0 && (uint64_t)riff + 8 > size) return arriving(out);
    bool have_format = false;
    uint16_t align = 0;
    uint64_t pos = 12;
    for (int n = 0; n < MAX_CHUNKS; n++) {
        unsigned char ch[8];
        if (pos + 8 > size) break;
        if (!read_at(fd, pos, ch, 8)) return bad(out, "cannot read the file");
        uint32_t length = le32(ch + 4);
        uint64_t body = pos + 8;
        if (memcmp(ch, "fmt ", 4) == 0) {
            unsigned char f[40];
            if (length < 16) return bad(out, "damaged WAV header");
            if (body + 16 > size) return arriving(out);
            size_t take = length >= 26 && body + 26 <= size ? 26 : 16;
            if (!read_at(fd, body, f, take)) return bad(out, "cannot read the file");
            uint16_t format = le16(f);
            uint16_t channels = le16(f + 2);
            uint32_t rate = le32(f + 4);
            align = le16(f + 12);
            uint16_t bits = le16(f + 14);
            if (format == FORMAT_EXTENSIBLE && take == 26) format = le16(f + 24);
            if (format != FORMAT_PCM) return bad(out, "not PCM audio");
            if (channels < 1 || channels > 2 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                align != channels * bits / 8 || rate < 8000 || rate > 192000)
                return bad(out, "PCM format the encoder cannot take");
            out->rate = rate;
            have_format = true;
        } else if (memcmp(ch, "data", 4) == 0) {
            if (!have_format) return bad(out, "damaged WAV header");
            uint64_t data = length;
            if (length == STREAMED) {
                data = size - body;
            } else if (body + data > size) {
                return arriving(out);
            }
            out->frames = data / align;
            if (out->frames == 0) return bad(out, "no audio data");
            return SOURCE_OK;
        }
        pos = body + length + (length & 1u);
    }
    if (pos > size) return arriving(out);
    return bad(out, "damaged WAV header");
}

// Layer III frame header: sampling rate, bit rate and length, or 0.
const uint16_t l3_kbits[2][15] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},     // MPEG-2 and 2.5
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}  // MPEG-1
};
const uint32_t base_rates[3] = {44100, 48000, 32000};

struct frame_head {
    uint32_t rate;
    uint32_t bitrate;
    uint32_t length;
    uint32_t samples;
    uint32_t key;  // the header bits that stay the same from frame to frame
};

bool parse_head(const unsigned char* h, frame_head* f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    int layer = (h[1] >> 1) & 3;    // 1: Layer III
    int bit_index = h[2] >> 4;
    int rate_index = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bit_index == 0 || bit_index == 15 || rate_index == 3) return false;
    int mpeg1 = version == 3 ? 1 : 0;
    uint32_t rate = base_rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    uint32_t bitrate = (uint32_t)l3_kbits[mpeg1][bit_index] * 1000;
    uint32_t padding = (h[2] >> 1) & 1;
    f->rate = rate;
    f->bitrate = bitrate;
    f->samples = mpeg1 ? 1152 : 576;
    f->length = (mpeg1 ? 144 : 72) * bitrate / rate + padding;
    f->key = (uint32_t)h[1] << 8 | (uint32_t)(h[2] & 0x0C);
    return true;
}

}  // namespace

int inspect_wav(const char* name, source_facts* out)
{
    out->rate = 0;
    out->frames = 0;
    out->why = "";
    uint64_t size = 0;
    int fd = open_regular(name, &size);
    if (fd < 0) return bad(out, "cannot open the file");
    int r = check_wav(fd, size, out);
    close(fd);
    return r;
}

int inspect_raw(uint64_t size, uint32_t rate, source_facts* out)
{
    out->rate = rate;
    out->frames = size / 4;
    out->why = "";
    if (size == 0) return bad(out, "empty file");
    if (out->frames == 0) return bad(out, "no audio data");
    return SOURCE_OK;
}

int inspect_mp3(const char* name, mp3_facts* out)
{
    out->rate = 0;
    out->bitrate = 0;
    out->frames = 0;
    out->samples = 0;
    uint64_t size = 0;
    int fd = open_regular(name, &size);
    if (fd < 0) return 0;
    uint64_t pos = 0;
    unsigned char h[10];
    // A tag in front of the audio, its size in 7-bit bytes.
    if (size >= 10 && read_at(fd, 0, h, 10) && memcmp(h, "ID3", 3) == 0) {
        pos = 10 + ((uint64_t)(h[6] & 0x7F) << 21 | (uint64_t)(h[7] & 0x7F) << 14 | (uint64_t)(h[8] & 0x7F) << 7 |
                    (uint64_t)(h[9] & 0x7F));
        if (h[5] & 0x10) pos += 10;
    }
    uint32_t key = 0;
    while (pos + 4 <= size && read_at(fd, pos, h, 4)) {
        frame_head f;
        if (!parse_head(h, &f)) break;
        if (out->frames == 0) {
            key = f.key;
            out->rate = f.rate;
            out->bitrate = f.bitrate;
        } else if (f.key != key) {
            break;
        }
        // A last frame cut short carries no whole granule.
        if (pos + f.length > size) break;
        out->frames++;
        out->samples += f.samples;
        pos += f.length;
    }
    close(fd);
    return out->frames > 0 ? 1 : 0;
}

int holds_all_audio(const source_facts& source, const mp3_facts& result)
{
    if (result.frames == 0 || source.rate == 0 || result.rate == 0) return 0;
    // Compared as times, so that a result at another rate counts too.
    return result.samples * (uint64_t)source.rate >= source.frames * (uint64_t)result.rate ? 1 : 0;
}
