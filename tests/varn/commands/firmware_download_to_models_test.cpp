// The download commands against the simulated targets, handed over directly
// (no adapter between them): the CDB sequence each target receives, and
// what it reports afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "sim/storage/enclosure_model.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/sata_drive_model.h"
#include "varn/commands/firmware_download.h"
#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::storage::ScsiExchange;

// A SCSIDevice that hands each request straight to a simulated target.
class TargetDevice : public SCSIDevice {
public:
    // The trace hook holds this object's address, so the object must not be moved or copied, and
    // the target must not run commands after it is gone. The tests declare the target first, so it
    // outlives the device.
    explicit TargetDevice(sim::storage::ScsiDeviceModel& target) : target_(target) {
        target_.setTrace([this](const std::string& line) { trace.push_back(line); });
    }
    // Turns the command's request into an exchange, runs it on the target at once and copies the
    // answer back. The result is true for status 0 alone; a check condition returns false with
    // status and sense filled in for the command to judge.
    bool send(ScsiCommand& command) override {
        auto* r = command.request();
        ScsiExchange e;
        e.cdb.assign(r->cdb, r->cdb + r->cdbLength);
        if (r->direction == DataIn) {
            // For a read the target is told only how much room there is; the bytes come back in
            // dataIn.
            e.direction = ScsiExchange::Direction::In;
            e.allocation = r->dataLength;
        } else if (r->direction == DataOut && r->data) {
            e.direction = ScsiExchange::Direction::Out;
            e.dataOut.assign(r->data, r->data + r->dataLength);
        }
        target_.execute(e);
        // Without a response there is no status or sense to copy, so this has to come before the
        // lines that do. The low-level status is then the one sign of what happened.
        if (e.noResponse) {
            r->lowLevelStatus = 1117;  // the I/O device error a driver reports
            return false;
        }
        r->scsiStatus = e.status;
        // Both copies are bounded by the caller's buffer as well as by the answer, so a longer
        // answer is cut and a shorter one leaves the rest of the buffer as it was.
        if (r->data && !e.dataIn.empty()) std::memcpy(r->data, e.dataIn.data(), std::min<std::size_t>(e.dataIn.size(), r->dataLength));
        if (r->sense) std::memcpy(r->sense, e.sense.data(), std::min<std::size_t>(e.sense.size(), r->senseLength));
        return e.status == 0;
    }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return true; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }

    std::vector<std::string> trace;

private:
    sim::storage::ScsiDeviceModel& target_;
};

// The product revision is in bytes 32 to 35 of the standard INQUIRY data. The command runs through
// the same device and can add to its trace, so the tests compare the trace before they call this.
std::string inquiryRevision(SCSIDevice& device) {
    std::uint8_t data[95] = {};
    ReportStandardInquiry inquiry(data);
    EXPECT_TRUE(inquiry.execute(device));
    return std::string(reinterpret_cast<char*>(data) + 32, 4);
}

// Builds the line the target is expected to trace for one WRITE BUFFER. Offset and length are six
// hexadecimal digits each, for the 24-bit fields: mode 07, offset 32768 and length 32768 give
// 3B070000800000800000.
std::string writeBufferLine(const std::string& target, const char* mode, std::uint32_t offset, std::uint32_t length,
                            const char* answer = "good", const char* bufferId = "00") {
    char cdb[32];
    std::snprintf(cdb, sizeof cdb, "3B%s%s%06X%06X00", mode, bufferId, offset, length);
    return "target " + target + " cdb " + cdb + " out " + std::to_string(length) + " -> " + answer;
}

TEST(DownloadToSimulatedTargets, SasDriveMode7InSegments) {
    sim::storage::SasDriveModel drive{sim::storage::SasDriveConfig{}};
    TargetDevice device(drive);
    Bytes image = sim::storage::makeTestImage("B002", 100000);
    FlashPhysicalDriveFirmware flash(0x07, image.data(), 100000, 32768, 0);
    ASSERT_TRUE(flash.execute(device));
    EXPECT_EQ(device.trace, (std::vector<std::string>{writeBufferLine("sas-drive", "07", 0, 32768),
                                                      writeBufferLine("sas-drive", "07", 32768, 32768),
                                                      writeBufferLine("sas-drive", "07", 65536, 32768),
                                                      writeBufferLine("sas-drive", "07", 98304, 1696)}));
    // The new revision shows once the last segment has completed the image; no separate activation
    // is sent in mode 07h.
    EXPECT_EQ(inquiryRevision(device), "B002");
}

TEST(DownloadToSimulatedTargets, SasDriveFailureKeepsTheOldFirmware) {
    sim::storage::SasDriveModel drive{sim::storage::SasDriveConfig{}};
    sim::storage::ScsiFault mediumError;
    mediumError.cdbPrefix = {0x3B};
    // One matching command passes and the next one fails, so the error hits the second of four
    // segments, when the drive already holds part of the new image.
    mediumError.after = 1;
    mediumError.count = 1;
    mediumError.sense = {0x03, 0x0C, 0x00};
    drive.addFault(mediumError);
    TargetDevice device(drive);
    Bytes image = sim::storage::makeTestImage("B002", 100000);
    FlashPhysicalDriveFirmware flash(0x07, image.data(), 100000, 32768, 0);
    EXPECT_FALSE(flash.execute(device));
    // A medium error is not tried again, and the rest of the image is not sent. Two requests went
    // out.
    EXPECT_EQ(device.trace.size(), 2u);
    EXPECT_EQ(flash.scsiStatus(), 0x02);
    EXPECT_EQ(flash.senseKey(), 0x03);
    EXPECT_EQ(flash.asc(), 0x0C);
    EXPECT_EQ(inquiryRevision(device), "A001");
}

TEST(DownloadToSimulatedTargets, SataDriveThroughTheTranslationLayer) {
    sim::storage::SataDriveModel drive{sim::storage::SataDriveConfig{}};
    TargetDevice device(drive);
    // 100352 bytes are 196 whole blocks of 512, as the ATA command needs.
    Bytes image = sim::storage::makeTestImage("SN02", 100352);
    FlashATAPhysicalDriveFirmware flash(0x03, image.data(), 100352, 32768);
    ASSERT_TRUE(flash.execute(device));
    ASSERT_EQ(device.trace.size(), 4u);
    // 32768 bytes are 40h blocks, so the offset byte goes 00, 40, 80, C0 from line to line. The
    // last segment carries the remaining 2048 bytes, 04h blocks, at block 192.
    EXPECT_EQ(device.trace[0], "target sata-drive cdb 850A0600030040000000000000009200 out 32768 -> good");
    EXPECT_EQ(device.trace[1], "target sata-drive cdb 850A0600030040000000400000009200 out 32768 -> good");
    EXPECT_EQ(device.trace[2], "target sata-drive cdb 850A0600030040000000800000009200 out 32768 -> good");
    EXPECT_EQ(device.trace[3], "target sata-drive cdb 850A0600030004000000C00000009200 out 2048 -> good");
    EXPECT_EQ(inquiryRevision(device), "SN02");
}

// Gives each test a fresh enclosure, a clock that does not really wait and a captured debug log.
// The debug log is shared by the whole process, so it is reset both before and after a test;
// otherwise one test's stream would go on collecting lines from the next.
class EnclosureDownload : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(Common::DebugGeneral, log);
    }
    void TearDown() override { Common::resetDebugLogForTesting(); }
    // The clock has to be in place before the command runs, or its waits would not be counted in
    // sleeps().
    bool run(FlashSESFirmware& flash, SCSIDevice& device) {
        flash.setClock(clock);
        return flash.execute(device);
    }

    std::shared_ptr<testsupport::CapturedLog> log;
    testsupport::FakeClock clock;
    sim::storage::EnclosureModel enclosure{sim::storage::EnclosureConfig{}};
};

TEST_F(EnclosureDownload, UnitAttentionsAndTaskSetFullAreRetried) {
    sim::storage::ScsiFault unitAttention;
    // The prefix reaches into the two upper offset bytes: 32768 is 008000h, so 00 80 picks out
    // that segment alone. For 65536, 010000h, they are 01 00.
    unitAttention.cdbPrefix = {0x3B, 0x07, 0x00, 0x00, 0x80};  // the second segment
    // The first two tries fail and the third goes through.
    unitAttention.count = 2;
    unitAttention.sense = {0x06, 0x29, 0x00};
    enclosure.addFault(unitAttention);
    sim::storage::ScsiFault full;
    full.cdbPrefix = {0x3B, 0x07, 0x00, 0x01, 0x00};  // the third
    full.count = 3;
    full.status = 0x28;
    enclosure.addFault(full);
    TargetDevice device(enclosure);
    Bytes image = sim::storage::makeTestImage("0200", 100000);
    FlashSESFirmware flash(0x07, image.data(), 100000, 32768, 0);
    ASSERT_TRUE(run(flash, device));
    const std::string ua = "check condition 06/29/00";
    // Four segments and five refusals make nine requests. Each refused segment is repeated at its
    // own offset before the next one starts.
    EXPECT_EQ(device.trace, (std::vector<std::string>{
                                writeBufferLine("enclosure", "07", 0, 32768),
                                writeBufferLine("enclosure", "07", 32768, 32768, ua.c_str()),
                                writeBufferLine("enclosure", "07", 32768, 32768, ua.c_str()),
                                writeBufferLine("enclosure", "07", 32768, 32768),
                                writeBufferLine("enclosure", "07", 65536, 32768, "status 28"),
                                writeBufferLine("enclosure", "07", 65536, 32768, "status 28"),
                                writeBufferLine("enclosure", "07", 65536, 32768, "status 28"),
                                writeBufferLine("enclosure", "07", 65536, 32768),
                                writeBufferLine("enclosure", "07", 98304, 1696),
                            }));
    EXPECT_EQ(log->count("Unit Attention"), 2);
    EXPECT_EQ(log->count("Queue Full"), 3);
    // Three full segments and three TASK SET FULL answers make six waits. The 1696-byte rest and
    // the unit attentions add none.
    EXPECT_EQ(clock.sleeps(), 6u);  // after each full segment, and between the TASK SET FULL tries
    EXPECT_EQ(inquiryRevision(device), "0200");
}

TEST_F(EnclosureDownload, SRecordImage) {
    // The image goes in as S-record text, which is longer than the 20000 bytes it describes, so
    // the length passed below is that of the text.
    std::string records = sim::storage::toSRecords(sim::storage::makeTestImage("0300", 20000));
    Bytes text(records.begin(), records.end());
    TargetDevice device(enclosure);
    // Mode 107h marks the image as S-records; on the wire the CDB still says mode 07h, as the
    // traced lines show.
    FlashSESFirmware flash(0x107, text.data(), static_cast<std::uint32_t>(text.size()), 32768, 0);
    ASSERT_TRUE(run(flash, device));
    EXPECT_GT(device.trace.size(), 1u);
    // The first 27 characters run up to the buffer id, so this checks target, opcode, mode and
    // buffer but leaves offset and length open.
    for (const std::string& line : device.trace) EXPECT_EQ(line.substr(0, 27), "target enclosure cdb 3B0700") << line;
    EXPECT_EQ(clock.sleeps(), 0u);
    EXPECT_EQ(inquiryRevision(device), "0300");
}

TEST_F(EnclosureDownload, OtherCheckConditionsFailTheDownload) {
    TargetDevice device(enclosure);
    // 40000 bytes make two segments, 32768 and 7232. The first is accepted, because the enclosure
    // judges the image once it is complete.
    Bytes foreign = sim::storage::makeTestImage("0900", 40000, "SOMEONE ELSE");
    FlashSESFirmware flash(0x07, foreign.data(), 40000, 32768, 0);
    EXPECT_FALSE(run(flash, device));
    EXPECT_EQ(device.trace.size(), 2u);  // the last segment completes the image, which is refused
    // An illegal request is final: unlike a unit attention it is not sent again, so the trace
    // stops at two and the old revision stays.
    EXPECT_EQ(flash.scsiStatus(), 0x02);
    EXPECT_EQ(flash.senseKey(), 0x05);
    EXPECT_EQ(flash.asc(), 0x26);
    EXPECT_EQ(flash.statusString(), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(inquiryRevision(device), "0100");

    // A unit attention that does not clear: eleven tries.
    sim::storage::ScsiFault unitAttention;
    // The opcode alone is the prefix and no count is set, so each WRITE BUFFER from here on meets
    // the fault.
    unitAttention.cdbPrefix = {0x3B};
    unitAttention.sense = {0x06, 0x29, 0x00};
    enclosure.addFault(unitAttention);
    // Drops the lines of the first download and of the inquiry, so that the count below belongs to
    // the second download alone.
    device.trace.clear();
    Bytes image = sim::storage::makeTestImage("0200", 1000);
    // Whole-image mode sends one request, so the eleven lines are the same segment: the first try
    // and ten more.
    FlashSESFirmware stuck(0x05, image.data(), 1000, 32768, 0);
    EXPECT_FALSE(run(stuck, device));
    EXPECT_EQ(device.trace.size(), 11u);
    // After the last try the command gives up and keeps the sense of the final answer for the
    // caller.
    EXPECT_EQ(stuck.senseKey(), 0x06);
}

}  // namespace
