// Tag reading: ID3v2 (2.2, 2.3, 2.4), APEv2 and ID3v1 over a file in memory.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "info/info.h"
#include "info/info_internal.h"

namespace {

// Each byte is widened before its shift, so a first byte of 0x80 or more does not run into the
// sign bit of an int.
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

// 28 bits in four bytes of 7; -1 when a byte has its top bit set.
int64_t syncsafe(const uint8_t* p)
{
    // ORing the four bytes tests all the top bits at once.
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return -1;
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
    return static_cast<int64_t>(p[0]) << 21 | static_cast<int64_t>(p[1]) << 14 | static_cast<int64_t>(p[2]) << 7 | p[3];
}

// Reads bytes with the unsynchronisation (a 0x00 put behind every 0xFF)
// undone when `unsync` is set.
struct cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool unsync;
    // Kept between calls, so a 0x00 is still dropped when its 0xFF was the last byte of the
    // previous read.
    bool last_ff;

    bool next(uint8_t* b)
    {
        if (p >= end) return false;
        uint8_t c = *p++;
        // FF 00 E0 reads as FF E0, and FF 00 00 as FF 00: only the first zero behind an FF goes.
        // If that zero was the last raw byte, there is no further logical byte to give.
        if (unsync && last_ff && c == 0x00) {
            if (p >= end) return false;
            c = *p++;
        }
        last_ff = c == 0xFF;
        *b = c;
        return true;
    }
    // Logical bytes read into out (at most n).
    int64_t read(uint8_t* out, int64_t n)
    {
        // Without unsynchronisation raw and logical bytes are the same, so one clamped copy does
        // it.
        if (!unsync) {
            int64_t k = end - p;
            if (k > n) k = n;
            if (k < 0) k = 0;
            std::memcpy(out, p, static_cast<size_t>(k));
            p += k;
            return k;
        }
        int64_t k = 0;
        while (k < n && next(out + k)) ++k;
        return k;
    }
    // Passes over n logical bytes and returns how many there were, fewer at the end. With
    // unsynchronisation on it has to walk them one by one, because the raw distance depends on the
    // zeros dropped.
    int64_t skip(int64_t n)
    {
        if (!unsync) {
            int64_t k = end - p;
            if (k > n) k = n;
            if (k < 0) k = 0;
            p += k;
            return k;
        }
        int64_t k = 0;
        uint8_t b;
        while (k < n && next(&b)) ++k;
        return k;
    }
};

enum { SCRATCH_SIZE = 1 << 16 };

// One frame's body as frame_found sees it. Only the first SCRATCH_SIZE bytes are held; `length`
// still counts the rest, so a large picture can be described without being copied.
struct frame_body {
    uint8_t bytes[SCRATCH_SIZE];
    int64_t held;    // bytes of the body in `bytes`
    int64_t length;  // bytes of the whole body (unsynchronisation undone)
    int64_t offset;  // where the body starts in the file
    int32_t unsync;  // 0, or 1 / 2 (2: the byte before the body was 0xFF)
};

// Copies a text of at most TAG_TEXT_SIZE - 1 bytes (all texts here are).
void copy_text(char* out, const char* text)
{
    // A longer text is cut without notice.
    const size_t n = strnlen(text, TAG_TEXT_SIZE - 1);
    std::memmove(out, text, n);
    out[n] = '\0';
}

// The first non-empty text wins, so the order in which read_tags visits the tags is their
// priority. An empty text leaves the field open for a later tag.
void set_field(tag_set* t, int f, uint8_t source, const char* text)
{
    if (t->source[f] != TAG_FROM_NONE || !text[0]) return;
    copy_text(t->field[f], text);
    t->source[f] = source;
}

// The numbers are ID3v2's encoding bytes: 0 Latin-1, 1 UTF-16 with a byte order mark, 2 big-endian
// UTF-16, 3 UTF-8.
bool is_utf16(int encoding) { return encoding == 1 || encoding == 2; }

// Length of the string at s (up to n bytes) in its encoding, and where the
// next one starts behind its terminator.
int64_t string_end(const uint8_t* s, int64_t n, int encoding, int64_t* next)
{
    if (is_utf16(encoding)) {
        // Steps by whole units, so that in 41 00 00 01 the two zeros in the middle, which belong
        // to different characters, do not end the string.
        for (int64_t i = 0; i + 1 < n; i += 2)
            if (s[i] == 0 && s[i + 1] == 0) {
                *next = i + 2;
                return i;
            }
        *next = n;
        return n;
    }
    for (int64_t i = 0; i < n; ++i)
        if (s[i] == 0) {
            *next = i + 1;
            return i;
        }
    *next = n;
    return n;
}

// The values of a text (one or more, NUL-separated) joined by " / ".
void text_values(char* out, const uint8_t* s, int64_t n, int encoding)
{
    out[0] = '\0';
    int64_t at = 0;
    bool first = true;
    while (at < n) {
        int64_t next = 0;
        const int64_t len = string_end(s + at, n - at, encoding, &next);
        char value[TAG_TEXT_SIZE] = "";
        // A UTF-16 value after the first carries its own mark (or not).
        append_utf8(value, TAG_TEXT_SIZE, s + at, len, encoding);
        // Empty values are passed over along with their separator: "Rock", "", "Pop" become "Rock
        // / Pop".
        if (value[0]) {
            if (!first) append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(" / "), 3, 3);
            append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(value), strlen(value), 3);
            first = false;
        }
        // `next` is at least 1 while bytes remain, so the loop always moves on, even for a lone
        // odd byte of UTF-16.
        at += next;
    }
}

bool all_digits(const char* s)
{
    // An empty text is not a number; otherwise "()" would go through atoi as genre 0.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A genre text: "(17)", "(17)Rock", "(RX)", "17", or a name.
void resolve_genre(char* genre)
{
    char out[TAG_TEXT_SIZE] = "";
    const char* s = genre;
    bool any = false;
    auto add = [&](const char* name) {
        if (any) append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(" / "), 3, 3);
        append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(name), strlen(name), 3);
        any = true;
    };
    // Takes the leading codes one after another, so "(17)(RX)" gives "Rock / Remix". A double
    // parenthesis is an escape and ends the codes.
    while (s[0] == '(' && s[1] != '(') {
        const char* close = strchr(s, ')');
        // At most 7 characters can then stand between the parentheses, which leaves the last byte
        // of code as its NUL.
        if (!close || close - s > 8) break;
        char code[8] = "";
        std::memcpy(code, s + 1, static_cast<size_t>(close - s - 1));
        if (all_digits(code)) {
            // A number beyond the table adds no name, but its code is still stepped over.
            const char* name = genre_name(atoi(code));
            if (name) add(name);
        } else if (!strcmp(code, "RX")) {
            add("Remix");
        } else if (!strcmp(code, "CR")) {
            add("Cover");
        } else {
            // Not a known code: s stays on the parenthesis, and the text from there is taken as a
            // name below.
            break;
        }
        s = close + 1;
    }
    if (s[0] == '(' && s[1] == '(') ++s;  // an escaped parenthesis
    // With "(17)Hard Rock" the text replaces the name found by the code; with "(17)" nothing is
    // left here and the code's name stands. A bare number is looked up only up to three digits,
    // and stays as text when it has no name.
    if (*s) {
        // A refinement after the codes names the genre itself.
        if (all_digits(s) && strlen(s) < 4 && genre_name(atoi(s))) {
            out[0] = '\0';
            any = false;
            add(genre_name(atoi(s)));
        } else {
            copy_text(out, s);
        }
    }
    copy_text(genre, out);
}

// Genre values one by one (2.4 keeps several, NUL-separated, in one frame).
void set_genre(tag_set* t, uint8_t source, const char* joined)
{
    // Splits what text_values joined, resolves each part and joins again, so "17 / 9" becomes
    // "Rock / Metal".
    char out[TAG_TEXT_SIZE] = "";
    const char* s = joined;
    while (*s) {
        const char* sep = strstr(s, " / ");
        const size_t n = sep ? static_cast<size_t>(sep - s) : strlen(s);
        char one[TAG_TEXT_SIZE] = "";
        // Copies at most TAG_TEXT_SIZE - 1 bytes into a zeroed buffer, so the text stays
        // terminated.
        std::memcpy(one, s, n < TAG_TEXT_SIZE - 1 ? n : TAG_TEXT_SIZE - 1);
        resolve_genre(one);
        if (one[0]) {
            if (out[0]) append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(" / "), 3, 3);
            append_utf8(out, TAG_TEXT_SIZE, reinterpret_cast<const uint8_t*>(one), strlen(one), 3);
        }
        if (!sep) break;
        s = sep + 3;
    }
    set_field(t, TAG_GENRE, source, out);
}

// Maps a frame id to its field, or -1 for a frame that is no plain text field. Versions 2.3 and
// 2.4 share a column, so TYER and TDRC are accepted in both and the first one with text sets the
// year.
int text_field(const char* id, int version)
{
    static const struct {
        const char* v22;
        const char* v23;
        int field;
    } map[] = {
        {"TT2", "TIT2", TAG_TITLE},
        {"TP1", "TPE1", TAG_ARTIST},
        {"TAL", "TALB", TAG_ALBUM},
        {"TP2", "TPE2", TAG_ALBUM_ARTIST},
        {"TYE", "TYER", TAG_YEAR},
        {"", "TDRC", TAG_YEAR},
        {"TRK", "TRCK", TAG_TRACK},
        {"TPA", "TPOS", TAG_DISC},
        {"TCO", "TCON", TAG_GENRE},
    };
    for (const auto& m : map)
        if (!strcmp(id, version == 2 ? m.v22 : m.v23)) return m.field;
    return -1;
}

void image_mime(char* mime, const uint8_t* format)
{
    // The three-letter formats of version 2.2.
    if (!memcmp(format, "JPG", 3) || !memcmp(format, "jpg", 3))
        strcpy(mime, "image/jpeg");
    else if (!memcmp(format, "PNG", 3) || !memcmp(format, "png", 3))
        strcpy(mime, "image/png");
    else if (!memcmp(format, "GIF", 3) || !memcmp(format, "gif", 3))
        strcpy(mime, "image/gif");
    else if (!memcmp(format, "-->", 3))
        strcpy(mime, "-->");
    else
        append_utf8(mime, TAG_MIME_SIZE, format, 3, 0);
}

// Starts afresh for each ID3v2 tag. As `described` is then false, a comment from an earlier ID3v2
// tag is not replaced by a later tag.
struct comment_state {
    bool described;  // the comment held has a description (a lesser choice)
};

// Sorts one frame into a text field, the comment or a picture, and drops the rest. The first byte
// of the body is the text encoding in all three kinds.
void frame_found(tag_set* t, const char* id, int version, frame_body* b, comment_state* cs)
{
    const uint8_t* s = b->bytes;
    const int64_t n = b->held;
    if (n < 1) return;
    // An encoding byte above 3 is read as Latin-1.
    const int encoding = s[0] <= 3 ? s[0] : 0;
    const int field = text_field(id, version);
    if (field >= 0) {
        char value[TAG_TEXT_SIZE];
        text_values(value, s + 1, n - 1, encoding);
        if (field == TAG_GENRE)
            set_genre(t, TAG_FROM_ID3V2, value);
        else
            set_field(t, field, TAG_FROM_ID3V2, value);
        return;
    }
    if (!strcmp(id, version == 2 ? "COM" : "COMM")) {
        // One encoding byte and three of language come before the description, which therefore
        // starts at 4.
        if (n < 4) return;
        int64_t next = 0;
        const int64_t dlen = string_end(s + 4, n - 4, encoding, &next);
        const bool described = dlen > 0;
        // The first comment without a description is kept for good; one with a description is held
        // only until such a comment turns up.
        if (t->source[TAG_COMMENT] == TAG_FROM_ID3V2 && (described || !cs->described)) return;
        char value[TAG_TEXT_SIZE] = "";
        const int64_t at = 4 + next;
        int64_t end_next = 0;
        const int64_t tlen = at < n ? string_end(s + at, n - at, encoding, &end_next) : 0;
        append_utf8(value, TAG_TEXT_SIZE, s + at, tlen, encoding);
        // Checked before the field is opened below, so an empty comment cannot throw out the one
        // held.
        if (!value[0]) return;
        // set_field refuses a filled field, so the described comment has to be released first.
        if (t->source[TAG_COMMENT] == TAG_FROM_ID3V2) t->source[TAG_COMMENT] = TAG_FROM_NONE;
        set_field(t, TAG_COMMENT, TAG_FROM_ID3V2, value);
        cs->described = described;
        return;
    }
    const bool pic = version == 2 ? !strcmp(id, "PIC") : !strcmp(id, "APIC");
    if (!pic || t->picture_count >= TAG_MAX_PICTURES) return;
    tag_picture p = {};
    int64_t at = 1;
    if (version == 2) {
        if (n < 5) return;
        image_mime(p.mime, s + 1);
        // The encoding byte and the three format letters are behind us; the picture type is next.
        at = 4;
    } else {
        int64_t next = 0;
        const int64_t mlen = string_end(s + 1, n - 1, 0, &next);
        if (1 + next >= n && mlen == n - 1) return;  // unterminated in what is held
        append_utf8(p.mime, TAG_MIME_SIZE, s + 1, mlen, 0);
        at = 1 + next;
    }
    if (at >= n) return;
    p.type = s[at++];
    int64_t next = 0;
    const int64_t dlen = string_end(s + at, n - at, encoding, &next);
    // When the description runs to the end of the held bytes and the body goes on, its terminator
    // was not seen. The start of the image is then unknown, and the frame is dropped.
    if (at + next > n || (dlen == n - at && b->held < b->length)) return;
    append_utf8(p.description, TAG_DESCRIPTION_SIZE, s + at, dlen, encoding);
    at += next;
    if (at > b->length) return;
    // Taken from the whole length, not from `held`, so images larger than the scratch buffer get
    // their full size.
    p.size = b->length - at;
    p.offset = b->offset;
    // A count of logical bytes from the body's start, as dropped zeros make the raw distance
    // differ. For "image/png" and an empty description it is 1 + 10 + 1 + 1 = 13. copy_picture
    // repeats the skip.
    p.skip = at;
    p.unsync = b->unsync;
    t->picture[t->picture_count++] = p;
}

// Also what ends the frame loop when it runs into bytes that are no frame header.
bool frame_id_ok(const uint8_t* id, int n)
{
    for (int i = 0; i < n; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// Fills the body record from a cursor standing at the body's first
// logical byte, for `length` logical bytes.
void take_body(frame_body* b, cursor* c, const uint8_t* data, int64_t length)
{
    // Offset and state must be noted before the read moves the cursor. State 2 records that a 0x00
    // at the start of the body may belong to an FF just before it.
    b->offset = c->p - data;
    b->unsync = c->unsync ? (c->last_ff ? 2 : 1) : 0;
    b->held =
        c->read(b->bytes, length < static_cast<int64_t>(SCRATCH_SIZE) ? length : static_cast<int64_t>(SCRATCH_SIZE));
    // Comes out shorter than the size asked for when the tag ends first.
    b->length = b->held + c->skip(length - b->held);
}

// One ID3v2 tag at data[at]; returns its length, 0 when there is none.
int64_t parse_id3v2(const uint8_t* data, int64_t size, int64_t at, tag_set* t, frame_body* b)
{
    const int64_t total = id3v2_length(data + at, size - at);
    if (total == 0) return 0;
    const uint8_t* h = data + at;
    const int version = h[3];
    const uint8_t flags = h[5];
    // With several ID3v2 tags the version of the first is reported.
    if (t->id3v2_version == 0) t->id3v2_version = version;
    int64_t body = syncsafe(h + 6);
    // In a cut-off file only the bytes present are parsed. The return value stays the declared
    // length, which read_tags clamps.
    if (at + 10 + body > size) body = size - at - 10;
    cursor c = {h + 10, h + 10 + body, false, false};
    if (version == 2 && (flags & 0x40)) return total;  // compressed: nothing usable
    // Before 2.4 unsynchronisation covers the whole tag, frame headers included, so this one
    // cursor undoes it throughout. In 2.4 it is undone frame by frame below.
    if (version < 4 && (flags & 0x80)) c.unsync = true;
    if ((flags & 0x40) && version == 3) {
        uint8_t e[4];
        if (c.read(e, 4) < 4) return total;
        // The 2.3 size leaves out its own four bytes, which have just been read.
        c.skip(be32(e));
    } else if ((flags & 0x40) && version == 4) {
        if (c.end - c.p < 4) return total;
        const int64_t e = syncsafe(c.p);
        // The 2.4 size counts itself, so c.p is still at its start here, and 6 bytes is the
        // smallest extended header.
        if (e < 6 || e > c.end - c.p) return total;
        c.p += e;
    }
    comment_state cs = {false};
    const int id_len = version == 2 ? 3 : 4;
    const int header_len = version == 2 ? 6 : 10;
    for (;;) {
        uint8_t fh[10];
        if (c.read(fh, header_len) < header_len) break;
        if (fh[0] == 0 || !frame_id_ok(fh, id_len)) break;  // padding, or the end of what is readable
        char id[5] = "";
        std::memcpy(id, fh, static_cast<size_t>(id_len));
        int64_t length;
        uint16_t fflags = 0;
        if (version == 2) {
            // Version 2.2 has a three-byte size and no frame flags.
            length = static_cast<int64_t>(fh[3]) << 16 | fh[4] << 8 | fh[5];
        } else if (version == 3) {
            length = be32(fh + 4);
            fflags = static_cast<uint16_t>(fh[8] << 8 | fh[9]);
        } else {
            length = syncsafe(fh + 4);
            // For 00 00 00 C8 syncsafe gives -1 because of the top bit, and the plain reading
            // gives 200.
            if (length < 0) length = be32(fh + 4);  // a writer that forgot the 2.4 sizes
            fflags = static_cast<uint16_t>(fh[8] << 8 | fh[9]);
        }
        if (version == 3) {
            if (fflags & 0x00C0) {  // compressed or encrypted
                // The body cannot be used, but it must be passed over to reach the next frame
                // header.
                c.skip(length);
                continue;
            }
            if (fflags & 0x0020) {  // group byte
                uint8_t g;
                if (!c.next(&g)) break;
                // The group byte is counted in the frame's size. A size of 0 becomes -1 here and
                // ends the loop below.
                --length;
            }
            if (length < 0) break;
            take_body(b, &c, data, length);
            frame_found(t, id, version, b, &cs);
        } else if (version == 4) {
            // Keeps both the frame's cursor and the next header inside the tag.
            if (length > c.end - c.p) length = c.end - c.p;
            // Sizes in 2.4 count raw bytes, so each frame gets its own cursor, with
            // unsynchronisation on if either the frame or the tag asks for it.
            cursor f = {c.p, c.p + length, (fflags & 0x0002) || (flags & 0x80), false};
            // Moved on before the checks below, so that each `continue` finds c at the next frame.
            c.p += length;
            if (fflags & 0x000C) continue;  // compressed or encrypted
            if (fflags & 0x0040) f.p += 1;  // group byte
            if (fflags & 0x0001) f.p += 4;  // data length indicator
            // The extra bytes may be more than a short frame holds.
            if (f.p > f.end) continue;
            b->offset = f.p - data;
            // Never 2, as a frame's cursor starts with last_ff false.
            b->unsync = f.unsync ? 1 : 0;
            b->held = f.read(b->bytes, SCRATCH_SIZE);
            // Skips to the end of the frame, which yields the logical length of the body whatever
            // the raw size was.
            b->length = b->held + f.skip(INT64_MAX);
            frame_found(t, id, version, b, &cs);
        } else {
            take_body(b, &c, data, length);
            frame_found(t, id, version, b, &cs);
        }
    }
    return total;
}

void trimmed_latin1(char* out, const uint8_t* s, int n)
{
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
    // Setting n also ends the loop, so the text stops at the first NUL.
    for (int i = 0; i < n; ++i)
        if (s[i] == 0) n = i;  // what follows a NUL is rubbish
    out[0] = '\0';
    append_utf8(out, TAG_TEXT_SIZE, s, n, 0);
}

// Needs the full 128 bytes starting at "TAG". The fields sit at fixed places, and set_field lets
// them fill only what other tags left empty.
void parse_id3v1(const uint8_t* v1, tag_set* t)
{
    char s[TAG_TEXT_SIZE];
    const struct {
        int at, len, field;
    } parts[] = {{3, 30, TAG_TITLE}, {33, 30, TAG_ARTIST}, {63, 30, TAG_ALBUM}, {93, 4, TAG_YEAR}};
    for (const auto& p : parts) {
        trimmed_latin1(s, v1 + p.at, p.len);
        set_field(t, p.field, TAG_FROM_ID3V1, s);
    }
    // ID3v1.1 takes the last two comment bytes for a zero and a track number: 00 07 means track 7,
    // and the comment shrinks to 28 bytes.
    const bool v11 = v1[125] == 0 && v1[126] != 0;
    trimmed_latin1(s, v1 + 97, v11 ? 28 : 30);
    set_field(t, TAG_COMMENT, TAG_FROM_ID3V1, s);
    if (v11) {
        snprintf(s, sizeof s, "%d", v1[126]);
        set_field(t, TAG_TRACK, TAG_FROM_ID3V1, s);
    }
    // A number outside the table, such as 255, leaves the genre unset.
    const char* g = genre_name(v1[127]);
    if (g) set_field(t, TAG_GENRE, TAG_FROM_ID3V1, g);
    t->id3v1 = v11 ? 2 : 1;
}

// APE keys are compared without regard to case.
bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// An APE tag whose footer ends at `end`; returns its length, 0 when none.
int64_t parse_ape(const uint8_t* data, int64_t begin, int64_t end, tag_set* t)
{
    if (end - begin < 32) return 0;
    const uint8_t* f = data + end - 32;
    if (memcmp(f, "APETAGEX", 8) != 0) return 0;
    const uint32_t version = le32(f + 8);
    const int64_t size = le32(f + 12);  // items and footer
    const uint32_t count = le32(f + 16);
    const uint32_t flags = le32(f + 20);
    if (size < 32 || size > end - begin) return 0;
    int64_t length = size;
    // The size leaves out the optional 32-byte header. It is added only when the flag is set and
    // the mark is really there: a size of 200 then gives 232.
    if ((flags & 0x80000000u) && size + 32 <= end - begin && !memcmp(data + end - size - 32, "APETAGEX", 8))
        length += 32;
    if (t->ape == 0) t->ape = static_cast<int32_t>(version);
    const uint8_t* p = data + end - size;
    const uint8_t* items_end = f;
    // The count comes from the file, so the bytes left bound the loop too. An item starts with 8
    // bytes of size and flags, followed by its key.
    for (uint32_t i = 0; i < count && items_end - p >= 9; ++i) {
        const int64_t vlen = le32(p);
        const uint32_t iflags = le32(p + 4);
        const uint8_t* k = p + 8;
        const uint8_t* k_end = static_cast<const uint8_t*>(memchr(k, 0, static_cast<size_t>(items_end - k)));
        // 255 characters and a NUL just fill the key buffer.
        if (!k_end || k_end - k < 1 || k_end - k > 255) break;
        const uint8_t* v = k_end + 1;
        // Without a valid length the next item cannot be found either, so the rest is given up.
        if (vlen > items_end - v) break;
        char key[256] = "";
        std::memcpy(key, k, static_cast<size_t>(k_end - k));
        // Bits 1 and 2 hold the kind of value: 0 is UTF-8 text, 1 is binary.
        const int type = static_cast<int>((iflags >> 1) & 3);
        static const struct {
            const char* key;
            int field;
        } map[] = {{"Title", TAG_TITLE},
                   {"Artist", TAG_ARTIST},
                   {"Album", TAG_ALBUM},
                   {"Album Artist", TAG_ALBUM_ARTIST},
                   {"AlbumArtist", TAG_ALBUM_ARTIST},
                   {"Year", TAG_YEAR},
                   {"Track", TAG_TRACK},
                   {"Disc", TAG_DISC},
                   {"Genre", TAG_GENRE},
                   {"Comment", TAG_COMMENT}};
        if (type == 0) {
            for (const auto& m : map)
                if (key_is(key, m.key)) {
                    char value[TAG_TEXT_SIZE];
                    text_values(value, v, vlen, 3);
                    if (m.field == TAG_GENRE)
                        set_genre(t, TAG_FROM_APE, value);
                    else
                        set_field(t, m.field, TAG_FROM_APE, value);
                }
        } else if (type == 1 && !strncasecmp(key, "Cover Art (", 11) && t->picture_count < TAG_MAX_PICTURES) {
            // A file name, NUL, then the picture.
            const uint8_t* z = static_cast<const uint8_t*>(memchr(v, 0, static_cast<size_t>(vlen)));
            if (z) {
                tag_picture pic = {};
                // Uses ID3v2's picture types, 3 for front and 4 for back, so front_cover works for
                // both kinds of tag.
                pic.type = key_is(key, "Cover Art (Front)") ? 3 : key_is(key, "Cover Art (Back)") ? 4 : 0;
                append_utf8(pic.description, TAG_DESCRIPTION_SIZE, v, z - v, 3);
                const uint8_t* img = z + 1;
                pic.size = vlen - (img - v);
                // APE data is stored as it is, so the offset points at the image itself, and skip
                // and unsync stay 0.
                pic.offset = img - data;
                // The format is told from the first bytes of the image; for an unknown one the
                // MIME text stays empty.
                if (pic.size >= 3 && img[0] == 0xFF && img[1] == 0xD8)
                    strcpy(pic.mime, "image/jpeg");
                else if (pic.size >= 4 && !memcmp(img, "\x89PNG", 4))
                    strcpy(pic.mime, "image/png");
                else if (pic.size >= 3 && !memcmp(img, "GIF", 3))
                    strcpy(pic.mime, "image/gif");
                t->picture[t->picture_count++] = pic;
            }
        }
        p = v + vlen;
    }
    return length;
}

// "LYRICSBEGIN ... LYRICS200" with its six-digit size, ending at `end`.
int64_t lyrics3_length(const uint8_t* data, int64_t begin, int64_t end)
{
    // Six digits and the nine-character end mark make 15 bytes; the opening mark needs 11 more.
    if (end - begin < 15 + 11 || memcmp(data + end - 9, "LYRICS200", 9) != 0) return 0;
    int64_t n = 0;
    for (int i = 0; i < 6; ++i) {
        const uint8_t c = data[end - 15 + i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    // The size runs from the opening mark up to the digits, without the last 15 bytes: "000100"
    // makes a tag of 115.
    if (n + 15 > end - begin || memcmp(data + end - 15 - n, "LYRICSBEGIN", 11) != 0) return 0;
    return n + 15;
}

}  // namespace

// Gives nullptr outside the table, which callers take as "no name".
const char* genre_name(int number) { return number >= 0 && number < GENRE_COUNT ? genre_names[number] : nullptr; }

// Checks the header only and does not compare the length with `size`, so callers must allow for a
// tag that runs past the end.
int64_t id3v2_length(const uint8_t* data, int64_t size)
{
    if (!data || size < 10 || memcmp(data, "ID3", 3) != 0) return 0;
    if (data[3] < 2 || data[3] > 4 || data[4] == 0xFF) return 0;
    const int64_t body = syncsafe(data + 6);
    if (body < 0) return 0;
    // The size excludes the 10-byte header and the 10-byte footer that 2.4 may have: a body of 257
    // gives 267, or 277 with a footer.
    return 10 + body + (data[3] == 4 && (data[5] & 0x10) ? 10 : 0);
}

// Strips tags from the front, then from the back, and reports what lies between as audio. Returns
// the number of tags found, ID3v1 and Lyrics3 included.
int read_tags(const uint8_t* data, int64_t size, tag_set* tags)
{
    if (!tags) return 0;
    std::memset(tags, 0, sizeof *tags);
    // With a size of 0 neither loop finds anything, so null data gives an empty result.
    if (!data || size < 0) size = 0;
    frame_body scratch;
    frame_body* b = &scratch;
    int found = 0;
    int64_t begin = 0;
    for (int i = 0; i < 8; ++i) {
        const int64_t n = parse_id3v2(data, size, begin, tags, b);
        if (n == 0) break;
        ++found;
        // A tag may declare more than the file holds; begin must not pass the end.
        begin = begin + n > size ? size : begin + n;
    }
    int64_t end = size;
    bool v1 = false;
    int64_t v1_at = 0;
    // Each pass takes one tag off the end, in whatever order they were stacked, and the first pass
    // that finds none stops the search.
    for (int i = 0; i < 8 && end > begin; ++i) {
        if (!v1 && end - begin >= 128 && !memcmp(data + end - 128, "TAG", 3)) {
            v1_at = end - 128;  // read last: the other tags win over it
            v1 = true;
            end -= 128;
            ++found;
            continue;
        }
        int64_t n = parse_ape(data, begin, end, tags);
        if (n == 0) n = lyrics3_length(data, begin, end);
        if (n == 0 && end - begin >= 20 && !memcmp(data + end - 10, "3DI", 3)) {
            // An ID3v2 tag at the end, found by its footer.
            const int64_t body = syncsafe(data + end - 4);
            if (body >= 0 && body + 20 <= end - begin) {
                // Header and footer take 10 bytes each, so the tag starts body + 20 bytes before
                // the end.
                const int64_t start = end - 20 - body;
                // The header must give the same length, footer included, or the tag is not taken
                // off.
                if (parse_id3v2(data, size, start, tags, b) == body + 20) n = body + 20;
            }
        }
        if (n == 0) break;
        ++found;
        end -= n;
    }
    if (v1) parse_id3v1(data + v1_at, tags);
    tags->audio_begin = begin;
    tags->audio_end = end;
    return found;
}

// Writes up to `capacity` bytes of the image with unsynchronisation undone, and returns how many.
// `data` must be the same file that read_tags saw, as the picture holds only offsets into it.
int64_t copy_picture(const uint8_t* data, int64_t size, const tag_picture* p, uint8_t* out, int64_t capacity)
{
    if (!data || !p || !out || p->offset < 0 || p->offset > size || p->size < 0) return 0;
    // Restores the state take_body noted: with 2 the byte before the body was an FF, so a leading
    // 0x00 is dropped again.
    cursor c = {data + p->offset, data + size, p->unsync != 0, p->unsync == 2};
    if (c.skip(p->skip) < p->skip) return 0;
    return c.read(out, p->size < capacity ? p->size : capacity);
}

// Gives the index of the first picture of type 3, else the first picture of all, or -1 when there
// is none.
int front_cover(const tag_set* tags)
{
    if (!tags || tags->picture_count == 0) return -1;
    for (int i = 0; i < tags->picture_count; ++i)
        if (tags->picture[i].type == 3) return i;
    return 0;
}
