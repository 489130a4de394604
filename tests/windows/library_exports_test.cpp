// corvexfw.dll as the update manager sees it: the exports are in the DLL's
// export table under their plain names, and they answer when called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corvexfw.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

std::string libraryPath() {
    std::string exe = platform::executablePath();
    auto slash = exe.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "\\" +
           platform::sharedLibraryName("corvexfw");
}

// Reads the names of a PE32+ image's export directory from the file itself,
// so that the test sees what the loader sees. Empty when the file is not a
// well-formed x64 DLL.
class PeExports {
public:
    explicit PeExports(std::string image) : image_(std::move(image)) {}

    std::optional<std::vector<std::string>> names() const {
        auto peOffset = u32(0x3C);
        if (!peOffset || image_.compare(0, 2, "MZ") != 0) return std::nullopt;
        std::size_t pe = *peOffset;
        if (!has(pe, 4) || std::memcmp(image_.data() + pe, "PE\0\0", 4) != 0) return std::nullopt;
        std::size_t fileHeader = pe + 4;
        auto sectionCount = u16(fileHeader + 2);
        auto optionalSize = u16(fileHeader + 16);
        std::size_t optional = fileHeader + 20;
        if (!sectionCount || !optionalSize || u16(optional) != 0x20B) return std::nullopt;  // PE32+
        auto exportRva = u32(optional + 112);  // data directory 0
        if (!exportRva || *exportRva == 0) return std::vector<std::string>{};
        sections_ = optional + *optionalSize;
        sectionCount_ = *sectionCount;

        auto dir = offsetOf(*exportRva);
        if (!dir) return std::nullopt;
        auto count = u32(*dir + 24);
        auto namesRva = u32(*dir + 32);
        if (!count || !namesRva) return std::nullopt;
        auto table = offsetOf(*namesRva);
        if (!table || *count > 65536) return std::nullopt;
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto nameRva = u32(*table + 4 * i);
            if (!nameRva) return std::nullopt;
            auto name = offsetOf(*nameRva);
            if (!name) return std::nullopt;
            std::size_t end = image_.find('\0', *name);
            if (end == std::string::npos) return std::nullopt;
            out.push_back(image_.substr(*name, end - *name));
        }
        return out;
    }

private:
    bool has(std::size_t at, std::size_t n) const { return at <= image_.size() && n <= image_.size() - at; }
    std::optional<std::uint32_t> u16(std::size_t at) const {
        if (!has(at, 2)) return std::nullopt;
        auto b = reinterpret_cast<const unsigned char*>(image_.data() + at);
        return static_cast<std::uint32_t>(b[0] | b[1] << 8);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4)) return std::nullopt;
        auto b = reinterpret_cast<const unsigned char*>(image_.data() + at);
        return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
    // File offset of a relative virtual address, through the section table.
    std::optional<std::size_t> offsetOf(std::uint32_t rva) const {
        for (std::uint32_t s = 0; s < sectionCount_; ++s) {
            std::size_t header = sections_ + 40 * s;
            auto virtualSize = u32(header + 8), virtualAddress = u32(header + 12);
            auto rawSize = u32(header + 16), rawOffset = u32(header + 20);
            if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
            std::uint32_t span = std::max(*virtualSize, *rawSize);
            if (rva >= *virtualAddress && rva - *virtualAddress < span) {
                std::uint32_t delta = rva - *virtualAddress;
                if (delta >= *rawSize) return std::nullopt;
                return static_cast<std::size_t>(*rawOffset) + delta;
            }
        }
        return std::nullopt;
    }

    std::string image_;
    mutable std::size_t sections_ = 0;
    mutable std::uint32_t sectionCount_ = 0;
};

TEST(LibraryExports, ExportTableNamesGetInterfaceVersionUndecorated) {
    std::string image;
    ASSERT_TRUE(platform::readWholeFile(libraryPath(), image)) << libraryPath();
    auto names = PeExports(image).names();
    ASSERT_TRUE(names.has_value()) << "not a well-formed x64 DLL: " << libraryPath();
    bool found = false;
    for (const auto& name : *names) {
        EXPECT_EQ(name.find_first_of("@?"), std::string::npos) << "decorated export " << name;
        found = found || name == "GetInterfaceVersion";
    }
    EXPECT_TRUE(found) << "GetInterfaceVersion is not in the export table";
}

TEST(LibraryExports, GetInterfaceVersionAnswersOneHundred) {
    platform::DynamicLibrary library(libraryPath());
    ASSERT_TRUE(library.loaded()) << library.error();
    auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(library.symbol("GetInterfaceVersion"));
    ASSERT_NE(getInterfaceVersion, nullptr);
    std::int32_t version = 0;
    EXPECT_EQ(getInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(library.symbol("_GetInterfaceVersion@4"), nullptr);
}

}  // namespace
