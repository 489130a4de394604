#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "corvex/image/firmware_image_limits.h"
#include "flash_device_kinds.h"

namespace {

// Each kind of flash device takes the largest image its flash roads carry:
// a controller the collect buffer's 65535 segments of 16 KiB, a SEP what a
// 24-bit WRITE BUFFER offset reaches, a drive the 65535 blocks of ATA
// DOWNLOAD MICROCODE; a device of no flash kind is held to the largest.
TEST(FirmwareImageLimits, EachKindTakesWhatItsFlashRoadsCarry) {
    const imagetest::FlashDeviceKinds kinds;
    const auto& [storage, ctrl, hba, sep, disk, port] = kinds;
    struct Case {
        const hal::DeviceBase* device;
        std::uint64_t largest;
        const char* kind;
    };
    const Case cases[] = {
        {&ctrl, 1073725440, "controller"}, {&hba, 1073725440, "controller"}, {&sep, 16793600, "SEP"},
        {&disk, 33553920, "drive"},        {&port, 1073725440, "device"},    {nullptr, 1073725440, "device"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(largestFirmwareImage(c.device), c.largest) << c.kind;
        EXPECT_EQ(firmwareImageKindName(c.device), c.kind);
    }
    // The SEP's S-record text: its last piece starts at FFFFFFh at most and
    // holds up to 11264 characters and one more record of 516.
    EXPECT_GE(kLargestSepImage, 0xFFFFFFu + 11264 + 516);
    EXPECT_GE(kLargestDiskImage, std::uint64_t{1} << 24);  // the WRITE BUFFER road's 16 MiB
}

}  // namespace
