// Fixed console texts of the decoder.
#include "decoder/decoder_internal.h"

#include <cstdio>

namespace {
const char* const layer_names[4] = {"-", "III", "II", "I"};
const char* const mode_names[4] = {"stereo", "joint_stereo", "dual_channel", "single_channel"};
}  // namespace

void print_banner(const char* /*version*/, int hush, char** argv)
{
    if (hush) return;
    char name[CMDLINE_TEXT_SIZE];
    program_name(argv && argv[0] ? argv[0] : "", name, sizeof name);
    fprintf(stderr, "\n*** %8s V2.72 ISO/MPEG Audio Layer III Software Only Decoder ***\n", name);
    for (int i = 0; i < 3; ++i)
        fputs("|                                                                    |\n", stderr);
    fputs("**********************************************************************\n", stderr);
}

void print_version(const char* version, const char* build_date, const char* build_time)
{
    fprintf(stderr, "\n*** Version: %6s  Date:  %12s  Time: %10s", version, build_date, build_time);
}

void print_header_info(const frame_header* h)
{
    const int id = h->ID & 1;
    const int layer = h->layer & 3;
    fprintf(stderr, "layer %s,", layer_names[layer]);
    const int32_t rate = header_sampling_frequency(h);
    fprintf(stderr, " %4.1f kHz,", rate * 0.001);
    if (h->bitrate_index != 0) {
        fprintf(stderr, " %u kbit/s,", static_cast<unsigned>(bitrate_table[id][layer][h->bitrate_index & 15]));
    } else {
        const int64_t spf = samples_per_frame_table[id][layer];
        uint16_t estimate = 0;
        if (spf > 0) estimate = static_cast<uint16_t>(static_cast<int64_t>(rate) * h->frame_bits / (spf * 1000));
        fprintf(stderr, " free ca. %u kbit/s,", static_cast<unsigned>(estimate));
    }
    fprintf(stderr, " %s", mode_names[h->mode & 3]);
}
