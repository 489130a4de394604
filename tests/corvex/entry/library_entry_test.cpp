#include "corvex/entry/library_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "corvex/installer/component_main.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

using namespace Corvex::entry;

// The installer refuses an argument that is too long; it is never cut or
// emptied on the way.
TEST(LibraryEntry, ArgumentsAreTakenWhole) {
    EXPECT_EQ(narrowArgument(std::u16string(1023, u'a')), std::string(1023, 'a'));
    EXPECT_EQ(narrowArgument(std::u16string(1024, u'a')), std::string(1024, 'a'));
    EXPECT_EQ(narrowArgument(std::u16string(5000, u'a')), std::string(5000, 'a'));
    EXPECT_EQ(narrowArgument(u"/s"), "/s");
}

TEST(LibraryEntry, CommandLineSplitsIntoNarrowArguments) {
    std::vector<std::string> arguments;
    const std::u16string line = u"\"C:\\Program Files\\tarvo.exe\" /api-verbose-log 1F0 \"/d\" " +
                                std::u16string(2000, u'x') + u" -- --package dir";
    ASSERT_TRUE(splitArguments(line, arguments));
    EXPECT_EQ(arguments, (std::vector<std::string>{"C:\\Program Files\\tarvo.exe", "/api-verbose-log", "1F0", "/d",
                                                   std::string(2000, 'x'), "--", "--package", "dir"}));
}

// A text beyond ASCII reaches the host as its UTF-16 units, not one unit
// per byte of its UTF-8: here a system drive the load refuses, named in the
// message. The buffer is read as the host reads it, unit by unit.
TEST(LibraryEntry, InstallsMessageCarriesTextBeyondAsciiAsUtf16Units) {
    const std::optional<std::string> before = platform::getEnv("systemdrive");
    platform::setEnv("systemdrive", "\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC");  // u-umlaut and two ideographs
    platform::setCommandLineForTesting(u"tarvo.exe");
    ASSERT_TRUE(processAttach());
    std::vector<std::uint16_t> units(4096, 0xFFFF);
    const std::int32_t status = install(0, 0, reinterpret_cast<char16_t*>(units.data()), 4096, nullptr);
    processDetach();
    platform::setCommandLineForTesting(u"");
    if (before) {
        platform::setEnv("systemdrive", *before);
    } else {
        platform::unsetEnv("systemdrive");
    }
    EXPECT_EQ(status, 0);
    const std::vector<std::uint16_t> drive = {u'(', 0x00FC, 0x65E5, 0x672C, u')'};
    EXPECT_NE(std::search(units.begin(), units.end(), drive.begin(), drive.end()), units.end());
    // No unit holds a byte of the UTF-8 form.
    for (std::uint16_t byte : {0xC3, 0xBC, 0xE6, 0x97, 0xA5, 0x9C, 0xAC})
        EXPECT_EQ(std::find(units.begin(), units.end(), byte), units.end()) << std::hex << byte;
}

TEST(LibraryEntry, InterfaceVersionNeedsNoComponent) {
    std::int32_t version = 0;
    EXPECT_EQ(getInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(getInterfaceVersion(nullptr), 1);
}

}  // namespace
