#pragma once
// Reading and checking a device's attributes in the reader tests.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "varn/core/device.h"

namespace ReaderTest {

// Attribute name to its expected text ("-": absent).
using Expected = std::map<std::string, std::string>;

// The attribute's text, "-" when absent.
inline std::string valueOf(Core::Device& device, const std::string& name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

inline void expectAll(Core::Device& device, const Expected& expected, const std::string& what) {
    for (const auto& [name, value] : expected) EXPECT_EQ(valueOf(device, name), value) << what << ": " << name;
}

// The true and false values of a yes/no attribute, by the name's suffix.
inline std::string yes(const std::string& suffix) { return "ATTR_VALUE_" + suffix + "_TRUE"; }
inline std::string no(const std::string& suffix) { return "ATTR_VALUE_" + suffix + "_FALSE"; }

}  // namespace ReaderTest
