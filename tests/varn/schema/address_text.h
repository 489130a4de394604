#pragma once
// Device address texts for the schema tests: the given fields, every other
// field empty, joined by "\r\n" (28 fields unless told fewer).
#include <cstddef>
#include <map>
#include <string>

namespace SchemaTest {

inline std::string addressText(const std::map<std::size_t, std::string>& fields, std::size_t count = 28) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += "\r\n";
        auto it = fields.find(i);
        if (it != fields.end()) text += it->second;
    }
    return text;
}

}  // namespace SchemaTest
