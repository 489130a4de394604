#include "corvex/entry/library_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(LibraryEntry, InterfaceVersionNeedsNoComponent) {
    std::int32_t version = 0;
    EXPECT_EQ(getInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(getInterfaceVersion(nullptr), 1);
}

}  // namespace
