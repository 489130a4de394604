/*
 * Derives a key from a seed and recovers the plain bytes of a protected image. The seed becomes a
 * dashed text, whose 16 characters are packed into two 64-bit halves; a decoder built from two
 * such halves spreads them over four cipher words. decode() deciphers the buffer, splits off the
 * leading checksum word, deciphers the remainder again and compares CRC-32 values. The second pass
 * starts 4 bytes later, so its word pairs straddle those of the first and the passes cannot be
 * swapped.
 */
#include "corvex/flash/decoder.h"

#include <cstring>

#include "corvex/flash/crc32.h"
#include "corvex/runtime/component_logger.h"

namespace {

// Overwrites key material before its memory is given back.
void wipe(void* bytes, std::size_t length) {
    // Volatile writes are kept, whereas a plain memset just before the memory is released may be
    // dropped as a dead store.
    volatile auto* p = static_cast<volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) p[i] = 0;
}

std::uint32_t loadLittle(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void storeLittle(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// XTEA block decipher of the word pair (y, z).
void decipher(std::uint32_t& y, std::uint32_t& z, const std::uint32_t (&key)[4], std::uint32_t iterations) {
    // Deciphering runs the rounds backwards, from the sum at which enciphering ended. The product
    // wraps modulo 2^32, for 64 iterations to 0x8DDE6E40, and the loop brings it back to 0.
    std::uint32_t sum = kDelta * iterations;
    for (std::uint32_t n = 0; n < iterations; ++n) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
}

// Deciphers, in place, every pair of little-endian words that ends strictly
// before the end of the buffer: the last 8 bytes of a buffer whose length is
// a multiple of 8, and a trailing word without a partner, stay as stored.
void decipherPass(std::uint8_t* bytes, std::uint64_t length, const std::uint32_t (&key)[4], std::uint32_t iterations) {
    // i is the index of the word after the pair. With length 16 only bytes 0 to 7 are deciphered,
    // since 4 * 4 < 16 fails; with length 20 bytes 0 to 15 are, and the last word stays. Using <=
    // would change the result for lengths divisible by 8.
    for (std::uint64_t i = 2; 4 * i < length; i += 2) {
        std::uint8_t* pair = bytes + 4 * (i - 2);
        std::uint32_t y = loadLittle(pair);
        std::uint32_t z = loadLittle(pair + 4);
        decipher(y, z, key, iterations);
        storeLittle(pair, y);
        storeLittle(pair + 4, z);
    }
}

// The C standard's sample generator.
std::uint32_t nextSample(std::uint32_t& state) {
    // Relies on unsigned wraparound modulo 2^32; the result is in the range 0 to 32767.
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFFu;
}

bool isLetterOrDigit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Also wipes the 16 bytes of a Key128, whose own destructor adds nothing.
EncryptionBase::Key64::~Key64() { wipe(bytes_.data(), bytes_.size()); }

void EncryptionBase::Key64::append(std::uint64_t value) {
    for (int i = 7; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

EncryptionBase::Key128::Key128(std::uint32_t seed) {
    std::string text = Corvex::makeDecoderKeyText(seed);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    // If the split fails, both halves stay 0 and the key still holds 16 bytes; only split()
    // reports it.
    valid_ = Corvex::decomposeKey(text, first, second);
    wipe(text.data(), text.size());
    append(first);
    append(second);
    wipe(&first, sizeof first);
    wipe(&second, sizeof second);
}

EncryptionBase::Key128::~Key128() = default;

bool EncryptionBase::Key128::split(std::uint64_t& first, std::uint64_t& second) const {
    // On failure the caller's variables stay untouched.
    if (!valid_) return false;
    const std::vector<std::uint8_t>& bytes = getBytes();
    first = 0;
    second = 0;
    for (int i = 0; i < 8; ++i) {
        first = first << 8 | bytes[static_cast<std::size_t>(i)];
        second = second << 8 | bytes[static_cast<std::size_t>(8 + i)];
    }
    return true;
}

EncryptionBase::~EncryptionBase() {
    wipe(&first_, sizeof first_);
    wipe(&second_, sizeof second_);
}

namespace Corvex {

Decoder::Decoder(std::uint64_t first, std::uint64_t second, ComponentLogger* logger)
    : EncryptionBase(first, second, 64), logger_(logger) {}

std::unique_ptr<std::uint8_t[]> Decoder::decode(const std::uint8_t* bytes, std::uint64_t& length) const {
    if (bytes == nullptr || length == 0) return nullptr;
    if (length < 4) throw ShortImageException(__FILE__, __LINE__) << "Image of " << length << " bytes";
    const std::uint64_t plainLength = length - 4;

    // The passes work in place and the input is const, hence the copy.
    std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[length]);
    std::memcpy(work.get(), bytes, length);
    std::unique_ptr<std::uint8_t[]> plain(new std::uint8_t[plainLength == 0 ? 1 : plainLength]);

    // Key words from the 16 key bytes, each word's first byte most
    // significant.
    const Key128 key(first_, second_);
    std::uint32_t words[4];
    for (std::size_t w = 0; w < 4; ++w) {
        const std::uint8_t* b = key.getBytes().data() + 4 * w;
        words[w] = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }

    // Must come before the checksum is read, as that word is enciphered in this pass only. This
    // pass pairs image bytes 0 to 7, the next one bytes 4 to 11.
    decipherPass(work.get(), length, words, iterations_);
    const std::uint32_t stored = loadLittle(work.get());
    std::memcpy(plain.get(), work.get() + 4, plainLength);
    decipherPass(plain.get(), plainLength, words, iterations_);
    // Done before the comparison, so that both returns below leave no key words behind.
    wipe(words, sizeof words);

    const std::uint32_t computed = Crc32(plain.get(), plainLength).value();
    // Set before the check, so a mismatch returns null with length already reduced by 4.
    length = plainLength;
    if (computed != stored) {
        if (logger_)
            logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog, "CRC check failed %u vs %u\n",
                         computed, stored);
        return nullptr;
    }
    return plain;
}

std::string makeDecoderKeyText(std::uint32_t seed) {
    std::uint32_t state = seed;
    std::string text;
    int accepted = 0;
    while (accepted < 16) {
        // Gives codes 48 to 122, '0' to 'z'. A sample of 17 yields 'A'; 10 yields ':', which is
        // skipped, though the generator has moved on.
        const int c = 48 + static_cast<int>(nextSample(state) % 75);
        if (!isLetterOrDigit(c)) continue;
        text += static_cast<char>(c);
        ++accepted;
        // No dash follows the 16th character, so the dashes land at indexes 4, 9 and 14, where
        // decomposeKey() expects them.
        if (accepted == 4 || accepted == 8 || accepted == 12) text += '-';
    }
    return text;
}

bool decomposeKey(const std::string& text, std::uint64_t& first, std::uint64_t& second) {
    // Read as "%c%c%c%c-%c%c%c%c-%c%c%c%c-%c%c%c%c": any character stands for
    // a %c, the dashes must be there.
    if (text.size() < 19 || text[4] != '-' || text[9] != '-' || text[14] != '-') return false;
    // Characters after the 19th are ignored.
    std::uint64_t halves[2] = {0, 0};
    int n = 0;
    for (std::size_t i = 0; i < 19; ++i) {
        if (i == 4 || i == 9 || i == 14) continue;
        // n counts key characters without dashes: 0 to 7 fill the first half, 8 to 15 the second.
        // "ABCD-EFGH" at the start gives a first half of 0x4142434445464748.
        std::uint64_t& half = halves[n / 8];
        half = half << 8 | static_cast<std::uint8_t>(text[i]);
        ++n;
    }
    first = halves[0];
    second = halves[1];
    return true;
}

}  // namespace Corvex
