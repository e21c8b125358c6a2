// Constant tables of the hybrid synthesis and the polyphase filterbank
// (generated, see tools/gen_synthesis_tables.py).
#pragma once

extern const float alias_cs[8];        // 1 / sqrt(1 + c^2)
extern const float alias_ca[8];        // c / sqrt(1 + c^2)
extern const float imdct_a[18];        // 1 / (2 cos((2i + 1) pi / 72))
extern const float imdct_b[9];         // 1 / (2 cos((2i + 1) pi / 36))
extern const float imdct_ct[9][9];     // [k][j] = cos(j (2k + 1) pi / 18), by columns
extern const float window_normal[36];  // block type 0
extern const float window_start[36];   // block type 1; type 3 reads it backwards
extern const float short_imdct[72];    // 6x6 P, then 6x6 Q: windowed 12-point IMDCT
extern const float butterfly_cos[8];   // cos(k pi / 16)
extern const float butterfly_sin[8];   // sin(k pi / 16)
extern const float fold_cos[32];       // cos(k pi / 64)
// Entry 32 * tap + m: coefficient of output j for the slot written tap slots
// ago (0..15), with j = m for m < 16 and j = 47 - m above (outputs 31 down to
// 16): D[j + 32 tap], negated for j >= 17 and even taps. On whole cache
// lines, as the window reads it a row of 16 or 8 values at a time.
alignas(64) extern const float synthesis_window[512];
