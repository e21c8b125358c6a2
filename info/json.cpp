// A small JSON writer: escaped, valid UTF-8 strings, whatever the input.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "info/info.h"
#include "info/info_internal.h"

void json_escape(FILE* out, const char* text, int64_t n)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    int64_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // A run of plain characters in one call.
            int64_t j = i + 1;
            while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != '"' && s[j] != '\\') ++j;
            fwrite(s + i, 1, static_cast<size_t>(j - i), out);
            i = j;
            continue;
        }
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '"':
                fputs("\\\"", out);
                break;
            case '\\':
                fputs("\\\\", out);
                break;
            case '\b':
                fputs("\\b", out);
                break;
            case '\f':
                fputs("\\f", out);
                break;
            case '\n':
                fputs("\\n", out);
                break;
            case '\r':
                fputs("\\r", out);
                break;
            case '\t':
                fputs("\\t", out);
                break;
            default:
                fprintf(out, "\\u%04x", c);
                break;
            }
            continue;
        }
        // utf8_decode moves i, so the start is kept to copy the character's own bytes unchanged.
        const int64_t start = i;
        const int32_t cp = utf8_decode(s, n, &i);
        if (cp < 0)
            fputs("\xEF\xBF\xBD", out);  // U+FFFD for what is no character
        else if (cp == 0x2028 || cp == 0x2029)
            fprintf(out, "\\u%04x", static_cast<unsigned>(cp));  // line separators break some readers
        else
            fwrite(s + start, 1, static_cast<size_t>(i - start), out);
    }
}

namespace {

void indent(json_writer* w)
{
    fputc('\n', w->out);
    for (int i = 0; i < w->depth; ++i) fputs("  ", w->out);
}

// Before a value: the separator and the line of an array member.
void before_value(json_writer* w)
{
    // A value behind its key stays on the key's line. The comma and the indent were already
    // written when json_key came through here.
    if (w->after_key) {
        w->after_key = 0;
        return;
    }
    if (w->depth > 0) {
        if (w->has_items[w->depth]) fputc(',', w->out);
        indent(w);
    }
    w->has_items[w->depth] = 1;
}

void open(json_writer* w, char c)
{
    before_value(w);
    fputc(c, w->out);
    // The cap keeps the index into has_items at 31 or below.
    if (w->depth < 31) ++w->depth;
    w->has_items[w->depth] = 0;
}

void close(json_writer* w, char c)
{
    // Read before the depth drops, since the flag belongs to the container being closed. An empty
    // one skips the indent and prints as {} or [].
    const bool had = w->has_items[w->depth] != 0;
    if (w->depth > 0) --w->depth;
    if (had) indent(w);
    fputc(c, w->out);
}

}  // namespace

void json_begin(json_writer* w, FILE* out)
{
    // Zero bytes are the start state: depth 0, no items and no key waiting for its value.
    std::memset(w, 0, sizeof *w);
    w->out = out;
}

void json_object_begin(json_writer* w) { open(w, '{'); }
void json_object_end(json_writer* w) { close(w, '}'); }
void json_array_begin(json_writer* w) { open(w, '['); }
void json_array_end(json_writer* w) { close(w, ']'); }

void json_key(json_writer* w, const char* key)
{
    before_value(w);
    fputc('"', w->out);
    json_escape(w->out, key, static_cast<int64_t>(strlen(key)));
    fputs("\": ", w->out);
    // The next value clears this in before_value, so each key must be followed by exactly one
    // value, object or array.
    w->after_key = 1;
}

void json_string_n(json_writer* w, const char* text, int64_t n)
{
    before_value(w);
    fputc('"', w->out);
    json_escape(w->out, text, n);
    fputc('"', w->out);
}

void json_string(json_writer* w, const char* text) { json_string_n(w, text, static_cast<int64_t>(strlen(text))); }

void json_int(json_writer* w, int64_t value)
{
    before_value(w);
    fprintf(w->out, "%" PRId64, value);
}

void json_number(json_writer* w, double value, int decimals)
{
    // JSON has no form for NaN or infinity. json_null calls before_value itself, so this must come
    // before the call below.
    if (!std::isfinite(value)) {
        json_null(w);
        return;
    }
    before_value(w);
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    // No "-0.000": JSON allows it, but it reads as a mistake.
    bool zero = true;
    // With 3 decimals, -0.0004 prints as "-0.000"; no digit from 1 to 9 is found, so the text goes
    // out from its second character.
    for (const char* p = text; *p; ++p)
        if (*p >= '1' && *p <= '9') zero = false;
    fputs(zero && text[0] == '-' ? text + 1 : text, w->out);
}

void json_bool(json_writer* w, bool value)
{
    before_value(w);
    fputs(value ? "true" : "false", w->out);
}

void json_null(json_writer* w)
{
    before_value(w);
    fputs("null", w->out);
}

// Ends the last line only; containers still open are not closed here.
void json_end(json_writer* w) { fputc('\n', w->out); }
