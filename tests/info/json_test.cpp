// The JSON writer: layout, escaping, and valid UTF-8 out of any bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "info/info.h"

namespace {

// Collects in memory what f writes to a FILE. The buffer and its length are final only after
// fclose, and the caller must free the buffer. Building the string from the length keeps any NUL
// bytes.
template <typename F>
std::string written(F f)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    f(out);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

// The caller gives only keys and values; commas, line breaks and the two-space indent per level
// come from the writer. Values in an object need a key first, those in an array have none. Empty
// containers stay on one line.
TEST(Json, ObjectsArraysAndValues)
{
    const std::string s = written([](FILE* out) {
        json_writer w;
        json_begin(&w, out);
        json_object_begin(&w);
        json_key(&w, "rate");
        json_int(&w, 44100);
        json_key(&w, "vbr");
        json_bool(&w, false);
        json_key(&w, "duration");
        json_number(&w, 1.23456, 3);
        json_key(&w, "gain");
        // Rounds to zero at three decimals and must then lose its minus sign, giving 0.000.
        json_number(&w, -0.0001, 3);
        json_key(&w, "none");
        json_null(&w);
        json_key(&w, "list");
        json_array_begin(&w);
        json_string(&w, "a");
        json_object_begin(&w);
        json_object_end(&w);
        json_array_end(&w);
        json_key(&w, "empty");
        json_array_begin(&w);
        json_array_end(&w);
        json_object_end(&w);
        json_end(&w);
    });
    EXPECT_EQ(s,
              "{\n  \"rate\": 44100,\n  \"vbr\": false,\n  \"duration\": 1.235,\n  \"gain\": 0.000,\n"
              "  \"none\": null,\n  \"list\": [\n    \"a\",\n    {}\n  ],\n  \"empty\": []\n}\n");
}

// Inputs with control bytes carry an explicit length, as a NUL would otherwise end them. Each byte
// that fits no UTF-8 sequence becomes its own U+FFFD, so FF C3 gives two. U+2028 is valid UTF-8
// but still escaped, because older JavaScript takes it for a line end.
TEST(Json, StringsEscapedAndMadeValid)
{
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"q\"b\\s/", "q\\\"b\\\\s/"},
        {std::string("\x01\n\t\x1f\x7f", 5), "\\u0001\\n\\t\\u001f\x7f"},
        {std::string("nul\0in", 6), "nul\\u0000in"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x80\xA8", "\\u2028"},
    };
    for (const auto& c : cases) {
        const std::string s =
            written([&](FILE* out) { json_escape(out, c.in.data(), static_cast<int64_t>(c.in.size())); });
        EXPECT_EQ(s, c.out);
    }
    EXPECT_EQ(written([](FILE* out) {
                  json_writer w;
                  json_begin(&w, out);
                  // JSON has no way to write infinity, so null stands in for it.
                  json_number(&w, 1.0 / 0.0, 3);
              }),
              "null");
}

}  // namespace
