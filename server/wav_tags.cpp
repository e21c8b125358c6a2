/*
 * Collects the descriptive texts of a WAV file and turns them into encoder switches. read_wav_tags
 * walks the chunks and hands LIST/INFO to read_info and bext to read_bext; both pass raw bytes
 * through tag_text, which yields UTF-8 of limited length. Positions are 64-bit and compared with
 * the real file size, so a false length ends the walk early instead of wrapping round.
 * tag_switches works on the finished structure alone and needs no file.
 */
#include "server/wav_tags.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the walk: empty chunks take just 8 bytes each, so a large file could otherwise hold
// millions of them.
const int MAX_CHUNKS = 1000;
const int MAX_INFO_ITEMS = 256;
// What a writer that cannot seek back leaves in a size word.
const uint32_t STREAMED = 0xFFFFFFFFu;

// bext fields, by their offsets in the chunk.
const size_t BEXT_DESCRIPTION = 0;
const size_t BEXT_DESCRIPTION_LEN = 256;
const size_t BEXT_ORIGINATOR = 256;
const size_t BEXT_ORIGINATOR_LEN = 32;
const size_t BEXT_DATE = 320;
const size_t BEXT_DATE_LEN = 10;
const size_t BEXT_TIME = 330;
const size_t BEXT_TIME_LEN = 8;
// The end of the time field, 330 + 8. What follows in the chunk is not read.
const size_t BEXT_FIXED = 338;

// Low byte first: 10 02 00 00 (hex) gives 0x210, or 528. The casts come before the shifts because
// p[3] << 24 could overflow a signed int.
uint32_t le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// All n bytes or false. Short reads are continued, and the end of the file counts as failure,
// after which the buffer may be partly filled.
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

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(const unsigned char* s, size_t n, size_t i)
{
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, and bytes from F5 up would exceed Unicode, so
    // neither range is accepted.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; k++) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

// Writes three bytes at most, enough for the callers' single bytes and table entries, which stay
// below 0x10000. 0x20AC becomes E2 82 AC.
void append_utf8(std::string* s, uint32_t cp)
{
    if (cp < 0x80) {
        s->push_back((char)cp);
    } else if (cp < 0x800) {
        s->push_back((char)(0xC0 | cp >> 6));
        s->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        s->push_back((char)(0xE0 | cp >> 12));
        s->push_back((char)(0x80 | (cp >> 6 & 0x3F)));
        s->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

// Windows-1252 at 0x80..0x9F; the five unassigned places become U+FFFD.
const uint16_t cp1252_high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Cut to at most max bytes without splitting a character.
void cut(std::string* s, size_t max)
{
    if (s->size() <= max) return;
    // end is the first byte to be dropped. While it is a continuation byte it moves back to the
    // lead byte: cutting 61 62 63 C3 A9 to 4 bytes finds A9 at 4, steps to 3 and leaves "abc".
    size_t end = max;
    while (end > 0 && ((unsigned char)(*s)[end] & 0xC0) == 0x80) end--;
    s->resize(end);
}

std::string field(const unsigned char* body, size_t body_len, size_t at, size_t len)
{
    if (at >= body_len) return std::string();
    // A short chunk yields what it has: with 300 bytes the originator (256 to 287) is complete and
    // the date at 320 is empty.
    if (at + len > body_len) len = body_len - at;
    return tag_text((const char*)body + at, len);
}

// The newer text goes behind the older one, so the cut takes the end of the newer text first.
void add_to_comment(std::string* comment, const std::string& text)
{
    if (text.empty()) return;
    if (!comment->empty()) *comment += "\n";
    *comment += text;
    cut(comment, MAX_TAG_BYTES);
}

void read_info(int fd, uint64_t pos, uint64_t end, wav_tags* out)
{
    static const struct {
        const char* id;
        std::string wav_tags::*text;
    } items[] = {{"INAM", &wav_tags::title},
                 {"IART", &wav_tags::artist},
                 {"IPRD", &wav_tags::album},
                 {"ICRD", &wav_tags::year},
                 {"IGNR", &wav_tags::genre},
                 {"ICMT", &wav_tags::comment},
                 {"ITRK", &wav_tags::track}};
    for (int n = 0; n < MAX_INFO_ITEMS && pos + 8 <= end; n++) {
        unsigned char head[8];
        if (!read_at(fd, pos, head, 8)) return;
        uint32_t length = le32(head + 4);
        uint64_t body = pos + 8;
        // An item that claims more than its list holds is cut at the list's end, which also makes
        // it the last one.
        if (body + length > end) length = (uint32_t)(end - body);
        for (const auto& item : items) {
            if (memcmp(head, item.id, 4) != 0) continue;
            // Four times the limit: Windows-1252 text grows as UTF-8.
            size_t take = length < 4 * MAX_TAG_BYTES ? length : 4 * MAX_TAG_BYTES;
            std::string bytes(take, '\0');
            if (take > 0 && !read_at(fd, body, (unsigned char*)&bytes[0], take)) return;
            // A repeated item replaces the earlier text, even with an empty one.
            out->*item.text = tag_text(bytes.data(), bytes.size());
        }
        // Items are padded to an even length: a body at 20 with length 5 is followed by the next
        // item at 26. The full length counts here, not the part that was read.
        pos = body + length + (length & 1u);
    }
}

// The originator and its date into out, the description into *description.
void read_bext(int fd, uint64_t body, uint32_t length, wav_tags* out, std::string* description)
{
    unsigned char fixed[BEXT_FIXED];
    size_t take = length < BEXT_FIXED ? length : BEXT_FIXED;
    // Only the first take bytes of fixed are filled, and field gets take as its bound, so the rest
    // is not looked at.
    if (!read_at(fd, body, fixed, take)) return;
    *description = field(fixed, take, BEXT_DESCRIPTION, BEXT_DESCRIPTION_LEN);
    out->originator = field(fixed, take, BEXT_ORIGINATOR, BEXT_ORIGINATOR_LEN);
    std::string date = field(fixed, take, BEXT_DATE, BEXT_DATE_LEN);
    std::string time = field(fixed, take, BEXT_TIME, BEXT_TIME_LEN);
    // The time is written "hh-mm-ss" (or with colons); shown with colons.
    for (char& c : time)
        if (c == '-' || c == '.') c = ':';
    out->origination_date = date.empty() || time.empty() ? date : date + " " + time;
}

// Decides the result of read_wav_tags. A text added to wav_tags has to be added here too, or a
// file carrying only that text counts as having none.
bool any(const wav_tags& t)
{
    return !t.title.empty() || !t.artist.empty() || !t.album.empty() || !t.year.empty() || !t.genre.empty() ||
           !t.comment.empty() || !t.track.empty() || !t.originator.empty() || !t.origination_date.empty();
}

}  // namespace

std::string tag_text(const char* bytes, size_t length)
{
    const unsigned char* s = (const unsigned char*)bytes;
    size_t n = 0;
    while (n < length && s[n] != 0) n++;
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
    // Decided for the text as a whole: a single invalid sequence makes every byte count as
    // Windows-1252. A lone E9 thus becomes C3 A9.
    bool valid = true;
    for (size_t i = 0; i < n && valid;) {
        size_t k = utf8_sequence(s, n, i);
        if (k == 0) valid = false;
        i += k;
    }
    std::string text;
    if (valid) {
        text.assign((const char*)s, n);
    } else {
        for (size_t i = 0; i < n; i++) {
            unsigned char c = s[i];
            // Outside 0x80 to 0x9F a Windows-1252 byte equals its Unicode code point, so only that
            // range needs the table.
            append_utf8(&text, c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c);
        }
    }
    cut(&text, MAX_TAG_BYTES);
    return text;
}

int read_wav_tags(const char* name, wav_tags* out)
{
    *out = wav_tags();
    // A link as the last part of the name is refused. O_NONBLOCK keeps the open from hanging on a
    // pipe, which the S_ISREG test then turns away.
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    unsigned char head[12];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_at(fd, 0, head, 12) || memcmp(head, "RIFF", 4) != 0 ||
        memcmp(head + 8, "WAVE", 4) != 0) {
        close(fd);
        return 0;
    }
    const uint64_t size = (uint64_t)st.st_size;
    std::string description;
    uint64_t pos = 12;
    for (int n = 0; n < MAX_CHUNKS && pos + 8 <= size; n++) {
        // 8 bytes of chunk header, and room for the 4-byte list type read behind them.
        unsigned char ch[12];
        if (!read_at(fd, pos, ch, 8)) break;
        uint32_t length = le32(ch + 4);
        uint64_t body = pos + 8;
        // A data chunk of a writer that could not seek back runs to the end.
        if (length == STREAMED) break;
        uint64_t end = body + length > size ? size : body + length;
        if (memcmp(ch, "LIST", 4) == 0 && end >= body + 4 && read_at(fd, body, ch + 8, 4) &&
            memcmp(ch + 8, "INFO", 4) == 0) {
            read_info(fd, body + 4, end, out);
        } else if (memcmp(ch, "bext", 4) == 0) {
            // Kept for after the walk: ICMT, wherever it stands, comes first.
            read_bext(fd, body, (uint32_t)(end - body), out, &description);
        }
        // Uses the stated length, not the clamped end, so a chunk that overruns the file puts pos
        // past size and ends the loop. Audio data is stepped over without being read.
        pos = body + length + (length & 1u);
    }
    close(fd);
    add_to_comment(&out->comment, description);
    return any(*out) ? 1 : 0;
}

void tag_switches(const wav_tags& tags, std::vector<tag_switch>* out)
{
    out->clear();
    const struct {
        const char* name;
        const std::string* value;
    } plain[] = {{"-tt", &tags.title},
                 {"-ta", &tags.artist},
                 {"-tl", &tags.album},
                 {"-ty", &tags.year},
                 {"-tg", &tags.genre},
                 {"-tc", &tags.comment},
                 {"-tn", &tags.track}};
    for (const auto& p : plain)
        if (!p.value->empty()) out->push_back({p.name, *p.value});
    // Both texts use -tx, so the switch can occur twice; the part before the equals sign tells
    // them apart.
    if (!tags.originator.empty()) out->push_back({"-tx", "originator=" + tags.originator});
    if (!tags.origination_date.empty()) out->push_back({"-tx", "origination date=" + tags.origination_date});
}
