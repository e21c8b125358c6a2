// The console texts of a stream, handed to the decoder's message sink:
// what the program prints on standard error while it decodes.
#include <cstdio>

#include "session/session.h"
#include "session/session_internal.h"

namespace {
// Indexed by the header's two-bit layer field, which counts downwards: 1 is layer III and 3 is
// layer I.
const char* const layer_names[4] = {"-", "III", "II", "I"};
const char* const mode_names[4] = {"stereo", "joint_stereo", "dual_channel", "single_channel"};
}  // namespace

void describe_header(const frame_header* h, char* out, size_t size)
{
    const int id = h->ID & 1;
    const int layer = h->layer & 3;
    const int32_t rate = header_sampling_frequency(h);
    char bitrate[48];
    if (h->bitrate_index != 0) {
        snprintf(bitrate,
                 sizeof bitrate,
                 " %u kbit/s,",
                 static_cast<unsigned>(bitrate_table[id][layer][h->bitrate_index & 15]));
    } else {
        const int64_t spf = samples_per_frame_table[id][layer];
        uint16_t estimate = 0;
        // Free format has no table entry, so the rate comes from the frame's size: 3344 bits at
        // 44100 Hz with 1152 samples give 128 kbit/s, rounded down. The 64-bit product cannot
        // overflow as a 32-bit one could.
        if (spf > 0) estimate = static_cast<uint16_t>(static_cast<int64_t>(rate) * h->frame_bits / (spf * 1000));
        snprintf(bitrate, sizeof bitrate, " free ca. %u kbit/s,", static_cast<unsigned>(estimate));
    }
    // The bitrate text brings its own leading space and trailing comma.
    snprintf(
        out, size, "layer %s, %4.1f kHz,%s %s", layer_names[layer], rate * 0.001, bitrate, mode_names[h->mode & 3]);
}

void say_stream_start(const session* s, const frame_header* h)
{
    char text[128];
    describe_header(h, text, sizeof text);
    // Without hush the line stays open after the label, for say_frame_count's numbers.
    emit_message(
        &s->records->report, MSG_NOTICE, 0, "\nNow decoding %s%s", text, s->settings.hush ? "" : "\nframe no:");
}

void say_frame_count(const session* s)
{
    // Five backspaces put the cursor back on the number's first column, so the next count
    // overwrites it.
    emit_message(&s->records->report, MSG_PROGRESS, 0, "%5lld\b\b\b\b\b", static_cast<long long>(s->frame_counter));
}

void say_search_step(const session* s)
{
    if (s->old_sync_state == -1 || s->old_sync_state == 0)
        emit_message(&s->records->report, MSG_PROGRESS, 0, "\nsynch_search:  .");
    else
        emit_message(&s->records->report, MSG_PROGRESS, 0, ".");
}

// Count and time cover only the frames since the last search_again, which resets frame_counter.
void say_statistics(const session* s)
{
    emit_message(&s->records->report, MSG_NOTICE, 0, "\nEOF !\n");
    float seconds = 0.0f;
    // A zero rate leaves 0 seconds instead of dividing. The current header's frame length stands
    // for all frames: 1000 of 1152 samples at 44100 Hz give 26.12.
    if (s->output_sample_rate != 0)
        seconds = static_cast<float>(frame_samples(&s->decoder_header)) / static_cast<float>(s->output_sample_rate) *
                  static_cast<float>(s->frame_counter);
    emit_message(&s->records->report,
                 MSG_NOTICE,
                 0,
                 "The bitstream had %5lld frames and played approx. %6.2f seconds.\n",
                 static_cast<long long>(s->frame_counter),
                 static_cast<double>(seconds));
    emit_message(&s->records->report, MSG_NOTICE, 0, "\nEOF !\n");
}

void say_sync_lost(const session* s, int final)
{
    // lose_sync passes 1 as the session ends; search_again passes 0 and leaves the line open.
    emit_message(&s->records->report, MSG_NOTICE, 0, final ? "\nsynch lost !\n" : "\nsynch lost !");
}
