// Every processor level gives the filterbanks' output bit for bit as the
// portable code does: the 8-, 4- and 1-lane paths of the hybrid synthesis
// and of the polyphase filterbank, with their partial groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synthesis/synthesis.h"
#include "tests/common/levels.h"
#include "tests/common/test_records.h"

namespace {

using testutil::for_each_level;
using testutil::level_name;

// Granule lines that look like coded music: a few strong low lines decaying
// upwards, silence above a bandwidth that moves, whole silent granules,
// negative zeros in silent subbands, one subband silent among loud ones.
void music_lines(std::mt19937& rng, int g, float* lines)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    const int bandwidth = 18 * (4 + (g * 7) % 29);  // 72 .. 576 lines
    const float level = g % 11 == 5 ? 0.0f : 3000.0f * (1.0f + static_cast<float>(g % 3));
    for (int i = 0; i < 576; ++i) {
        const float decay = 1.0f / (1.0f + static_cast<float>(i) / 24.0f);
        lines[i] = i < bandwidth ? level * decay * n(rng) : ((i / 18) % 3 == 1 ? -0.0f : 0.0f);
    }
    if (g % 4 == 2) std::fill(lines + 18 * 3, lines + 18 * 4, -0.0f);  // a hole in the spectrum
    if (g % 9 == 4) std::fill(lines + 18 * 9, lines + 18 * 10, 0.0f);
}

struct block_case {
    int block_type;
    int long_subbands;
    int subband_count;
};

// Every block type, mixed blocks, and subband counts that leave 4- and
// 1-subband remainders.
const block_case block_cases[] = {{0, 0, 32},
                                  {1, 0, 32},
                                  {2, 0, 32},
                                  {3, 0, 32},
                                  {2, 2, 32},
                                  {2, 4, 32},
                                  {0, 0, 13},
                                  {2, 0, 7},
                                  {2, 2, 9},
                                  {1, 0, 28},
                                  {2, 4, 27},
                                  {3, 0, 4}};

std::vector<float> run_mdct(const block_case& c)
{
    static hybrid_state state;
    std::memset(&state, 0, sizeof state);
    std::mt19937 rng(40 + c.block_type * 7 + c.long_subbands * 3 + c.subband_count);
    std::vector<float> out;
    for (int g = 0; g < 40; ++g) {
        float lines[576];
        music_lines(rng, g, lines);
        mdct_synthesis(lines, &state, c.block_type, c.long_subbands, c.subband_count);
        out.insert(out.end(), lines, lines + 576);  // alias-reduced lines
        const float* const all = &state.sb[0][0];   // samples, spare values and overlap
        out.insert(out.end(), all, all + sizeof state / sizeof(float));
    }
    return out;
}

TEST(Levels, MdctSynthesisSameAtEveryLevel)
{
    for (const block_case& c : block_cases) {
        std::vector<float> portable;
        for_each_level([&](int level) {
            const std::vector<float> got = run_mdct(c);
            if (level == SIMD_PORTABLE) {
                portable = got;
                return;
            }
            EXPECT_EQ(testutil::first_difference(got, portable), -1)
                << level_name(level) << ", block type " << c.block_type << ", " << c.long_subbands << " long subbands, "
                << c.subband_count << " subbands";
        });
    }
}

// Both filterbanks, both channels, block types switching on the way.
std::vector<float> run_hybrid()
{
    test_decoder dec;
    init_hybridsyn(&dec->synthesis, 2);
    std::mt19937 rng(8);
    std::vector<float> out;
    for (int g = 0; g < 60; ++g)
        for (int ch = 0; ch < 2; ++ch) {
            const block_case& c = block_cases[(g / 3 + ch) % 6];
            float lines[576];
            music_lines(rng, g + 17 * ch, lines);
            hybrid_synthesis(&dec->synthesis, lines, lines, c.block_type, c.long_subbands, ch);
            out.insert(out.end(), lines, lines + 576);
        }
    return out;
}

TEST(Levels, HybridSynthesisSameAtEveryLevel)
{
    std::vector<float> portable;
    for_each_level([&](int level) {
        const std::vector<float> got = run_hybrid();
        if (level == SIMD_PORTABLE)
            portable = got;
        else
            EXPECT_EQ(testutil::first_difference(got, portable), -1) << level_name(level);
    });
}

// A plucked-string-like subband signal: decaying bursts every few slots.
float slot_value(std::mt19937& rng, int t, int j)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float envelope = 20000.0f * std::exp(-0.3f * static_cast<float>(t % 23));
    return j < 20 ? envelope * n(rng) / static_cast<float>(1 + j) : 0.0f;
}

// Layer I/II slot groups of every length through polyphase_steps and
// polyphase_columns, and Layer III granules with and without inversion,
// one after another on both channels.
std::vector<float> run_polyphase()
{
    test_decoder dec;
    init_polyphase(&dec->synthesis, 2);
    std::mt19937 rng(3);
    std::vector<float> out;
    int t = 0;
    static hybrid_state state;
    for (int round = 0; round < 3; ++round) {
        for (int slots = 1; slots <= 17; ++slots) {
            float rows[17 * 32], columns[32 * 20] = {}, pcm[17 * 32];
            for (int s = 0; s < slots; ++s, ++t)
                for (int j = 0; j < 32; ++j) rows[32 * s + j] = columns[20 * j + s] = slot_value(rng, t, j);
            polyphase_steps(&dec->synthesis, rows, slots, 0);
            polyphase_columns(&dec->synthesis, columns, 20, slots, 1, pcm);
            out.insert(out.end(), rows, rows + 32 * slots);
            out.insert(out.end(), pcm, pcm + 32 * slots);
        }
        for (int invert = 0; invert < 2; ++invert) {
            for (int sb = 0; sb < 32; ++sb)
                for (int i = 0; i < HYBRID_ROW; ++i) state.sb[sb][i] = slot_value(rng, i + round, sb);
            float pcm[576];
            poly_synthesis(&dec->synthesis, &state, pcm, invert, invert);
            out.insert(out.end(), pcm, pcm + 576);
        }
    }
    return out;
}

TEST(Levels, PolyphaseSameAtEveryLevel)
{
    std::vector<float> portable;
    for_each_level([&](int level) {
        const std::vector<float> got = run_polyphase();
        if (level == SIMD_PORTABLE)
            portable = got;
        else
            EXPECT_EQ(testutil::first_difference(got, portable), -1) << level_name(level);
    });
}

}  // namespace
