// Tag texts to UTF-8.
#include <cstring>

#include "info/info.h"
#include "info/info_internal.h"

namespace {

// Converts tag text in one of several encodings to UTF-8 and appends it to a bounded,
// zero-terminated buffer. append_utf8 finds the end of the existing text, then turns the input
// into code points, using utf8_decode for UTF-8 input, and passes them one at a time to put. The
// running length is shared with put by pointer, so text and terminator stay in step. Malformed
// input becomes the replacement character instead of ending the conversion.
const uint32_t REPLACEMENT = 0xFFFD;

// Puts code point c on the end of out (length *len) if the whole
// character fits; false when it does not.
bool put(char* out, int32_t capacity, int32_t* len, uint32_t c)
{
    // Done before the size is chosen, so a substituted value takes the three-byte branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    uint8_t b[4];
    int n;
    if (c < 0x80) {
        b[0] = static_cast<uint8_t>(c);
        n = 1;
    } else if (c < 0x800) {
        // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
        // second.
        b[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        b[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        n = 4;
    }
    // One byte stays reserved for the terminator: with capacity 8 and length 5, two bytes fit but
    // three do not.
    if (*len + n > capacity - 1) return false;
    std::memcpy(out + *len, b, static_cast<size_t>(n));
    *len += n;
    out[*len] = '\0';
    return true;
}

}  // namespace

// Decodes the sequence at *i, which must be below n. At least one byte is consumed even when the
// result is -1, so a caller's loop always advances.
int32_t utf8_decode(const uint8_t* s, int64_t n, int64_t* i)
{
    const uint8_t c = s[*i];
    ++*i;
    if (c < 0x80) return c;
    int more;
    uint32_t v;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        v = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        v = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        v = c & 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    for (int k = 0; k < more; ++k) {
        // A broken sequence costs only its lead byte and the good
        // continuation bytes; the next byte starts afresh.
        if (*i >= n || (s[*i] & 0xC0) != 0x80) return -1;
        v = (v << 6) | (s[*i] & 0x3F);
        ++*i;
    }
    // The minimum rejects overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
    // 0x800.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    return static_cast<int32_t>(v);
}

// Returns the length of out in bytes, without the terminator. The buffer must hold readable text
// on entry, since new text goes behind it.
int32_t append_utf8(char* out, int32_t capacity, const uint8_t* text, int64_t n, int encoding)
{
    if (!out || capacity <= 0) return 0;
    int32_t len = static_cast<int32_t>(strnlen(out, static_cast<size_t>(capacity)));
    if (len >= capacity) {
        len = capacity - 1;
        out[len] = '\0';
    }
    if (!text || n <= 0) return len;
    int64_t i = 0;
    if (encoding == 0) {
        // Each byte is its own code point, so bytes from 0x80 up grow to two.
        for (; i < n; ++i)
            if (!put(out, capacity, &len, text[i])) break;
        return len;
    }
    if (encoding == 3) {
        if (n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) i = 3;
        while (i < n) {
            const int32_t c = utf8_decode(text, n, &i);
            if (!put(out, capacity, &len, c < 0 ? REPLACEMENT : static_cast<uint32_t>(c))) break;
        }
        return len;
    }
    // UTF-16: the mark decides the order; without one, little-endian (as
    // the writers that leave it out use), or the order the encoding names.
    bool big = encoding == 2;
    if (encoding == 1 && n >= 2) {
        if (text[0] == 0xFE && text[1] == 0xFF) {
            big = true;
            i = 2;
        } else if (text[0] == 0xFF && text[1] == 0xFE) {
            i = 2;
        }
    }
    while (i + 1 < n) {
        uint32_t u = big ? (text[i] << 8 | text[i + 1]) : (text[i + 1] << 8 | text[i]);
        i += 2;
        // Reached with i == 2 only for the first unit, so a mark that was not consumed above is
        // dropped, while a later U+FEFF is kept as text.
        if (u == 0xFEFF && i == 2) continue;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n) {
                const uint32_t lo = big ? (text[i] << 8 | text[i + 1]) : (text[i + 1] << 8 | text[i]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                } else {
                    // The unit after the lone high surrogate is not consumed; the next round reads
                    // it as a character of its own.
                    u = REPLACEMENT;
                }
            } else {
                u = REPLACEMENT;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = REPLACEMENT;
        }
        if (!put(out, capacity, &len, u)) break;
    }
    if (i < n && len + 3 <= capacity - 1) put(out, capacity, &len, REPLACEMENT);  // odd last byte
    return len;
}
