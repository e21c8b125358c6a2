// Playing through damage in Layer III: the checks that tell a frame's side
// information is impossible, and concealment that fades to silence through
// the filterbank itself.
//
// A concealed granule is decoded as all-zero spectral lines. The hybrid
// synthesis then plays out the previous granule's overlap through the
// falling half of its window, and the first good granule after it comes in
// through the rising half: a fade to silence and back, with no step at
// either edge and never louder than the signal before it. Repeating the
// last good granule was the other way; it replays transients (a stutter on
// drums, and louder than the signal it replaces when the music went quiet).
#include <cstring>

#include "simd/lanes.h"
#include "layer3/decode_l3.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"

namespace {

int rate_factor(const frame_header* h)
{
    if (h->ID) return 1;
    return h->sync_bit12 ? 2 : 4;
}

}  // namespace

int side_info_sane_l3(const l3_side_info* si, int nch, int ngr, int32_t frame_main_bits)
{
    int32_t total = 0;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            const l3_granule* g = &si->channel[ch].granule[gr];
            if (g->big_values > 288) return 0;
            // Block type 0 is "no window switching"; with the flag it cannot be.
            if (g->window_switching_flag && g->block_type == 0) return 0;
            total += g->part2_3_length;
        }
    // The granules cannot use more bits than the frame and the reservoir hold.
    return total <= frame_main_bits + 8 * static_cast<int32_t>(si->main_data_begin) ? 1 : 0;
}

void fade_in_l3(play_record* play, float* pcm, int ch)
{
    play_record& P = *play;
    if (!P.faded[ch]) return;
    P.faded[ch] = 0;
    // Its overlap partner was not decoded: what it has of the aliasing is
    // not cancelled; rise over the granule.
    for (int i = 0; i < 576; ++i) {
        const float x = static_cast<float>(i) / 576.0f;
        pcm[i] *= x * x * (3.0f - 2.0f * x);
    }
}

void conceal_granule_l3(decoder_records* d, int gr, int nch, const frame_header* header, sample_callback output,
                        void* context)
{
    l3_record& L = *d->l3;
    for (int ch = 0; ch < nch; ++ch) {
        // The overlap of the last granule plays out, faded to nothing across
        // the granule's 18 time slots; the aliasing it carries is never
        // heard at full strength.
        hybrid_state* st = &d->synthesis->hybrid[ch];
        for (int t = 0; t < 18; ++t) {
            const float x = (static_cast<float>(t) + 0.5f) / 18.0f;
            const float g = 1.0f - x * x * (3.0f - 2.0f * x);
            for (int sb = 0; sb < 32; ++sb) st->overlap[t][sb] *= g;
        }
        play_record& P = d->play;
        const bool after_good = !P.faded[ch];
        P.faded[ch] = 1;
        // Alone, without the next granule's half that cancels its aliasing,
        // the overlap can come out louder than anything decoded around it:
        // then it plays out scaled to the peak of the last two granules, the
        // lower (the damage may have begun in the last; the scale is found
        // by running the synthesis again from the state before).
        const float bound = P.peak[ch] < P.peak_before[ch] ? P.peak[ch] : P.peak_before[ch];
        const hybrid_state before = *st;
        const synthesis_ring ring = d->synthesis->rings[ch];
        float* pcm = L.granule_lines[ch];
        // The history's part is not scaled, and with the overlap's it may
        // cancel: the quietest of a few scales is kept.
        bool ran = false;
        const auto run = [&](float scale) {
            if (ran) {
                *st = before;
                d->synthesis->rings[ch] = ring;
                for (int sb = 0; sb < 32; ++sb)
                    for (int t = 0; t < 18; ++t) st->overlap[t][sb] = before.overlap[t][sb] * scale;
            }
            ran = true;
            std::memset(pcm, 0, sizeof L.granule_lines[ch]);
            hybrid_synthesis(d->synthesis, pcm, pcm, 0, 0, ch);
            return block_peak(pcm, 576);
        };
        float scale = 1.0f, best_scale = 1.0f;
        float peak = run(scale), best_peak = peak;
        for (int pass = 0; after_good && peak > bound && pass < 3; ++pass) {
            scale = pass == 2 ? 0.0f : scale * 0.97f * bound / peak;
            peak = run(scale);
            if (peak < best_peak) {
                best_peak = peak;
                best_scale = scale;
            }
        }
        if (after_good && best_peak > bound) {
            // The history alone is louder: the last good granule's end went
            // wrong where its output did not show it yet (the polyphase
            // window lags). It is dropped, and the last sample delivered
            // fades to silence, as from garbage.
            clear_synthesis_channel(d->synthesis, ch);
            const float from = P.last[ch] > bound ? bound : P.last[ch] < -bound ? -bound : P.last[ch];
            for (int i = 0; i < 576; ++i) {
                const float x = static_cast<float>(i + 1) / 576.0f;
                pcm[i] = from * (1.0f - x) * (1.0f - x);
            }
        } else if (peak > best_peak) {
            run(best_scale);
        }
        P.last[ch] = pcm[575];
        output(L.granule_lines[ch], context, 576, ch, gr, nch, rate_factor(header));
    }
}

void conceal_frame_l3(decoder_records* d, const frame_header* header, sample_callback output, void* context)
{
    const int nch = header->mode == 3 ? 1 : 2;
    const int ngr = header->ID ? 2 : 1;
    for (int gr = 0; gr < ngr; ++gr) conceal_granule_l3(d, gr, nch, header, output, context);
    ++d->play.concealed;
}

int guard_granule_l3(decoder_records* d, float* pcm, int ch)
{
    // Real streams stay below 1.4 times full scale even when clipped at the
    // encoder; garbage spectra reach many times that.
    // A frame that bytes may have been put into is held to full scale.
    const float limit = d->play.doubtful ? 32768.0f : 65536.0f;
    const float peak = block_peak(pcm, 576);
    play_record& P = d->play;
    P.peak_before[ch] = P.peak[ch];
    P.peak[ch] = peak;
    if (!(peak > limit)) {
        P.last[ch] = pcm[575];
        return 0;
    }
    // The filter memory holds the garbage too: start it afresh, and fade
    // from the last good sample to silence instead of the granule.
    clear_synthesis_channel(d->synthesis, ch);
    const float from = P.last[ch];
    for (int i = 0; i < 576; ++i) {
        const float x = static_cast<float>(i + 1) / 576.0f;
        pcm[i] = from * (1.0f - x) * (1.0f - x);
    }
    P.last[ch] = 0.0f;
    P.faded[ch] = 1;
    note_fault(&d->play);
    return 1;
}

void withdraw_granule_l3(decoder_records* d, int gr, int nch, const float* last_before, const frame_header* header,
                         sample_callback output, void* context)
{
    l3_record& L = *d->l3;
    play_record& P = d->play;
    for (int ch = 0; ch < nch; ++ch) {
        clear_synthesis_channel(d->synthesis, ch);
        for (int i = 0; i < 576; ++i) {
            const float x = static_cast<float>(i + 1) / 576.0f;
            L.granule_lines[ch][i] = last_before[ch] * (1.0f - x) * (1.0f - x);
        }
        P.last[ch] = 0.0f;
        P.faded[ch] = 1;
        output(L.granule_lines[ch], context, 576, ch, gr, nch, rate_factor(header));
    }
}
