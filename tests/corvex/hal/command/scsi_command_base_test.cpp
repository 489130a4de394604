#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvex/hal/command/scsi_command_base.h"

namespace {

// Fixed-format sense with the given key, ASC and ASCQ.
std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> bytes(18);
    bytes[0] = 0x70;
    bytes[2] = key;
    bytes[7] = 10;
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

TEST(ScsiCommandBase, AFailedCommandIsSentOnceMoreUnlessRefusedForGood) {
    const struct {
        const char* name;
        std::uint8_t scsiStatus;
        std::vector<std::uint8_t> sense;
        std::uint32_t senseLength;
        int attempts;
    } cases[] = {
        {"invalid field in CDB", 0x02, sense(0x05, 0x24, 0x00), 18, 1},
        {"invalid opcode", 0x02, sense(0x05, 0x20, 0x00), 18, 1},
        {"invalid field with a qualifier", 0x02, sense(0x05, 0x24, 0x01), 18, 2},
        {"unit attention", 0x02, sense(0x06, 0x29, 0x00), 18, 2},
        {"other illegal request", 0x02, sense(0x05, 0x26, 0x00), 18, 2},
        {"sense too short to tell", 0x02, sense(0x05, 0x24, 0x00), 13, 2},
        {"busy", 0x08, sense(0x05, 0x24, 0x00), 18, 2},
        {"transport failure", 0x00, {}, 0, 2},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        const bool answer = hal::sendWithSingleRetry([&] { return ++attempts, false; }, [&] {
            return hal::isFinalScsiRefusal(c.scsiStatus, c.sense.empty() ? nullptr : c.sense.data(), c.senseLength);
        });
        EXPECT_FALSE(answer) << c.name;
        EXPECT_EQ(attempts, c.attempts) << c.name;
    }

    // A second attempt that succeeds answers true; a first one is not repeated.
    int attempts = 0;
    EXPECT_TRUE(hal::sendWithSingleRetry([&] { return ++attempts == 2; }, [] { return false; }));
    EXPECT_EQ(attempts, 2);
    attempts = 0;
    EXPECT_TRUE(hal::sendWithSingleRetry([&] { return ++attempts == 1; }, [] { return true; }));
    EXPECT_EQ(attempts, 1);
}

}  // namespace
