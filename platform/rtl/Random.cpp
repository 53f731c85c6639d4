/*
 * Serves random numbers from one Mersenne Twister engine shared by the process. It is built on
 * first use, seeded from the random device and the clock, and a mutex is held for each draw or
 * reseed. A fixed seed makes later draws repeatable until the next reseed.
 */
#include "platform/rtl/Random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace {

struct Generator {
    std::mutex lock;
    std::mt19937 engine;
    Generator() {
        std::random_device rd;
        const auto clock = static_cast<uint32_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        std::seed_seq seq{rd(), rd(), clock};
        engine.seed(seq);
    }
};

Generator& Gen() {
    static Generator g;
    return g;
}

}  // namespace

void Randomize() {
    Generator& g = Gen();
    std::lock_guard<std::mutex> guard(g.lock);
    g.engine.seed(static_cast<uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

void RandSeed(uint32_t seed) {
    Generator& g = Gen();
    std::lock_guard<std::mutex> guard(g.lock);
    g.engine.seed(seed);
}

int32_t Random(int32_t range) {
    if (range <= 0) return 0;
    Generator& g = Gen();
    std::lock_guard<std::mutex> guard(g.lock);
    // The upper bound is inclusive, hence range - 1: a range of 6 gives 0 to 5.
    return std::uniform_int_distribution<int32_t>(0, range - 1)(g.engine);
}

double RandomFloat() {
    Generator& g = Gen();
    std::lock_guard<std::mutex> guard(g.lock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(g.engine);
}
