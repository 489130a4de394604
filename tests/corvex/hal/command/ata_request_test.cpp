/*
 * Checks which commands AtaRequest accepts and how it fills the current and previous register
 * sets. Requests are made in two ways: from explicit command, feature, LBA, count, buffer and size
 * values, and from a 16-byte pass-through CDB taken from a descriptor. Refusals are compared by
 * message text. For the second way the descriptor must have built its CDB first; fromDescriptor
 * then makes the request and hands it to a callback that inspects registers, direction and data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvex/hal/command/ata_download_microcode.h"
#include "corvex/hal/command/ata_pass_through16.h"
#include "corvex/hal/command/ata_read_log.h"
#include "corvex/hal/command/ata_request.h"

namespace {

using hal::AtaRequest;
using Registers = AtaRequest::Registers;

// The refusal text is expected in the message, with status 0 and an empty detail, so the message
// alone tells which rule was broken. The marker "(accepted)" means that the constructor returned.
std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const Corvex::RuntimeExceptionBase& e) {
        EXPECT_EQ(e.getStatus(), 0);
        EXPECT_EQ(e.detail(), "");
        return e.message();
    }
    return "(accepted)";
}

// The request the bridge makes from a pass-through descriptor.
void fromDescriptor(const hal::ATAPassThrough16& descriptor, void* buffer, std::uint32_t size,
                    const std::function<void(const AtaRequest&)>& check) {
    // The copy takes 16 bytes without a null check, so a microcode descriptor must have had a
    // successful nextSegment before it is passed in.
    std::uint8_t cdb[16];
    std::copy(descriptor.getCDB(), descriptor.getCDB() + 16, cdb);
    const AtaRequest request(cdb, buffer, size);
    // The request and its CDB array are locals, so check must not keep a reference to either after
    // it returns.
    check(request);
}

TEST(AtaRequest, ClassifiesAndChecksTheCommand) {
    // One 512-byte block. The rows hold a raw pointer into it, so it must outlive the loop that
    // runs them.
    std::vector<std::uint8_t> buffer(512);
    std::uint8_t* data = buffer.data();
    // A count of 1 needs 512 bytes, which is why IDENTIFY is refused with a size of 256. The LBA
    // 0x1000000, the first value past 24 bits, separates READ LOG EXT, which takes it, from
    // IDENTIFY, which does not.
    const struct {
        const char* name;
        std::function<void()> action;
        std::string outcome;
    } cases[] = {
        {"IDENTIFY over 256 bytes", [data] { AtaRequest(0xEC, 0, 0, 1, data, 256); },
         "Count parameter value exceeds size parameter value"},
        {"IDENTIFY over 512 bytes", [data] { AtaRequest(0xEC, 0, 0, 1, data, 512); }, "(accepted)"},
        {"DEVICE RESET without data", [] { AtaRequest(0x08, 0, 0, 0, nullptr, 0); }, "(accepted)"},
        {"DEVICE RESET with a buffer", [data] { AtaRequest(0x08, 0, 0, 0, data, 512); },
         "Inconsistent combination of count, buffer and size parameter values"},
        {"DEVICE RESET with a count", [data] { AtaRequest(0x08, 0, 0, 1, data, 512); },
         "Inconsistent combination of size and direction parameter values"},
        {"IDENTIFY without a count", [] { AtaRequest(0xEC, 0, 0, 0, nullptr, 0); },
         "Inconsistent combination of size and direction parameter values"},
        {"IDENTIFY without a buffer", [] { AtaRequest(0xEC, 0, 0, 1, nullptr, 512); },
         "Inconsistent combination of count, buffer and size parameter values"},
        {"SMART other than READ LOG", [data] { AtaRequest(0xB0, 0xD0, 0xC24F00, 1, data, 512); },
         "Unsupported ATA command and/or feature values"},
        {"unknown command", [data] { AtaRequest(0x25, 0, 0, 1, data, 512); },
         "Unsupported ATA command and/or feature values"},
        {"READ LOG EXT past 24 bits", [data] { AtaRequest(0x2F, 0, 0x1000000, 1, data, 512); }, "(accepted)"},
        {"READ LOG EXT past 48 bits", [data] { AtaRequest(0x2F, 0, std::uint64_t{1} << 48, 1, data, 512); },
         "Parameter value too large for a 28b command"},
        {"IDENTIFY past 24 bits", [data] { AtaRequest(0xEC, 0, 0x1000000, 1, data, 512); },
         "Parameter value too large for a 28b command"},
        {"IDENTIFY with wide features", [data] { AtaRequest(0xEC, 0x100, 0, 1, data, 512); },
         "Parameter value too large for a 28b command"},
        {"DOWNLOAD MICROCODE of 256 blocks", [] {
             // 256 blocks is 0x0100: the low byte is the count 0x00 and the high byte travels in
             // LBA low as 0x01. The row needs its own image, as the shared buffer holds one block.
             std::vector<std::uint8_t> image(256 * 512);
             AtaRequest(0x92, 0x07, 0x01, 0x00, image.data(), 256 * 512);
         },
         "(accepted)"},
        {"DOWNLOAD MICROCODE short of its blocks", [data] { AtaRequest(0x92, 0x0E, 0x00, 2, data, 512); },
         "Count parameter value exceeds size parameter value"},
        {"DOWNLOAD MICROCODE activation", [] { AtaRequest(0x92, 0x0F, 0, 0, nullptr, 0); }, "(accepted)"},
    };
    // The row name is added to a failure because several rows expect the same message.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.action), c.outcome) << c.name;
}

TEST(AtaRequest, FillsTheTaskFilesFromAPassThroughCdb) {
    std::vector<std::uint8_t> buffer(512);

    fromDescriptor(hal::ATAIdentifyDevice(), buffer.data(), 512, [&](const AtaRequest& r) {
        EXPECT_EQ(r.getDirection(), AtaRequest::directionIn);
        EXPECT_EQ(r.getTimeout(), 30u);
        // The order is features, count, LBA low, LBA mid, LBA high, device, command and a last
        // byte that stays 0.
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0, 1, 0, 0, 0, 0, 0xEC, 0}));
        EXPECT_EQ(r.getPreviousRegisters(), Registers{});
        // The request points at the caller's buffer and makes no copy, so the buffer must stay
        // alive as long as the request is used.
        EXPECT_EQ(r.getData(), buffer.data());
        EXPECT_EQ(r.getDataLength(), 512u);
        EXPECT_EQ(r.getSenseLength(), 32u);
    });

    fromDescriptor(hal::ATASMARTReadLog(0x30, 0, 1), buffer.data(), 512, [](const AtaRequest& r) {
        // The 0x4F and 0xC2 from CDB bytes 10 and 12 arrive in LBA mid and LBA high, and the log
        // address in LBA low.
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0xD5, 1, 0x30, 0x4F, 0xC2, 0, 0xB0, 0}));
    });

    // READ LOG EXT page 0102h of log 30h: the page's high byte in LBA bits
    // 39-32, the previous LBA mid.
    fromDescriptor(hal::ATAReadLogExt(0x30, 0x0102, 1), buffer.data(), 512, [](const AtaRequest& r) {
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0, 1, 0x30, 0x02, 0, 0, 0x2F, 0}));
        EXPECT_EQ(r.getPreviousRegisters(), (Registers{0, 0, 0, 0x01, 0, 0, 0, 0}));
    });

    fromDescriptor(hal::ATADeviceReset(), nullptr, 0, [](const AtaRequest& r) {
        EXPECT_EQ(r.getDirection(), AtaRequest::directionNone);
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0, 0, 0, 0, 0, 0, 0x08, 0}));
        EXPECT_EQ(r.getData(), nullptr);
        EXPECT_EQ(r.getDataLength(), 0u);
    });

    // A download segment and the activation that follows it.
    hal::ATADownloadMicrocode download(64);
    std::vector<std::uint8_t> image(300 * 512);
    // The tail of the 300-block image: 256 + 44 = 300. As 44 is below the default of 64, a single
    // call takes it whole.
    std::uint64_t blockOffset = 256, blocks = 44;
    download.nextSegment(0x0E, blockOffset, blocks);
    // The segment offset is 256 * 512 = 131072 bytes, and 44 * 512 bytes from there end exactly at
    // the end of the image.
    fromDescriptor(download, image.data() + download.getSegmentOffset(), 44 * 512, [](const AtaRequest& r) {
        EXPECT_EQ(r.getDirection(), AtaRequest::directionOut);
        // Block offset 256 = 0x0100 puts 0x00 in LBA mid and 0x01 in LBA high. LBA low is the high
        // byte of the count, 0 for 44 blocks.
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0x0E, 0x2C, 0x00, 0x00, 0x01, 0, 0x92, 0}));
    });
    // The segment above moved blockOffset to 300, and activation is refused unless both counters
    // are zero.
    blockOffset = blocks = 0;
    download.nextSegment(0x0F, blockOffset, blocks);
    fromDescriptor(download, nullptr, 0, [](const AtaRequest& r) {
        EXPECT_EQ(r.getDirection(), AtaRequest::directionNone);
        EXPECT_EQ(r.getCurrentRegisters(), (Registers{0x0F, 0, 0, 0, 0, 0, 0x92, 0}));
    });

    // A 48-bit LBA beyond 24 bits reaches the previous register set.
    const AtaRequest wide(0x2F, 0, 0x1000000, 1, buffer.data(), 512);
    // LBA bits 31-24 go to the previous LBA low and bits 7-0 to the current one, so 0x1000000
    // shows as 0x01 here and 0x00 there.
    EXPECT_EQ(wide.getPreviousRegisters()[2], 0x01);
    EXPECT_EQ(wide.getCurrentRegisters()[2], 0x00);
}

}  // namespace
