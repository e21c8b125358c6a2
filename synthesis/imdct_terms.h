// Internal to the synthesis module (and its tests): where a term of the
// 9x9 products of the long IMDCT needs no multiplication of its own.
#pragma once
#include <cstdint>

// Term k of column j, ct[k][j] w[k], by imdct_ct[k][j]: 0 a product of its
// own; +1 or -1 the input itself or negated (a factor of exactly 1 or -1);
// +(10 + i) or -(10 + i) the product of column i of the same row, or its
// negation (a factor of exactly the same magnitude). Multiplying by 1 and
// negating are exact, so these give the same bits as the products they
// replace; the tests check the table against imdct_ct.
inline constexpr int8_t imdct_term[9][9] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, -12, -11, -1, -11, -12},
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, -1, 0, 1, 0, -1, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, -12, -11, -1, -11, -12},
    {1, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Whether the product of term k of column i serves other columns too.
constexpr bool imdct_term_shared(int k, int i)
{
    for (int j = 0; j < 9; ++j)
        if (imdct_term[k][j] == 10 + i || imdct_term[k][j] == -10 - i) return true;
    return false;
}
