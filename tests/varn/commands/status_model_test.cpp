/*
 * Checks how a finished command's status fields are turned into a text and a known or unknown
 * verdict. A small subclass sets the fields directly, so no device is involved. The texts come
 * from two static registries, one of patterns over command status, SCSI status and sense, and one
 * of low-level codes; the tests add entries and see which one wins.
 */
#include <gtest/gtest.h>

#include "varn/common/scsi_status.h"

namespace {

// A status part whose values a test sets directly.
class Status : public SCSIStatus {
public:
    Status(bool delivered, std::uint32_t lowLevel, std::uint16_t command, std::uint8_t scsi, std::uint8_t key = 0,
           std::uint8_t asc = 0, std::uint8_t ascq = 0) {
        delivered_ = delivered;
        lowLevelStatus_ = lowLevel;
        commandStatus_ = command;
        scsiStatus_ = scsi;
        senseKey_ = key;
        asc_ = asc;
        ascq_ = ascq;
    }
};

class StatusModel : public ::testing::Test {
protected:
    // Registrations are static and would carry over into other tests, so they are reset on both
    // sides of each one.
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
    void TearDown() override { SCSIStatus::resetStatusPatternsForTesting(); }
};

TEST_F(StatusModel, TextsAndKnownStatusThroughTheInterface) {
    // FFh in a byte field matches any value, so ascq 33h fits. In the 16-bit command status 00FFh
    // is an ordinary value: the rows with 0 and 1 do not match.
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x24, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    struct Case {
        Status status;
        const char* text;
        bool known;
    } cases[] = {
        {Status(true, 0, 0, 0), "ATTR_VALUE_STATUS_SUCCESS", true},
        {Status(true, 0, 2, 2, 6, 0x29, 1), "ATTR_VALUE_STATUS_SUCCESS", true},
        {Status(true, 0, 3, 0), "ATTR_VALUE_STATUS_SUCCESS", true},
        {Status(true, 0, 4, 0), "ATTR_VALUE_STATUS_FAILURE", true},
        {Status(true, 0, 0, 2, 5, 0x24, 0), "ATTR_VALUE_STATUS_FAILURE", false},
        {Status(true, 0, 0x00FF, 2, 5, 0x24, 0x33), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB", true},
        {Status(true, 0, 1, 2, 5, 0x24, 0), "ATTR_VALUE_STATUS_FAILURE", false},
        {Status(false, 170, 0, 0), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR", true},
        {Status(false, 31, 0, 0), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR", true},
        {Status(false, 0, 0, 0), "ATTR_VALUE_STATUS_SUCCESS", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Called through the base class, as a caller without knowledge of SCSI would.
        const CommandStatus& s = c.status;
        EXPECT_EQ(s.statusString(), c.text) << i;
        EXPECT_EQ(s.isKnownStatus(), c.known) << i;
        ++i;
    }
}

// Registering a code again replaces its text, so the latest one counts, unlike the ordered
// patterns below.
TEST_F(StatusModel, LowLevelEntriesAreReplacedByCode) {
    SCSIStatus::registerLowLevelStatus(31, "ATTR_VALUE_STATUS_DEVICE_GONE");
    EXPECT_EQ(Status(false, 31, 0, 0).statusString(), "ATTR_VALUE_STATUS_DEVICE_GONE");
    SCSIStatus::registerLowLevelStatus(170, "ATTR_VALUE_STATUS_BUSY");
    EXPECT_EQ(Status(false, 170, 0, 0).statusString(), "ATTR_VALUE_STATUS_BUSY");
    SCSIStatus::registerLowLevelStatus(170, "ATTR_VALUE_STATUS_BUSY_AGAIN");
    EXPECT_EQ(SCSIStatus::lowLevelStatusText(170), "ATTR_VALUE_STATUS_BUSY_AGAIN");
}

TEST_F(StatusModel, ReRegisteringTheUnderRunPatternMovesItButItStillMatches) {
    SCSIStatus::registerStatus(0x0002, 0xFF, 0xFF, 0xFF, 0xFF, "ATTR_VALUE_STATUS_UNDER_RUN");
    EXPECT_EQ(Status(true, 0, 2, 2, 5).statusString(), "ATTR_VALUE_STATUS_UNDER_RUN");
    // A later pattern never overrides an earlier match.
    SCSIStatus::registerStatus(0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, "ATTR_VALUE_STATUS_ANYTHING");
    // Patterns are tried in order and the first match wins: status 0 meets its own entry before
    // the catch-all, while 9 has none and falls through to it.
    EXPECT_EQ(Status(true, 0, 0, 0).statusString(), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Status(true, 0, 9, 0).statusString(), "ATTR_VALUE_STATUS_ANYTHING");
}

}  // namespace
