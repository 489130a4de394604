// The attributes fetched by commands, over scripted controllers and drives
// whose replies the test builds from the layouts the fetchers read: the
// controller's identify data, the drive's identify record and deferred
// status, INQUIRY, the D0h page (VPD or ATA log), MODE SENSE page 09h, the
// extended INQUIRY page, the ATA log directories and the supported
// capabilities page, IDENTIFY DEVICE.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge_fixture.h"
#include "varn/commands/scsi_request.h"

namespace bridgetest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Request = Interface::SysMod::Command::SCSIRequest;

void putText(Bytes& bytes, std::size_t at, const std::string& text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
}
void putLittle32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void putLittle16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Standard INQUIRY data (95 bytes, as its additional length says): version,
// vendor, revision.
Bytes inquiryData(std::uint8_t version, const std::string& vendor8, const std::string& revision4) {
    Bytes data(95, 0);
    data[2] = version;
    data[4] = 95 - 5;
    putText(data, 8, vendor8);
    putText(data, 16, "ZT1200SAS       ");
    putText(data, 32, revision4);
    return data;
}

// The D0h page (60 bytes): page length, download buffer size in KiB at
// 10-11, NDU at byte 41 bit 6, download modes and flags at byte 53.
Bytes pageD0(std::uint16_t pageLength, std::uint16_t bufferKiB, bool ndu, std::uint8_t byte53) {
    Bytes page(60, 0);
    page[1] = 0xD0;
    page[2] = static_cast<std::uint8_t>(pageLength >> 8);
    page[3] = static_cast<std::uint8_t>(pageLength);
    page[10] = static_cast<std::uint8_t>(bufferKiB >> 8);
    page[11] = static_cast<std::uint8_t>(bufferKiB);
    page[41] = ndu ? 0x40 : 0x00;
    page[53] = byte53;
    return page;
}

// IDENTIFY DEVICE: the firmware revision in words 23-26 (each word's bytes
// swapped), word 86 and word 120.
Bytes identifyData(const std::string& revision8, std::uint16_t word86, std::uint16_t word120) {
    Bytes data(512, 0);
    for (std::size_t i = 0; i < 8; i += 2) {
        data[46 + i] = static_cast<std::uint8_t>(revision8[i + 1]);
        data[46 + i + 1] = static_cast<std::uint8_t>(revision8[i]);
    }
    putLittle16(data, 172, word86);
    putLittle16(data, 240, word120);
    return data;
}

// A log directory: version, then page counts by log address.
Bytes logDirectory(std::uint16_t version, const std::map<unsigned, std::uint16_t>& pages) {
    Bytes data(512, 0);
    putLittle16(data, 0, version);
    for (const auto& [log, count] : pages) putLittle16(data, 2 * log, count);
    return data;
}

// A drive answering by CDB, on both roads and as a native ATA device:
// INQUIRY and its VPD pages, MODE SENSE(10) pages, and in ATA PASS-THROUGH
// (or natively) IDENTIFY DEVICE, READ LOG EXT and SMART READ LOG. What it
// has no answer for is refused (ILLEGAL REQUEST, or ATA ABORT).
struct DriveScript {
    Bytes inquiry;
    std::map<unsigned, Bytes> vpd;
    std::map<unsigned, Bytes> modePages;
    Bytes identify;
    std::map<std::pair<unsigned, unsigned>, Bytes> gplLogs;  // (log, page)
    std::map<unsigned, Bytes> smartLogs;
    // What is asked (as in asked) that fails with a hardware error rather
    // than being refused as not offered.
    std::set<std::string> failing;
    // The first standard INQUIRY answers, as many as cutInquiries, come back
    // cut to inquiryCutTo bytes.
    int cutInquiries = 0;
    std::size_t inquiryCutTo = 0;
    Bytes cutInquiry;
    std::vector<std::string> asked;

    bool failsNow() const { return !asked.empty() && failing.count(asked.back()) != 0; }

    const Bytes* answer(const std::uint8_t* cdb) {
        switch (cdb[0]) {
            case 0x12:
                if (cdb[1] & 1) {
                    asked.push_back("vpd " + std::to_string(cdb[2]));
                    auto page = vpd.find(cdb[2]);
                    return page == vpd.end() ? nullptr : &page->second;
                }
                asked.push_back("inquiry");
                if (cutInquiries > 0 && !inquiry.empty()) {
                    --cutInquiries;
                    cutInquiry.assign(inquiry.begin(),
                                      inquiry.begin() + static_cast<std::ptrdiff_t>(std::min(inquiryCutTo, inquiry.size())));
                    return &cutInquiry;
                }
                return inquiry.empty() ? nullptr : &inquiry;
            case 0x5A: {
                asked.push_back("mode sense " + std::to_string(cdb[2] & 0x3F));
                auto page = modePages.find(cdb[2] & 0x3F);
                return page == modePages.end() ? nullptr : &page->second;
            }
            case 0x85:
                return ata(cdb[14], cdb[4], cdb[8], static_cast<unsigned>(cdb[10] | cdb[9] << 8));
            default:
                asked.push_back("other");
                return nullptr;
        }
    }
    const Bytes* ata(std::uint8_t command, std::uint8_t features, std::uint8_t lbaLow, unsigned page) {
        switch (command) {
            case 0xEC:
                asked.push_back("identify");
                return identify.empty() ? nullptr : &identify;
            case 0x2F: {
                asked.push_back("read log ext " + std::to_string(lbaLow) + "/" + std::to_string(page));
                auto log = gplLogs.find({lbaLow, page});
                return log == gplLogs.end() ? nullptr : &log->second;
            }
            case 0xB0:
                if (features != 0xD5) return nullptr;
                {
                    asked.push_back("smart read log " + std::to_string(lbaLow));
                    auto log = smartLogs.find(lbaLow);
                    return log == smartLogs.end() ? nullptr : &log->second;
                }
            default:
                return nullptr;
        }
    }

    std::shared_ptr<ScriptedHardware> hardware() {
        auto scripted = std::make_shared<ScriptedHardware>();
        // The reply's bytes that fit, and their count (what the transport
        // reports as transferred).
        auto fill = [](const Bytes* data, std::uint8_t* into, std::uint32_t room) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), room));
            std::memcpy(into, data->data(), count);
            return count;
        };
        auto refuse = [this](std::uint8_t* sense, std::uint8_t& status) {
            status = 2;
            sense[0] = 0x70;
            sense[7] = 10;
            if (failsNow()) {
                sense[2] = 0x04;  // HARDWARE ERROR, INTERNAL TARGET FAILURE
                sense[12] = 0x44;
            } else {
                sense[2] = 0x05;  // ILLEGAL REQUEST, INVALID FIELD IN CDB
                sense[12] = 0x24;
            }
        };
        scripted->scsi = [this, fill, refuse](ScsiCommand& command) {
            Request& request = *command.request();
            const Bytes* data = answer(request.cdb);
            if (data != nullptr && !failsNow()) {
                request.transferred = fill(data, request.data, request.dataLength);
            } else {
                refuse(request.sense, request.scsiStatus);
            }
            return true;
        };
        scripted->request = [this, fill, refuse](Request& request) {
            const Bytes* data = answer(request.cdb);
            if (data != nullptr && !failsNow()) {
                request.transferred = fill(data, request.data, request.dataLength);
            } else {
                refuse(request.sense, request.scsiStatus);
            }
            return true;
        };
        scripted->ata = [this, fill](hal::AtaRequest& request) {
            const auto& current = request.getCurrentRegisters();
            const auto& previous = request.getPreviousRegisters();
            const Bytes* data =
                ata(current[6], current[0], current[2], static_cast<unsigned>(current[3] | previous[3] << 8));
            if (data != nullptr && !failsNow()) {
                fill(data, static_cast<std::uint8_t*>(request.getData()), request.getDataLength());
            } else {
                // The returned task file: ABRT (not offered) or UNC (failed)
                // in the error register, ERR in the status.
                request.getSense()[0] = failsNow() ? 0x40 : 0x04;
                request.getSense()[6] = 0x51;
            }
            return true;
        };
        return scripted;
    }
};

class ExternalAttributes : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        controller->bmic = [this](BmicCommand& command) {
            BMICRequest& request = *command.request();
            auto reply = controllerReplies.find(request.opcode);
            if (reply == controllerReplies.end() || request.direction != 0) {
                request.scsiStatus = 2;
                request.sense[0] = 0x70;
                request.sense[2] = 0x05;
                request.sense[12] = 0x24;
                return true;
            }
            request.transferred = static_cast<std::uint32_t>(std::min<std::size_t>(reply->second.size(), request.dataLength));
            std::memcpy(request.data, reply->second.data(), request.transferred);
            askedOfController.push_back(request.opcode);
            return true;
        };
    }
    void describe() {
        server() = {
            {kController,
             "ctrl",
             {{kAdapterType, kVorel}},
             controller,
             {{kDrive, "sas", {{kDeviceNumber, "1"}, {kInterface, kSas}, {kFirmwareRevision, "LIB1"}}, sas.hardware()},
              {kDrive,
               "sata",
               {{kDeviceNumber, "2"}, {kInterface, "ATTR_VALUE_INTERFACE_SATA_SSD"}, {kFirmwareRevision, sataRevision}},
               sata.hardware()}}},
            {kHba,
             "hba",
             {{kAdapterType, kGeneric}, {kSubsystemId, "9"}},
             nullptr,
             {{kHbaDrive,
               "hba-sata",
               {{kInterface, kSata}, {kFirmwareRevision, "LIB2"}},
               hbaSata.hardware(),
               {},
               {},
               true},
              {kHbaDrive, "hba-sas", {{kInterface, "ATTR_VALUE_INTERFACE_SAS_SSD"}}, hbaSas.hardware()}}},
            {kHba,
             "nvme-adapter",
             {{kAdapterType, kNvme}, {kSubsystemId, "4"}},
             nullptr,
             {{kHbaDrive, "nvme", {{kInterface, kNvmeSsd}, {kFirmwareRevision, nvmeRevision}}, nvme.hardware()}}},
        };
        start();
    }
    std::string get(const std::string& uniqueId, const std::string& key) { return bridge->GetAttribute(uniqueId, key); }

    std::shared_ptr<ScriptedHardware> controller = std::make_shared<ScriptedHardware>();
    std::map<std::uint8_t, Bytes> controllerReplies;
    std::vector<std::uint8_t> askedOfController;
    // The revisions the library read whole: the controller's identify data
    // of its SATA drive, the NVMe drive's Identify Controller data.
    std::string sataRevision = "LIB3";
    std::string nvmeRevision = "LIB4";
    DriveScript sas;
    DriveScript sata;
    DriveScript hbaSata;
    DriveScript hbaSas;
    DriveScript nvme;
};

TEST_F(ExternalAttributes, TheControllersFlashFlagsComeFromItsIdentifyData) {
    const struct {
        std::uint32_t at268;
        std::uint32_t at286;
        const char* immediate;
        const char* flashDirect;
        const char* fenrik4KiB;
    } cases[] = {
        {1u << 25, 0x300, "1", "1", "1"},
        {1u << 25, 0x100, "1", "0", "1"},
        {0, 0x300, "0", "0", "1"},
        {0xFDFFFFFF, 0xFFFFFCFF, "0", "0", "0"},
    };
    for (const auto& c : cases) {
        Bytes identify(1024, 0);
        putLittle32(identify, 268, c.at268);
        putLittle32(identify, 286, c.at286);
        controllerReplies[0x11] = identify;
        describe();
        // Whichever is asked first, all three are stored by one command.
        EXPECT_EQ(get("ctrl", bridge->CtrlAttrFlashDirect), c.flashDirect);
        EXPECT_EQ(get("ctrl", bridge->CtrlAttrImmediate), c.immediate);
        EXPECT_EQ(get("ctrl", bridge->CtrlAttr4KiBFenrik), c.fenrik4KiB);
        EXPECT_EQ(askedOfController, std::vector<std::uint8_t>{0x11});
        EXPECT_NE(traced().find("\nFetching external attribute ::hal::STORAGE_API::CtrlAttrFlashDirect\n"),
                  std::string::npos);
        askedOfController.clear();
        bridge.reset();
    }
    // A drive's keys fetch nothing for a controller, and the reverse.
    describe();
    EXPECT_EQ(get("ctrl", bridge->PhysicalDriveAttrSPCRev), "");
    EXPECT_EQ(get("sas", bridge->CtrlAttrImmediate), "");
    EXPECT_TRUE(askedOfController.empty());
    EXPECT_TRUE(sas.asked.empty());
}

TEST_F(ExternalAttributes, ADriveBehindAControllerIsAskedThroughIt) {
    Bytes identify(3072, 0);
    putLittle16(identify, 1222, 0x8000);
    controllerReplies[0x15] = identify;
    Bytes status(156, 0);
    status[8] = 0x02;
    putText(status, 88, "ZB05");
    controllerReplies[0x27] = status;
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrImmediate), "1");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrDeferredFirmware), "ZB05");
    // Not for a drive behind a host bus adapter.
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrImmediate), "");
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrDeferredFirmware), "");
    EXPECT_EQ(askedOfController, (std::vector<std::uint8_t>{0x15, 0x27}));

    // A status that still holds the image itself, or no pending flag, names
    // no firmware; the empty text is stored and asked again.
    putLittle32(status, 0, 0x436C4272);
    controllerReplies[0x27] = status;
    bridge->Refresh("sata");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrDeferredFirmware), "");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrDeferredFirmware), "");
    EXPECT_EQ(askedOfController.size(), 4u);
}

TEST_F(ExternalAttributes, InquiryGivesTheSpcVersionRevisionAndVendor) {
    sas.inquiry = inquiryData(6, "ZJ      ", "A001");
    hbaSas.inquiry = inquiryData(7, "KAVEL   ", "K002");
    nvme.inquiry = inquiryData(6, "NVME\0\0\0\0", "N003");
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrSPCRev), "6");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFirmware), "A001");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrVendor), bridge->PhysicalDriveAttrVendorValueZJ);
    EXPECT_EQ(sas.asked, std::vector<std::string>{"inquiry"});
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrVendor), "KAVEL   ");
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrSPCRev), "7");
    EXPECT_EQ(get("nvme", bridge->PhysicalDriveAttrVendor), bridge->PhysicalDriveAttrVendorValueZJ);
    // An NVMe drive's INQUIRY is a translation showing four characters of
    // its revision: the revision is the library's, read whole.
    EXPECT_EQ(get("nvme", bridge->PhysicalDriveAttrFirmware), "LIB4");
    // The value identifier itself is never fetched.
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrVendorValueZJ), "");
}

// A standard INQUIRY whose reply ends inside its product revision (at each
// of its bytes) holds no revision: read again, the whole reply's revision
// is taken; cut again, none is taken from it (the library's revision, read
// whole at discovery, stands), its SPC version is unread, and the drive
// keeps the read as failed. A refused one is a failed read too: every SCSI
// device answers the standard INQUIRY.
TEST_F(ExternalAttributes, AnInquiryCutInsideItsRevisionIsReadAgainThenAFailedRead) {
    for (std::size_t end = 32; end <= 36; ++end) {
        for (int cuts : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "reply of " << end << " bytes, " << cuts << " time(s)");
            sas.asked.clear();
            sas.inquiry = inquiryData(6, "ZJ      ", "A001");
            sas.cutInquiries = cuts;
            sas.inquiryCutTo = end;
            describe();
            const bool unread = end < 36 && cuts == 2;
            EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrSPCRev), unread ? "" : "6");
            EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFirmware), unread ? "LIB1" : "A001");
            EXPECT_EQ(bridge->GetFailedAttributeReads("sas"),
                      unread ? std::vector<std::string>{"SCSI Inquiry"} : std::vector<std::string>{});
        }
    }
    sas.cutInquiries = 0;
    sas.inquiry.clear();
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrSPCRev), "");
    EXPECT_EQ(bridge->GetFailedAttributeReads("sas"), std::vector<std::string>{"SCSI Inquiry"});
    // A refused VPD page is no failed read.
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrActivateUcode), "");
    EXPECT_EQ(bridge->GetFailedAttributeReads("sas"), std::vector<std::string>{"SCSI Inquiry"});
}

TEST_F(ExternalAttributes, ASataDrivesRevisionComesFromItsIdentifyDataWithoutBlanks) {
    hbaSata.identify = identifyData("SN 01   ", 0, 0);
    sata.inquiry = inquiryData(6, "ATA     ", "SN02");
    describe();
    // Behind a host bus adapter that passes ATA: IDENTIFY, and the INQUIRY
    // that such a drive cannot take answers nothing.
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrFirmware), "SN01");
    EXPECT_EQ(hbaSata.asked, std::vector<std::string>{"identify"});
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrSPCRev), "");
    // Behind a controller its INQUIRY (SAT) tells the vendor; the revision
    // is the one the controller's identify data carry whole.
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrFirmware), "LIB3");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrVendor), bridge->PhysicalDriveAttrVendorValueZJ);

    // Neither IDENTIFY nor INQUIRY: the library's revision.
    hbaSata.identify.clear();
    bridge->Refresh("hba-sata");
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrFirmware), "LIB2");
}

// Each drive's revision is read whole, never from a field narrower than
// its own: a SAS drive's INQUIRY holds all of its four characters; a SATA
// drive's translated INQUIRY shows its last four of eight (its first four
// when those are blanks), an NVMe drive's its first four, so theirs come
// from IDENTIFY DEVICE (behind a host bus adapter) or from what the library
// read whole (the controller's identify data, Identify Controller).
TEST_F(ExternalAttributes, EveryDrivesRevisionIsReadWhole) {
    const struct {
        const char* drive;
        std::string inquiry;   // its INQUIRY's four characters
        std::string identify;  // words 23-26 (empty: no IDENTIFY)
        std::string library;   // the library's revision (SATA and NVMe)
        const char* revision;  // the revision taken
    } rows[] = {
        {"sata", "0   ", "", "10.00", "10.00"},       {"sata", "5.20", "", "05.20", "05.20"},
        {"sata", "0.01", "", "6.00.01", "6.00.01"},   {"sata", ".00 ", "", "05.20.00", "05.20.00"},
        {"nvme", "5.10", "", "5.100", "5.100"},       {"nvme", "05.2", "", "05.20", "05.20"},
        {"nvme", " 5.2", "", " 5.20", " 5.20"},       {"nvme", "10.0", "", "10.00", "10.00"},
        {"hba-sata", "0   ", "10.00   ", "", "10.00"}, {"hba-sata", "5.20", "5.20.1  ", "", "5.20.1"},
        {"sas", "5.20", "", "", "5.20"},              {"hba-sas", "10.0", "", "", "10.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.drive + std::string(" ") + row.revision);
        for (DriveScript* drive : {&sas, &sata, &hbaSata, &hbaSas, &nvme}) *drive = DriveScript{};
        sas.inquiry = inquiryData(6, "ZJ      ", row.inquiry);
        sata.inquiry = inquiryData(6, "ATA     ", row.inquiry);
        hbaSas.inquiry = inquiryData(6, "ZJ      ", row.inquiry);
        nvme.inquiry = inquiryData(6, "NVMe    ", row.inquiry);
        if (!row.identify.empty()) hbaSata.identify = identifyData(row.identify, 0, 0);
        sataRevision = nvmeRevision = row.library;
        describe();
        EXPECT_EQ(get(row.drive, bridge->PhysicalDriveAttrFirmware), row.revision);
        EXPECT_TRUE(bridge->GetFailedAttributeReads(row.drive).empty());
    }
}

TEST_F(ExternalAttributes, ControlCharactersOfTheDrivesTextsBecomeBlanks) {
    hbaSas.inquiry = inquiryData(7, "KA\x1bVEL\t ", "K\n02");
    hbaSata.identify = identifyData("SN\r0\x7f" "1  ", 0, 0);
    describe();
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrVendor), "KA VEL  ");
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrFirmware), "K 02");
    // IDENTIFY's revision drops its blanks, those control characters became too.
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrFirmware), "SN01");
}

TEST_F(ExternalAttributes, TheD0hPageOfASasDriveGivesItsDownloadProperties) {
    sas.vpd[0xD0] = pageD0(56, 16, false, 0x80 | 0x0E);
    hbaSas.vpd[0xD0] = pageD0(56, 0, true, 0x40);
    nvme.vpd[0xD0] = pageD0(56, 4, false, 0xC0);
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrDevBufSize), "16384");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrNDU), "0");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFastWrBufModes), "14");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrTFWDL), "1");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFFWDL), "0");
    EXPECT_EQ(sas.asked, std::vector<std::string>{"vpd 208"});
    // NDU sets every fast mode.
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrFastWrBufModes), "31");
    EXPECT_EQ(get("hba-sas", bridge->PhysicalDriveAttrFFWDL), "1");
    // Not for an NVMe drive.
    EXPECT_EQ(get("nvme", bridge->PhysicalDriveAttrDevBufSize), "");
    EXPECT_TRUE(nvme.asked.empty());

    // A page of 20 bytes: the fields past it read as zero.
    sas.vpd[0xD0] = pageD0(20, 16, true, 0xFF);
    sas.asked.clear();
    bridge->Refresh("sas");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrDevBufSize), "16384");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrNDU), "0");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFastWrBufModes), "0");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrTFWDL), "0");
    // With both flags 0 the download mode page is asked too.
    EXPECT_EQ(sas.asked, (std::vector<std::string>{"vpd 208", "mode sense 9"}));
}

TEST_F(ExternalAttributes, TheModePageTellsTheFlagsTheD0hPageDoesNot) {
    Bytes modePage(24, 0);
    modePage[22] = 0x80;
    sas.modePages[0x09] = modePage;
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrTFWDL), "1");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFFWDL), "0");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrDevBufSize), "");
    // Asked again, the page alone: the flags are known now.
    EXPECT_EQ(sas.asked, (std::vector<std::string>{"vpd 208", "mode sense 9", "vpd 208"}));
}

TEST_F(ExternalAttributes, ASataDrivesD0hPageComesFromTheLogItsDirectoriesOffer) {
    Bytes page = pageD0(56, 8, false, 0x80 | 0x11);
    Bytes log(512, 0);
    std::copy(page.begin(), page.end(), log.begin());
    sata.gplLogs[{0, 0}] = logDirectory(1, {{0x01, 1}, {0x30, 8}, {0xD0, 1}});
    sata.gplLogs[{0xD0, 0}] = log;
    describe();
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrDevBufSize), "8192");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrFastWrBufModes), "17");
    EXPECT_EQ(sata.asked, (std::vector<std::string>{"read log ext 0/0", "read log ext 208/0"}));
    // The GPL masks: the directory itself, log 30h; log 01h is not counted.
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppGPLLogQWMask00), std::to_string(1ull | 1ull << 0x30));
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppGPLLogQWMaskC0), std::to_string(1ull << 16));
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppGPLLogQWMask40), "0");

    // Only the SMART directory offers D0h.
    sata.gplLogs.clear();
    sata.smartLogs[0] = logDirectory(1, {{0xD0, 1}});
    sata.smartLogs[0xD0] = log;
    sata.asked.clear();
    bridge->Refresh("sata");
    clearTraces();
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrTFWDL), "1");
    EXPECT_EQ(sata.asked, (std::vector<std::string>{"read log ext 0/0", "smart read log 0", "smart read log 208"}));
    EXPECT_NE(traced().find("\nRequest for unsupported GPL log D0/00 dropped\n"), std::string::npos);

    // Neither: two lines, nothing stored, and the mode page is for SAS only.
    sata.smartLogs.clear();
    sata.asked.clear();
    bridge->Refresh("sata");
    clearTraces();
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrDevBufSize), "");
    EXPECT_NE(traced().find("\nRequest for unsupported GPL log D0/00 dropped\n"), std::string::npos);
    EXPECT_NE(traced().find("\nRequest for unsupported SMART log D0/00 dropped\n"), std::string::npos);
    EXPECT_EQ(sata.asked, (std::vector<std::string>{"read log ext 0/0", "smart read log 0"}));
}

TEST_F(ExternalAttributes, LogDirectoriesBecomeMasksOfSupportedLogs) {
    // A GPL directory of another version counts as empty.
    sata.gplLogs[{0, 0}] = logDirectory(2, {{0x30, 8}});
    // SMART: version 0; its high bytes do not count; the listed logs are
    // left out; entry 0 always counts.
    sata.smartLogs[0] = logDirectory(0, {{0x03, 1}, {0x06, 0x0100}, {0x30, 1}, {0x80, 2}, {0xE0, 1}});
    describe();
    for (const std::string* mask :
         {&bridge->PhysicalDriveAttrSuppGPLLogQWMask00, &bridge->PhysicalDriveAttrSuppGPLLogQWMask40,
          &bridge->PhysicalDriveAttrSuppGPLLogQWMask80, &bridge->PhysicalDriveAttrSuppGPLLogQWMaskC0})
        EXPECT_EQ(get("sata", *mask), "0");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppSMARTLogQWMask00), std::to_string(1ull | 1ull << 0x30));
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppSMARTLogQWMask40), "0");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppSMARTLogQWMask80), "1");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppSMARTLogQWMaskC0), std::to_string(1ull << 0x20));
    // Each directory was read once: a mask of 0 is cached as "0".
    EXPECT_EQ(sata.asked, (std::vector<std::string>{"read log ext 0/0", "smart read log 0"}));
}

TEST_F(ExternalAttributes, TheExtendedInquiryPageOfSasAndNvmeDrives) {
    Bytes page(64, 0);
    page[4] = 0x80;
    page[12] = 0x40;
    sas.vpd[0x86] = page;
    nvme.vpd[0x86] = page;
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrActivateUcode), "2");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrPOA_SUP), "0");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrHRA_SUP), "1");
    EXPECT_EQ(get("nvme", bridge->PhysicalDriveAttrActivateUcode), "2");
    clearTraces();
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrActivateUcode), "");
    EXPECT_TRUE(sata.asked.empty());
    EXPECT_EQ(traced(), "");
}

TEST_F(ExternalAttributes, TheWriteBufferModesOfEachKindOfDrive) {
    // The supported-capabilities page of the IDENTIFY DEVICE data log: the
    // download-microcode qword valid (byte 23 bit 7), byte 20 = 05h.
    Bytes capabilities(512, 0);
    capabilities[23] = 0x80;
    capabilities[20] = 0x05;
    sata.gplLogs[{0, 0}] = logDirectory(1, {{0x30, 8}});
    sata.gplLogs[{0x30, 3}] = capabilities;
    hbaSata.identify = identifyData("SN01    ", 0x0001, 0x0000);
    describe();
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrSuppWrBufModes), "8");
    EXPECT_EQ(get("nvme", bridge->PhysicalDriveAttrSuppWrBufModes), "19");
    EXPECT_EQ(get("sata", bridge->PhysicalDriveAttrSuppWrBufModes), "11");
    // Without the log: IDENTIFY word 86 bit 0 gives 10h.
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrSuppWrBufModes), "16");
    EXPECT_EQ(hbaSata.asked, (std::vector<std::string>{"read log ext 0/0", "smart read log 0", "identify"}));
    // Word 120 bit 4 gives 08h; nothing at all gives the default 16.
    hbaSata.identify = identifyData("SN01    ", 0x0000, 0x0010);
    bridge->Refresh("hba-sata");
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrSuppWrBufModes), "8");
    hbaSata.identify.clear();
    bridge->Refresh("hba-sata");
    EXPECT_EQ(get("hba-sata", bridge->PhysicalDriveAttrSuppWrBufModes), "16");
}

// The commands that fail while a drive's attributes are fetched are kept for
// the drive, on every road, each once, until its entries are emptied; a
// command the drive refuses as one it does not offer is no failure.
TEST_F(ExternalAttributes, TheCommandsThatFailWhileFetchingAreKeptUntilTheDriveIsRefreshed) {
    // The D0h page fails; the mode page is not offered.
    hbaSas.failing = {"vpd 208"};
    // The GPL directory fails; the SMART directory is not offered. Behind
    // the controller, and answering ATA itself.
    sata.failing = {"read log ext 0/0"};
    hbaSata.failing = {"read log ext 0/0"};
    sas.inquiry = inquiryData(6, "ZJ      ", "HPD1");
    describe();
    const std::vector<std::string> none;
    for (const char* drive : {"hba-sas", "sata", "hba-sata"}) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(get(drive, bridge->PhysicalDriveAttrFastWrBufModes), "");
        EXPECT_EQ(bridge->GetFailedAttributeReads(drive),
                  std::string(drive) == "hba-sas" ? std::vector<std::string>{"SCSI Inquiry VPD page 0xD0"}
                                                  : std::vector<std::string>{"ATA ReadLogExt 0x0/0x0"});
        // Asked again (an empty entry is no answer): still one entry.
        EXPECT_EQ(get(drive, bridge->PhysicalDriveAttrTFWDL), "");
        EXPECT_EQ(bridge->GetFailedAttributeReads(drive).size(), 1u);
        bridge->Refresh(drive);
        EXPECT_EQ(bridge->GetFailedAttributeReads(drive), none);
    }
    // A drive that answered, or refused what it does not offer, keeps none.
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrSPCRev), "6");
    EXPECT_EQ(get("sas", bridge->PhysicalDriveAttrFastWrBufModes), "");
    EXPECT_EQ(bridge->GetFailedAttributeReads("sas"), none);
    // The controller's identify fails: kept for the controller, emptied with
    // the whole tree's entries.
    controller->bmic = [](BmicCommand& command) {
        BMICRequest& request = *command.request();
        request.scsiStatus = 2;
        request.sense[0] = 0x70;
        request.sense[2] = 0x04;
        request.sense[7] = 10;
        request.sense[12] = 0x44;
        return true;
    };
    EXPECT_EQ(get("ctrl", bridge->CtrlAttrImmediate), "");
    EXPECT_EQ(bridge->GetFailedAttributeReads("ctrl"), (std::vector<std::string>{"Identify Controller"}));
    bridge->Refresh();
    EXPECT_EQ(bridge->GetFailedAttributeReads("ctrl"), none);
}

}  // namespace
}  // namespace bridgetest
