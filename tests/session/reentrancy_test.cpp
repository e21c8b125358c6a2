// Decoders side by side: interleaved in one thread, and in threads of their
// own, each gives exactly the samples it gives alone.
#include "include/nadri/nadri.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string data = NADRI_TEST_DATA;

// Layers I, II and III, MPEG-1, MPEG-2 and 2.5, mono and stereo, CRC,
// free format and a channel change: every module's state gets used.
const char* const streams[] = {
    "l3_44k_stereo.mp3",
    "l12_stereo_48k_384.mp2",
    "l3_16k_mono.mp3",
    "l3_8k_joint.mp3",
    "l12_crc_joint_48k_192.mp2",
    "chg_l3_mono.mp3",
    "l3_32k_freeformat.mp3",
    "anc_l2.mp2",
};

struct run {
    nadri_decoder* d = nullptr;
    std::vector<float> out;
    bool done = false;
};

nadri_decoder* open(const char* name)
{
    int err = 0;
    nadri_decoder* d = nadri_open_file((data + "/" + name).c_str(), nullptr, &err);
    EXPECT_NE(d, nullptr) << name << ": " << nadri_strerror(err);
    return d;
}

// One read of n samples per channel; false at the end.
bool read_some(run& r, long n)
{
    nadri_info info;
    if (nadri_get_info(r.d, &info) != NADRI_OK) return false;
    std::vector<float> buf(static_cast<size_t>(n * info.channels));
    const long got = nadri_read_float(r.d, buf.data(), n);
    if (got <= 0) {
        EXPECT_EQ(got, 0) << nadri_strerror(static_cast<int>(got));
        return false;
    }
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + got * info.channels);
    return true;
}

std::vector<float> alone(const char* name)
{
    run r;
    r.d = open(name);
    if (!r.d) return {};
    while (read_some(r, 4096)) {
    }
    nadri_close(r.d);
    return r.out;
}

}  // namespace

TEST(Reentrancy, InterleavedReadByRead)
{
    const size_t count = sizeof streams / sizeof streams[0];
    std::vector<std::vector<float>> expected;
    for (const char* s : streams) expected.push_back(alone(s));
    // Pairs of decoders, read in turn with read sizes that do not divide a frame.
    for (size_t i = 0; i < count; ++i) {
        const size_t j = (i + 1) % count;
        run a, b;
        a.d = open(streams[i]);
        b.d = open(streams[j]);
        ASSERT_TRUE(a.d && b.d);
        long n = 1;
        while (!a.done || !b.done) {
            if (!a.done) a.done = !read_some(a, n);
            if (!b.done) b.done = !read_some(b, 2 * n + 3);
            n = n % 997 + 131;
        }
        nadri_close(a.d);
        nadri_close(b.d);
        EXPECT_TRUE(a.out == expected[i]) << streams[i];
        EXPECT_TRUE(b.out == expected[j]) << streams[j];
    }
}

TEST(Reentrancy, EightThreads)
{
    const size_t count = sizeof streams / sizeof streams[0];
    std::vector<std::vector<float>> expected;
    for (const char* s : streams) expected.push_back(alone(s));
    std::vector<std::vector<float>> got(count);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < count; ++t)
        threads.emplace_back([&got, t] {
            // Each thread decodes its stream twice over, so that they overlap.
            got[t] = alone(streams[t]);
            if (alone(streams[t]) != got[t]) got[t].clear();
        });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < count; ++t) EXPECT_TRUE(got[t] == expected[t]) << streams[t];
}
