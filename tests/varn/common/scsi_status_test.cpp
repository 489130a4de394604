/*
 * Checks how a reply's command status, SCSI status, sense key, ASC and ASCQ are matched to a
 * status text. The patterns are tried in order, the first that fits gives the text, and a reply
 * that fits none reads as a failure. The pattern table outlives a single test, so the fixture
 * resets it before and after each one, and no registration leaks into the next.
 */
#include "varn/common/scsi_status.h"

#include <gtest/gtest.h>

namespace {

struct Reply {
    std::uint16_t command;
    std::uint8_t scsi, key, asc, ascq;
    const char* text;
};

std::string match(const Reply& r) { return SCSIStatus::matchStatusPattern(r.command, r.scsi, r.key, r.asc, r.ascq); }

class StatusPatterns : public ::testing::Test {
protected:
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
    void TearDown() override { SCSIStatus::resetStatusPatternsForTesting(); }
};

TEST_F(StatusPatterns, BuiltInsAndWildcards) {
    // FFh as the ASCQ fits any value: the reply with ASCQ 7Ah below still gets the text registered
    // for ASC 26h.
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x24, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x26, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST");
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x2C, 0xFF, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    const Reply replies[] = {
        {0x0000, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0000, 0x00, 0x00, 0x00, 0x01, "ATTR_VALUE_STATUS_FAILURE"},
        {0x0002, 0x02, 0x05, 0x24, 0x00, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0003, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0004, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_FAILURE"},
        {0x00FF, 0x02, 0x05, 0x24, 0x00, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {0x00FF, 0x02, 0x05, 0x26, 0x7A, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"},
        {0x00FF, 0x02, 0x05, 0x2C, 0x00, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"},
        {0x00FF, 0x02, 0x06, 0x2C, 0x00, "ATTR_VALUE_STATUS_FAILURE"},
        {0x0001, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_FAILURE"},
    };
    for (const Reply& r : replies) EXPECT_EQ(match(r), r.text) << std::hex << r.command << " " << int(r.asc);
}

TEST_F(StatusPatterns, TheFirstMatchWinsAndReRegisteringMovesAPatternToTheEnd) {
    SCSIStatus::registerStatus(0xFFFF, 0x02, 0xFF, 0xFF, 0xFF, "ATTR_VALUE_STATUS_CHECK_CONDITION");
    // This pattern fits the reply exactly but stands behind the wildcard one, so it is not
    // reached: order decides, not precision.
    SCSIStatus::registerStatus(0x0010, 0x02, 0x05, 0x24, 0x00, "ATTR_VALUE_STATUS_SPECIFIC");
    EXPECT_EQ(match({0x0010, 0x02, 0x05, 0x24, 0x00, ""}), "ATTR_VALUE_STATUS_CHECK_CONDITION");
    // The built-in 0002h pattern comes first; a command status wildcard later does not override it.
    EXPECT_EQ(match({0x0002, 0x02, 0x00, 0x00, 0x00, ""}), "ATTR_VALUE_STATUS_SUCCESS");

    // Re-registering the all-zero pattern drops the built-in and appends the new text.
    SCSIStatus::registerStatus(0x0000, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_ZERO");
    EXPECT_EQ(match({0x0000, 0x00, 0x00, 0x00, 0x00, ""}), "ATTR_VALUE_STATUS_ZERO");
    // Registering the same five values again moves the wildcard pattern behind the specific one,
    // which now answers the same reply.
    SCSIStatus::registerStatus(0xFFFF, 0x02, 0xFF, 0xFF, 0xFF, "ATTR_VALUE_STATUS_CHECK_CONDITION");
    EXPECT_EQ(match({0x0010, 0x02, 0x05, 0x24, 0x00, ""}), "ATTR_VALUE_STATUS_SPECIFIC");
}

}  // namespace
