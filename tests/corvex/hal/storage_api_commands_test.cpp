// The bridge's SCSI, ATA and controller commands over scripted drives and
// controllers: the CDBs each operation sends, segmentation and activation
// of firmware downloads, the deferred-update chunks and their request
// fields, refusals and out-counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "corvex/hal/command/cdb_interface.h"
#include "corvex/hal/command/scsi_request_support.h"
#include "varn/commands/scsi_request.h"
#include "varn/sysmod/request_workers.h"

namespace bridgetest {
namespace {

using Request = Interface::SysMod::Command::SCSIRequest;
using Bytes = std::vector<std::uint8_t>;

// Gives uppercase byte pairs with one space between them and none at the end, so {0x3B, 0x0F}
// becomes "3B 0F". The lists of refused and lost commands are matched as text prefixes against
// this form, so its spacing and case are part of every such entry.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // A space, two hex digits and the closing zero fill the four bytes exactly; a wider format
    // would be cut by snprintf.
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

// One command a scripted device received: its CDB (with "out=" and the
// byte count for data sent).
struct Sent {
    std::string cdb;
    std::uint32_t dataLength;
    // A copy of the outgoing bytes, since the request's buffer belongs to the caller and may be
    // reused after the call. It stays empty for reads, and for the recorders that pass {} here.
    Bytes data;
};

// Counts the beats a bridge call gives, so a test can compare the exact number with the pieces
// sent. The count runs on over calls; a test that checks it sets it back to 0 first.
class Beats : public Corvex::HeartbeatStub {
public:
    std::uint64_t beat() override { return ++count; }
    std::uint64_t count = 0;
};

// The scripted hardware and the test talk through the members below. The hooks capture this and
// read the lists and reply functions at each command, so a test can change them between two bridge
// calls without installing a hook again. The records grow until a test clears them.
class StorageApiCommands : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        // A drive records every library SCSI command; failing CDBs (by their
        // first two bytes) answer CHECK CONDITION, ABORTED COMMAND.
        auto recordScsi = [this](ScsiCommand& command) {
            Request& request = *command.request();
            Sent sent{hex(request.cdb, request.cdbLength), request.dataLength, {}};
            // Direction 2 marks a request that carries data to the device; for the others the
            // buffer holds nothing worth keeping yet, so just the length is recorded.
            if (request.direction == 2) sent.data.assign(request.data, request.data + request.dataLength);
            scsi.push_back(sent);
            // The request never comes back: no status, no sense.
            for (const std::string& prefix : lostCdbs) {
                // rfind with position 0 can match at the start of the text and nowhere else, so
                // this is a starts-with test. Lost commands are looked at before refused ones: a
                // CDB that is in both lists counts as lost.
                if (sent.cdb.rfind(prefix, 0) != 0) continue;
                // The false return and this status together stand for a request without an answer.
                // The number comes back in the failure text "low-level status 1", so the two must
                // change together.
                request.lowLevelStatus = 1;
                return false;
            }
            if (failing(sent.cdb)) {
                // ILLEGAL REQUEST, INVALID FIELD IN CDB: not sent again.
                request.scsiStatus = 2;
                // Fixed-format sense data: the key in byte 2, the additional length in byte 7, the
                // additional sense code in byte 12. An additional length of 10 covers bytes 8 to
                // 17, so byte 12 counts as present. The failure text built from it reads "sense
                // key 5h, ASC 24h, ASCQ 00h".
                request.sense[0] = 0x70;
                request.sense[2] = 0x05;
                request.sense[7] = 10;
                request.sense[12] = 0x24;
                return true;
            }
            // The test's reply fills the buffer of direction 0 requests. Lost and refused commands
            // have returned before this point, so they bring no data.
            if (reply && request.direction == 0) reply(request);
            return true;
        };
        // All three drives write to the same list, which keeps one order over them. A CDB in the
        // list therefore does not tell which drive took it.
        for (auto* hardware : {sasDrive.get(), sataDrive.get(), nvmeDrive.get()}) hardware->scsi = recordScsi;
        // The drive behind the host bus adapter takes requests as the
        // library's pass-through carries them: the statuses stay in the
        // library, only the sense data reach the caller's record.
        hbaSas->request = [this](Request& request) {
            // Outgoing data are not copied on this road; tests can check the CDB and the length
            // here, not the bytes.
            scsi.push_back(Sent{hex(request.cdb, request.cdbLength), request.dataLength, {}});
            for (const std::string& prefix : lostCdbs) {
                if (scsi.back().cdb.rfind(prefix, 0) != 0) continue;
                request.lowLevelStatus = 1;
                return false;
            }
            if (failing(scsi.back().cdb)) {
                // The request still returns true and no status is set, so the sense bytes are the
                // one sign of the refusal. Key 4h with code 44h differs from the 5h and 24h of the
                // library road, which lets a test tell whose answer was reported.
                request.sense[0] = 0x70;
                request.sense[2] = 0x04;
                request.sense[7] = 10;
                request.sense[12] = 0x44;
            }
            return true;
        };
        // The controller records its commands as the storage I/O layer
        // places them in a CDB.
        controller->bmic = [this](BmicCommand& command) {
            // A BMIC request has fields instead of a CDB, so the ten bytes are built from it here.
            // That lets the tests compare the drive number, opcode and length at their places in
            // the command.
            std::uint8_t cdb[10];
            Interface::SysMod::Command::BuildBMICCDB(*command.request(), cdb);
            const auto& request = *command.request();
            Sent sent{hex(cdb, 10), request.dataLength, {}};
            if (request.direction == 2) sent.data.assign(request.data, request.data + request.dataLength);
            bmic.push_back(sent);
            if (bmicReply && request.direction == 0) bmicReply(*command.request());
            return true;
        };
        hbaSata->ata = [this](hal::AtaRequest& request) {
            // The block count is split over two registers, low byte first: 100 blocks arrive as
            // 0x64 and 0x00. The next line joins the block offset the same way from the two
            // registers after them.
            ata.push_back(request.getCurrentRegisters()[1] | request.getCurrentRegisters()[2] << 8);
            ataOffsets.push_back(request.getCurrentRegisters()[3] | request.getCurrentRegisters()[4] << 8);
            // The segment is already in the list, so the size is the number of this call counted
            // from 1. Clearing ata starts the numbering again.
            if (ataFailures.count(static_cast<int>(ata.size()))) {
                // The drive still asks for data.
                request.getSense()[0] = 0x00;
                // Bit 3 of the ATA status 0x59 is the data request bit. The call still returns
                // true, so the refusal shows in these bytes and not in the return value.
                request.getSense()[6] = 0x59;
                return true;
            }
            return true;
        };
        // The device numbers are chosen for their bytes: 1 fits in one byte, while 258 is 0x0102
        // and needs both the low and the high byte of a command. "pd-unnumbered" shares the
        // hardware of "pd-1" but has no number, for the calls that must refuse such a drive.
        server() = {
            {kController,
             "ctrl-1",
             {{kAdapterType, kVorel}},
             controller,
             {{kDrive, "pd-1", {{kDeviceNumber, "1"}, {kInterface, kSas}}, sasDrive},
              {kDrive, "pd-2", {{kDeviceNumber, "258"}, {kInterface, kSata}}, sataDrive},
              {kDrive, "pd-nvme", {{kDeviceNumber, "5"}, {kInterface, kNvmeSsd}}, nvmeDrive},
              {kDrive, "pd-unnumbered", {{kInterface, kSas}}, sasDrive}}},
            {kHba,
             "hba-1",
             {{kAdapterType, kGeneric}, {kSubsystemId, "3"}},
             nullptr,
             {{kHbaDrive, "hba-sas", {{kInterface, kSas}}, hbaSas},
              {kHbaDrive, "hba-sata", {{kInterface, kSata}}, hbaSata, {}, {}, true}}},
        };
        // Comes last, when the hooks are set and the device tree is filled in, so nothing it does
        // can meet a half-built tree.
        start();
    }
    // The length of a prefix decides how much it catches. "3B 0F" refuses each activation, while
    // "3B 07 00 01 00 00" reaches into the offset bytes and refuses just the mode 07h segment at
    // offset 0x010000, which is 65536. With an empty list nothing is refused.
    bool failing(const std::string& cdb) const {
        for (const std::string& prefix : failingCdbs)
            if (cdb.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Lists the CDBs in the order they were sent, so one comparison covers their number, order and
    // content.
    std::vector<std::string> cdbs() const {
        std::vector<std::string> out;
        for (const Sent& sent : scsi) out.push_back(sent.cdb);
        return out;
    }

    // The device tree and the fixture share each object, so a test can put another hook on a drive
    // after start() and the bridge meets it at the next command.
    std::shared_ptr<ScriptedHardware> controller = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> sasDrive = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> sataDrive = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> nvmeDrive = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> hbaSas = std::make_shared<ScriptedHardware>();
    std::shared_ptr<ScriptedHardware> hbaSata = std::make_shared<ScriptedHardware>();
    std::vector<Sent> scsi;
    std::vector<Sent> bmic;
    std::vector<std::string> failingCdbs;
    std::vector<std::string> lostCdbs;
    // Unset by default; then a read succeeds and leaves the buffer as the bridge passed it.
    std::function<void(Request&)> reply;
    std::function<void(BMICRequest&)> bmicReply;
    std::vector<unsigned> ata;         // blocks of each DOWNLOAD MICROCODE segment (count, LBA low)
    std::vector<unsigned> ataOffsets;  // its block offset (LBA mid, high)
    std::set<int> ataFailures;         // the calls (from 1) that still ask for data
    Beats beats;
};

// Builds the expected command text, with offset and length as 24-bit big-endian numbers in bytes 3
// to 5 and 6 to 8. For mode 0Eh, offset 65536 and length 4464 (0x1170) it gives "3B 0E 00 01 00 00
// 00 11 70 00".
std::string writeBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length) {
    const std::uint8_t cdb[10] = {0x3B,
                                  mode,
                                  0,
                                  static_cast<std::uint8_t>(offset >> 16),
                                  static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0};
    return hex(cdb, 10);
}
// Mode 0Fh with offset and length zero: the activation carries no data. The tests also compare
// with this text to tell an activation from a segment.
const std::string kActivate = "3B 0F 00 00 00 00 00 00 00 00";

TEST_F(StorageApiCommands, WriteBufferSendsItsSegmentsAndTheActivationAnImmediateUpdateNeeds) {
    // 70000 bytes are two full segments of 32768 and a last one of 4464, so the cases have a
    // first, a middle and a short last piece to refuse.
    const Bytes image(70000, 0xA5);
    const struct {
        const char* name;
        const char* device;
        // The mode decides the split. In the cases 05h sends its 40000 bytes in one command, while
        // 07h and 0Eh go in segments of at most 32768 bytes; 0Dh without data sends just the
        // activation.
        int mode;
        std::uint64_t size;
        // On the SAS drive an immediate 0Eh download is followed by the activation and a deferred
        // one is not. The NVMe drive gets the activation after a deferred download too.
        bool immediate;
        std::vector<std::string> failing;
        std::vector<std::string> sent;
        // An immediate update returns true even when its last command is refused, whether that is
        // the activation, the last segment or the one mode 05h command. A refused earlier segment
        // gives false, and so does a refused activation on the deferred NVMe download.
        bool result;
        bool ignored;
    } cases[] = {
        {"mode 05h in one command", "pd-1", 0x05, 40000, false, {}, {writeBuffer(0x05, 0, 40000)}, true, false},
        {"mode 0Eh immediate",
         "pd-1",
         0x0E,
         70000,
         true,
         {},
         {writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 32768), writeBuffer(0x0E, 65536, 4464), kActivate},
         true,
         false},
        {"mode 0Eh immediate, the activation fails",
         "pd-1",
         0x0E,
         70000,
         true,
         {"3B 0F"},
         {writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 32768), writeBuffer(0x0E, 65536, 4464), kActivate},
         true,
         true},
        {"mode 0Eh deferred",
         "pd-1",
         0x0E,
         70000,
         false,
         {},
         {writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 32768), writeBuffer(0x0E, 65536, 4464)},
         true,
         false},
        {"mode 0Eh deferred on an NVMe drive: activated, and its failure counts",
         "pd-nvme",
         0x0E,
         70000,
         false,
         {"3B 0F"},
         {writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 32768), writeBuffer(0x0E, 65536, 4464), kActivate},
         false,
         false},
        {"mode 0Dh immediate without data", "pd-1", 0x0D, 0, true, {}, {kActivate}, true, false},
        {"mode 05h immediate, its one command fails",
         "pd-1",
         0x05,
         40000,
         true,
         {"3B 05"},
         {writeBuffer(0x05, 0, 40000)},
         true,
         true},
        {"mode 07h immediate, the last segment fails",
         "pd-1",
         0x07,
         70000,
         true,
         {"3B 07 00 01 00 00"},
         {writeBuffer(0x07, 0, 32768), writeBuffer(0x07, 32768, 32768), writeBuffer(0x07, 65536, 4464)},
         true,
         true},
        {"mode 07h immediate, an earlier segment fails",
         "pd-1",
         0x07,
         70000,
         true,
         {"3B 07 00 00 80 00"},
         {writeBuffer(0x07, 0, 32768), writeBuffer(0x07, 32768, 32768)},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scsi.clear();
        failingCdbs = c.failing;
        // The check for the "Ignoring failure" line searches all collected text, so lines of the
        // case before must be gone.
        clearTraces();
        beats.count = 0;
        EXPECT_EQ(bridge->SCSI_WriteBuffer(c.device, image.data(), c.size, c.mode, 0, c.immediate, beats), c.result);
        EXPECT_EQ(cdbs(), c.sent);
        const bool ignored =
            traced().find("Ignoring failure of last (activating) command on immediate update\n") != std::string::npos;
        EXPECT_EQ(ignored, c.ignored);
        // Once before, after each segment, once at the end.
        const std::uint64_t segments = c.sent.size() - (c.sent.back() == kActivate ? 1 : 0);
        EXPECT_EQ(beats.count, segments + 2);
    }
    // Each segment carries its part of the image.
    scsi.clear();
    failingCdbs.clear();
    Bytes numbered(70000);
    // Neighbouring bytes differ, so a segment taken a few bytes too early or too late would not
    // compare equal.
    for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(bridge->SCSI_WriteBuffer("pd-1", numbered.data(), numbered.size(), 0x07, 0, false));
    ASSERT_EQ(scsi.size(), 3u);
    EXPECT_EQ(scsi[2].data, Bytes(numbered.begin() + 65536, numbered.end()));
    EXPECT_NE(traced().find(tid() + ": Sending SCSI Write Buffer mode 0x7 command to device pd-1\n"),
              std::string::npos);

    // An unknown mode throws before anything is sent.
    scsi.clear();
    EXPECT_THROW(bridge->SCSI_WriteBuffer("pd-1", image.data(), 100, 0x06, 0, false),
                 hal::CDBInterface::InvalidCDBParametersException);
    EXPECT_TRUE(scsi.empty());
    // An unknown device is an ordinary false, in contrast to the unknown mode above, which throws.
    EXPECT_FALSE(bridge->SCSI_WriteBuffer("no-such-device", image.data(), 100, 0x05, 0, false));
}

// A drive that took every piece of a saving download holds the image until
// an activation takes it: the bridge tells so after the activation was
// refused, and forgets it once one is accepted. An NVMe drive keeps nothing
// it did not commit. The steps run in order on the same drives.
TEST_F(StorageApiCommands, ADriveHoldsItsSavedDownloadUntilAnActivationTakesIt) {
    const Bytes image(70000, 0xA5);
    // Four blocks fit in one DOWNLOAD MICROCODE command, so in the ATA steps that command is the
    // first and the last piece at once.
    const Bytes blocks(4 * 512, 0x3C);
    const struct {
        const char* name;
        // Returns true when the bridge answered as the step expects. Steps that expect a refusal
        // negate the result, so one check serves all of them.
        std::function<bool()> download;
        std::vector<std::string> failing;
        const char* device;
        // What the drive holds after the step, which depends on the steps before it. The refused
        // 05h download expects true because the 0Eh step before it saved an image; moving or
        // removing a step changes what the later ones must expect.
        bool held;
    } steps[] = {
        {"nothing sent yet", [] { return true; }, {}, "pd-1", false},
        {"0Eh immediate, the activation refused",
         [&] { return bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, true, beats); },
         {"3B 0F"}, "pd-1", true},
        {"05h refused: the saved image stays",
         [&] { return !bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x05, 0, false, beats); },
         {"3B 05"}, "pd-1", true},
        {"0Dh immediate, the activation taken",
         [&] { return bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0D, 0, true, beats); },
         {}, "pd-1", false},
        {"0Eh whose second piece is refused",
         [&] { return !bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, true, beats); },
         {"3B 0E 00 00 80 00"}, "pd-1", false},
        {"0Eh deferred: saved, no activation sent",
         [&] { return bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, false, beats); },
         {}, "pd-1", true},
        {"an activation alone (0Dh without data) takes it",
         [&] { return bridge->SCSI_WriteBuffer("pd-1", image.data(), 0, 0x0D, 0, true, beats); },
         {}, "pd-1", false},
        {"an NVMe drive whose commit is refused",
         [&] { return !bridge->SCSI_WriteBuffer("pd-nvme", image.data(), image.size(), 0x0E, 0, false, beats); },
         {"3B 0F"}, "pd-nvme", false},
        {"DOWNLOAD MICROCODE 0Eh, the activation refused",
         [&] { return !bridge->ATA_DownloadMicrocode("pd-2", blocks.data(), blocks.size(), 0x0E, true, beats); },
         {"85 06 04 00 0F"}, "pd-2", true},
        {"DOWNLOAD MICROCODE 0Eh, the activation taken",
         [&] { return bridge->ATA_DownloadMicrocode("pd-2", blocks.data(), blocks.size(), 0x0E, true, beats); },
         {}, "pd-2", false},
        {"DOWNLOAD MICROCODE 03h saves and activates by itself",
         [&] { return bridge->ATA_DownloadMicrocode("pd-2", blocks.data(), blocks.size(), 0x03, true, beats); },
         {}, "pd-2", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Replaces the whole list, so a refusal lasts for one step. That is how the same
        // activation is refused in one step and taken in a later one.
        failingCdbs = step.failing;
        EXPECT_TRUE(step.download());
        EXPECT_EQ(bridge->HoldsDeferredMicrocode(step.device), step.held);
    }
    // A device that is not in the tree holds nothing, and asking about it does not throw.
    EXPECT_FALSE(bridge->HoldsDeferredMicrocode("no-such-device"));
}

// How a download ended: whether its last command (the activation it asked
// for included) went out, whether the drive answered it, and whether that
// answer refused it; a download cut short before its last piece did not go
// out whole. On both roads: the library's commands, and the requests of a
// drive behind a host bus adapter, whose refusal shows in its sense data.
TEST_F(StorageApiCommands, ADownloadTellsWhetherItWentOutWholeAndItsLastCommandWasAnsweredOrRefused) {
    const Bytes image(70000, 0xA5);
    const Bytes blocks(4 * 512, 0x3C);
    // Hides the function of the same name within this test. It makes a callable for the table;
    // device and immediate are captured by value because they are parameters that end when this
    // lambda returns, while image and beats outlive the table. The bridge's result is dropped, as
    // the test reads how far the download came.
    auto writeBuffer = [&](const char* device, bool immediate) {
        return [&, device, immediate] {
            bridge->SCSI_WriteBuffer(device, image.data(), image.size(), 0x0E, 0, immediate, beats);
        };
    };
    const struct {
        const char* name;
        std::function<void()> download;
        // The first list is answered with a refusal and the second gets no answer. The same last
        // piece "3B 0E 00 01 00 00" appears in both roles, which separates "answered" from
        // "whole".
        std::vector<std::string> refused, lost;
        const char* device;
        // The last command having gone out makes a download whole, even if its answer was lost:
        // that gives true, false, false. A refused last command gives true three times. When the
        // first piece is refused or lost all three are false, although a refusal is an answer,
        // because the values speak about the last command.
        bool whole, answered, refusedLast;
    } cases[] = {
        {"nothing sent yet", [] {}, {}, {}, "pd-1", false, false, false},
        {"every piece and the activation taken", writeBuffer("pd-1", true), {}, {}, "pd-1", true, true, false},
        {"the first piece refused", writeBuffer("pd-1", false), {"3B 0E 00 00 00 00"}, {}, "pd-1", false, false, false},
        {"the first piece lost", writeBuffer("pd-1", false), {}, {"3B 0E 00 00 00 00"}, "pd-1", false, false, false},
        {"the last piece refused", writeBuffer("pd-1", false), {"3B 0E 00 01 00 00"}, {}, "pd-1", true, true, true},
        {"the last piece lost", writeBuffer("pd-1", false), {}, {"3B 0E 00 01 00 00"}, "pd-1", true, false, false},
        {"the activation refused", writeBuffer("pd-1", true), {"3B 0F"}, {}, "pd-1", true, true, true},
        {"the activation lost", writeBuffer("pd-1", true), {}, {"3B 0F"}, "pd-1", true, false, false},
        {"an NVMe commit lost", writeBuffer("pd-nvme", false), {}, {"3B 0F"}, "pd-nvme", true, false, false},
        {"DOWNLOAD MICROCODE 03h, its last block lost",
         [&] { bridge->ATA_DownloadMicrocode("pd-2", blocks.data(), blocks.size(), 0x03, true, beats); }, {},
         {"85 0A 06 00 03"}, "pd-2", true, false, false},
        {"a request: every piece and the activation taken", writeBuffer("hba-sas", true), {}, {}, "hba-sas", true,
         true, false},
        {"a request: the last piece refused", writeBuffer("hba-sas", false), {"3B 0E 00 01 00 00"}, {}, "hba-sas",
         true, true, true},
        {"a request: the last piece lost", writeBuffer("hba-sas", false), {}, {"3B 0E 00 01 00 00"}, "hba-sas",
         true, false, false},
        {"a request: the activation refused", writeBuffer("hba-sas", true), {"3B 0F"}, {}, "hba-sas", true, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failingCdbs = c.refused;
        lostCdbs = c.lost;
        c.download();
        // The cases share their drives and nothing is reset between them, so each one also shows
        // that a new download replaces what was kept from the one before: "the first piece
        // refused" follows a complete download on the same drive and must read false.
        const hal::StorageApiInterface::DownloadReach reach = bridge->LastDownloadReach(c.device);
        EXPECT_EQ(reach.whole, c.whole);
        EXPECT_EQ(reach.answered, c.answered);
        EXPECT_EQ(reach.refused, c.refusedLast);
    }
    lostCdbs.clear();
    EXPECT_FALSE(bridge->LastDownloadReach("no-such-device").whole);
}

// What failed in a device's last download or deferred-update call: the
// command and the device's answer, on either road; nothing after one that
// succeeded.
TEST_F(StorageApiCommands, TheLastFailedCallNamesItsCommandAndTheAnswer) {
    const Bytes image(70000, 0xA5);
    // Offset bytes 01 00 00 are 65536, the third and last segment, so two segments are taken
    // before the refusal.
    failingCdbs = {"3B 0E 00 01 00 00"};
    EXPECT_FALSE(bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, false, beats));
    EXPECT_EQ(bridge->LastCommandFailure("pd-1"),
              "SCSI Write Buffer mode 0xE failed: sense key 5h, ASC 24h, ASCQ 00h");
    // The same download on the other road. Its expected text carries key 4h and code 44h, the
    // values the adapter's hook puts into the sense data.
    EXPECT_FALSE(bridge->SCSI_WriteBuffer("hba-sas", image.data(), image.size(), 0x0E, 0, false, beats));
    EXPECT_EQ(bridge->LastCommandFailure("hba-sas"),
              "SCSI Write Buffer mode 0xE failed: sense key 4h, ASC 44h, ASCQ 00h");
    lostCdbs = {"3B 0E 00 01 00 00"};
    // Emptied so that the lost command is the one thing wrong in the next download; without sense
    // data the text falls back to the low-level status.
    failingCdbs.clear();
    EXPECT_FALSE(bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, false, beats));
    EXPECT_EQ(bridge->LastCommandFailure("pd-1"), "SCSI Write Buffer mode 0xE failed: low-level status 1");
    lostCdbs.clear();
    EXPECT_TRUE(bridge->SCSI_WriteBuffer("pd-1", image.data(), image.size(), 0x0E, 0, false, beats));
    EXPECT_EQ(bridge->LastCommandFailure("pd-1"), "");
    // Failures are kept for each device: the success on "pd-1" has emptied its own text and left
    // that of "hba-sas" alone.
    EXPECT_EQ(bridge->LastCommandFailure("hba-sas"),
              "SCSI Write Buffer mode 0xE failed: sense key 4h, ASC 44h, ASCQ 00h");
}

TEST_F(StorageApiCommands, ReadBufferCountsWhatWasReadBeforeTheFirstFailure) {
    Bytes buffer(40000);
    // Goes in as the room in the buffer and comes back as the bytes read, so it has to be set
    // again before each call. The 40000 bytes take two reads, of 32768 and 7232 (0x1C40).
    std::uint64_t size = buffer.size();
    EXPECT_TRUE(bridge->SCSI_ReadBuffer("pd-1", 0x02, buffer.data(), size));
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"3C 02 00 00 00 00 00 80 00 00", "3C 02 00 00 80 00 00 1C 40 00"}));

    scsi.clear();
    failingCdbs = {"3C 02 00 00 80 00"};
    size = buffer.size();
    EXPECT_FALSE(bridge->SCSI_ReadBuffer("pd-1", 0x02, buffer.data(), size));
    // The first read succeeded and the second, at offset 0x8000, was refused. The call returns
    // false, yet the count still tells that the first 32768 bytes were read.
    EXPECT_EQ(size, 32768u);

    // The echo buffer is read from offset 0 only.
    scsi.clear();
    size = buffer.size();
    // 40000 bytes would need a second read at offset 32768. The first read goes out and the
    // exception comes when the second CDB is built, which is why one command is recorded.
    EXPECT_THROW(bridge->SCSI_ReadBuffer("pd-1", 0x0A, buffer.data(), size),
                 hal::CDBInterface::InvalidCDBParametersException);
    EXPECT_EQ(scsi.size(), 1u);
    size = 0;
    EXPECT_TRUE(bridge->SCSI_ReadBuffer("pd-1", 0x02, buffer.data(), size));
}

TEST_F(StorageApiCommands, TheEchoBufferTestWritesWAndComparesWhatComesBack) {
    Bytes echo;
    bool corrupt = false;
    // Replaces the fixture's hook with a drive that keeps what the last write brought and hands it
    // back on a read. It captures the locals by reference, so setting corrupt later changes the
    // drive's behaviour without a new hook.
    sasDrive->scsi = [&](ScsiCommand& command) {
        Request& request = *command.request();
        scsi.push_back({hex(request.cdb, request.cdbLength), request.dataLength, {}});
        if (request.cdb[0] == 0x3B) echo.assign(request.data, request.data + request.dataLength);
        if (request.cdb[0] == 0x3C) {
            // Takes the shorter of the two lengths, so neither the kept bytes nor the reader's
            // buffer is overrun when they differ.
            std::memcpy(request.data, echo.data(), std::min<std::size_t>(echo.size(), request.dataLength));
            // One flipped bit in byte 7 must be enough to fail the test, although both commands
            // succeed.
            if (corrupt) request.data[7] ^= 1;
        }
        return true;
    };
    // The count is asked for on the way in and reports what was tested on the way out. A request
    // for 5000 comes down to 4096 and one for 1000 to 512; 511 is too small, so it gives false and
    // 0 with no command sent.
    std::uint64_t count = 5000;
    EXPECT_TRUE(bridge->SCSI_EchoBufferTest("pd-1", count));
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(cdbs(), (std::vector<std::string>{writeBuffer(0x0A, 0, 4096), "3C 0A 00 00 00 00 00 10 00 00"}));
    EXPECT_EQ(echo, Bytes(4096, 'W'));

    count = 1000;
    EXPECT_TRUE(bridge->SCSI_EchoBufferTest("pd-1", count));
    EXPECT_EQ(count, 512u);

    scsi.clear();
    count = 511;
    EXPECT_FALSE(bridge->SCSI_EchoBufferTest("pd-1", count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(scsi.empty());

    corrupt = true;
    count = 512;
    EXPECT_FALSE(bridge->SCSI_EchoBufferTest("pd-1", count));

    // A failed write is not read back.
    sasDrive->scsi = [&](ScsiCommand& command) {
        scsi.push_back({hex(command.request()->cdb, command.request()->cdbLength), 0, {}});
        command.request()->lowLevelStatus = 5;
        return false;
    };
    scsi.clear();
    count = 512;
    EXPECT_FALSE(bridge->SCSI_EchoBufferTest("pd-1", count));
    ASSERT_EQ(scsi.size(), 2u);  // the write, and its one retry
    // The second command is again a write. Had the bridge gone on after the failure, a read
    // starting with 3C would stand in the list.
    EXPECT_EQ(scsi[1].cdb.substr(0, 2), "3B");
}

TEST_F(StorageApiCommands, InquiryModeSenseAndVpdSendTheirCdbsAndCountTheReply) {
    // Byte 4 (INQUIRY's additional length) says the whole reply came.
    reply = [](Request& request) {
        for (std::uint32_t i = 0; i < request.dataLength; ++i) request.data[i] = static_cast<std::uint8_t>(i);
        // The additional length counts the bytes after byte 4, so a 95-byte reply says 90. The
        // length check keeps the unsigned subtraction from wrapping, and 255 is the most one byte
        // can hold.
        if (request.dataLength > 4) request.data[4] = static_cast<std::uint8_t>(std::min(request.dataLength - 5, 255u));
        // The bridge takes the length of a reply from this count, so a reply function that fills
        // the buffer must set it too.
        request.transferred = request.dataLength;
    };
    Bytes buffer(255);
    std::uint64_t length = buffer.size();
    EXPECT_TRUE(bridge->SCSI_Inquiry("pd-1", buffer.data(), length));
    // The standard INQUIRY asks for 95 bytes (0x5F) even with room for 255. Byte 94 is the last
    // one delivered, and byte 95 keeps its old zero.
    EXPECT_EQ(length, 95u);
    EXPECT_EQ(buffer[94], 94);
    EXPECT_EQ(buffer[95], 0);
    length = 64;
    // The fixed 95 bytes do not fit into 64, so the call throws before sending; the list of CDBs
    // below has no entry for it. The page read that follows asks for the caller's own length and
    // works with 64.
    EXPECT_THROW(bridge->SCSI_Inquiry("pd-1", buffer.data(), length), hal::SCSIRequestSupport::BufferOverRunException);
    length = 64;
    EXPECT_TRUE(bridge->SCSI_InquiryVPD("pd-1", 0x86, buffer.data(), length));
    EXPECT_EQ(length, 64u);
    EXPECT_TRUE(bridge->SCSI_ModeSense10("pd-1", 0x09, 0, buffer.data(), 24));
    EXPECT_TRUE(bridge->SCSI_ModeSense10("pd-1", 0x1C, 0x01, buffer.data(), 24));
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"12 00 00 00 5F 00", "12 01 86 00 40 00",
                                                "5A 08 09 00 00 00 00 00 18 00", "5A 08 1C 01 00 00 00 00 18 00"}));
    EXPECT_NE(traced().find("Sending SCSI Mode Sense, page 0x1C subpage 0x1 command"), std::string::npos);
    EXPECT_NE(traced().find("Sending SCSI Inquiry VPD page 0x86 command"), std::string::npos);

    // A reply that ends before the end of its product revision level (5
    // bytes, none, or cut inside the revision, whose first characters then
    // stand in the buffer) is no whole INQUIRY data, whatever the buffer
    // held before; one that brings the revision's last byte is.
    const struct {
        // The product revision level stands in bytes 32 to 35, so 36 bytes are the least that hold
        // all of it. With 36 the call reports the full 95; with 33 or 35 it goes back to 32, the
        // bytes before the revision; with 5 it reports 5.
        std::uint32_t arrived;
        std::uint64_t length;
    } cuts[] = {{0, 0}, {5, 5}, {32, 32}, {33, 32}, {35, 32}, {36, 95}};
    for (const auto& cut : cuts) {
        reply = [arrived = cut.arrived](Request& request) {
            // Byte 4 also becomes 0x41 once five or more bytes arrive. As an additional length
            // that is 65, or 70 bytes in all, which reaches past the revision, so here the number
            // of arrived bytes alone decides.
            for (std::uint32_t i = 0; i < arrived && i < request.dataLength; ++i) request.data[i] = 0x41;
            request.transferred = std::min(arrived, request.dataLength);
        };
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0x20});
        length = buffer.size();
        EXPECT_TRUE(bridge->SCSI_Inquiry("pd-1", buffer.data(), length));
        EXPECT_EQ(length, cut.length) << cut.arrived;
        // A page answers the bytes that came.
        length = 64;
        EXPECT_TRUE(bridge->SCSI_InquiryVPD("pd-1", 0x80, buffer.data(), length));
        EXPECT_EQ(length, std::min<std::uint64_t>(cut.arrived, 64)) << cut.arrived;
    }

    // INQUIRY data as long as its additional length says (byte 4, the bytes
    // after it): one that ends before the revision has none, whatever else
    // arrived; one whose revision came is read, whatever did not follow it.
    const struct {
        // The reply's own length is this value plus 5. With 30 it is 35 bytes, one short of the
        // revision's end, so 32 is reported although 95 arrived; with 31 it is 36 and the data are
        // whole. Both limits must be met: 31 with 35 arrived bytes gives 32 again.
        std::uint8_t additional;
        std::uint32_t arrived;
        std::uint64_t length;
    } lengths[] = {{27, 95, 32}, {30, 95, 32}, {31, 95, 95}, {31, 36, 95}, {90, 36, 95}, {31, 35, 32}};
    for (const auto& own : lengths) {
        reply = [own](Request& request) {
            for (std::uint32_t i = 0; i < own.arrived && i < request.dataLength; ++i) request.data[i] = 0x41;
            // Set after the fill, which has written 0x41 over byte 4 as well.
            if (request.dataLength > 4) request.data[4] = own.additional;
            request.transferred = std::min(own.arrived, request.dataLength);
        };
        length = buffer.size();
        EXPECT_TRUE(bridge->SCSI_Inquiry("pd-1", buffer.data(), length));
        EXPECT_EQ(length, own.length) << int{own.additional} << " " << own.arrived;
    }

    // Byte 1 of the CDB separates the standard INQUIRY (00) from the page read (01), so two
    // prefixes are needed to refuse both. Either failure must bring the length back as 0.
    failingCdbs = {"12 00", "12 01"};
    length = 64;
    EXPECT_FALSE(bridge->SCSI_InquiryVPD("pd-1", 0x80, buffer.data(), length));
    EXPECT_EQ(length, 0u);
    length = 255;
    EXPECT_FALSE(bridge->SCSI_Inquiry("pd-1", buffer.data(), length));
    EXPECT_EQ(length, 0u);
    // A mode page code has six bits, so 63 is the highest and 64 is refused while the CDB is
    // built.
    EXPECT_THROW(bridge->SCSI_ModeSense10("pd-1", 64, 0, buffer.data(), 24),
                 hal::CDBInterface::InvalidCDBParametersException);
}

TEST_F(StorageApiCommands, ReportSupportedOpCodesNeverAnswersTrue) {
    std::vector<std::string> requests;
    hbaSas->request = [&](Request& request) {
        requests.push_back(hex(request.cdb, request.cdbLength));
        return true;
    };
    // The drive answers the request with success, and the bridge still returns false. The CDB asks
    // about operation code 3B, WRITE BUFFER, with 0x2C, that is 44, bytes of room for the reply.
    EXPECT_FALSE(bridge->SCSI_ReportSupportedOpCodes("hba-sas"));
    EXPECT_EQ(requests, std::vector<std::string>{"A3 0C 02 3B 00 01 00 00 00 2C 00 00"});
    // On the command path nothing is sent.
    clearTraces();
    EXPECT_FALSE(bridge->SCSI_ReportSupportedOpCodes("pd-1"));
    EXPECT_TRUE(scsi.empty());
    // Compares the whole trace, so the text must be cleared before the call and the skipped
    // command may add no other line.
    EXPECT_EQ(traced(), "Report Supported Operation Codes for Write Buffer mode field skipped & failed\n");
}

TEST_F(StorageApiCommands, AtaCommandsRefuseBadBuffersBeforeTheyLock) {
    Bytes buffer(4096);
    std::uint64_t length = buffer.size();
    EXPECT_TRUE(bridge->ATA_IdentifyDevice("pd-2", buffer.data(), length));
    // Identify data are one 512-byte block, so that is reported although the buffer has room for
    // 4096.
    EXPECT_EQ(length, 512u);
    length = 2048;
    // 2048 bytes become four blocks, the 04 at byte 6. The page number 0x0102 is split, its high
    // byte 01 at byte 9 and its low byte 02 at byte 10; a value with two different bytes shows a
    // swap.
    EXPECT_TRUE(bridge->ATA_ReadLogExt("pd-2", 0x30, 0x0102, buffer.data(), length));
    // The drive here returns no bytes: none are taken as read.
    EXPECT_EQ(length, 0u);
    length = 2048;
    EXPECT_TRUE(bridge->ATA_SMARTReadLog("pd-2", 0x06, 0, buffer.data(), length));
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00",
                                                "85 09 0E 00 00 00 04 00 30 01 02 00 00 00 2F 00",
                                                "85 08 0E 00 D5 00 04 00 06 00 4F 00 C2 00 B0 00"}));

    const std::string file = hal::StorageApiVarn::traceSourceFile;
    // Runs one refused call and returns its trace for the patterns below. It also checks what the
    // refusals share: the caller's length is left as it was, unlike after a failed read, and no
    // command reaches the drive.
    const auto refusal = [&](std::uint64_t size, bool nullBuffer, auto call) {
        clearTraces();
        scsi.clear();
        std::uint64_t in = size;
        EXPECT_FALSE(call(nullBuffer ? nullptr : buffer.data(), in));
        EXPECT_EQ(in, size);
        EXPECT_TRUE(scsi.empty());
        // The source path depends on where the build runs and can hold characters that mean
        // something in a pattern, so a fixed word takes its place.
        return Corvex::replaceAll(traced(), file, "FILE");
    };
    auto identify = [&](std::uint8_t* b, std::uint64_t& l) { return bridge->ATA_IdentifyDevice("pd-2", b, l); };
    auto readLog = [&](std::uint8_t* b, std::uint64_t& l) { return bridge->ATA_ReadLogExt("pd-2", 0, 0, b, l); };
    // Asks for page 3, and the read starts at page 0, so it needs 4 * 512 = 2048 bytes. That is
    // why 1024, a whole number of blocks, is refused as too small.
    auto smart = [&](std::uint8_t* b, std::uint64_t& l) { return bridge->ATA_SMARTReadLog("pd-2", 0x30, 3, b, l); };
    // Stands for the source line in a trace, so edits that move the code do not break the test. It
    // takes exactly four digits: a refusal traced from a line below 1000 or above 9999 would no
    // longer match.
    const std::string lineOf = "[0-9]{4}";
    auto matches = [](const std::string& text, const std::string& pattern) {
        // regex_match must cover the whole text, so an extra trace line fails the check as a
        // missing one does.
        return std::regex_match(text, std::regex(pattern));
    };
    // Both faults of this call are reported, the null buffer first and then the size; the bridge
    // does not stop at the first one.
    EXPECT_TRUE(matches(refusal(511, true, identify),
                        lineOf +
                            ":FILE:hal::StorageApiVarn::ATA_IdentifyDevice buffer address of 0 is not supported\n" +
                            lineOf + ":FILE:hal::StorageApiVarn::ATA_IdentifyDevice size \\(511\\) must be 512\n"));
    EXPECT_TRUE(matches(refusal(1000, false, readLog),
                        lineOf + ":FILE:hal::StorageApiVarn::ATA_ReadLogExt size \\(1000\\) is not an integral "
                                 "number of 512-byte blocks\n"));
    EXPECT_TRUE(matches(refusal(512, true, readLog),
                        lineOf + ":FILE:hal::StorageApiVarn::ATA_ReadLogExt buffer address of 0 is not supported\n"));
    EXPECT_TRUE(matches(refusal(1024, false, smart),
                        tid() + ":" + lineOf +
                            ":FILE:hal::StorageApiVarn::ATA_SMARTReadLog size \\(1024\\) is not large enough for "
                            "pages 0 to 3\n"));
    EXPECT_TRUE(matches(refusal(0, false, smart),
                        tid() + ":" + lineOf +
                            ":FILE:hal::StorageApiVarn::ATA_SMARTReadLog size \\(0\\) is not an integral number of "
                            "512-byte blocks\n"));

    // A failed read zeroes the length.
    failingCdbs = {"85 09"};
    length = 512;
    EXPECT_FALSE(bridge->ATA_ReadLogExt("pd-2", 0x30, 3, buffer.data(), length));
    EXPECT_EQ(length, 0u);
}

TEST_F(StorageApiCommands, DownloadMicrocodeSegmentsAndItsOneBlockRetry) {
    const Bytes image(100 * 512, 0x3C);
    // Mode 03h: 64 and 36 blocks at block offsets 0 and 64; mode 07h in one.
    EXPECT_TRUE(bridge->ATA_DownloadMicrocode("pd-2", image.data(), image.size(), 0x03, false, beats));
    // The same 100 blocks in a single command. Its count byte is 0x64, while the mode 03h pair has
    // 0x40 and 0x24, with the second one's block offset 0x40 at byte 10.
    EXPECT_TRUE(bridge->ATA_DownloadMicrocode("pd-2", image.data(), image.size(), 0x07, false, beats));
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"85 0A 06 00 03 00 40 00 00 00 00 00 00 00 92 00",
                                                "85 0A 06 00 03 00 24 00 00 00 40 00 00 00 92 00",
                                                "85 0A 06 00 07 00 64 00 00 00 00 00 00 00 92 00"}));
    EXPECT_EQ(scsi[1].dataLength, 36u * 512);
    // Mode 0Eh immediate ends with the activation.
    scsi.clear();
    EXPECT_TRUE(bridge->ATA_DownloadMicrocode("pd-2", image.data(), 512, 0x0E, true, beats));
    // The activation's second byte is 06, the protocol without data, where the download has 0A for
    // data sent to the drive. It carries neither a count nor an offset.
    EXPECT_EQ(cdbs(), (std::vector<std::string>{"85 0A 06 00 0E 00 01 00 00 00 00 00 00 00 92 00",
                                                "85 06 04 00 0F 00 00 00 00 00 00 00 00 00 92 00"}));
    EXPECT_NE(traced().find("Sending ATA Download Microcode mode 0xF command"), std::string::npos);

    // A drive that takes ATA and still asks for data after the second
    // segment: the whole image again in one-block segments.
    ataFailures = {2};
    EXPECT_TRUE(bridge->ATA_DownloadMicrocode("hba-sata", image.data(), image.size(), 0x03, false, beats));
    // Two calls of the first attempt and then 100 of one block each. The retry starts again at
    // block 0, so call i of the list has offset i - 2.
    ASSERT_EQ(ata.size(), 102u);
    EXPECT_EQ(ata[0], 64u);
    EXPECT_EQ(ata[1], 36u);
    EXPECT_EQ(ataOffsets[1], 64u);
    for (std::size_t i = 2; i < ata.size(); ++i) {
        EXPECT_EQ(ata[i], 1u);
        EXPECT_EQ(ataOffsets[i], i - 2);
    }
    // A failure of the retry is final.
    ata.clear();
    ataOffsets.clear();
    ataFailures = {2, 10};
    EXPECT_FALSE(bridge->ATA_DownloadMicrocode("hba-sata", image.data(), image.size(), 0x03, false, beats));
    // Call 10 is the eighth one-block segment of the retry, after the two calls of the first
    // attempt. It ends the download with false, and no second retry follows.
    EXPECT_EQ(ata.size(), 10u);
    // Mode 07h is never sent again in blocks.
    ata.clear();
    ataFailures = {1};
    EXPECT_FALSE(bridge->ATA_DownloadMicrocode("hba-sata", image.data(), 3 * 512, 0x07, false, beats));
    EXPECT_EQ(ata.size(), 1u);

    // Refusals before anything is sent.
    scsi.clear();
    // 1000 is no multiple of 512. This and the null buffer return false, while the unknown mode
    // 01h throws as it does for WRITE BUFFER.
    EXPECT_FALSE(bridge->ATA_DownloadMicrocode("pd-2", image.data(), 1000, 0x03, false, beats));
    EXPECT_FALSE(bridge->ATA_DownloadMicrocode("pd-2", nullptr, 512, 0x03, false, beats));
    EXPECT_THROW(bridge->ATA_DownloadMicrocode("pd-2", image.data(), 512, 0x01, false, beats),
                 hal::CDBInterface::InvalidCDBParametersException);
    EXPECT_TRUE(scsi.empty());
}

TEST_F(StorageApiCommands, DeviceResetIsOneNonDataPassThrough) {
    EXPECT_TRUE(bridge->ATA_DeviceReset("pd-2"));
    // Byte 14 carries the ATA command, 08h. The list has one entry, so the reset is not preceded
    // by another command.
    EXPECT_EQ(cdbs(), std::vector<std::string>{"85 06 00 00 00 00 00 00 00 00 00 00 00 00 08 00"});
    EXPECT_FALSE(bridge->ATA_DeviceReset("no-such-device"));
}

TEST_F(StorageApiCommands, IdentifyCommandsGoToTheControllerAndStopAtTheCallersBuffer) {
    // The controller reports a 2048-byte identify reply: it is read whole
    // and copied as far as the caller's buffer goes.
    bmicReply = [](BMICRequest& request) {
        std::memset(request.data, 0xEE, request.dataLength);
        request.transferred = request.dataLength;
        // Opcode 0x11 is the controller's identify command. Bytes 196 to 199 hold the reply's size
        // with the low byte first: 00 08 00 00 is 0x0800, or 2048.
        if (request.opcode == 0x11) {
            request.data[196] = 0x00;
            request.data[197] = 0x08;
            request.data[198] = request.data[199] = 0;
        }
    };
    // The 16 bytes past the 1024 the bridge is told about stand guard. The reply is twice as long
    // as that, and the first of them must still be zero after the copy.
    Bytes buffer(1024 + 16, 0);
    EXPECT_TRUE(bridge->BMIC_IdentifyController("ctrl-1", buffer.data(), 1024));
    EXPECT_EQ(buffer[1023], 0xEE);
    EXPECT_EQ(buffer[1024], 0x00);
    // Bytes 7 and 8 hold 0x0800: the last command asks for the 2048 bytes the controller named and
    // not for the 1024 of the caller.
    EXPECT_EQ(bmic.back().cdb, "26 00 00 00 00 00 11 08 00 00");

    // The drive's number: its low byte at CDB byte 2, its high byte at 9.
    Bytes drive(3072);
    EXPECT_TRUE(bridge->BMIC_IdentifyPhysicalDrive("pd-2", drive.data(), drive.size()));
    EXPECT_EQ(bmic.back().cdb, "26 00 02 00 00 00 15 0C 00 01");
    EXPECT_NE(traced().find("Sending Identify Physical Drive (disk 258) command to device ctrl-1\n"),
              std::string::npos);
    const std::size_t sent = bmic.size();
    EXPECT_FALSE(bridge->BMIC_IdentifyPhysicalDrive("pd-unnumbered", drive.data(), drive.size()));
    // "hba-1" is a controller and not a drive, so there is no drive number to put into the
    // command. The count taken before shows that neither refusal sent anything.
    EXPECT_FALSE(bridge->BMIC_IdentifyPhysicalDrive("hba-1", drive.data(), drive.size()));
    EXPECT_EQ(bmic.size(), sent);

    // A reply that ends before the drive's identity (its box and bay at 114
    // and 115) identifies nothing.
    bmicReply = [](BMICRequest& request) {
        std::memset(request.data, 0xEE, request.dataLength);
        // 115 bytes end with byte 114, so the byte at 115 is missing. The buffer is filled all the
        // same, which makes sure that the count decides and not the content.
        request.transferred = 115;
    };
    EXPECT_FALSE(bridge->BMIC_IdentifyPhysicalDrive("pd-2", drive.data(), drive.size()));
}

TEST_F(StorageApiCommands, AnImageReachesTheControllerIn32KiBChunksPaddedTo512) {
    const struct {
        // The sizes sit at the chunk border. 32768 fills one chunk without an empty second one,
        // and 32769 needs two, the second with a single image byte.
        std::uint64_t size;
        const char* drive;
        // Byte 3 holds the number of chunks and byte 4 this chunk's number, counted from 1. Bytes
        // 7 and 8 give 0x8000 even for a one-byte image, and the drive's number is split over
        // bytes 2 and 9: 258 gives 02 and 01.
        std::vector<std::string> cdbs;
        // The traced size is the chunk's image bytes rounded up to 512, not the length sent: one
        // byte is traced as 0x200 while the command still carries 0x8000.
        std::vector<std::string> labels;
    } cases[] = {
        {1, "pd-1", {"27 00 01 01 01 00 36 80 00 00"}, {"Write Deferred Update (disk 1, chunk 1 of 1, size 0x200)"}},
        {32768,
         "pd-1",
         {"27 00 01 01 01 00 36 80 00 00"},
         {"Write Deferred Update (disk 1, chunk 1 of 1, size 0x8000)"}},
        {32769,
         "pd-2",
         {"27 00 02 02 01 00 36 80 00 01", "27 00 02 02 02 00 36 80 00 01"},
         {"Write Deferred Update (disk 258, chunk 1 of 2, size 0x8000)",
          "Write Deferred Update (disk 258, chunk 2 of 2, size 0x200)"}},
    };
    Bytes image(40000);
    // The values run from 1 to 251, so no image byte can pass for padding. Since 251 does not
    // divide 32768, the second chunk starts at another value than the first, and a chunk sent
    // twice would show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251 + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        bmic.clear();
        beats.count = 0;
        clearTraces();
        EXPECT_TRUE(bridge->BMIC_WriteDeferredUpdate(c.drive, image.data(), c.size, beats));
        std::vector<std::string> cdbs;
        for (const Sent& s : bmic) cdbs.push_back(s.cdb);
        EXPECT_EQ(cdbs, c.cdbs);
        for (const std::string& label : c.labels)
            EXPECT_NE(traced().find("Sending " + label + " command to device ctrl-1\n"), std::string::npos) << label;
        // One beat for each chunk and one more, so the two-chunk image gives 3. The WRITE BUFFER
        // downloads expect two more than their segments.
        EXPECT_EQ(beats.count, c.cdbs.size() + 1);
        // Every chunk is 32 KiB: the image's bytes, then zeros.
        Bytes joined;
        for (const Sent& s : bmic) {
            // The joined data must be the image followed by nothing but zeros. For a size of 1
            // that is one image byte and 32767 zeros.
            EXPECT_EQ(s.dataLength, 32768u);
            joined.insert(joined.end(), s.data.begin(), s.data.end());
        }
        EXPECT_EQ(Bytes(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(c.size)),
                  Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.size)));
        EXPECT_EQ(Bytes(joined.begin() + static_cast<std::ptrdiff_t>(c.size), joined.end()),
                  Bytes(joined.size() - c.size, 0));
    }

    // Refused before anything is sent: no image, no size, more chunks than
    // one byte counts; a drive without a number.
    bmic.clear();
    clearTraces();
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("pd-1", nullptr, 10, beats));
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("pd-1", image.data(), 0, beats));
    // 255 chunks of 32768 are the most that fit; one byte more needs a 256th. The image here has
    // 40000 bytes, so the size must be refused before the data are touched.
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("pd-1", image.data(), 255ull * 32768 + 1, beats));
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("pd-unnumbered", image.data(), 10, beats));
    EXPECT_TRUE(bmic.empty());
    const std::string prefix = tid() + ":";
    const std::string text = traced();
    EXPECT_NE(text.find(":hal::StorageApiVarn::BMIC_WriteDeferredUpdate buffer == 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(":hal::StorageApiVarn::BMIC_WriteDeferredUpdate size <= 0\n"), std::string::npos);
    EXPECT_NE(text.find(":hal::StorageApiVarn::BMIC_WriteDeferredUpdate image too large for deferred update\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind(prefix, 0), 0u);

    // A failed chunk stops the transfer.
    controller->bmic = [this](BmicCommand& command) {
        bmic.push_back({"", command.request()->dataLength, {}});
        // The hook returns true for each chunk, so the refusal is carried by the command status
        // alone. 100000 bytes would take four chunks; the second fails, and the count of two also
        // shows that it is not sent again.
        command.request()->commandStatus = bmic.size() == 2 ? 4 : 0;
        return true;
    };
    const Bytes large(100000, 0x11);
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("pd-1", large.data(), large.size(), beats));
    EXPECT_EQ(bmic.size(), 2u);
}

// A drive the tree no longer holds is sent nothing, and what failed says so:
// no command's answer, and no deferred-update status taken for sent.
TEST_F(StorageApiCommands, ADeferredUpdateToADriveNoLongerFoundSendsNothingAndSaysSo) {
    const Bytes image(100, 0x5A);
    Beats beats;
    EXPECT_FALSE(bridge->BMIC_WriteDeferredUpdate("gone", image.data(), image.size(), beats));
    const hal::RequestAnswer writeAnswer = bridge->LastCommandAnswer("gone");
    EXPECT_EQ(writeAnswer.kind, "none");
    EXPECT_EQ(writeAnswer.text, "its drive is not found behind its controller");
    // With no command sent there is no sense data or status to report, so the failure text and the
    // answer's text are the same sentence.
    EXPECT_EQ(bridge->LastCommandFailure("gone"), "its drive is not found behind its controller");

    EXPECT_FALSE(bridge->BMIC_SetDeferredUpdateStatus("gone", 0x100000));
    EXPECT_EQ(bridge->LastCommandAnswer("gone").kind, "none");
    // Asked after the failed attempt to set the status: trying is not enough for the status to
    // count as sent.
    EXPECT_FALSE(bridge->DeferredUpdateStatusSent("gone"));
    EXPECT_TRUE(bmic.empty());
}

TEST_F(StorageApiCommands, DeferredUpdateStatusIsSetAndSensedThroughTheController) {
    bmicReply = [](BMICRequest& request) {
        for (std::uint32_t i = 0; i < request.dataLength; ++i) request.data[i] = static_cast<std::uint8_t>(i);
    };
    EXPECT_TRUE(bridge->BMIC_SetDeferredUpdateStatus("pd-2", 0x100000));
    ASSERT_EQ(bmic.size(), 1u);
    EXPECT_EQ(bmic[0].cdb, "27 00 02 00 00 00 37 00 04 01");
    // The status goes out as four bytes with the low byte first, so 0x100000 becomes 00 00 10 00.
    // The CDB's length bytes say 00 04 to match.
    EXPECT_EQ(bmic[0].data, (Bytes{0x00, 0x00, 0x10, 0x00}));
    EXPECT_NE(traced().find("Sending Set Deferred Update Status (disk 258, status 0x100000) command"),
              std::string::npos);

    Bytes status(100);
    std::uint64_t size = status.size();
    EXPECT_TRUE(bridge->BMIC_SenseDeferredUpdateStatus("pd-1", status.data(), size));
    // The size comes back as the reply's 156 bytes (0x9C) although the buffer has room for 100,
    // and byte 99 is the last one copied. A caller must not take this size as the number of valid
    // bytes in a smaller buffer.
    EXPECT_EQ(size, 156u);
    EXPECT_EQ(status[99], 99);
    EXPECT_EQ(bmic[1].cdb, "26 00 01 00 00 00 27 00 9C 00");
    size = 156;
    EXPECT_FALSE(bridge->BMIC_SenseDeferredUpdateStatus("pd-1", nullptr, size));

    std::vector<std::uint8_t> image;
    EXPECT_TRUE(bridge->BMIC_ReadDeferredUpdate("pd-2", image));
    // The third recorded command, so the refused call with the null buffer sent nothing. Byte 2 is
    // zero here, where the other drive commands have the low byte of the drive's number.
    EXPECT_EQ(bmic[2].cdb, "26 00 00 00 01 02 26 00 01 01");
    EXPECT_EQ(image.size(), 32768u);
    EXPECT_NE(traced().find(":hal::StorageApiVarn::BMIC_ReadDeferredUpdate returning 32768 bytes\n"),
              std::string::npos);
    EXPECT_FALSE(bridge->BMIC_ReadDeferredUpdate("pd-unnumbered", image));
    // The vector still held 32768 bytes from the read before; a refused read empties it, so old
    // data cannot be taken for the new drive's image.
    EXPECT_TRUE(image.empty());
}

}  // namespace
}  // namespace bridgetest
