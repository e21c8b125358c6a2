// Layer III frame decoder: the interface for the frame loop, and the
// stream record an encoder may put into the first frame.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"
#include "base/base.h"

struct l3_record;

// 1: frames with ID 0 are decoded as lower-sampling-frequency frames. The
// session sets it before the first frame.
void set_lsf_enabled(l3_record* L, int16_t enabled);

// Decodes one frame whose header begins at bit bit_offset of frame[0];
// frame holds size bytes. Delivers 576 samples per granule and channel
// through output (samples, context, 576, channel, granule, nch, rate factor).
// 1: decoded (or parse_only); 0: main data not available yet, nothing
// delivered; -1: CRC mismatch, a frame of silence delivered.
int16_t decode_l3(decoder_records* d, const uint8_t* frame, int size, void* context, const frame_header* header,
                  int bit_offset, int parse_only, sample_callback output);

// Playing through damage. side_info_sane_l3: 0 when the side information
// cannot be that of an intact frame. conceal_*: the granule (every channel)
// or the whole frame decoded as silence through the synthesis, so that the
// filterbank fades out and back in. guard_granule_l3: after the synthesis of
// a granule, 1 (and the granule replaced by a fade, the channel's filter
// memory cleared) when its level is beyond what a real stream gives.
struct l3_side_info;
int side_info_sane_l3(const l3_side_info* si, int nch, int ngr, int32_t frame_main_bits);
void conceal_granule_l3(decoder_records* d, int gr, int nch, const frame_header* header, sample_callback output,
                        void* context);
void conceal_frame_l3(decoder_records* d, const frame_header* header, sample_callback output, void* context);
int guard_granule_l3(decoder_records* d, float* pcm, int ch);
// A granule delivered already, taken back: a fade from the samples before
// it (last_before, per channel) to silence, and the filter memory cleared.
void withdraw_granule_l3(decoder_records* d, int gr, int nch, const float* last_before, const frame_header* header,
                         sample_callback output, void* context);
// After a concealed granule: the channel's next good one fades in.
void fade_in_l3(play_record* play, float* pcm, int ch);

// The stream record an encoder may put into the main data of a Layer III
// stream's first frame: "Xing" or "Info", optional frame and byte counts,
// seek table and quality, and an extension with the encoder delay and
// padding that gapless output needs.
enum : uint32_t {
    INFO_TAG_FRAMES = 1,
    INFO_TAG_BYTES = 2,
    INFO_TAG_TOC = 4,
    INFO_TAG_QUALITY = 8,
};

struct info_tag {
    int32_t is_info;  // 1 "Info" (constant bit rate), 0 "Xing"
    uint32_t flags;   // which of the fields below the record holds
    uint32_t frames;
    uint32_t bytes;
    uint8_t toc[100];
    uint32_t quality;
    int32_t has_extension;  // 1 when the encoder extension follows
    char encoder[10];       // its 9-character version string and NUL
    int32_t delay;          // 12 bits each; -1 without the extension
    int32_t padding;
};

// Looks for the record in a Layer III frame of frame_bytes bytes whose
// header starts at bit bit_offset (0..7) of frame[0]; frame holds one more
// byte when bit_offset is not 0. Returns 1 and fills tag when the frame is
// such a record, else 0. Reads nothing outside the frame.
int parse_info_tag(const uint8_t* frame, int32_t frame_bytes, int bit_offset, const frame_header* h, info_tag* tag);
