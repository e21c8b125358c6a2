/*
 * Runs Layer III streams frame by frame through decode_l3 and checks what the callback receives.
 * The yardstick is a reference recording, a second run of the same stream, or PCM built by hand
 * from the decoder's own stages. Every test uses the one decoder l3dec, whose reservoir,
 * filterbank and options outlive a test, so each run sets them up again before its first frame.
 * Most tests split a stream into frame starts and headers, change some bytes or settings, and hand
 * the result to a decode loop that collects PCM and one return value per frame.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "bitstream/bitstream.h"
#include "base/base.h"
#include "layer3/decode_l3.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"
#include "bit_writer.h"
#include "stream_helper.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

struct decode_run {
    pcm_sink sink;
    std::vector<int> results;
};

// Decodes every frame but the last, as the frame loop does, from frame
// first on.
void decode_stream(const l3_stream& s, decode_run* run, int parse_only = 0, size_t first = 0)
{
    // Main data and filter overlap left by an earlier run would leak into the first frames, so
    // both are reset before decoding. Two runs of one stream can then be compared sample by
    // sample.
    init_dynpart(l3dec.records()->dynpart);
    init_hybridsyn(l3dec.records()->synthesis, 2);
    set_lsf_enabled(&l3dec->l3, 1);
    set_sync_options(l3dec.records()->sync, 1);
    static uint8_t frame[1800];
    // Written as i + 1 < size so that an empty list of starts ends the loop at once; size() - 1
    // would wrap round to a huge unsigned value.
    for (size_t i = first; i + 1 < s.starts.size(); ++i) {
        frame_header h = s.headers[i];
        size_t n = h.frame_bits / 8;
        // The buffer is static and frames differ in length, so clearing it keeps the tail of a
        // longer frame from showing up behind a shorter one.
        memset(frame, 0, sizeof frame);
        memcpy(frame, &s.bytes[s.starts[i]], n);
        // Exactly one result is stored per frame, so the result of frame i is found at results[i -
        // first].
        run->results.push_back(decode_l3(l3dec.records(), frame, 1800, &run->sink, &h, 0, parse_only, collect_pcm));
    }
}

// Where the records name the receiver's buffers, each granule's PCM is
// written there by the synthesis and the callback is handed it in place;
// the samples are those the callback copies otherwise.
struct float_sink {
    std::vector<float> channel[2];
    const float* buffer[2] = {nullptr, nullptr};
    int in_place = 0, calls = 0;
};
void collect_exact(const float* source, void* context, int count, int channel, int block, int, int)
{
    float_sink* sink = static_cast<float_sink*>(context);
    ++sink->calls;
    // Granule number block belongs block * count samples into the channel's buffer: with count
    // 576, granule 1 must arrive at buffer + 576. Without a named buffer the count stays at 0.
    if (sink->buffer[channel] && source == sink->buffer[channel] + block * count) ++sink->in_place;
    sink->channel[channel].insert(sink->channel[channel].end(), source, source + count);
}

TEST(DecodeL3, WritesIntoTheReceiversBuffersWhereNamed)
{
    l3_stream s;
    ASSERT_TRUE(load_file(std::string(NADRI_TEST_DATA) + "/conformance/l3-hecommon.bit", &s.bytes));  // stereo
    ASSERT_TRUE(split_stream(&s));
    alignas(64) static float pcm[2][1152];
    float_sink runs[2];
    // Run 0 names no buffers and takes the copying path; run 1 names both, each with room for two
    // granules of 576 samples.
    for (int k = 0; k < 2; ++k) {
        decoder_records* d = l3dec.records();
        d->pcm[0] = k ? pcm[0] : nullptr;
        d->pcm[1] = k ? pcm[1] : nullptr;
        d->pcm_size = k ? 1152 : 0;
        runs[k].buffer[0] = d->pcm[0];
        runs[k].buffer[1] = d->pcm[1];
        init_dynpart(d->dynpart);
        init_hybridsyn(d->synthesis, 2);
        set_sync_options(d->sync, 1);
        static uint8_t frame[1800];
        for (size_t i = 0; i + 1 < s.starts.size(); ++i) {
            frame_header h = s.headers[i];
            memset(frame, 0, sizeof frame);
            memcpy(frame, &s.bytes[s.starts[i]], h.frame_bits / 8);
            decode_l3(d, frame, 1800, &runs[k], &h, 0, 0, collect_exact);
        }
        // The records live on after this test, so the buffers are taken out again; otherwise later
        // decodes would still write their PCM here.
        d->pcm[0] = d->pcm[1] = nullptr;
        d->pcm_size = 0;
    }
    EXPECT_EQ(0, runs[0].in_place);
    EXPECT_GT(runs[1].calls, 100);
    EXPECT_EQ(runs[1].calls, runs[1].in_place);
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(runs[0].channel[ch].size(), runs[1].channel[ch].size());
        // A byte comparison is stricter than comparing floats: it even tells 0.0 from -0.0.
        EXPECT_EQ(
            0,
            memcmp(runs[0].channel[ch].data(), runs[1].channel[ch].data(), runs[0].channel[ch].size() * sizeof(float)));
    }
}

struct conformance_case {
    const char* name;
};

class Conformance : public testing::TestWithParam<conformance_case> {};

TEST_P(Conformance, MatchesReferenceWithinOneLsb)
{
    std::string base = std::string(NADRI_TEST_DATA) + "/conformance/" + GetParam().name;
    l3_stream s;
    ASSERT_TRUE(load_file(base + ".bit", &s.bytes));
    ASSERT_TRUE(split_stream(&s));
    std::vector<uint8_t> ref_bytes;
    ASSERT_TRUE(load_file(base + ".pcm", &ref_bytes));
    decode_run run;
    decode_stream(s, &run);
    int nch = s.headers[0].mode == 3 ? 1 : 2;
    size_t ref_samples = ref_bytes.size() / 2 / nch;
    size_t n = std::min(ref_samples, run.sink.channel[0].size());
    double acc = 0;
    int mx = 0;
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < nch; ++ch) {
            // The reference interleaves its channels as 16-bit samples, low byte first. For
            // stereo, i = 5 and ch = 1 give j = (5 * 2 + 1) * 2 = 22, so bytes 22 and 23 are read.
            // The cast to int16_t restores the sign: 0xFFFF becomes -1.
            size_t j = (i * nch + ch) * 2;
            int ref = static_cast<int16_t>(ref_bytes[j] | ref_bytes[j + 1] << 8);
            int d = run.sink.channel[ch][i] - ref;
            acc += double(d) * d;
            mx = std::max(mx, std::abs(d));
        }
    // If nothing was compared this is 0 / 0, and the resulting NaN fails the limit below instead
    // of passing unnoticed.
    double rms = std::sqrt(acc / (double(n) * nch));
    printf("%s: %zu frames, %zu of %zu samples, rms %.4f max %d\n",
           GetParam().name,
           s.starts.size(),
           n,
           ref_samples,
           rms,
           mx);
    // With no error larger than 1, an rms of 0.1 means a mean square of 0.01: at most one sample
    // in a hundred may be off.
    EXPECT_LE(rms, 0.1);
    EXPECT_LE(mx, 1);
    // All frames but the last, less the reference's own last frame for MPEG-1.
    size_t per_frame = s.headers[0].ID ? 1152 : 576;
    EXPECT_GE(run.sink.channel[0].size() + per_frame, ref_samples);
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         testing::Values(conformance_case{"l3-compl"}, conformance_case{"l3-si"},
                                         conformance_case{"l3-hecommon"}, conformance_case{"M2L3_compl24"}),
                         [](const testing::TestParamInfo<conformance_case>& i) {
                             // Test names may hold only letters, digits and underscores, so
                             // l3-compl is listed as l3_compl.
                             std::string n = i.param.name;
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

l3_stream load_fixture(const char* name)
{
    // A function that returns a value can't use ASSERT_TRUE, so a failed load is recorded here and
    // the caller still goes on with whatever was read.
    l3_stream s;
    EXPECT_TRUE(load_file(std::string(NADRI_TEST_DATA) + "/" + name, &s.bytes)) << name;
    EXPECT_TRUE(split_stream(&s)) << name;
    return s;
}

int main_bytes_of(const frame_header& h)
{
    // The side information takes 32 bytes for two channels and 17 for one with ID set, 17 and 9
    // with ID clear. A frame of 3344 bits with 32 header bits and 32 bytes of side information
    // leaves 414 - 32 = 382 bytes.
    int side = h.ID ? (h.mode == 3 ? 17 : 32) : (h.mode == 3 ? 9 : 17);
    return (h.frame_bits - h.header_bits) / 8 - side;
}

TEST(DecodeL3, MainDataFromFramesNotSeenIsWaitedFor)
{
    l3_stream s = load_fixture("l3_44k_stereo.mp3");
    const size_t first = 7;
    decode_run run;
    decode_stream(s, &run, 0, first);
    // held models how many bytes of main data the decoder has kept so far. It starts at 0 because
    // decoding begins at frame 7 with an empty reservoir.
    int held = 0, waited = 0;
    for (size_t i = first; i + 1 < s.starts.size(); ++i) {
        int mdb = main_data_begin_of(&s.bytes[s.starts[i]], s.headers[i]);
        // A frame that points back further than the bytes held can't be decoded yet and must
        // return 0: with held = 0, a pointer of 200 means waiting and a pointer of 0 means
        // decoding.
        int expected = mdb > held ? 0 : 1;
        EXPECT_EQ(expected, run.results[i - first]) << "frame " << i;
        waited += expected == 0;
        // A waiting frame adds its main data as well, which is how the decoder catches up. The sum
        // stops at the reservoir's capacity.
        held = std::min(held + main_bytes_of(s.headers[i]), static_cast<int>(DYNPART_SIZE));
    }
    EXPECT_GT(waited, 0);  // the fixture does use the reservoir
    size_t decoded = 0;
    for (int r : run.results) decoded += r == 1;
    // Only frames with result 1 deliver PCM, two granules of 576 samples per channel; a waiting
    // frame adds no silence.
    EXPECT_EQ(decoded * 1152, run.sink.channel[0].size());
}

TEST(DecodeL3, CallsAndRateFactorPerVersion)
{
    struct {
        const char* name;
        int nch, ngr, rate;
    } cases[] = {{"l3_44k_stereo.mp3", 2, 2, 1},
                 {"l3_32k_mono.mp3", 1, 2, 1},
                 {"l3_22k_joint.mp3", 2, 1, 2},
                 {"l3_16k_mono.mp3", 1, 1, 2},
                 {"l3_11k_joint.mp3", 2, 1, 4},
                 {"l3_8k_mono.mp3", 1, 1, 4}};
    for (auto& c : cases) {
        l3_stream s = load_fixture(c.name);
        decode_run run;
        decode_stream(s, &run);
        size_t ones = 0;
        for (int r : run.results) ones += r == 1;
        EXPECT_EQ(run.results.size(), ones) << c.name;
        // The callback runs once per granule and channel: 100 stereo frames of two granules make
        // 400 calls, 100 mono frames of one granule make 100.
        EXPECT_EQ(static_cast<int>(ones) * c.nch * c.ngr, run.sink.calls) << c.name;
        EXPECT_EQ(c.rate, run.sink.last_rate) << c.name;
        EXPECT_EQ(c.nch, run.sink.last_nch) << c.name;
        double energy = 0;
        // The counts above would also hold for silence. Summing the last channel shows that real
        // signal arrives, in the second channel too where there is one.
        for (int16_t v : run.sink.channel[c.nch - 1]) energy += double(v) * v;
        EXPECT_GT(energy, 1e6) << c.name;
    }
}

std::string decode_ignoring(const l3_stream& s, decode_run* run, int parse_only = 0)
{
    // Ignoring errors lets decoding go on past a damaged frame, while the captured stderr text
    // lets the caller look for the error number. The setting belongs to the shared decoder, so it
    // is switched off again before returning.
    set_error_ignore(&l3dec.records()->report, 1);
    testing::internal::CaptureStderr();
    decode_stream(s, run, parse_only);
    std::string err = testing::internal::GetCapturedStderr();
    set_error_ignore(&l3dec.records()->report, 0);
    return err;
}

TEST(DecodeL3, CrcErrorMutesTheFrameAndKeepsItsMainData)
{
    l3_stream clean = load_fixture("l3_44k_crc.mp3");
    decode_run good;
    decode_stream(clean, &good);
    l3_stream bad = clean;
    const size_t k = 10;
    bad.bytes[bad.starts[k] + 3] ^= 0x08;  // copyright bit: covered, harmless
    decode_run run;
    std::string err = decode_ignoring(bad, &run);
    EXPECT_NE(std::string::npos, err.find("3004"));
    ASSERT_EQ(good.results.size(), run.results.size());
    // Only the damaged frame returns -1. The frames after it still return 1, so main data they may
    // borrow from it must have been kept.
    for (size_t i = 0; i < run.results.size(); ++i) EXPECT_EQ(i == k ? -1 : 1, run.results[i]) << i;
    ASSERT_EQ(good.sink.channel[1].size(), run.sink.channel[1].size());
    for (int ch = 0; ch < 2; ++ch) {
        const auto& a = good.sink.channel[ch];
        const auto& b = run.sink.channel[ch];
        // With k = 10, samples 0 to 11519 come before the damage and must match exactly; 11520 to
        // 12671 are the muted frame.
        for (size_t i = 0; i < k * 1152; ++i) ASSERT_EQ(a[i], b[i]);
        for (size_t i = k * 1152; i < (k + 1) * 1152; ++i) ASSERT_EQ(0, b[i]) << i;
        double energy = 0;
        // The frame after the gap starts from a filter state that differs from the undamaged run,
        // so it is only required to carry signal, not to match.
        for (size_t i = (k + 1) * 1152; i < (k + 2) * 1152; ++i) energy += double(b[i]) * b[i];
        EXPECT_GT(energy, 1e6);
        // Once the filter history has moved past the gap the output is the same.
        for (size_t i = (k + 2) * 1152; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
    }
}

TEST(DecodeL3, ParseOnlyStoresAndDeliversNothingButStillChecksCrc)
{
    l3_stream s = load_fixture("l3_44k_crc.mp3");
    s.bytes[s.starts[3] + 3] ^= 0x08;
    decode_run run;
    std::string err = decode_ignoring(s, &run, 1);
    EXPECT_NE(std::string::npos, err.find("3004"));
    // In parse-only mode the CRC fault is reported on stderr, but the frame's result is still 1,
    // unlike the -1 of a full decode.
    for (int r : run.results) EXPECT_EQ(1, r);
    EXPECT_EQ(0, run.sink.calls);
    EXPECT_EQ(0, l3dec.records()->dynpart->valid);
}

TEST(DecodeL3, DamagedStreamsStayInBoundsUnderIgnore)
{
    const char* names[] = {
        "l3_44k_stereo.mp3", "l3_48k_joint.mp3", "l3_22k_joint.mp3", "l3_8k_mono.mp3", "l3_11k_joint.mp3"};
    // A fixed seed makes each run produce the same damage, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return seed >> 8;
    };
    for (const char* name : names) {
        l3_stream clean = load_fixture(name);
        for (int round = 0; round < 6; ++round) {
            l3_stream s = clean;
            for (size_t i = 0; i < s.starts.size(); ++i) {
                // Damage starts behind the four header bytes. The frame lengths come from the
                // headers parsed beforehand, so the frame boundaries hold whatever is overwritten.
                size_t begin = s.starts[i] + 4, end = s.starts[i] + s.headers[i].frame_bits / 8;
                int hits = round < 3 ? 1 + next() % 4 : 40;
                for (int h = 0; h < hits; ++h) {
                    size_t at = begin + next() % (end - begin);
                    // The side information is hit often; round 5 saturates it.
                    if (round == 5) at = begin + next() % 32;
                    s.bytes[at] = static_cast<uint8_t>(round == 5 ? 0xFF : next());
                }
                // Any pointer back into the ring, any successor pointer.
                if (round >= 4) s.headers[i].next_main_data_begin = static_cast<uint16_t>(next() % 512);
            }
            decode_run run;
            decode_ignoring(s, &run);
            // Random damage may yield different return values, so these aren't checked; the point
            // is that decoding gets through every frame.
            EXPECT_EQ(clean.starts.size() - 1, run.results.size());
        }
    }
}

// One mono frame with a window-switched granule whose lowest 72 lines hold
// big values (pairs (1, 0) of table 1); id 0 with sync_bit12 0 is MPEG 2.5.
std::vector<uint8_t> switched_frame(int sync_bit12, int sfreq, int block_type, int mixed)
{
    const int bitrate_index = 2;  // 16 kbit/s at 8000 Hz: 144 bytes
    bit_writer w;
    w.put(0x7FF, 11);
    w.put(static_cast<uint32_t>(sync_bit12), 1);
    w.put(0, 1);  // ID
    w.put(1, 2);  // Layer III
    w.put(1, 1);  // no CRC
    w.put(bitrate_index, 4);
    w.put(static_cast<uint32_t>(sfreq), 2);
    w.put(0, 2);
    w.put(3, 2);  // single channel
    w.put(0, 6);
    w.put(0, 8);  // main_data_begin
    w.put(0, 1);  // private bit
    // Length of the granule's main data in bits: 36 pairs of 3 bits each. The next field counts
    // those pairs, which fill 72 lines, the lowest four subbands of 18. These are the subbands
    // where the choice between 2 and 4 long ones shows.
    w.put(108, 12);
    w.put(36, 9);
    w.put(170, 8);
    w.put(0, 9);  // scalefac_compress: no scale factor bits
    w.put(1, 1);
    w.put(static_cast<uint32_t>(block_type), 2);
    w.put(static_cast<uint32_t>(mixed), 1);
    // A window-switched granule carries two table numbers instead of three, followed by three
    // 3-bit gains, one per short window.
    w.put(1, 5);
    w.put(1, 5);
    w.put(0, 9);
    w.put(0, 1);
    w.put(0, 1);
    for (int i = 0; i < 36; ++i) w.put(0x2, 3);  // code 01, sign +
    // Called for its side effect: it fills padded, which is copied next.
    w.data();
    std::vector<uint8_t> frame = w.padded;
    frame.resize(1800, 0);
    return frame;
}

// Runs the decoder's stages by hand on one granule, with the number of long subbands given by the
// caller instead of derived from the header. The order matters: the band layout is needed before
// scale factors and requantisation, and short lines are reordered before the filterbank.
std::vector<float> expected_pcm(const std::vector<uint8_t>& bytes, int long_subbands)
{
    frame_header h;
    EXPECT_TRUE(parse_l3_header(bytes.data(), &h));
    bit_reader r;
    init_bit_reader(&r, bytes.data());
    set_huffman_read_limit(&l3dec->l3, bytes.data() + bytes.size());
    // Skips the four header bytes. The frame has no CRC, so the side information follows directly.
    skipbits(&r, 32);
    l3_side_info si{};
    int nch, ngr;
    read_side_info_l3(&l3dec->l3, &r, &h, 1, &si, &nch, &ngr);
    l3_granule g = si.channel[0].granule[0];
    std::vector<float> lines(576, 0.0f);
    uint16_t row[L3_SCALEFACTOR_ENTRIES] = {};
    select_sfb_layout(&h, &g);
    int part2 = read_scalefactors_lsf(&g, &r, row, &h, 0);
    decode_huffman(l3dec.records(), &g, &r, lines.data(), part2);
    requantize_l3(&g, row, lines.data());
    if (g.block_class) resorting(l3dec.records(), g.sfb_widths, g.sfb_short_count, g.sfb_count, lines.data());
    // A fresh filterbank keeps the overlap of a previous call out of this granule, as the decode
    // it is compared with also starts fresh.
    init_hybridsyn(l3dec.records()->synthesis, 2);
    hybrid_synthesis(l3dec.records()->synthesis, lines.data(), lines.data(), g.block_type, long_subbands, 0);
    return lines;
}

std::vector<float> captured;
void capture_floats(const float* source, void*, int count, int, int, int, int)
{
    // Each call replaces the samples, so only the last block remains. That is enough for these
    // frames, which hold one granule of one channel.
    captured.assign(source, source + count);
}

TEST(DecodeL3, LongSubbandsOfMixedBlocks)
{
    struct {
        // long_subbands is the split the decoder must choose; other is a wrong one, which proves
        // that the comparison can tell them apart.
        int sync_bit12, sfreq, block_type, mixed, long_subbands, other;
    } cases[] = {
        {0, 2, 2, 1, 4, 2},  // MPEG 2.5, 8000 Hz: long bands twice as wide
        {0, 0, 2, 1, 2, 4},  // MPEG 2.5, 11025 Hz
        {1, 2, 2, 1, 2, 4},  // 16000 Hz
        {0, 2, 3, 1, 4, 0},  // stop block with the mixed flag set
        {1, 1, 3, 1, 2, 0},  // 24000 Hz stop block with the mixed flag set
        {0, 2, 2, 0, 0, 4},
    };
    set_sync_options(l3dec.records()->sync, 1);
    set_lsf_enabled(&l3dec->l3, 1);
    for (auto& c : cases) {
        std::vector<uint8_t> frame = switched_frame(c.sync_bit12, c.sfreq, c.block_type, c.mixed);
        std::vector<float> want = expected_pcm(frame, c.long_subbands);
        std::vector<float> other = expected_pcm(frame, c.other);
        frame_header h;
        ASSERT_TRUE(parse_l3_header(frame.data(), &h));
        // expected_pcm has just used the same decoder, so its state is cleared before the real
        // decode.
        init_dynpart(l3dec.records()->dynpart);
        init_hybridsyn(l3dec.records()->synthesis, 2);
        captured.clear();
        ASSERT_EQ(1, decode_l3(l3dec.records(), frame.data(), 1800, nullptr, &h, 0, 0, capture_floats));
        ASSERT_EQ(576u, captured.size());
        double diff_want = 0, diff_other = 0;
        for (int i = 0; i < 576; ++i) {
            diff_want += std::fabs(captured[i] - want[i]);
            diff_other += std::fabs(captured[i] - other[i]);
        }
        // Both paths run the same stages on the same input, so the difference must be exactly
        // zero, not merely small.
        EXPECT_EQ(0.0, diff_want) << c.sync_bit12 << " " << c.sfreq << " " << c.block_type;
        EXPECT_GT(diff_other, 1.0) << c.sync_bit12 << " " << c.sfreq << " " << c.block_type;
    }
}

// Without MPEG 2.5 the twelfth sync bit belongs to the syncword: a header
// record that has it clear decodes as the frame with it set (band layout,
// mixed-block split, rate factor), and the caller's record stays as it was.
int captured_rate = 0;
void capture_with_rate(const float* source, void*, int count, int, int, int, int rate)
{
    captured.assign(source, source + count);
    captured_rate = rate;
}

TEST(DecodeL3, TwelfthSyncBitWithoutMpeg25)
{
    set_lsf_enabled(&l3dec->l3, 1);
    // Both rates have a different mixed split or band layout when read as MPEG 2.5: for index 2
    // that would be 4 long subbands instead of 2.
    for (int sfreq : {0, 2}) {
        std::vector<uint8_t> frame = switched_frame(1, sfreq, 2, 1);
        frame_header set;
        ASSERT_TRUE(parse_l3_header(frame.data(), &set));
        frame_header clear = set;
        clear.sync_bit12 = 0;
        const frame_header before = clear;
        std::vector<float> pcm[2];
        int rate[2] = {};
        set_sync_options(l3dec.records()->sync, 0);
        for (int k = 0; k < 2; ++k) {
            init_dynpart(l3dec.records()->dynpart);
            init_hybridsyn(l3dec.records()->synthesis, 2);
            captured.clear();
            ASSERT_EQ(
                1, decode_l3(l3dec.records(), frame.data(), 1800, nullptr, k ? &clear : &set, 0, 0, capture_with_rate));
            pcm[k] = captured;
            rate[k] = captured_rate;
        }
        // Restored before the checks, because an ASSERT that fails leaves the test at once and the
        // option would stay off for later tests.
        set_sync_options(l3dec.records()->sync, 1);
        // Two empty captures would compare equal, so the size is checked first.
        ASSERT_EQ(576u, pcm[1].size());
        EXPECT_EQ(pcm[0], pcm[1]) << sfreq;
        // Reading the clear bit as MPEG 2.5 would give a rate factor of 4.
        EXPECT_EQ(2, rate[1]) << sfreq;
        EXPECT_EQ(0, std::memcmp(&before, &clear, sizeof clear)) << sfreq;
    }
}

}  // namespace
