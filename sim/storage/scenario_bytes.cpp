/*
 * Reads fixed-length byte values written as hexadecimal text in a scenario object. An absent
 * member gives nullopt, while a wrong length or a non-hexadecimal character is reported through
 * fail() with the same message.
 */
#include "sim/storage/scenario_bytes.h"

#include <string>

#include "sim/text.h"

namespace sim::storage {
namespace {

const char* countWord(std::size_t digits) {
    switch (digits) {
    case 16: return "sixteen";
    case 32: return "thirty-two";
    default: return nullptr;
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readHexBytes(ScenarioObject& object, std::string_view name,
                                                      std::size_t count) {
    auto text = object.optionalText(name);
    if (!text) return std::nullopt;
    // Null for lengths without a spelled-out word; the message then falls back on the decimal
    // number.
    const char* word = countWord(2 * count);
    std::string need = "needs " + (word ? std::string(word) : std::to_string(2 * count)) + " hexadecimal digits";
    // The exact length must hold before the loop, which indexes two characters per byte and relies
    // on fail() not returning.
    if (text->size() != 2 * count) object.fail(name, need);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        int high = hexDigit((*text)[2 * i]), low = hexDigit((*text)[2 * i + 1]);
        if (high < 0 || low < 0) object.fail(name, need);
        // The first digit is the upper half: "A5" gives 10 << 4 | 5 = A5h.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

std::optional<std::array<std::uint8_t, 8>> readEightBytes(ScenarioObject& object, std::string_view name) {
    auto bytes = readHexBytes(object, name, 8);
    if (!bytes) return std::nullopt;
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = (*bytes)[i];
    return out;
}

}  // namespace sim::storage
