// Tag reading: every ID3v2 version and text encoding, unsynchronisation,
// extended header, footer, pictures; ID3v1/1.1; APEv2; which tag wins.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "info/info.h"
#include "info/info_internal.h"

namespace {

using bytes = std::vector<uint8_t>;

// No terminator is added; tests put {0} wherever the format wants one.
bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes v as four bytes of seven bits, highest first, so that no byte can reach 0x80 and pass for
// a sync byte: 300 becomes 0, 0, 2, 44. Only the low 28 bits of v are kept.
void syncsafe(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (21 - 7 * i)) & 0x7F);
}

// A 0x00 behind every 0xFF.
bytes unsynchronised(const bytes& in)
{
    bytes out;
    for (uint8_t b : in) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

// The header differs by version: 2 has a three-letter id, a three-byte size and no flags, so flags
// is ignored there; 3 has a plain four-byte size; 4 has a syncsafe one. A body of 200 bytes gives
// 00 00 C8, 00 00 00 C8 and 00 00 01 48. The size is that of body as passed, so any change to the
// body for storage must be made before the call, or the size must deliberately describe the
// original.
bytes frame(int version, const char* id, const bytes& body, uint16_t flags = 0)
{
    bytes h;
    for (int i = 0; i < (version == 2 ? 3 : 4); ++i) h.push_back(static_cast<uint8_t>(id[i]));
    const uint32_t n = static_cast<uint32_t>(body.size());
    if (version == 2) {
        for (int s = 16; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(n >> s));
    } else {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<uint8_t>(version == 4 ? (n >> (21 - 7 * i)) & 0x7F : n >> (24 - 8 * i)));
        h.push_back(static_cast<uint8_t>(flags >> 8));
        h.push_back(static_cast<uint8_t>(flags));
    }
    return cat({h, body});
}

// The size field counts the body alone, neither the ten header bytes nor the footer. It is taken
// from body as stored, so an unsynchronised body has to be passed in that form; the flags are only
// written, not acted on, except for the footer bit of version 4.
bytes tag(int version, uint8_t flags, const bytes& body)
{
    bytes h = {'I', 'D', '3', static_cast<uint8_t>(version), 0, flags, 0, 0, 0, 0};
    syncsafe(h.data() + 6, static_cast<uint32_t>(body.size()));
    bytes out = cat({h, body});
    // The footer repeats the header with its letters reversed, which lets a reader coming from the
    // end of the file find the tag.
    if (version == 4 && (flags & 0x10)) {
        bytes f = h;
        f[0] = '3', f[1] = 'D', f[2] = 'I';
        out = cat({out, f});
    }
    return out;
}

// The encoding byte is 0 for ISO-8859-1, 1 for UTF-16 with a mark, 2 for UTF-16BE and 3 for UTF-8.
bytes text(uint8_t encoding, const bytes& t) { return cat({{encoding}, t}); }

// A few frames that look like MPEG audio, to stand behind the tags.
bytes audio()
{
    // At 128 kbit/s and 44.1 kHz a frame has 144 * 128000 / 44100 = 417 whole bytes, so each
    // header sits where the one before it predicts. The filler contains no 0xFF and cannot look
    // like another sync word.
    bytes a(3 * 417, 0x55);
    for (int i = 0; i < 3; ++i) {
        a[i * 417] = 0xFF, a[i * 417 + 1] = 0xFB, a[i * 417 + 2] = 0x90, a[i * 417 + 3] = 0x00;
    }
    return a;
}

// Fields sit at fixed offsets in 128 bytes, padded with zeros; the title may have at most 30 bytes
// before it runs into the artist. A negative track leaves bytes 125 and 126 zero, which makes the
// tag version 1.0. With a track from 1 up, the zero at 125 marks version 1.1.
bytes id3v1(const char* title, int track, int genre)
{
    bytes v(128, 0);
    memcpy(v.data(), "TAG", 3);
    memcpy(v.data() + 3, title, strlen(title));
    memcpy(v.data() + 33, "Artist One", 10);
    memcpy(v.data() + 93, "1999", 4);
    memcpy(v.data() + 97, "a comment   ", 12);
    if (track >= 0) v[126] = static_cast<uint8_t>(track);
    v[127] = static_cast<uint8_t>(genre);
    return v;
}

// APE numbers are little-endian, unlike those of ID3v2.
void le32(bytes* b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds an APEv2 tag, with its header block only on request. Bit i of binary_mask marks item i as
// binary data instead of text: 1u << 3 marks the fourth. A key ends with a zero byte, a value only
// by its size.
bytes ape(const std::vector<std::pair<std::string, bytes>>& items, bool header, uint32_t binary_mask = 0)
{
    bytes body;
    int i = 0;
    for (const auto& it : items) {
        le32(&body, static_cast<uint32_t>(it.second.size()));
        le32(&body, (binary_mask >> i++) & 1 ? 2u : 0u);
        body.insert(body.end(), it.first.begin(), it.first.end());
        body.push_back(0);
        body.insert(body.end(), it.second.begin(), it.second.end());
    }
    // Header and footer differ in one flag bit, and both say whether a header exists. The size
    // counts the items and one 32-byte block, so the header is left out of it: a reader starting
    // from the footer has to allow for the header separately.
    auto block = [&](bool is_header) {
        bytes f = str("APETAGEX");
        le32(&f, 2000);
        le32(&f, static_cast<uint32_t>(body.size() + 32));
        le32(&f, static_cast<uint32_t>(items.size()));
        le32(&f, (header ? 0x80000000u : 0) | (is_header ? 0x20000000u : 0));
        f.resize(32, 0);
        return f;
    };
    return header ? cat({block(true), body, block(false)}) : cat({body, block(false)});
}

// The file is kept next to the tags because a picture's bytes are fetched from it later, by
// copy_picture.
struct read_result {
    tag_set t;
    bytes file;
};

// A test may read twice into the same result, so read_tags has to clear what an earlier file left
// in t.
void read(read_result* r, const bytes& file)
{
    r->file = file;
    read_tags(r->file.data(), static_cast<int64_t>(r->file.size()), &r->t);
}

std::string picture_bytes(const read_result& r, int i)
{
    const tag_picture& p = r.t.picture[i];
    // One byte more than the picture needs, so that the vector is not empty for a picture of size
    // 0; the limit passed on is still p.size.
    std::vector<uint8_t> out(static_cast<size_t>(p.size) + 1);
    const int64_t n = copy_picture(r.file.data(), static_cast<int64_t>(r.file.size()), &p, out.data(), p.size);
    return std::string(out.begin(), out.begin() + n);
}

// Full of 0xFF on purpose: its 15 bytes grow to 20 when unsynchronised. The FF 00 inside belongs
// to the picture and must survive the way back, so removing one zero too many shows up.
const bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF, 0x00, 0xFF, 0xFF, 0xD9};

TEST(Tags, Id3v23Latin1AndUtf16WithMark)
{
    // "Café" in ISO-8859-1; "Ünïcode 😀" in UTF-16LE with its mark.
    const bytes artist = {0xFF, 0xFE, 0xDC, 0x00, 'n', 0, 0xEF, 0, 'c', 0, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE};
    read_result r;
    // The 20 zero bytes are padding inside the tag: frame reading has to stop there, yet the audio
    // begins only behind them. In the artist, 3D D8 00 DE is a surrogate pair and must come out as
    // one four-byte UTF-8 character.
    read(&r,
         cat({tag(3,
                  0,
                  cat({frame(3, "TIT2", text(0, {'C', 'a', 'f', 0xE9})),
                       frame(3, "TPE1", text(1, artist)),
                       frame(3, "TRCK", text(0, str("3/12"))),
                       frame(3, "TCON", text(0, str("(17)"))),
                       frame(3, "COMM", text(0, cat({str("eng"), str("iTunNORM"), {0}, str("0000")}))),
                       frame(3, "COMM", text(0, cat({str("eng"), {0}, str("nice")}))),
                       bytes(20, 0)})),
              audio()}));
    EXPECT_EQ(r.t.id3v2_version, 3);
    EXPECT_STREQ(r.t.field[TAG_TITLE], "Caf\xC3\xA9");
    EXPECT_STREQ(r.t.field[TAG_ARTIST],
                 "\xC3\x9Cn\xC3\xAF"
                 "c \xF0\x9F\x98\x80");
    EXPECT_STREQ(r.t.field[TAG_TRACK], "3/12");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "Rock");
    EXPECT_STREQ(r.t.field[TAG_COMMENT], "nice");  // the one without a description
    EXPECT_EQ(r.t.audio_begin, static_cast<int64_t>(r.file.size() - audio().size()));
    EXPECT_EQ(r.t.audio_end, static_cast<int64_t>(r.file.size()));
}

TEST(Tags, Id3v24Utf16BEUtf8SeveralValuesAndFooter)
{
    const bytes be = {0x00, 'B', 0x00, 0xE9, 0x00, 0x00, 0x00, 'C'};  // "Bé", "C"
    read_result r;
    // A zero character separates several values in one version 4 frame, and they are joined with "
    // / ". In the genre each value is resolved by itself, so 17 becomes Rock while the free text
    // stays.
    const bytes t = tag(4,
                        0x10,
                        cat({frame(4, "TALB", text(2, be)),
                             frame(4, "TIT2", text(3, str("\xE2\x99\xAA Song"))),
                             frame(4, "TDRC", text(3, str("2024-05-01"))),
                             frame(4, "TCON", text(3, cat({str("17"), {0}, str("Jazz Fusion")}))),
                             frame(4, "TPE2", text(3, str("Various"))),
                             frame(4, "TPOS", text(3, str("1/2")))}));
    read(&r, cat({t, audio()}));
    // The length covers header, body and footer, 20 bytes more than the size field says; without
    // the footer the audio would start ten bytes early.
    EXPECT_EQ(id3v2_length(r.file.data(), static_cast<int64_t>(r.file.size())), static_cast<int64_t>(t.size()));
    EXPECT_STREQ(r.t.field[TAG_ALBUM], "B\xC3\xA9 / C");
    EXPECT_STREQ(r.t.field[TAG_TITLE], "\xE2\x99\xAA Song");
    EXPECT_STREQ(r.t.field[TAG_YEAR], "2024-05-01");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "Rock / Jazz Fusion");
    EXPECT_STREQ(r.t.field[TAG_ALBUM_ARTIST], "Various");
    EXPECT_STREQ(r.t.field[TAG_DISC], "1/2");
    EXPECT_EQ(r.t.audio_begin, static_cast<int64_t>(t.size()));
}

TEST(Tags, Id3v22WithPicture)
{
    read_result r;
    // Version 2 pictures name their format with three letters instead of a MIME type, so JPG has
    // to be turned into image/jpeg. The artist's mark FE FF selects big-endian UTF-16.
    read(&r,
         cat({tag(2,
                  0,
                  cat({frame(2, "TT2", text(0, str("Old"))),
                       frame(2, "TP1", text(1, {0xFE, 0xFF, 0x00, 'X'})),
                       frame(2, "TCO", text(0, str("(8)Jazzy"))),
                       frame(2, "PIC", cat({{0}, str("JPG"), {3}, str("front"), {0}, jpeg}))})),
              audio()}));
    EXPECT_EQ(r.t.id3v2_version, 2);
    EXPECT_STREQ(r.t.field[TAG_TITLE], "Old");
    EXPECT_STREQ(r.t.field[TAG_ARTIST], "X");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "Jazzy");  // the refinement names it
    ASSERT_EQ(r.t.picture_count, 1);
    EXPECT_STREQ(r.t.picture[0].mime, "image/jpeg");
    EXPECT_STREQ(r.t.picture[0].description, "front");
    EXPECT_EQ(r.t.picture[0].type, 3);
    EXPECT_EQ(r.t.picture[0].size, static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(picture_bytes(r, 0), std::string(jpeg.begin(), jpeg.end()));
}

TEST(Tags, Id3v23UnsynchronisedWithExtendedHeader)
{
    // In version 3 the extended header's size leaves out its own four bytes, so 6 means ten bytes
    // in all.
    const bytes ext = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    // The frames are built first and the whole body is unsynchronised afterwards, so the frame
    // sizes describe the original bytes. A reader that steps through the stored bytes with them
    // lands short of the next frame; the artist behind the picture shows that the stepping was
    // right.
    const bytes body = cat({ext,
                            frame(3, "TIT2", text(0, {0xFF, 'y'})),
                            frame(3, "APIC", cat({{0}, str("image/jpeg"), {0}, {4}, str("back"), {0}, jpeg})),
                            frame(3, "TPE1", text(0, str("After")))});
    read_result r;
    read(&r, cat({tag(3, 0x80 | 0x40, unsynchronised(body)), audio()}));
    EXPECT_STREQ(r.t.field[TAG_TITLE], "\xC3\xBFy");
    EXPECT_STREQ(r.t.field[TAG_ARTIST], "After");
    ASSERT_EQ(r.t.picture_count, 1);
    EXPECT_EQ(r.t.picture[0].type, 4);
    // Size and contents must both be those of the picture before unsynchronisation.
    EXPECT_EQ(r.t.picture[0].size, static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(picture_bytes(r, 0), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(front_cover(&r.t), 0);  // no front cover: the first picture
}

TEST(Tags, Id3v24FrameUnsyncDataLengthAndExtendedHeader)
{
    const bytes pic = cat({{3}, str("image/png"), {0}, {3}, str("c\xC3\xB6ver"), {0}, jpeg});
    // Here only this frame is unsynchronised, not the tag: its flags 0x0003 announce that and a
    // data length in front. The frame size counts those four bytes plus the stored, longer data,
    // while the data length gives the size before unsynchronisation.
    const bytes un = unsynchronised(pic);
    bytes dli(4);
    syncsafe(dli.data(), static_cast<uint32_t>(pic.size()));
    // In version 4 the extended header's size includes its own four bytes, so 6 covers just these
    // six; reading it by the version 3 rule would skip into the first frame.
    const bytes ext = {0, 0, 0, 6, 1, 0};
    read_result r;
    read(&r,
         cat({tag(4,
                  0x40,
                  cat({ext,
                       frame(4, "TIT2", text(3, str("T"))),
                       frame(4, "APIC", cat({dli, un}), 0x0003),
                       frame(4, "APIC", cat({{0}, str("image/gif"), {0}, {3}, {0}, str("GIF89a")}))})),
              audio()}));
    EXPECT_STREQ(r.t.field[TAG_TITLE], "T");
    ASSERT_EQ(r.t.picture_count, 2);
    EXPECT_STREQ(r.t.picture[0].mime, "image/png");
    EXPECT_STREQ(r.t.picture[0].description, "c\xC3\xB6ver");
    EXPECT_EQ(r.t.picture[0].size, static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(picture_bytes(r, 0), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(picture_bytes(r, 1), "GIF89a");
    // Both pictures are of type 3, front cover; the first one wins.
    EXPECT_EQ(front_cover(&r.t), 0);
}

// The id3v1 field tells the versions apart: 2 for 1.1, 1 for 1.0. The trailing blanks of the
// comment are dropped, and the audio ends where the 128 tag bytes begin.
TEST(Tags, Id3v1AndV11GenreResolved)
{
    read_result r;
    read(&r, cat({audio(), id3v1("Title 1.1", 7, 17)}));
    EXPECT_EQ(r.t.id3v1, 2);
    EXPECT_STREQ(r.t.field[TAG_TITLE], "Title 1.1");
    EXPECT_STREQ(r.t.field[TAG_ARTIST], "Artist One");
    EXPECT_STREQ(r.t.field[TAG_YEAR], "1999");
    EXPECT_STREQ(r.t.field[TAG_COMMENT], "a comment");
    EXPECT_STREQ(r.t.field[TAG_TRACK], "7");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "Rock");
    EXPECT_EQ(r.t.audio_end, static_cast<int64_t>(audio().size()));

    read(&r, cat({audio(), id3v1("\xC9t\xE9", -1, 255)}));  // ISO-8859-1, no genre, v1.0
    EXPECT_EQ(r.t.id3v1, 1);
    // Each ISO-8859-1 letter above 0x7F takes two bytes in UTF-8. The empty genre and track below
    // also prove that nothing is left from the first read.
    EXPECT_STREQ(r.t.field[TAG_TITLE], "\xC3\x89t\xC3\xA9");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "");
    EXPECT_STREQ(r.t.field[TAG_TRACK], "");
}

TEST(Tags, ApeAndPrecedence)
{
    const bytes cover = cat({str("cover.jpg"), {0}, jpeg});
    // Keys match whatever their case, as ALBUM shows. The cover item holds a file name, a zero
    // byte and then the picture, with no MIME type, so the image/jpeg expected below has to be
    // worked out.
    const bytes a = ape({{"Title", str("ape title")},
                         {"ALBUM", str("ape album")},
                         {"Album Artist", str("ape aa")},
                         {"Cover Art (Front)", cover},
                         {"Genre", str("Drum & Bass")}},
                        true,
                        1u << 3);
    read_result r;
    // Each field is settled by itself: ID3v2 goes before APE, and APE before ID3v1. The title is
    // in all three tags and comes from ID3v2, the APE genre beats number 0 of ID3v1, and the
    // artist falls through to ID3v1.
    read(&r, cat({tag(3, 0, frame(3, "TIT2", text(0, str("id3 title")))), audio(), a, id3v1("v1 title", 1, 0)}));
    EXPECT_GT(r.t.ape, 0);
    EXPECT_STREQ(r.t.field[TAG_TITLE], "id3 title");
    EXPECT_EQ(r.t.source[TAG_TITLE], TAG_FROM_ID3V2);
    EXPECT_STREQ(r.t.field[TAG_ALBUM], "ape album");
    EXPECT_STREQ(r.t.field[TAG_ALBUM_ARTIST], "ape aa");
    EXPECT_STREQ(r.t.field[TAG_GENRE], "Drum & Bass");
    EXPECT_STREQ(r.t.field[TAG_ARTIST], "Artist One");  // only ID3v1 has it
    EXPECT_EQ(r.t.source[TAG_ARTIST], TAG_FROM_ID3V1);
    ASSERT_EQ(r.t.picture_count, 1);
    EXPECT_STREQ(r.t.picture[0].mime, "image/jpeg");
    EXPECT_EQ(picture_bytes(r, 0), std::string(jpeg.begin(), jpeg.end()));
    const int64_t audio_start = static_cast<int64_t>(tag(3, 0, frame(3, "TIT2", text(0, str("id3 title")))).size());
    EXPECT_EQ(r.t.audio_begin, audio_start);
    // Both tags behind the audio are cut off, although the APE footer is not at the end of the
    // file but in front of the ID3v1 tag.
    EXPECT_EQ(r.t.audio_end, audio_start + static_cast<int64_t>(audio().size()));

    // Without a header block the start of the tag can be found only by counting back from the
    // footer.
    read(&r, cat({audio(), ape({{"Artist", str("no header")}}, false)}));
    EXPECT_STREQ(r.t.field[TAG_ARTIST], "no header");
    EXPECT_EQ(r.t.audio_end, static_cast<int64_t>(audio().size()));
}

// Nothing at the start of the file points to this tag; the reader must meet "3DI" at the end and
// go back by its size.
TEST(Tags, AppendedId3v24FoundByItsFooter)
{
    read_result r;
    read(&r, cat({audio(), tag(4, 0x10, frame(4, "TIT2", text(3, str("at the end"))))}));
    EXPECT_STREQ(r.t.field[TAG_TITLE], "at the end");
    EXPECT_EQ(r.t.audio_end, static_cast<int64_t>(audio().size()));
}

// A number counts as a genre with or without parentheses, and a doubled opening one stands for a
// literal parenthesis. An unknown number in parentheses gives nothing, but a bare one is kept as
// text: "(999)" is empty, "2024" stays. Number 147 is the last with a name.
TEST(Tags, GenreForms)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"(17)", "Rock"},
                 {"(17)Rock", "Rock"},
                 {"17", "Rock"},
                 {"(0)(1)", "Blues / Classic Rock"},
                 {"(RX)", "Remix"},
                 {"((weird)", "(weird)"},
                 {"Shoegaze", "Shoegaze"},
                 {"(999)", ""},
                 {"2024", "2024"}};
    for (const auto& c : cases) {
        read_result r;
        read(&r, tag(3, 0, frame(3, "TCON", text(0, str(c.in)))));
        EXPECT_STREQ(r.t.field[TAG_GENRE], c.out) << c.in;
    }
    EXPECT_STREQ(genre_name(147), "SynthPop");
    EXPECT_EQ(genre_name(148), nullptr);
    EXPECT_EQ(genre_name(-1), nullptr);
}

// Encoding 4 is UTF-16, low byte first, without a mark. Damage costs a varying number of U+FFFD:
// the three bytes of an encoded surrogate give one together, but the overlong pair gives two,
// since C0 cannot start a character.
TEST(Tags, TextToUtf8)
{
    const struct {
        bytes in;
        int encoding;
        const char* out;
    } cases[] = {
        {{0xC3, 0xA9, 0xFF, 'a'},
         3,
         "\xC3\xA9\xEF\xBF\xBD"
         "a"},  // a stray byte
        {{0xED, 0xA0, 0x80, 'b'},
         3,
         "\xEF\xBF\xBD"
         "b"},                                          // an encoded surrogate
        {{0xC0, 0xAF}, 3, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {{0x00, 0xD8, 'a', 0},
         4,
         "\xEF\xBF\xBD"
         "a"},                                // a lone high surrogate
        {{'a', 0, 'b'}, 4, "a\xEF\xBF\xBD"},  // an odd last byte
        {{0xEF, 0xBB, 0xBF, 'x'}, 3, "x"},    // a mark in UTF-8
    };
    for (const auto& c : cases) {
        char out[64] = "";
        append_utf8(out, sizeof out, c.in.data(), static_cast<int64_t>(c.in.size()), c.encoding);
        EXPECT_STREQ(out, c.out);
    }
    // Cut at a character boundary.
    char small[4] = "";
    // Two of these need four bytes of UTF-8 plus the terminator, one more than the buffer has, so
    // the second is dropped whole instead of being split.
    const bytes e = {0xE9, 0xE9};
    EXPECT_EQ(append_utf8(small, sizeof small, e.data(), 2, 0), 2);
    EXPECT_STREQ(small, "\xC3\xA9");
}

// Random damage to tags of every kind must never read outside the file;
// run under AddressSanitizer this finds what the cases above do not.
TEST(Tags, DamagedTagsStayInside)
{
    // One seed for each layout with its own reading path: unsynchronised version 3, version 4 with
    // extended header and footer, version 2, APE, and ID3v1.
    const bytes seeds[] = {
        tag(3,
            0x80 | 0x40,
            unsynchronised(cat({{0, 0, 0, 6, 0, 0, 0, 0, 0, 0},
                                frame(3, "APIC", cat({{1}, str("m"), {0}, {3}, {0xFF, 0xFE, 'd', 0, 0, 0}, jpeg}))}))),
        tag(4,
            0x50,
            cat({{0, 0, 0, 6, 1, 0}, frame(4, "COMM", text(1, {'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 'x', 0}), 0x43)})),
        tag(2, 0, frame(2, "PIC", cat({{0}, str("PNG"), {0}, str("d"), {0}, jpeg}))),
        cat({audio(), ape({{"Title", str("t")}, {"Cover Art (Back)", cat({str("f"), {0}, jpeg})}}, true, 2)}),
        cat({audio(), id3v1("t", 3, 3)}),
    };
    // The fixed seed gives the same edits on every run, so a failure can be repeated.
    std::mt19937 rng(24);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            bytes b = seed;
            const int edits = 1 + static_cast<int>(rng() % 6);
            // A cut at position 0 empties the file, and the next edit would then take a remainder
            // by zero.
            for (int e = 0; e < edits && !b.empty(); ++e) {
                const size_t at = rng() % b.size();
                switch (rng() % 4) {
                case 0:
                    b[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2:
                    b.resize(at);
                    break;
                default:
                    // These two values are the ones unsynchronisation and text endings depend on,
                    // so they are tried more often than chance would.
                    b[at] = (rng() & 1) ? 0xFF : 0x00;
                    break;
                }
            }
            // Exactly sized copies, so that a read past the end is caught.
            std::unique_ptr<uint8_t[]> file(new uint8_t[b.size() + 1]);
            memcpy(file.get(), b.data(), b.size());
            tag_set t;
            read_tags(file.get(), static_cast<int64_t>(b.size()), &t);
            // The fields may hold anything after damage, but the audio range must still lie within
            // the file and must not run backwards.
            ASSERT_LE(t.audio_begin, t.audio_end);
            ASSERT_GE(t.audio_begin, 0);
            ASSERT_LE(t.audio_end, static_cast<int64_t>(b.size()));
            for (int i = 0; i < t.picture_count; ++i) {
                // Smaller than the size a damaged picture may claim, so the copy has to respect
                // the limit it is given.
                uint8_t out[64];
                copy_picture(file.get(), static_cast<int64_t>(b.size()), &t.picture[i], out, sizeof out);
            }
            // Every field must still end with a terminator inside its buffer, even when its text
            // was cut.
            for (const auto& f : t.field) ASSERT_LT(strlen(f), static_cast<size_t>(TAG_TEXT_SIZE));
        }
    }
}

}  // namespace
