/*
 * Drives the decoder through its public C interface and compares the samples and codes it returns.
 * decode_file lets the decoder read a file by itself, while decode_fed pushes the same bytes in
 * pieces whenever a read asks for more; both must give identical samples. The remaining tests
 * check the error codes with the message callback, and that a second decoder gives what the first
 * gave.
 */
#include "include/nadri/nadri.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string data = NADRI_TEST_DATA;

// A file that cannot be opened gives an empty vector, not a failure.
std::vector<unsigned char> file_bytes(const std::string& path)
{
    std::vector<unsigned char> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    unsigned char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + n);
    std::fclose(f);
    return v;
}

std::vector<int16_t> decode_file(const std::string& path)
{
    int err = 0;
    nadri_decoder* d = nadri_open_file(path.c_str(), nullptr, &err);
    EXPECT_NE(d, nullptr) << err;
    std::vector<int16_t> out;
    if (!d) return out;
    nadri_info info;
    EXPECT_EQ(nadri_get_info(d, &info), NADRI_OK);
    // Reads count samples per channel, so 1000 of them need room for 2000 values in stereo. Only n
    // * channels values are filled, 1000 for mono.
    int16_t buf[2 * 1000];
    long n;
    while ((n = nadri_read_s16(d, buf, 1000)) > 0) out.insert(out.end(), buf, buf + n * info.channels);
    EXPECT_EQ(n, 0);
    nadri_close(d);
    return out;
}

// Feeds the file in chunks of `chunk` bytes, reading whenever the decoder
// asks for more.
std::vector<int16_t> decode_fed(const std::string& path, size_t chunk)
{
    const std::vector<unsigned char> bytes = file_bytes(path);
    nadri_decoder* d = nadri_open_feed(nullptr, nullptr);
    EXPECT_NE(d, nullptr);
    std::vector<int16_t> out;
    size_t at = 0;
    int16_t buf[2 * 700];
    for (;;) {
        const long n = nadri_read_s16(d, buf, 700);
        if (n > 0) {
            nadri_info info;
            // Asked only after a read has given samples; when the decoder was opened it had no
            // bytes to take a format from.
            nadri_get_info(d, &info);
            out.insert(out.end(), buf, buf + n * info.channels);
            continue;
        }
        if (n == NADRI_NEED_MORE) {
            if (at == bytes.size()) {
                // A feed of no bytes marks the end of the input. The loop then goes on reading
                // until what the decoder still holds is out and a read returns 0.
                EXPECT_EQ(nadri_feed(d, nullptr, 0), NADRI_OK);
                continue;
            }
            size_t take = chunk < bytes.size() - at ? chunk : bytes.size() - at;
            const int taken = nadri_feed(d, bytes.data() + at, take);
            EXPECT_GE(taken, 0);
            // The decoder may take less than it was offered; the rest is offered again at its next
            // request.
            at += static_cast<size_t>(taken);
            continue;
        }
        EXPECT_EQ(n, 0) << nadri_strerror(static_cast<int>(n));
        break;
    }
    nadri_close(d);
    return out;
}

const char* const streams[] = {
    "l3_44k_stereo.mp3", "l12_stereo_48k_384.mp2", "l3_16k_mono.mp3", "chg_l3_mono.mp3", "drv_mpeg25.mp3"};

}  // namespace

TEST(Api, AnyChunkingGivesTheSameSamples)
{
    for (const char* s : streams) {
        const std::string path = data + "/" + s;
        const std::vector<int16_t> whole = decode_file(path);
        // Two empty results would compare equal, so the reference must hold something.
        EXPECT_GT(whole.size(), 1000u) << s;
        // Single bytes split every header and frame, 7 cuts them at shifting places, and the
        // largest size offers a file of up to 1 MiB in one call.
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
            const std::vector<int16_t> fed = decode_fed(path, chunk);
            // Counts the equal samples at the front, only for the failure message.
            size_t i = 0;
            while (i < fed.size() && i < whole.size() && fed[i] == whole[i]) ++i;
            EXPECT_EQ(fed, whole) << s << " chunk " << chunk << " sizes " << fed.size() << " " << whole.size()
                                  << " first difference " << i;
        }
    }
}

TEST(Api, OpenErrors)
{
    int err = 0;
    std::string said;
    nadri_options o;
    nadri_default_options(&o);
    o.message_user = &said;
    // A lambda without captures, since the interface takes a plain function pointer; the string is
    // reached through message_user.
    o.message = [](void* user, int kind, int code, const char* text) {
        EXPECT_EQ(kind, NADRI_MSG_ERROR);
        EXPECT_EQ(code, NADRI_ERR_OPEN);
        *static_cast<std::string*>(user) += text;
    };
    EXPECT_EQ(nadri_open_file("/no/such/file.mp3", &o, &err), nullptr);
    EXPECT_EQ(err, NADRI_ERR_OPEN);
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;

    EXPECT_EQ(nadri_open_file((data + "/bad/zero_only.bin").c_str(), nullptr, &err), nullptr);
    EXPECT_EQ(err, NADRI_ERR_NO_AUDIO);

    nadri_decoder* d = nadri_open_feed(nullptr, &err);
    ASSERT_NE(d, nullptr);
    // A hundred zero bytes hold no frame header. They are all accepted, and only the read after
    // the end of input reports that there is no audio.
    const unsigned char junk[100] = {};
    EXPECT_EQ(nadri_feed(d, junk, sizeof junk), 100);
    EXPECT_EQ(nadri_feed(d, nullptr, 0), NADRI_OK);
    int16_t buf[64];
    EXPECT_EQ(nadri_read_s16(d, buf, 32), NADRI_ERR_NO_AUDIO);
    nadri_close(d);
    EXPECT_STREQ(nadri_version(), NADRI_VERSION_TEXT);
}

TEST(Api, TwoDecodersOneAfterTheOther)
{
    const std::string path = data + "/l3_16k_mono.mp3";
    const std::vector<int16_t> a = decode_file(path);
    const std::vector<int16_t> b = decode_file(path);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a, b);
}
