/*
 * Builds small RIFF/WAVE files in memory, writes each to a temporary file and checks which tags
 * read_wav_tags finds there. The builders nest: chunk frames a body with id and size, info, bext
 * and fmt_and_data make chunks with it, and riff wraps them all. read_bytes carries the finished
 * bytes through write_temp to the reader and returns its result, which is 1 where tags are
 * expected and 0 where none are. tag_text and tag_switches are also called directly, without a
 * file.
 */
#include "server/wav_tags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

using namespace std::string_literals;

namespace {

// Lowest byte first, the order RIFF uses for its sizes: 400 is 0x190 and becomes 90 01 00 00.
void put32(std::string* s, uint32_t v)
{
    for (int i = 0; i < 4; i++) s->push_back((char)(v >> (8 * i) & 0xFF));
}

std::string chunk(const char* id, const std::string& body)
{
    std::string s = id;
    put32(&s, (uint32_t)body.size());
    s += body;
    // The size written above counts the body alone, not this pad byte. "Album" has size 5 but
    // takes 6 bytes, so that the next chunk starts at an even offset.
    if (body.size() & 1) s.push_back('\0');
    return s;
}

std::string info(const std::string& items) { return chunk("LIST", "INFO" + items); }

std::string fmt_and_data(size_t data_bytes)
{
    std::string f;
    const unsigned char fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    // The explicit length matters: the array holds zero bytes, and a plain C string would end at
    // the first of them.
    f.assign((const char*)fmt, 16);
    return chunk("fmt ", f) + chunk("data", std::string(data_bytes, '\x22'));
}

std::string riff(const std::string& chunks)
{
    std::string s = "RIFF";
    // The size covers "WAVE", hence the 4, and the chunks, but neither "RIFF" nor the size field
    // itself.
    put32(&s, (uint32_t)(chunks.size() + 4));
    return s + "WAVE" + chunks;
}

std::string bext(const std::string& description, const std::string& originator, const std::string& date,
                 const std::string& time)
{
    // Each replace swaps as many bytes as it writes, so the body stays 602 long and the later
    // offsets hold. Unused room stays zero. A description over 256 bytes would be partly
    // overwritten by the originator.
    std::string b(602, '\0');
    b.replace(0, description.size(), description);
    b.replace(256, originator.size(), originator);
    b.replace(320, date.size(), date);
    b.replace(330, time.size(), time);
    return chunk("bext", b);
}

std::string write_temp(const std::string& bytes)
{
    // A writable array, because mkstemp puts the real name in place of the X's.
    char name[] = "/tmp/wav_tags_test.XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    close(fd);
    return name;
}

int read_bytes(const std::string& bytes, wav_tags* tags)
{
    std::string name = write_temp(bytes);
    int r = read_wav_tags(name.c_str(), tags);
    unlink(name.c_str());
    return r;
}

// The literal is split before the "e" because a hex escape takes every hex digit that follows:
// "\x9Fe" would be read as one escape.
const std::string AWKWARD =
    "It's \"quoted\"; a; b\nsecond line $(id) `id` \\ Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5";

}  // namespace

TEST(WavTags, InfoItemsBecomeTheirTags)
{
    // The s suffix keeps the trailing zero in the item's body; converted from a plain literal the
    // string would end before it. The expected title is without it.
    std::string items = chunk("INAM", "Title\0"s) + chunk("IART", "Artist") + chunk("IPRD", "Album") +
                        chunk("ICRD", "2024-05-01") + chunk("IGNR", "Jazz") + chunk("ICMT", AWKWARD) +
                        chunk("ITRK", "3/12") + chunk("ISFT", "ignored");
    wav_tags t;
    ASSERT_EQ(1, read_bytes(riff(fmt_and_data(400) + info(items)), &t));
    EXPECT_EQ("Title", t.title);
    EXPECT_EQ("Artist", t.artist);
    EXPECT_EQ("Album", t.album);
    EXPECT_EQ("2024-05-01", t.year);
    EXPECT_EQ("Jazz", t.genre);
    EXPECT_EQ(AWKWARD, t.comment);
    EXPECT_EQ("3/12", t.track);
    EXPECT_EQ("", t.originator);
}

TEST(WavTags, BextBeforeOrAfterInfo)
{
    // Both orders must give one result: the INFO comment first, then the description on a new
    // line. The time's dashes come out as colons.
    for (bool bext_first : {true, false}) {
        std::string b = bext("Morning take", "Desk 4", "2023-11-02", "07-30-05");
        std::string i = info(chunk("ICMT", "Comment"));
        wav_tags t;
        ASSERT_EQ(1, read_bytes(riff(bext_first ? b + fmt_and_data(40) + i : i + fmt_and_data(40) + b), &t));
        EXPECT_EQ("Comment\nMorning take", t.comment);
        EXPECT_EQ("Desk 4", t.originator);
        EXPECT_EQ("2023-11-02 07:30:05", t.origination_date);
    }
    // Alone, the description gets no newline in front, and a date without a time gets no trailing
    // space.
    wav_tags t;
    ASSERT_EQ(1, read_bytes(riff(bext("Only a description", "", "2023-11-02", "") + fmt_and_data(40)), &t));
    EXPECT_EQ("Only a description", t.comment);
    EXPECT_EQ("2023-11-02", t.origination_date);
}

TEST(WavTags, TextIsUtf8)
{
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain  ", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // UTF-8 stays
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},      // Windows-1252
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                  // an overlong form is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor is a surrogate
        {std::string("cut\0here", 8), "cut"},
        {"\x81", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, tag_text(c.in.data(), c.in.size())) << c.in;
    // The two-byte character straddles the limit: one byte would still fit, the other not. The
    // whole character has to go, so the result is one byte short of MAX_TAG_BYTES.
    std::string long_text(MAX_TAG_BYTES - 1, 'a');
    long_text += "\xC3\xA9";
    std::string t = tag_text(long_text.data(), long_text.size());
    EXPECT_EQ(MAX_TAG_BYTES - 1, t.size());
}

TEST(WavTags, LyingSizesAndOtherFiles)
{
    wav_tags t;
    // A LIST chunk whose length runs past the file: what is there is read.
    std::string cut_list =
        riff(fmt_and_data(8) + "LIST" + std::string("\xFF\xFF\x00\x00", 4) + "INFO" + chunk("INAM", "Short"));
    // The LIST claims 0xFFFF bytes, but only 18 follow: "INFO" and an item of 14 with its pad
    // byte.
    EXPECT_EQ(1, read_bytes(cut_list, &t));
    EXPECT_EQ("Short", t.title);
    // An item whose length runs past its list.
    std::string item = "INAM" + std::string("\xFF\xFF\xFF\x7F", 4) + "Abc";
    EXPECT_EQ(1, read_bytes(riff(fmt_and_data(8) + chunk("LIST", "INFO" + item)), &t));
    EXPECT_EQ("Abc", t.title);
    // A streamed data chunk runs to the end: nothing after it is a chunk.
    std::string streamed =
        riff(fmt_and_data(0).substr(0, 24) + "data" + std::string(4, '\xFF') + info(chunk("INAM", "Not a tag")));
    // The substr keeps the fmt chunk, 8 bytes of header and 16 of body, and drops the empty data
    // chunk, so that the header with the size of all ones takes its place.
    EXPECT_EQ(0, read_bytes(streamed, &t));
    EXPECT_EQ(0, read_bytes(riff(fmt_and_data(40)), &t));
    EXPECT_EQ(0, read_bytes("not a wave file at all", &t));
    // Cut to 20 bytes, the bext chunk has its header and 12 zero bytes of the 602 it announces.
    EXPECT_EQ(0, read_bytes(riff(bext("", "", "", "").substr(0, 20)), &t));
    EXPECT_EQ(0, read_wav_tags("/nonexistent/x.wav", &t));
}

TEST(WavTags, SwitchesInTheirOrder)
{
    wav_tags t;
    t.title = "T";
    t.track = "1";
    t.comment = AWKWARD;
    t.originator = "O=x";
    t.origination_date = "2020-01-01";
    std::vector<tag_switch> s;
    tag_switches(t, &s);
    // Empty fields give no switch, so five set fields make five entries. Their order is fixed, not
    // that of the assignments: the comment comes before the track.
    ASSERT_EQ(5u, s.size());
    EXPECT_STREQ("-tt", s[0].name);
    EXPECT_STREQ("-tc", s[1].name);
    EXPECT_EQ(AWKWARD, s[1].value);
    EXPECT_STREQ("-tn", s[2].name);
    EXPECT_STREQ("-tx", s[3].name);
    EXPECT_EQ("originator=O=x", s[3].value);
    EXPECT_EQ("origination date=2020-01-01", s[4].value);
    // The vector still holds five entries here, so the call has to replace the contents, not
    // append to them.
    tag_switches(wav_tags(), &s);
    EXPECT_TRUE(s.empty());
}
