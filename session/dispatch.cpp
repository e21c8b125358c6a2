// The session's dispatch: a frame copied out of the bitstream buffer and
// handed to its layer's decoder, whose PCM comes back through the sample
// callback.
#include <cstring>

#include "layer12/decode_l12.h"
#include "layer3/decode_l3.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

void copy_to_output(const float* source, void* context, int count, int channel, int block, int /*extra1*/,
                    int /*extra2*/)
{
    session* s = static_cast<session*>(context);
    // A delivery that would not fit the PCM buffers is dropped, not clipped.
    if (channel < 0 || channel > 1 || count <= 0 || block < 0 || (block + 1) * count > PCM_BUFFER_SIZE) return;
    float* const to = s->pcm[channel] + block * count;
    if (source == to) return;  // written in place
    fastcpy2(&s->records->report, source, to, count, sizeof(float), sizeof(float));
}

// Copies the frame (8 * L bits from the reader's position) into the frame
// buffer; the reader ends on the successor's first bit.
void copy_frame(session* s, ring_reader* r, int32_t length_bytes)
{
    uint8_t* frame_buffer = s->frame_buffer;
    const int k = 8 - r->bits_left;
    const int idx = ring_byte_index(r);
    const uint8_t* ring = r->start;
    frame_buffer[0] = static_cast<uint8_t>(ring[idx] & (0xFF >> k));
    int src = idx;
    // Bytes idx + 1 on, in at most two pieces around the ring's end.
    for (int32_t i = 1; i < length_bytes;) {
        const int from = (src + 1 == BITSTREAM_BUFFER_SIZE) ? 0 : src + 1;
        int32_t chunk = length_bytes - i;
        if (chunk > BITSTREAM_BUFFER_SIZE - from) chunk = BITSTREAM_BUFFER_SIZE - from;
        std::memcpy(frame_buffer + i, ring + from, static_cast<size_t>(chunk));
        i += chunk;
        src = from + chunk - 1;
    }
    int32_t end = length_bytes;
    if (k > 0) {
        src = (src + 1 == BITSTREAM_BUFFER_SIZE) ? 0 : src + 1;
        frame_buffer[end++] = static_cast<uint8_t>(ring[src] & (0xFF << (8 - k)));
    }
    // Clear what a reader might peek at behind the frame.
    frame_buffer[end] = 0;
    frame_buffer[end + 1] = 0;
    ring_skipbits(r, 8 * length_bytes);
}

// A frame whose channel count differs from the output's: a single channel
// goes to both output channels, two are mixed into one.
void match_output_channels(session* s, int channels, int32_t samples)
{
    if (samples > PCM_BUFFER_SIZE) samples = PCM_BUFFER_SIZE;
    if (channels == 1) {
        std::memcpy(s->pcm[1], s->pcm[0], static_cast<size_t>(samples) * sizeof(float));
    } else {
        for (int32_t i = 0; i < samples; ++i) s->pcm[0][i] = (s->pcm[0][i] + s->pcm[1][i]) * 0.5f;
    }
}

void init_decoder(session* s)
{
    init_dynpart(s->records->dynpart);
    init_hybridsyn(s->records->synthesis, 2);
}

void dispatch_frame(session* s, int k)
{
    frame_header* h = &s->decoder_header;
    const int16_t channels = h->mode == 3 ? 1 : 2;
    // Channel 1 coming back after mono frames must not go on from the filter
    // history of the last stereo frame.
    if (channels == 2 && s->frame_channels == 1) clear_synthesis_channel(s->records->synthesis, 1);
    s->frame_channels = channels;
    switch (h->layer) {
    case LAYER_CODE_I:
        decode_l1(s->records, s->frame_buffer, s, h, k, copy_to_output);
        break;
    case LAYER_CODE_II:
        // The result is not consulted: after an ignored 0x2001 the previous
        // frame's PCM is given again.
        decode_l2(s->records, s->frame_buffer, s, h, k, s->settings.parse_only, copy_to_output);
        break;
    case LAYER_CODE_III: {
        const int got =
            decode_l3(s->records, s->frame_buffer, FRAME_BUFFER_SIZE, s, h, k, s->settings.parse_only, copy_to_output);
        if (got < 0) ++s->concealed;
        s->frame_decoded = got != 0;
        break;
    }
    default:
        break;
    }
}
