// The sample callback every layer decoder delivers its PCM through
// (copy_to_output in the frame loop): source, context, count, channel,
// block, and two integers the receiver ignores.
#pragma once

typedef void (*sample_callback)(const float* source, void* context, int count,
                                int channel, int block, int extra1, int extra2);
