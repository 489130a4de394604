// The firmware slot information log of an NVMe drive, decoded within the
// bytes that came back.
#include "varn/operations/readers/nvme_firmware_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> slotLog(std::uint8_t activeInfo, const std::vector<const char*>& revisions) {
    std::vector<std::uint8_t> log(512, 0);
    log[0] = activeInfo;
    for (std::size_t slot = 0; slot < revisions.size(); ++slot)
        std::memcpy(log.data() + 8 + 8 * slot, revisions[slot], std::strlen(revisions[slot]));
    return log;
}

TEST(NvmeFirmwareSlots, TheActiveAndNextSlotsAndEachRevision) {
    const std::vector<std::uint8_t> log = slotLog(0x21, {"5.00    ", "5.20"});
    Operations::NvmeFirmwareSlots slots;
    ASSERT_TRUE(Operations::decodeNvmeFirmwareSlots(log.data(), log.size(), slots));
    EXPECT_EQ(slots.active, 1);
    EXPECT_EQ(slots.next, 2);
    ASSERT_EQ(slots.revisions.size(), 7u);
    EXPECT_EQ(slots.revisions[0], "5.00");
    EXPECT_EQ(slots.revisions[1], "5.20");
    EXPECT_EQ(slots.revisions[6], "");

    // No next slot: 0. A log that names no running slot, or ends before the
    // seventh slot's revision, is no log; what was decoded before stays.
    ASSERT_TRUE(Operations::decodeNvmeFirmwareSlots(slotLog(0x02, {"A", "B"}).data(), 512, slots));
    EXPECT_EQ(slots.active, 2);
    EXPECT_EQ(slots.next, 0);
    EXPECT_FALSE(Operations::decodeNvmeFirmwareSlots(slotLog(0x20, {"C"}).data(), 512, slots));
    EXPECT_FALSE(Operations::decodeNvmeFirmwareSlots(log.data(), 63, slots));
    EXPECT_FALSE(Operations::decodeNvmeFirmwareSlots(nullptr, 512, slots));
    EXPECT_EQ(slots.revisions[0], "A");
}

}  // namespace
