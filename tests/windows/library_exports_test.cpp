// corvexfw.dll as the update manager sees it: the exports are in the DLL's
// export table under their plain names, they answer when called, and the DLL
// needs no compiler runtime DLL beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corvexfw.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// The DLL is looked for beside the test executable, not along the system's search path. Either
// slash counts as a separator: C:\out\tests.exe gives the directory C:\out, and a bare file name
// gives the current directory.
std::string libraryPath() {
    std::string exe = platform::executablePath();
    auto slash = exe.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "\\" +
           platform::sharedLibraryName("corvexfw");
}

// Reads the export and import names of a PE32+ image from the file itself,
// so that the test sees what the loader sees. nullopt when the file is not a
// well-formed x64 image.
class PeImage {
public:
    // Walks from the DOS header to the PE signature, the file header and the optional header. It
    // returns early at the first thing that does not fit and sets valid_ only at the end, so a
    // rejected image makes exports and imports answer nullopt.
    explicit PeImage(std::string image) : image_(std::move(image)) {
        auto peOffset = u32(0x3C);
        if (!peOffset || image_.compare(0, 2, "MZ") != 0) return;
        std::size_t pe = *peOffset;
        // Compared as four raw bytes, since the two zeros would end a C string after "PE".
        if (!has(pe, 4) || std::memcmp(image_.data() + pe, "PE\0\0", 4) != 0) return;
        std::size_t fileHeader = pe + 4;
        auto sectionCount = u16(fileHeader + 2);
        auto optionalSize = u16(fileHeader + 16);
        optional_ = fileHeader + 20;
        // 108 is where the PE32+ layout keeps the directory count; the magic number check below
        // rejects an image with another layout. A magic that could not be read is an empty
        // optional, which also compares unequal.
        auto directoryCount = u32(optional_ + 108);
        if (!sectionCount || !optionalSize || !directoryCount || u16(optional_) != 0x20B) return;  // PE32+
        sections_ = optional_ + *optionalSize;
        sectionCount_ = *sectionCount;
        directoryCount_ = *directoryCount;
        valid_ = true;
    }

    // Lists names only, so a function exported by ordinal alone does not appear. An image without
    // an export directory gives an empty list, which is different from nullopt for a malformed
    // one.
    std::optional<std::vector<std::string>> exports() const {
        auto exportRva = directory(0);
        if (!exportRva) return std::nullopt;
        if (*exportRva == 0) return std::vector<std::string>{};
        auto dir = offsetOf(*exportRva);
        if (!dir) return std::nullopt;
        auto count = u32(*dir + 24);
        auto namesRva = u32(*dir + 32);
        if (!count || !namesRva) return std::nullopt;
        auto table = offsetOf(*namesRva);
        // The cap keeps a corrupt count from driving a huge loop.
        if (!table || *count > 65536) return std::nullopt;
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto name = nameAt(u32(*table + 4 * i));
            if (!name) return std::nullopt;
            out.push_back(*name);
        }
        return out;
    }

    // The DLLs the image imports from.
    std::optional<std::vector<std::string>> imports() const {
        auto importRva = directory(1);
        if (!importRva) return std::nullopt;
        std::vector<std::string> out;
        if (*importRva == 0) return out;
        auto table = offsetOf(*importRva);
        if (!table) return std::nullopt;
        // The table has no count: it ends at an entry whose name and thunk addresses are both
        // zero. Reading past the file's end gives nullopt and the limit of 4096 names stops a
        // table that lacks its end.
        for (std::size_t entry = *table;; entry += 20) {  // IMAGE_IMPORT_DESCRIPTOR
            auto nameRva = u32(entry + 12);
            auto thunks = u32(entry + 16);
            if (!nameRva || !thunks) return std::nullopt;
            if (*nameRva == 0 && *thunks == 0) break;
            auto name = nameAt(nameRva);
            if (!name || out.size() > 4096) return std::nullopt;
            out.push_back(*name);
        }
        return out;
    }

private:
    // The relative virtual address of data directory n (0 when absent).
    std::optional<std::uint32_t> directory(std::uint32_t n) const {
        if (!valid_) return std::nullopt;
        // The 0 becomes an optional holding 0, not an empty one, so callers can tell an absent
        // directory from an invalid image.
        if (n >= directoryCount_) return 0;
        // A directory entry is 8 bytes, address then size, so the import directory's address is at
        // 112 + 8 = 120 in the optional header.
        return u32(optional_ + 112 + 8 * n);
    }

    // Takes an optional so that the result of u32 can be passed straight in, with a failed read
    // passing through as nullopt. A name without a terminating zero before the end of the file is
    // refused.
    std::optional<std::string> nameAt(std::optional<std::uint32_t> rva) const {
        if (!rva) return std::nullopt;
        auto at = offsetOf(*rva);
        if (!at) return std::nullopt;
        std::size_t end = image_.find('\0', *at);
        if (end == std::string::npos) return std::nullopt;
        return image_.substr(*at, end - *at);
    }

    // Subtracts instead of adding, so a large offset cannot wrap around. With 100 bytes, at 98 and
    // n 4, only 2 remain and the answer is false.
    bool has(std::size_t at, std::size_t n) const { return at <= image_.size() && n <= image_.size() - at; }
    std::optional<std::uint32_t> u16(std::size_t at) const {
        if (!has(at, 2)) return std::nullopt;
        auto b = reinterpret_cast<const unsigned char*>(image_.data() + at);
        return static_cast<std::uint32_t>(b[0] | b[1] << 8);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4)) return std::nullopt;
        auto b = reinterpret_cast<const unsigned char*>(image_.data() + at);
        // Little-endian, through unsigned bytes to avoid sign extension. The top byte is widened
        // first, because shifting a value of 0x80 or more by 24 does not fit an int.
        return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
    // File offset of a relative virtual address, through the section table.
    std::optional<std::size_t> offsetOf(std::uint32_t rva) const {
        // For a section at address 0x1000 with raw offset 0x400 and raw size 0x200, address 0x1010
        // becomes file offset 0x410. If its virtual size is 0x300, address 0x1250 lies in the
        // section but past its file bytes, so the answer is nullopt.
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
    bool valid_ = false;
    // File offsets into image_, meaningful only once valid_ is true.
    std::size_t optional_ = 0;
    std::size_t sections_ = 0;
    std::uint32_t sectionCount_ = 0;
    std::uint32_t directoryCount_ = 0;
};

TEST(LibraryExports, ExportTableNamesGetInterfaceVersionUndecorated) {
    std::string image;
    ASSERT_TRUE(platform::readWholeFile(libraryPath(), image)) << libraryPath();
    auto names = PeImage(image).exports();
    ASSERT_TRUE(names.has_value()) << "not a well-formed x64 DLL: " << libraryPath();
    bool found = false;
    for (const auto& name : *names) {
        // An @ marks a stdcall decoration and a ? a mangled C++ name; a caller looking up the
        // plain name would find neither.
        EXPECT_EQ(name.find_first_of("@?"), std::string::npos) << "decorated export " << name;
        found = found || name == "GetInterfaceVersion";
    }
    EXPECT_TRUE(found) << "GetInterfaceVersion is not in the export table";
}

TEST(LibraryExports, GetInterfaceVersionAnswersOneHundred) {
    // The library object must outlive the function pointer taken from it, because unloading the
    // DLL would leave the pointer dangling.
    platform::DynamicLibrary library(libraryPath());
    ASSERT_TRUE(library.loaded()) << library.error();
    auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(library.symbol("GetInterfaceVersion"));
    ASSERT_NE(getInterfaceVersion, nullptr);
    std::int32_t version = 0;
    EXPECT_EQ(getInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(library.symbol("_GetInterfaceVersion@4"), nullptr);
}

TEST(LibraryExports, NeedsNoCompilerRuntimeDll) {
    std::string image;
    ASSERT_TRUE(platform::readWholeFile(libraryPath(), image)) << libraryPath();
    auto imports = PeImage(image).imports();
    ASSERT_TRUE(imports.has_value()) << "not a well-formed x64 DLL: " << libraryPath();
    // Without this check an empty list would let the loop below pass without testing anything.
    EXPECT_FALSE(imports->empty());
    for (std::string name : *imports) {
        // DLL names are not case-sensitive on Windows, so the copy is lowered before comparing.
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // rfind with position 0 matches only at the start, so libgcc_s_seh-1.dll is caught
        // whatever follows the prefix.
        for (const char* runtime : {"libgcc", "libstdc++", "libwinpthread"})
            EXPECT_NE(name.rfind(runtime, 0), 0u) << "imports " << name;
    }
}

}  // namespace
