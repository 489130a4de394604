#pragma once
// The image operators and the decoder of protected firmware images.
//
// A protected image is the plain image prefixed with the little-endian
// CRC-32 of the plain bytes, enciphered with XTEA (64 rounds) in two passes.
// The decoder undoes both passes and checks the CRC. The flash tasks flash
// every image exactly as it was read: no step applies the decoder, and
// nothing here checks an image's integrity or origin (that is the package
// signature's and the device's business).
//
// The key is built at run time from a fixed 32-bit seed: makeDecoderKeyText
// turns the seed into a key text, decomposeKey splits that text into the
// two 64-bit halves the decoder takes. The key text is never logged or
// stored; being derived from a fixed seed it protects nothing by itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {
class ComponentLogger;
}

// Turns a byte buffer into another one.
class ImageOperator {
public:
    virtual ~ImageOperator() = default;
    // A new buffer, its length in length; null when the operator fails.
    virtual std::unique_ptr<std::uint8_t[]> apply(const std::uint8_t* bytes, std::uint64_t& length) = 0;
};

// An operator with a 128-bit key (two 64-bit halves) and an iteration count.
class EncryptionBase : public ImageOperator {
public:
    // A key as bytes, most significant byte first.
    class Key64 {
    public:
        explicit Key64(std::uint64_t value) { append(value); }
        virtual ~Key64();
        Key64(const Key64&) = default;
        Key64& operator=(const Key64&) = default;
        const std::vector<std::uint8_t>& getBytes() const { return bytes_; }

    protected:
        Key64() = default;
        void append(std::uint64_t value);

    private:
        std::vector<std::uint8_t> bytes_;
    };

    // first's 8 bytes, then second's: 16 bytes.
    class Key128 : public Key64 {
    public:
        Key128(std::uint64_t first, std::uint64_t second) : Key64(first) { append(second); }
        // The key of the seed in one step (makeDecoderKeyText, then
        // decomposeKey), as the installer builds it.
        explicit Key128(std::uint32_t seed);
        ~Key128() override;

        // The two halves; false when the seed's key text could not be split.
        bool split(std::uint64_t& first, std::uint64_t& second) const;

    private:
        bool valid_ = true;
    };

    EncryptionBase(std::uint64_t first, std::uint64_t second, std::uint32_t iterations)
        : first_(first), second_(second), iterations_(iterations) {}
    ~EncryptionBase() override;
    EncryptionBase(const EncryptionBase&) = default;
    EncryptionBase& operator=(const EncryptionBase&) = default;

    std::uint32_t getIterations() const { return iterations_; }

protected:
    std::uint64_t first_;
    std::uint64_t second_;
    std::uint32_t iterations_;
};

namespace Corvex {

class Decoder : public EncryptionBase {
public:
    CORVEX_RUNTIME_EXCEPTION(ShortImageException, RuntimeExceptionBase, "Image too short to hold its checksum");

    // 64 iterations.
    Decoder(std::uint64_t first, std::uint64_t second, ComponentLogger* logger);
    Decoder(std::uint64_t first, std::uint64_t second, std::uint32_t iterations, ComponentLogger* logger)
        : EncryptionBase(first, second, iterations), logger_(logger) {}
    Decoder(const Decoder&) = default;
    Decoder& operator=(const Decoder&) = default;
    ~Decoder() override = default;

    std::unique_ptr<std::uint8_t[]> apply(const std::uint8_t* bytes, std::uint64_t& length) override {
        return decode(bytes, length);
    }
    // The plain bytes of a protected image of length bytes: a new buffer of
    // length - 4 bytes, length set to that; null for no bytes or when the
    // checksum does not match (logged once). A buffer shorter than the
    // checksum word raises ShortImageException.
    std::unique_ptr<std::uint8_t[]> decode(const std::uint8_t* bytes, std::uint64_t& length) const;

    ComponentLogger* getLogger() const { return logger_; }

private:
    ComponentLogger* logger_;
};

// The key text of a seed: four groups of four letters or digits joined by
// "-" (19 characters), drawn from the C standard's sample generator.
std::string makeDecoderKeyText(std::uint32_t seed);
// The two halves of a key text: the first and the last 8 key characters,
// each read as a 64-bit number with its first character most significant.
// False unless the text holds 16 key characters in the form
// "xxxx-xxxx-xxxx-xxxx".
bool decomposeKey(const std::string& text, std::uint64_t& first, std::uint64_t& second);

}  // namespace Corvex
