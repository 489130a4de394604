#include "corvex/flash/decoder.h"

#include <cstring>

namespace EncryptionBase {
namespace {

// One step of a 64-bit mixing sequence.
std::uint64_t mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

Key128::Key128(std::uint32_t seed) : valid_(true) {
    std::uint64_t state = 0xC0A7E5F1D2B38495ull ^ (static_cast<std::uint64_t>(seed) << 17) ^ seed;
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t word = mix(state);
        for (int i = 0; i < 8; ++i) bytes_[half * 8 + i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
    }
}

Key128::~Key128() {
    // The key does not outlive its use.
    volatile std::uint8_t* p = bytes_;
    for (std::size_t i = 0; i < sizeof bytes_; ++i) p[i] = 0;
}

bool Key128::split(std::uint64_t& high, std::uint64_t& low) const {
    if (!valid_) return false;
    high = 0;
    low = 0;
    for (int i = 0; i < 8; ++i) {
        high = (high << 8) | bytes_[i];
        low = (low << 8) | bytes_[8 + i];
    }
    return true;
}

}  // namespace EncryptionBase

namespace Corvex {

Decoder::~Decoder() {
    volatile std::uint64_t* high = &high_;
    volatile std::uint64_t* low = &low_;
    *high = 0;
    *low = 0;
}

}  // namespace Corvex
