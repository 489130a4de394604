/*
 * Checks the drive tables as they stand at load, before any reader has run, and the lookup of a
 * model in the sanitize list. The list ends in an empty text, so the loops and the lookup have to
 * treat that last entry as a marker and not as a model.
 */
#include "varn/sysmod/drive_reader_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace Core::SysMod;

TEST(DriveReaderTables, AtLoadTheModelListHoldsNineteenModelNumbersAndItsEndMarker) {
    std::set<std::string> distinct;
    // Stops one short of the end: entries 0 to 18 are models, entry 19 is the marker.
    for (std::size_t i = 0; i + 1 < kSanitizeModelListEntries; ++i) {
        const std::string& model = SanitizeModelList[i];
        EXPECT_EQ(model.size(), 11u) << i;
        EXPECT_EQ(model.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << model;
        distinct.insert(model);
    }
    // A set drops duplicates, so 19 also proves that no model is listed twice.
    EXPECT_EQ(distinct.size(), 19u);
    EXPECT_EQ(SanitizeModelList[kSanitizeModelListEntries - 1], "");
}

TEST(DriveReaderTables, AtLoadTheMarketedCapacityTableIsEmpty) {
    EXPECT_TRUE(MarketingBlockTable.empty());
}

TEST(DriveReaderTables, AModelMatchesOnlyAsAWholeText) {
    const std::string first = SanitizeModelList[0], last = SanitizeModelList[18];
    struct Case {
        std::string model;
        bool listed;
    };
    for (const Case& c : {Case{first, true}, Case{last, true}, Case{first.substr(0, 10), false},
                          Case{first + " ", false}, Case{first + "X", false}, Case{" " + first, false},
                          Case{"", false}}) {
        // The empty text equals the end marker, yet must not count as listed.
        EXPECT_EQ(isSanitizeModel(c.model), c.listed) << '"' << c.model << '"';
    }
    // Case counts.
    std::string lower = first;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(isSanitizeModel(lower));
}

}  // namespace
