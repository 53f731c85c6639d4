// One process-wide random generator, seeded once from the clock and the
// system's entropy at first use. Safe to call from any thread.
#pragma once

#include <cstdint>

// Reseeds the generator from the clock (the platform's Randomize). Code that
// only wants random numbers never needs to call it.
void Randomize();
// Seeds the generator with a fixed value (tests that want a known sequence).
void RandSeed(uint32_t seed);
// A random integer from 0 to range - 1; 0 when range is 0 or less.
int32_t Random(int32_t range);
// A random float in [0, 1).
double RandomFloat();
