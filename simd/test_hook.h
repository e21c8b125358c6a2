// For tests only: run the vector paths at a lower processor level than the
// machine's, to compare every level's output with the others.
#pragma once

// Uses level from now on, at most simd_machine_level(); returns the level
// set. simd_force_level(simd_machine_level()) goes back to normal.
int simd_force_level(int level);
