// The four senders: each hands its object to the library's pass-through
// operation and judges the library's verdict with the object's own status
// fields; their trace lines.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "corvex/hal/command/ata_request.h"
#include "corvex/hal/command/inquiry.h"
#include "corvex/hal/command/scsi_command_base.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/scsi_request.h"

namespace bridgetest {
namespace {

using Request = Interface::SysMod::Command::SCSIRequest;

// Scripts two adapters: a controller with one drive, and a host bus adapter with two drives. The
// controller and the three drives have a ScriptedHardware of their own, so a test sets a callback
// on one device and reads that device's call counter without disturbing the others.
class StorageApiSenders : public BridgeFixture {
protected:
    // The base fixture is set up first, then the device tree is filled in, and start() runs last
    // so that it finds the tree complete. The drive hba-sata differs from hba-sas by its final
    // field, true; the tests below see that drive receive ATA requests.
    void SetUp() override {
        BridgeFixture::SetUp();
        server() = {
            {kController,
             "ctrl-1",
             {{kAdapterType, kVorel}},
             controller,
             {{kDrive, "pd-1", {{kDeviceNumber, "1"}}, drive}}},
            {kHba,
             "hba-1",
             {{kAdapterType, kGeneric}, {kSubsystemId, "3"}},
             nullptr,
             {{kHbaDrive, "hba-sas", {}, hbaDrive}, {kHbaDrive, "hba-sata", {}, ataDrive, {}, {}, true}}},
        };
        start();
    }
    // Looks a device up by the unique id given in SetUp, such as "pd-1", so it is of use only
    // after start().
    Bridge::DevicePtr device(const std::string& uniqueId) { return bridge->findLibraryDevice(uniqueId); }

    // These objects are shared with the tree built in SetUp. A callback that a test assigns after
    // start() is therefore the one the device runs.
    std::shared_ptr<ScriptedHardware> controller = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> drive = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> hbaDrive = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> ataDrive = std::make_shared<ScriptedHardware>();
};

// An INQUIRY request over a 95-byte buffer with a 32-byte sense area.
struct InquiryRequest {
    // The request holds bare pointers into this object's own arrays, so the object must outlive
    // the send. A copy would still point at the arrays of the original.
    InquiryRequest() {
        request.cdb = cdb;
        request.cdbLength = 6;
        request.data = data;
        request.dataLength = 95;
        request.direction = 0;
        request.sense = sense;
        request.senseLength = 32;
    }
    // Opcode 12h is INQUIRY, and byte 4 is the allocation length: 5Fh is 95, the size of the data
    // buffer below. Change the two together.
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0x5F, 0};
    std::uint8_t data[95] = {};
    std::uint8_t sense[32] = {};
    Request request;
};

// Descriptor sense with an ATA status return descriptor (error register
// at byte 11, status register at byte 21).
std::vector<std::uint8_t> ataStatusSense(std::uint8_t error, std::uint8_t status) {
    std::vector<std::uint8_t> sense(32, 0);
    sense[0] = 0x72;
    // The additional length counts what follows byte 7: a descriptor of type 09h with a two-byte
    // header and 12 further bytes, 14 in all. The descriptor thus fills bytes 8 to 21, and the
    // status register is its last byte.
    sense[7] = 14;
    sense[8] = 0x09;
    sense[9] = 12;
    sense[11] = error;
    sense[21] = status;
    return sense;
}

// Runs one INQUIRY per row against hba-sas and checks both the result and the mark at the end of
// the verdict line. The mark is '*' when the status fields or the sense report an error. The
// undelivered request fails with a blank, because its SCSI status and sense are clear and the
// library's own answer decides.
TEST_F(StorageApiSenders, ARequestSucceedsOnlyWhenTheLibraryAndEveryStatusFieldAgree) {
    const struct {
        const char* name;
        std::uint32_t lowLevel;
        std::uint8_t scsiStatus;
        std::vector<std::uint8_t> sense;
        bool result;
        char mark;
    } cases[] = {
        {"clear", 0, 0, {}, true, ' '},
        {"fixed sense although the library succeeded", 0, 0, {0x70, 0, 0x05}, false, '*'},
        {"CHECK CONDITION", 0, 2, {0x70, 0, 0x05}, false, '*'},
        {"not delivered", 0x79, 0, {}, false, ' '},
        {"ATA status return, all clear", 0, 0, ataStatusSense(0x00, 0x50), true, ' '},
        {"ATA status return, ABRT", 0, 0, ataStatusSense(0x04, 0x50), false, '*'},
        {"ATA status return, ERR", 0, 0, ataStatusSense(0x00, 0x51), false, '*'},
        {"descriptor sense of another kind", 0, 0, {0x72, 0x05, 0x24, 0, 0, 0, 0, 0}, false, '*'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback refers to the row of the current round, so it must not run after the loop;
        // the assignment that follows the loop replaces it. It returns true when the low-level
        // status is 0, so the row with 79h is the one the library itself reports as failed.
        hbaDrive->request = [&](Request& sent) {
            sent.lowLevelStatus = c.lowLevel;
            sent.scsiStatus = c.scsiStatus;
            std::copy(c.sense.begin(), c.sense.end(), sent.sense);
            return c.lowLevel == 0;
        };
        // A new request in each round starts with zeroed sense. Sense left over from the row
        // before would otherwise turn a clear row into a failure.
        InquiryRequest inquiry;
        clearTraces();
        EXPECT_EQ(bridge->sendScsiRequest(device("hba-sas"), inquiry.request, "SCSI Inquiry", 7, nullptr), c.result);
        // The mark follows a blank, so a success ends in two blanks, "succeeded  ", and a failure
        // judged by its fields in "failed *".
        const std::string verdict = std::string(c.result ? "succeeded" : "failed") + " " + c.mark + "\n";
        EXPECT_NE(traced().find(tid() + ": SCSI Inquiry request " + verdict), std::string::npos) << traced();
    }

    // The whole trace of a failure: header, CDB, verdict, status fields and
    // the sense words up to the last one that is not zero.
    hbaDrive->request = [](Request& sent) {
        sent.scsiStatus = 2;
        sent.sense[0] = 0x70;
        sent.sense[2] = 0x05;
        sent.sense[7] = 0x0A;
        sent.sense[12] = 0x24;
        return true;
    };
    InquiryRequest inquiry;
    clearTraces();
    EXPECT_FALSE(bridge->sendScsiRequest(device("hba-sas"), inquiry.request, "SCSI Inquiry", 7, nullptr));
    // Each sense word is printed with its highest byte first: bytes 0 to 3 are 70 00 05 00 and
    // read 0x00050070, and 0Ah at byte 7 gives 0x0A000000. Word 11:08 is zero but still listed,
    // because the word after it is not.
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending SCSI Inquiry request to device hba-sas\n" + tid() +
                            ": CDB[00:05] 12 00 00 00 5F 00 \n" + tid() + ": SCSI Inquiry request failed *\n" +
                            "    i32LowLevelStatus ... 0x00000000\n"
                            "    wCommandStatus ...... 0x00000000\n"
                            "    bScsiStatus ......... 0x00000002\n"
                            "    senseData 03:00 ..... 0x00050070\n"
                            "    senseData 07:04 ..... 0x0A000000\n"
                            "    senseData 11:08 ..... 0x00000000\n"
                            "    senseData 15:12 ..... 0x00000024\n");
}

// Byte 13 is the second lowest byte of word 15:12, hence 0x00000100. The three zero words before
// it are printed and the four after it are dropped; an area of zeros prints nothing at all.
TEST_F(StorageApiSenders, TheSenseWordsEndAtTheLastWordThatIsNotZero) {
    std::uint8_t sense[32] = {};
    sense[13] = 0x01;
    hal::traceSenseWords(sense, sizeof sense);
    EXPECT_EQ(traced(),
              "    senseData 03:00 ..... 0x00000000\n"
              "    senseData 07:04 ..... 0x00000000\n"
              "    senseData 11:08 ..... 0x00000000\n"
              "    senseData 15:12 ..... 0x00000100\n");
    clearTraces();
    std::memset(sense, 0, sizeof sense);
    hal::traceSenseWords(sense, sizeof sense);
    EXPECT_EQ(traced(), "");
}

// The drive is sent two SCSI requests. The INQUIRY has no ATA form and is refused before even the
// header line is traced, while the ATA pass-through CDB is unpacked into registers and sent as an
// ATA request.
TEST_F(StorageApiSenders, ADriveThatTakesAtaGetsItsPassThroughCdbsAsAtaRequestsAndNothingElse) {
    std::vector<std::array<std::uint8_t, 8>> sent;
    ataDrive->ata = [&](hal::AtaRequest& request) {
        sent.push_back(request.getCurrentRegisters());
        return true;
    };
    // INQUIRY: refused without a trace or a command.
    InquiryRequest inquiry;
    EXPECT_FALSE(bridge->sendScsiRequest(device("hba-sata"), inquiry.request, "SCSI Inquiry", 17, nullptr));
    EXPECT_EQ(traced(), "");
    EXPECT_EQ(ataDrive->ataCalls, 0);

    // READ LOG EXT of log 30h page 0102h, one block: the registers of the CDB.
    std::uint8_t cdb[16] = {0x85, 0x09, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x30, 0x01, 0x02, 0x00, 0x00, 0x00, 0x2F, 0x00};
    std::uint8_t data[512] = {};
    Request request;
    std::uint8_t senseArea[32] = {};
    request.cdb = cdb;
    request.cdbLength = 16;
    request.data = data;
    request.dataLength = 512;
    request.sense = senseArea;
    request.senseLength = 32;
    EXPECT_TRUE(bridge->sendScsiRequest(device("hba-sata"), request, "ATA ReadLogExt 0x30/0x102", 17, nullptr));
    // Stops the test here if nothing was sent, since the next line reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    // CDB bytes 4, 6, 8, 10, 12, 13 and 14 become current registers 0 to 6: count 01h, log 30h,
    // low page byte 02h and command 2Fh. The high page byte 01h, CDB byte 9, belongs to the
    // previous task file and appears at index 3 of its trace line.
    EXPECT_EQ(sent[0], (std::array<std::uint8_t, 8>{0x00, 0x01, 0x30, 0x02, 0x00, 0x00, 0x2F, 0x00}));
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending direct ATA ReadLogExt 0x30/0x102 request to device hba-sata\n" +
                            tid() + ": PreviousTaskFile[00:07] 00 00 00 01 00 00 00 00 \n" + tid() +
                            ": CurrentTaskFile[00:07] 00 01 30 02 00 00 2F 00 \n" + tid() +
                            ": ATA ReadLogExt 0x30/0x102 command succeeded  \n");
}

TEST_F(StorageApiSenders, AnAtaRequestIsJudgedByWhatTheDriveReturned) {
    // The first sense byte selects the layout: 70h is fixed sense with the status register at byte
    // 4, 72h is descriptor sense, and the remaining rows hold a plain task file with the error
    // register at byte 0 and the status at byte 6. Status 51h has the ERR bit 01h set, and 58h the
    // DRQ bit 08h. With a sense length of 4 the status at byte 4 lies outside the area, so that
    // row succeeds.
    const struct {
        const char* name;
        std::uint32_t lowLevel;
        std::vector<std::uint8_t> sense;
        std::uint32_t senseLength;
        bool result;
        bool dataRequest;
    } cases[] = {
        {"nothing returned", 0, {}, 32, true, false},
        {"fixed sense, ERR", 0, {0x70, 0, 0x0B, 0, 0x51}, 32, false, false},
        {"fixed sense, ERR, too short to tell", 0, {0x70, 0, 0x0B, 0, 0x51}, 4, true, false},
        {"status descriptor, clear", 0, ataStatusSense(0x00, 0x50), 32, true, false},
        {"status descriptor, an error register", 0, ataStatusSense(0x10, 0x50), 32, false, false},
        {"task file, DRQ", 0, {0x00, 0, 0, 0, 0, 0, 0x58}, 32, false, true},
        {"task file, ready", 0, {0x00, 0, 0, 0, 0, 0, 0x50}, 32, true, false},
        {"task file, error register", 0, {0x04, 0, 0, 0, 0, 0, 0x50}, 32, false, false},
        // Not delivered: the fields stay clear, the library's word decides.
        {"not delivered", 0x1F, {}, 32, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ataDrive->ata = [&](hal::AtaRequest& request) {
            std::copy(c.sense.begin(), c.sense.end(), request.getSense());
            request.setSenseLength(c.senseLength);
            request.setReturnedStatus(c.lowLevel, 0, 0);
            return c.lowLevel == 0;
        };
        std::vector<std::uint8_t> identify(512);
        hal::AtaRequest request(0xEC, 0, 0, 1, identify.data(), 512);
        // Starts as the opposite of the expected value, so the check fails unless the sender
        // writes the flag in each case, the undelivered one included.
        bool dataRequest = !c.dataRequest;
        EXPECT_EQ(bridge->sendAtaRequest(device("hba-sata"), request, "ATA Identify Device", &dataRequest), c.result);
        EXPECT_EQ(dataRequest, c.dataRequest);
    }

    // A request without a sense area is not sent.
    clearTraces();
    hal::AtaRequest request(0x08, 0, 0, 0, nullptr, 0);
    request.setSenseLength(0);
    // The loop above has already raised this counter and clearTraces() does not touch it, so the
    // check compares with the count taken here.
    const int calls = ataDrive->ataCalls;
    EXPECT_FALSE(bridge->sendAtaRequest(device("hba-sata"), request, "ATA Device Reset", nullptr));
    EXPECT_EQ(ataDrive->ataCalls, calls);
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending direct ATA Device Reset request to device hba-sata\n" +
                            "NULL ATARequest structure, cannot issue request\n");

    // A failure lists the fields that are not zero.
    ataDrive->ata = [](hal::AtaRequest& sent) {
        // The callback reports delivery, so the failure comes from the two status fields alone.
        // The low-level status is 0 and is missing from the expected text, where wCommandStatus
        // follows the verdict line directly.
        sent.setReturnedStatus(0, 0x0004, 0x02);
        return true;
    };
    clearTraces();
    hal::AtaRequest reset(0x08, 0, 0, 0, nullptr, 0);
    EXPECT_FALSE(bridge->sendAtaRequest(device("hba-sata"), reset, "ATA Device Reset", nullptr));
    EXPECT_NE(traced().find(tid() + ": ATA Device Reset command failed *\n"
                                    "    wCommandStatus ......     0x0004\n"
                                    "    bScsiStatus .........       0x02\n"),
              std::string::npos)
        << traced();
}

TEST_F(StorageApiSenders, AControllerCommandSucceedsWithCommandStatus0Or2) {
    const struct {
        std::uint16_t commandStatus;
        bool result;
    } cases[] = {{0, true}, {2, true}, {3, false}, {4, false}};
    for (const auto& c : cases) {
        controller->bmic = [&](BmicCommand& command) {
            command.request()->commandStatus = c.commandStatus;
            return true;
        };
        SenseControllerCommand<IdentifyControllerTrait> identify;
        // Clearing in each round leaves the trace of the final row alone for the check after the
        // loop. That row must stay a failure with status 4, or the expected text has to change
        // with it.
        clearTraces();
        EXPECT_EQ(bridge->readBmicCommand(device("ctrl-1"), identify, "Identify Controller"), c.result)
            << c.commandStatus;
    }
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending Identify Controller command to device ctrl-1\n" + tid() +
                            ": Identify Controller command failed *\n" +
                            "    i32LowLevelStatus ... 0x00000000\n"
                            "    wCommandStatus ...... 0x00000004\n"
                            "    bScsiStatus ......... 0x00000000\n"
                            "    bSenseKey ........... 0x00000000\n"
                            "    bASC ................ 0x00000000\n"
                            "    bASCQ ............... 0x00000000\n");

    // A device without the operation: traced, nothing sent.
    SenseControllerCommand<IdentifyControllerTrait> identify;
    clearTraces();
    // The drive has scripted hardware of its own, so an unchanged counter shows that the refusal
    // came before the hardware was reached.
    const int calls = drive->bmicCalls;
    EXPECT_FALSE(bridge->readBmicCommand(device("pd-1"), identify, "Identify Controller"));
    EXPECT_EQ(drive->bmicCalls, calls);
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending Identify Controller command to device pd-1\n" +
                            "Device pd-1 does not support OPERATION_READ_BMIC_COMMAND\n");
}

// Unlike a pass-through request, whose failure trace shows raw sense words, a library command
// lists decoded fields: byte 2 gives the sense key 05h, byte 12 the ASC 24h and byte 13 the ASCQ
// 00h. The callback returns true, so the SCSI status and sense make it fail.
TEST_F(StorageApiSenders, ALibraryScsiCommandCarriesTheSenseFieldsIntoItsFailureTrace) {
    drive->scsi = [](ScsiCommand& command) {
        auto* request = command.request();
        request->scsiStatus = 2;
        request->sense[0] = 0x70;
        request->sense[2] = 0x05;
        request->sense[7] = 0x0A;
        request->sense[12] = 0x24;
        request->sense[13] = 0x00;
        return true;
    };
    std::uint8_t data[95] = {};
    // The length 95 becomes 5Fh in byte 4 of the CDB, as the trace below shows; the other two
    // arguments leave bytes 1 and 2 at zero.
    hal::Inquiry inquiry(95, false, 0);
    hal::ScsiDataCommand<0> command(inquiry, data, sizeof data);
    EXPECT_FALSE(bridge->sendScsiCommand(device("pd-1"), command, "OPERATION_READ_SCSI_COMMAND", "SCSI Inquiry",
                                         inquiry.getCDB(), inquiry.getCDBLength()));
    // Refused for good (ILLEGAL REQUEST, 24h/00h): sent once.
    EXPECT_EQ(drive->scsiCalls, 1);
    EXPECT_EQ(traced(), "\n" + tid() + ": Sending SCSI Inquiry command to device pd-1\n" + tid() +
                            ": CDB[00:05] 12 00 00 00 5F 00 \n" + tid() + ": SCSI Inquiry command failed *\n" +
                            "    i32LowLevelStatus ... 0x00000000\n"
                            "    wCommandStatus ...... 0x00000000\n"
                            "    bScsiStatus ......... 0x00000002\n"
                            "    bSenseKey ........... 0x00000005\n"
                            "    bASC ................ 0x00000024\n"
                            "    bASCQ ............... 0x00000000\n");
}

}  // namespace
}  // namespace bridgetest
