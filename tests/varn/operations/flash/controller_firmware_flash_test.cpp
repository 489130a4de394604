// The plain controller flash against the simulated RAID controller: the
// commands it received (from the simulator's trace) and what it reports
// afterwards.
#include "varn/operations/flash/controller_firmware_flash.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "captured_log.h"
#include "sim/storage/microcode_download.h"
#include "simulated_controller.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"

namespace {

using flashtest::Received;

// Flattening the result into a map lets one EXPECT_EQ compare the whole set, so an unexpected
// extra attribute fails a test just as a missing or wrong one does.
std::map<std::string, std::string> attributesOf(const Core::OperationReturn& result) {
    std::map<std::string, std::string> out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        out[it->first] = it->second.toString();
    return out;
}

// Compared for equality with everything a flash returns, so a successful flash may carry the
// status and no other attribute.
const std::map<std::string, std::string> kSuccess = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}};

class ControllerFlash : public flashtest::SimulatedController {
protected:
    // The status patterns are reset through a static call and belong to no controller object, so
    // they are put back before each test rather than by start().
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    // Hands the image over by pointer and length and flashes it directly, without going through a
    // device operation. AnImageFromAFileFreesTheCollectBufferAgain uses setFile instead, and its
    // command sequence differs.
    Core::OperationReturn flashBuffer(const std::vector<std::uint8_t>& image, bool tofu = false) {
        Operations::FirmwareImage read;
        read.setBuffer(image.data(), image.size());
        return Operations::flashControllerImage(*controller, read, tofu);
    }
};

TEST_F(ControllerFlash, TheUpdateRunsFlashFromMemory) {
    start();
    // With this attribute set the flash sends E3h between the last segment and F7h. The two tests
    // below leave it unset and expect no E3h.
    device().set("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED", "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE");
    // 2 * 16384 + 100 = 32868 bytes, which makes two full segments and a last one of 100 bytes.
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 2 * 16384 + 100, "R4210");
    auto log = std::make_shared<testsupport::CapturedLog>();
    // Resetting on both sides of the flash limits the capture to this one run. The local pointer
    // keeps the log object alive, so its lines can still be counted after the second reset.
    Common::resetDebugLogForTesting();
    Common::addDebugOutputStream(Common::DebugFlash, Common::shared_ptr<Common::OutputStream>(log));

    EXPECT_EQ(attributesOf(flashBuffer(image)), kSuccess);
    Common::resetDebugLogForTesting();

    std::vector<Received> got = received();
    // This has to be an ASSERT: the loop below runs to got.size() and indexes the eight entries of
    // want with the same counter.
    ASSERT_EQ(got.size(), 8u);
    // For a D2h segment the block holds the segment count in its second-lowest byte and the
    // segment number, from 1, in the lowest: 0x0302 is segment 2 of 3. The length is the real one,
    // so the last segment is not padded.
    struct Want {
        std::uint8_t opcode;
        std::uint32_t block;
        std::uint16_t length;
    } want[] = {{0x98, 0, 0},           {0xD3, 0, 0},          {0xD2, 0x00000301, 16384}, {0xD2, 0x00000302, 16384},
                {0xD2, 0x00000303, 100}, {0xE3, 0, 128},        {0xF7, 0, 0},              {0x99, 0, 0}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].line);
        EXPECT_EQ(got[i].opcode, want[i].opcode);
        EXPECT_EQ(got[i].block, want[i].block);
        EXPECT_EQ(got[i].transferLength, want[i].length);
    }
    // The time-out is read from the device's own list of sent commands. Index 6 is F7h: 98h, D3h,
    // three D2h and E3h come before it.
    EXPECT_EQ(device().sent.at(6).opcode, 0xF7);
    EXPECT_EQ(device().sent.at(6).timeout, 60u) << "the flash from memory waits 60 seconds";
    // The pair is the running revision, then the pending one. The flash leaves 4.11 running and
    // only makes 4.20 pending.
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.11"), std::string("4.20")));
    EXPECT_EQ(log->count("Firmware segment (16384 B) 1/3 transferred"), 1);
    EXPECT_EQ(log->count("Firmware segment (100 B) 3/3 transferred"), 1);
}

TEST_F(ControllerFlash, TrustOnFirstUseAndNoSecurityUpdate) {
    start();
    // 5000 bytes fit in one 16384-byte segment, so a single D2h is expected.
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.30", 5000);
    EXPECT_EQ(attributesOf(flashBuffer(image, true)), kSuccess);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x98, 0xD3, 0xD2, 0xF7, 0x99}));
    // F7h stands at index 3 here, after one segment and no E3h. Its block is 2 in this
    // trust-on-first-use run, where the run with the security update sent 0, and its time-out is 0
    // instead of 60.
    EXPECT_EQ(received().at(3).block, 2u);
    EXPECT_EQ(device().sent.at(3).timeout, 0u) << "the default time-out";
    EXPECT_EQ(revisions().second, "4.30");
}

TEST_F(ControllerFlash, AnImageFromAFileFreesTheCollectBufferAgain) {
    start();
    Operations::FirmwareImage read;
    // Exactly one full segment: the block 0x0101 checked below says segment 1 of 1, so no empty
    // second segment follows. Unlike the buffer route, the file route sends a second D3h after F7h
    // and before the closing 99h.
    read.setFile(sim::storage::makeTestImage("4.40", 16384));
    EXPECT_EQ(attributesOf(Operations::flashControllerImage(*controller, read, false)), kSuccess);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x98, 0xD3, 0xD2, 0xF7, 0xD3, 0x99}));
    EXPECT_EQ(received().at(2).block, 0x00000101u);
    EXPECT_EQ(device().sent.at(3).timeout, 0u);
}

// Each injected failure gives its attributes, never a success, and the
// controller is always resumed.
TEST_F(ControllerFlash, FailuresAreReportedAndBackgroundActivityResumes) {
    struct Case {
        const char* name;
        // JSON members for the simulated controller itself, such as its reply to the security
        // update; empty keeps the defaults.
        std::string members;
        // A JSON array of faults. "after" counts the matching commands that still succeed: with
        // "after": 1 on D2h the second segment fails, so two D2h appear in the opcodes.
        std::string faults;
        std::string product;  // of the image
        // The complete expected set, with numbers as decimal text: 0x2C reads "44", 0xD2 reads
        // "210" and 0xF7 reads "247".
        std::map<std::string, std::string> attributes;
        std::vector<std::uint8_t> opcodes;
    } cases[] = {
        {"a segment rejected",
         "",
         R"([{"bmicOpcode": "0xD2", "after": 1, "count": 1, "reply": "checkCondition",
              "sense": {"key": 5, "asc": "0x2C", "ascq": 0}}])",
         "R4210",
         {{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN", "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
          {"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "44"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
          // The command that failed: the segment (27h/D2h), not the flash.
          {"ATTR_NAME_FAILED_COMMAND_OPCODE", "39"},
          {"ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE", "210"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0x99}},
        {"a transport error",
         "",
         R"([{"bmicOpcode": "0xD2", "after": 2, "reply": "transportError"}])",
         "R4210",
         {{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN", "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
          {"ATTR_NAME_LOW_LEVEL_STATUS", "1117"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
          {"ATTR_NAME_FAILED_COMMAND_OPCODE", "39"},
          {"ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE", "210"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0x99}},
        {"security update refused while the cache is enabled",
         R"("securityUpdateReply": "0101")",
         "[]",
         "R4210",
         {{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN", "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
          {"ATTR_NAME_OPERATION_FAILURE_REASON", "ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0xE3, 0x99}},
        {"security update: invalid firmware",
         "",
         "[]",
         "Q9000",
         {{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN", "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
          {"ATTR_NAME_OPERATION_FAILURE_REASON", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0xE3, 0x99}},
        {"the flash refused",
         "",
         R"([{"bmicOpcode": "0xF7", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x2C", "ascq": 0}}])",
         "R4210",
         {{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN", "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
          {"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "44"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
          {"ATTR_NAME_FAILED_COMMAND_OPCODE", "39"},
          {"ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE", "247"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0xE3, 0xF7, 0x99}},
        // The flash command's answer lost: the controller may have taken the
        // image, so the result does not say it took nothing.
        {"the flash's answer lost",
         "",
         R"([{"bmicOpcode": "0xF7", "reply": "transportError"}])",
         "R4210",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "1117"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
          {"ATTR_NAME_FAILED_COMMAND_OPCODE", "39"},
          {"ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE", "247"}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0xE3, 0xF7, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.members, c.faults);
        // Needed in each case, because start() sets up a new controller and without the attribute
        // no E3h would be sent for the security cases to refuse.
        device().set("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED",
                     "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE");
        // 32769 bytes give a third segment of a single byte, which the transport error with
        // "after": 2 needs as its target.
        std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 2 * 16384 + 1, c.product);
        EXPECT_EQ(attributesOf(flashBuffer(image)), c.attributes);
        EXPECT_EQ(opcodes(), c.opcodes);
        EXPECT_EQ(revisions(), std::make_pair(std::string("4.11"), std::string())) << "nothing pending";
        // Called by hand so that the next case can start afresh. The test framework calls it once
        // more after the body, so it must bear a call with nothing started.
        TearDown();
    }
}

}  // namespace
