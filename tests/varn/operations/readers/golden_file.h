#pragma once
// Expected dumps kept as files beside the tests (golden/<name>): a test
// compares its text with the file; with CORVEX_UPDATE_GOLDEN set in the
// environment it writes the file instead, for review before it is committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ReaderTest {

inline std::string goldenPath(const std::string& name) {
    return std::string(CORVEX_TEST_DATA_DIR) + "/varn/operations/readers/golden/" + name;
}

inline void expectGolden(const std::string& text, const std::string& name) {
    const std::string path = goldenPath(name);
    if (std::getenv("CORVEX_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << path;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "golden file " << path;
}

}  // namespace ReaderTest
