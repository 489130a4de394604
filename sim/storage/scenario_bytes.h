#pragma once
// Byte strings in scenario members: hexadecimal digits, most significant
// byte first ("5000B5A000000010").
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

// Exactly 2 x count hexadecimal digits; absent: nullopt. Anything else
// stops the load naming the member.
std::optional<std::vector<std::uint8_t>> readHexBytes(ScenarioObject& object, std::string_view name,
                                                      std::size_t count);
// Sixteen hexadecimal digits.
std::optional<std::array<std::uint8_t, 8>> readEightBytes(ScenarioObject& object, std::string_view name);

}  // namespace sim::storage
