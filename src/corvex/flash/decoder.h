#pragma once
// The firmware image key and the image decoder handed to every flash task.
// The key is assembled at run time from a 32-bit seed (the component build
// number); its value is never written to any log.
#include <cstdint>

namespace Corvex {
class ComponentLogger;
}

namespace EncryptionBase {

class Key128 {
public:
    explicit Key128(std::uint32_t seed);
    ~Key128();
    Key128(const Key128&) = delete;
    Key128& operator=(const Key128&) = delete;

    // The two 64-bit halves; false when the key could not be split.
    bool split(std::uint64_t& high, std::uint64_t& low) const;

private:
    std::uint8_t bytes_[16];
    bool valid_;
};

}  // namespace EncryptionBase

namespace Corvex {

class Decoder {
public:
    Decoder(std::uint64_t high, std::uint64_t low, std::int32_t rounds, ComponentLogger* logger)
        : high_(high), low_(low), rounds_(rounds), logger_(logger) {}
    virtual ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::int32_t getRounds() const { return rounds_; }
    ComponentLogger* getLogger() const { return logger_; }

protected:
    std::uint64_t keyHigh() const { return high_; }
    std::uint64_t keyLow() const { return low_; }

private:
    std::uint64_t high_;
    std::uint64_t low_;
    std::int32_t rounds_;
    ComponentLogger* logger_;
};

}  // namespace Corvex
