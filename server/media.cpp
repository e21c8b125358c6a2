/*
 * Judges sound files by content and size: whether a WAV or raw source is ready to encode, and
 * whether an MP3 result is whole and long enough. The source checks fill source_facts with rate
 * and frame count. The MP3 check walks the stream frame by frame, fills mp3_facts and compares its
 * own counts with those of the Info frame. holds_all_audio sets the two records against each
 * other, so both must be filled first.
 */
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

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW refuses a
// symbolic link. Type and size come from the descriptor, so they describe the file actually
// opened. The caller closes it.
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

// A size word that a recorder writes before it knows the size, or one
// promising more than the file holds: the file is still being written.
bool placeholder(uint32_t word, uint64_t end, uint64_t size) { return word == 0 || word == STREAMED || end > size; }

// Walks the chunks from byte 12 up to the data chunk, which decides the answer. A fmt chunk has to
// come before it, because its block size turns bytes into frames.
int check_wav(int fd, uint64_t size, source_facts* out)
{
    unsigned char head[12];
    if (size == 0) return bad(out, "empty file");
    if (size < 12 || !read_at(fd, 0, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return bad(out, "not a WAV file");
    uint32_t riff = le32(head + 4);
    // The RIFF size leaves out the first 8 bytes: a complete file of 1044 bytes says 1036. 64 bits
    // keep the sum from wrapping.
    bool held = placeholder(riff, (uint64_t)riff + 8, size);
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
            // An extensible chunk holds its real format code at offset 24. With only 16 bytes
            // taken, the code stays FORMAT_EXTENSIBLE and is refused as not PCM.
            size_t take = length >= 26 && body + 26 <= size ? 26 : 16;
            if (!read_at(fd, body, f, take)) return bad(out, "cannot read the file");
            uint16_t format = le16(f);
            uint16_t channels = le16(f + 2);
            uint32_t rate = le32(f + 4);
            align = le16(f + 12);
            uint16_t bits = le16(f + 14);
            if (format == FORMAT_EXTENSIBLE && take == 26) format = le16(f + 24);
            if (format != FORMAT_PCM) return bad(out, "not PCM audio");
            // align must match the other fields: 2 channels of 16 bits give 4. It is then at least
            // 1, so the data branch can divide by it.
            if (channels < 1 || channels > 2 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                align != channels * bits / 8 || rate < 8000 || rate > 192000)
                return bad(out, "PCM format the encoder cannot take");
            out->rate = rate;
            have_format = true;
        } else if (memcmp(ch, "data", 4) == 0) {
            if (!have_format) return bad(out, "damaged WAV header");
            held = held || placeholder(length, body + length, size);
            // As far as the data goes, whatever the header says.
            uint64_t data = held ? size - body : length;
            out->frames = data / align;
            out->placeholders = held;
            if (held) return arriving(out);
            // A data size of 0 already counted as a placeholder, so this catches sizes below one
            // frame, such as 3 bytes at an align of 4.
            if (out->frames == 0) return bad(out, "no audio data");
            return SOURCE_OK;
        }
        pos = body + length + (length & 1u);
    }
    // No data chunk turned up. If the last chunk reaches past the end, or the RIFF size was a
    // placeholder, the rest may still come.
    if (pos > size || held) return arriving(out);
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
    uint32_t key;   // the header bits that stay the same from frame to frame
    uint32_t side;  // bytes from the frame's start to its main data: header, CRC, side information
};

bool parse_head(const unsigned char* h, frame_head* f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    int layer = (h[1] >> 1) & 3;    // 1: Layer III
    int bit_index = h[2] >> 4;
    int rate_index = (h[2] >> 2) & 3;
    // Refused before the table lookups: bit index 15 and rate index 3 lie beyond their tables, and
    // bit index 0 names no rate to work out a length from.
    if (version == 1 || layer != 1 || bit_index == 0 || bit_index == 15 || rate_index == 3) return false;
    int mpeg1 = version == 3 ? 1 : 0;
    uint32_t rate = base_rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    uint32_t bitrate = (uint32_t)l3_kbits[mpeg1][bit_index] * 1000;
    uint32_t padding = (h[2] >> 1) & 1;
    f->rate = rate;
    f->bitrate = bitrate;
    f->samples = mpeg1 ? 1152 : 576;
    // Rounded down before the padding byte is added: MPEG-1 at 128000 bit/s and 44100 Hz gives
    // 417, or 418 with padding. It is never 0, so the walk in inspect_mp3_fd moves forward.
    f->length = (mpeg1 ? 144 : 72) * bitrate / rate + padding;
    // Sync, version, layer, CRC bit and sampling rate. Bit rate and padding are left out because
    // they may differ between the frames of one stream.
    f->key = (uint32_t)h[1] << 8 | (uint32_t)(h[2] & 0x0C);
    bool mono = (h[3] >> 6) == 3;
    f->side = 4 + ((h[1] & 1) ? 0 : 2) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    return true;
}

uint32_t be32(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// The encoder's checksum of its Info frame and of the music: CRC-16,
// polynomial 0x8005 in reflected form, starting at 0.
uint16_t crc16(uint16_t crc, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

const size_t INFO_FRAME_MAX = 2048;  // enough for the Info record of any frame
const int LAME_TAG_BYTES = 36;       // the encoder's extension behind the Info record

// What the first frame's Info record claims, when it has one.
struct info_record {
    bool present;
    bool has_frames, has_bytes;
    uint32_t frames, bytes;
    bool lame;
    uint32_t delay, padding;
    uint32_t music_length;
    uint16_t music_crc;
    bool tag_crc_ok;
};

// Steps over the optional fields that the flags announce. With all four in an MPEG-1 stereo frame
// without CRC, the record starts at 36 and the LAME part at 156. If the n bytes end too early it
// keeps what it has, so check each has_ flag before its number.
void read_info(const unsigned char* fr, size_t n, const frame_head& f, info_record* info)
{
    *info = info_record{};
    size_t at = f.side;
    if (at + 8 > n || (memcmp(fr + at, "Xing", 4) != 0 && memcmp(fr + at, "Info", 4) != 0)) return;
    info->present = true;
    uint32_t flags = be32(fr + at + 4);
    size_t p = at + 8;
    if (flags & 1) {
        if (p + 4 > n) return;
        info->has_frames = true;
        info->frames = be32(fr + p);
        p += 4;
    }
    if (flags & 2) {
        if (p + 4 > n) return;
        info->has_bytes = true;
        info->bytes = be32(fr + p);
        p += 4;
    }
    if (flags & 4) p += 100;
    if (flags & 8) p += 4;
    if (p + LAME_TAG_BYTES > n || memcmp(fr + p, "LAME", 4) != 0) return;
    info->lame = true;
    const unsigned char* t = fr + p;
    // Two 12-bit numbers share three bytes: 24 03 E8 in hex gives a delay of 0x240 = 576 and a
    // padding of 0x3E8 = 1000.
    info->delay = (uint32_t)t[21] << 4 | t[22] >> 4;
    info->padding = (uint32_t)(t[22] & 0x0F) << 8 | t[23];
    info->music_length = be32(t + 28);
    info->music_crc = (uint16_t)(t[32] << 8 | t[33]);
    uint16_t stored = (uint16_t)(t[34] << 8 | t[35]);
    info->tag_crc_ok = crc16(0, fr, p + 34) == stored;
}

int refuse(mp3_facts* out, const char* why)
{
    out->why = why;
    return 0;
}

}  // namespace

int inspect_wav(const char* name, source_facts* out)
{
    out->rate = 0;
    out->frames = 0;
    out->why = "";
    out->placeholders = false;
    uint64_t size = 0;
    int fd = open_regular(name, &size);
    if (fd < 0) return bad(out, "cannot open the file");
    int r = check_wav(fd, size, out);
    close(fd);
    return r;
}

// Without a header, the rate comes from the caller and the frames from the size at 4 bytes each:
// 10 bytes make 2 frames, and the rest is not counted.
int inspect_raw(uint64_t size, uint32_t rate, source_facts* out)
{
    out->rate = rate;
    out->frames = size / 4;
    out->why = "";
    out->placeholders = false;
    if (size == 0) return bad(out, "empty file");
    if (out->frames == 0) return bad(out, "no audio data");
    return SOURCE_OK;
}

// Returns 1 for a whole stream, or 0 with why set and out perhaps partly filled. Frames must
// follow each other without a gap between the tags. The descriptor stays open for the caller.
int inspect_mp3_fd(int fd, mp3_facts* out)
{
    *out = mp3_facts{};
    out->why = "";
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(out, "result is no file");
    const uint64_t size = (uint64_t)st.st_size;
    uint64_t pos = 0;
    unsigned char h[10];
    // A tag in front of the audio, its size in 7-bit bytes.
    if (size >= 10 && read_at(fd, 0, h, 10) && memcmp(h, "ID3", 3) == 0) {
        // Size bytes 0 0 2 1 mean 2 * 128 + 1 = 257, so the audio starts at 267. The size leaves
        // out the 10-byte header and the 10-byte footer that flag 0x10 announces.
        pos = 10 + ((uint64_t)(h[6] & 0x7F) << 21 | (uint64_t)(h[7] & 0x7F) << 14 | (uint64_t)(h[8] & 0x7F) << 7 |
                    (uint64_t)(h[9] & 0x7F));
        if (h[5] & 0x10) pos += 10;
    }
    // A closing ID3v1 tag is no frame.
    uint64_t end = size;
    unsigned char t[3];
    if (size >= pos + 128 && read_at(fd, size - 128, t, 3) && memcmp(t, "TAG", 3) == 0) end = size - 128;
    const uint64_t first = pos;
    uint32_t key = 0;
    info_record info{};
    uint16_t music_crc = 0;
    static unsigned char frame_bytes[INFO_FRAME_MAX];
    while (pos < end) {
        frame_head f;
        if (pos + 4 > end || !read_at(fd, pos, h, 4) || !parse_head(h, &f))
            return refuse(out, pos == first ? "result holds no Layer III frame" : "result damaged between frames");
        if (pos == first) {
            key = f.key;
            out->rate = f.rate;
            out->bitrate = f.bitrate;
            out->frame_samples = f.samples;
        } else if (f.key != key) {
            return refuse(out, "result changes its stream kind");
        }
        // A result cut off exactly between two frames passes here; the Info counts below, or
        // holds_all_audio, have to notice it.
        if (pos + f.length > end) return refuse(out, "result ends inside a frame");
        size_t take = f.length < INFO_FRAME_MAX ? f.length : INFO_FRAME_MAX;
        if (!read_at(fd, pos, frame_bytes, take)) return refuse(out, "cannot read the result");
        if (pos == first) read_info(frame_bytes, take, f, &info);
        if (pos == first && info.present) {
            // The Info frame carries no audio.
        } else {
            out->frames++;
            out->samples += f.samples;
            if (info.lame) {
                music_crc = crc16(music_crc, frame_bytes, take);
                for (uint64_t at = pos + take; at < pos + f.length;) {
                    size_t more = (size_t)(pos + f.length - at < INFO_FRAME_MAX ? pos + f.length - at : INFO_FRAME_MAX);
                    if (!read_at(fd, at, frame_bytes, more)) return refuse(out, "cannot read the result");
                    music_crc = crc16(music_crc, frame_bytes, more);
                    at += more;
                }
            }
        }
        pos += f.length;
    }
    if (out->frames == 0) return refuse(out, "result holds no audio frame");
    if (info.present) {
        if (info.has_frames && info.frames != out->frames)
            return refuse(out, "result's Info frame counts other frames");
        // Counted from the Info frame, with or without the tag in front.
        if (info.has_bytes && info.bytes != end - first && info.bytes != size)
            return refuse(out, "result's Info frame counts other bytes");
        if (info.lame) {
            // This comes first because the length and music checksum compared below were read from
            // the same frame and mean nothing if it is damaged.
            if (!info.tag_crc_ok) return refuse(out, "result's Info frame is damaged");
            if (info.music_length != end - first && info.music_length != size)
                return refuse(out, "result's Info frame gives another length");
            if (info.music_crc != music_crc) return refuse(out, "result's audio fails its checksum");
            out->tagged = true;
            out->delay = info.delay;
            out->padding = info.padding;
        }
    }
    return 1;
}

int inspect_mp3(const char* name, mp3_facts* out)
{
    uint64_t size = 0;
    int fd = open_regular(name, &size);
    if (fd < 0) {
        *out = mp3_facts{};
        return refuse(out, "cannot open the result");
    }
    int r = inspect_mp3_fd(fd, out);
    close(fd);
    return r;
}

// Compares lengths only, not the sound: 44100 source frames at 44100 Hz are 22050 in a result at
// 22050 Hz. Zero facts give 0, which also keeps the division from failing.
int holds_all_audio(const source_facts& source, const mp3_facts& result)
{
    if (result.frames == 0 || source.rate == 0 || result.rate == 0 || result.frame_samples == 0) return 0;
    // Compared at the result's rate, so that a result at another rate counts too.
    const int64_t want = (int64_t)((source.frames * (uint64_t)result.rate + source.rate / 2) / source.rate);
    const int64_t frame = result.frame_samples;
    int64_t carried = (int64_t)result.samples;
    if (result.tagged) {
        // With 40 frames of 1152 samples, a delay of 576 and a padding of 1404, 46080 - 576 - 1404
        // leaves 44100. A difference of less than one frame either way is accepted.
        int64_t audio = carried - (int64_t)result.delay - (int64_t)result.padding;
        int64_t off = audio - want;
        return off > -frame && off < frame ? 1 : 0;
    }
    // No record of the delay: the encoder's usual one, and what decoders
    // take off behind it, must fit before the audio, and at most two
    // frames of padding after it.
    const int64_t usual_delay = 576 + 529;
    // For 44100 wanted samples and frames of 1152 the range is 45205 to 47509: 40 or 41 frames
    // pass, 39 and 42 do not.
    return carried >= want + usual_delay && carried <= want + usual_delay + 2 * frame ? 1 : 0;
}
