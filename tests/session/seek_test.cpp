// Seeking: after nadri_seek(d, s) reading gives exactly the samples from s on
// that reading the whole stream gives, and samples is the stream's length.
#include "include/nadri/nadri.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An absolute name is used as it is. Otherwise the directory comes from the environment, where an
// empty variable counts like an unset one.
std::string stream_path(const char* name)
{
    const char* dir = std::getenv("NADRI_SEEK_STREAMS");
    if (name[0] == '/') return name;
    return std::string(dir && *dir ? dir : NADRI_TEST_DATA) + "/" + name;
}

// The chunk counts samples per channel, hence the buffer of chunk * channels values. A read may
// return fewer, and only those are kept.
std::vector<int16_t> read_all(nadri_decoder* d, int channels, long chunk = 4096)
{
    std::vector<int16_t> out;
    std::vector<int16_t> buf(static_cast<size_t>(chunk * channels));
    long n;
    while ((n = nadri_read_s16(d, buf.data(), chunk)) > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    EXPECT_EQ(n, 0) << nadri_strerror(static_cast<int>(n));
    return out;
}

void check_seeks(const std::string& path)
{
    int err = 0;
    nadri_decoder* d = nadri_open_file(path.c_str(), nullptr, &err);
    // ASSERT leaves only this helper; the test goes on with the next stream.
    ASSERT_NE(d, nullptr) << path << ": " << nadri_strerror(err);
    nadri_info info;
    ASSERT_EQ(nadri_get_info(d, &info), NADRI_OK);
    const int ch = info.channels;
    const std::vector<int16_t> whole = read_all(d, ch);
    // Positions and lengths count samples per channel, while the vector holds the channels
    // interleaved.
    const int64_t total = static_cast<int64_t>(whole.size()) / ch;
    ASSERT_GT(total, 0) << path;

    // A seek to the end makes the length exact, whatever the stream's record said.
    ASSERT_EQ(nadri_seek(d, total), NADRI_OK) << path;
    // Asked again, because info was filled before the seek.
    ASSERT_EQ(nadri_get_info(d, &info), NADRI_OK);
    EXPECT_EQ(info.samples, total) << path;
    int16_t none[8];
    EXPECT_EQ(nadri_read_s16(d, none, 2), 0) << path;

    // Both sides of 576 and 1152, places inside the stream and near its end, and one beyond it,
    // which must act as a seek to the end. For streams under 1200 samples one target is negative
    // and is skipped.
    const int64_t targets[] = {
        0, 1, 575, 576, 1151, 1152, 1153, 4000, total / 3, total / 2, total - 1200, total - 1, total + 5};
    for (int64_t t : targets) {
        if (t < 0) continue;
        ASSERT_EQ(nadri_seek(d, t), NADRI_OK) << path << " at " << t;
        EXPECT_EQ(nadri_tell(d), t < total ? t : total) << path;
        // read_all has run the decoder to its end each time, so the next seek also has to bring it
        // back from there. The chunk of 1000 does not match the frame lengths.
        const std::vector<int16_t> rest = read_all(d, ch, 1000);
        // In stereo, sample 576 is element 1152. For the target past the end this is the vector's
        // size, and the expected rest is empty.
        const size_t from = static_cast<size_t>(t < total ? t : total) * static_cast<size_t>(ch);
        const std::vector<int16_t> expected(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.end());
        EXPECT_EQ(rest.size(), expected.size()) << path << " at " << t;
        EXPECT_TRUE(rest == expected) << path << " at " << t;
    }
    nadri_close(d);
}

}  // namespace

TEST(Seek, SampleAccurate)
{
    for (const char* s : {"l3_44k_stereo.mp3",
                          "l12_stereo_48k_384.mp2",
                          "l3_16k_mono.mp3",
                          "l3_8k_joint.mp3",
                          "l12_crc_joint_48k_192.mp2",
                          "sample.mp3",
                          "l3_32k_freeformat.mp3",
                          "drv_mpeg25.mp3",
                          "conformance/l1-fl1.bit",
                          "conformance/l3-compl.bit",
                          "conformance/M2L3_compl24.bit"})
        check_seeks(stream_path(s));
    // More streams on demand: NADRI_SEEK_EXTRA=file1:file2...
    if (const char* extra = std::getenv("NADRI_SEEK_EXTRA")) {
        std::string list = extra;
        size_t at = 0;
        // The <= allows at to equal the size after a trailing colon; substr then gives an empty
        // name, which is skipped, as is the one between two colons.
        while (at <= list.size()) {
            const size_t end = list.find(':', at);
            const std::string one = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!one.empty()) check_seeks(one);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
}

TEST(Seek, FeedDecodersCannot)
{
    nadri_decoder* d = nadri_open_feed(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    // Refused even for position 0 with nothing read yet: the answer depends on the kind of
    // decoder, not on the target.
    EXPECT_EQ(nadri_seek(d, 0), NADRI_ERR_SEEK);
    nadri_close(d);
}
