// The attributes the storage library does not publish, fetched by commands
// when the attribute cache misses them: an array controller's flash flags
// (identify controller), a drive's immediate-update flag and pending
// deferred firmware (through its controller), its INQUIRY facts, its
// firmware-download abilities (the D0h page, the download mode page, the
// extended INQUIRY page, the ATA logs) and the ATA log directories. Each
// fetcher stores every attribute of its family that it learns; a command
// that fails stores nothing unless said otherwise. Replies are read only
// within the buffers they came in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/storage_api_extension.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/common/text_helpers.h"
#include "varn/common/reply_length.h"

namespace hal {
namespace {

using Extension = StorageApiExtension<StorageApiVarn>;

constexpr std::uint32_t fenrikSignature = 0x436C4272;
// Device type codes of the fetch.
constexpr int typeArrayController = 10;
constexpr int typeNonVorelDrive = 11;
constexpr int typeDriveBehindController = 4;

std::uint32_t little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
std::uint16_t little16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint16_t big16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

std::string bit(std::uint64_t value, unsigned position) { return (value >> position) & 1 ? "1" : "0"; }
std::string decimal(std::uint64_t value) { return Corvex::toString(value); }
// A field of a device's reply, its control characters read as blanks.
std::string rawText(const std::uint8_t* bytes, std::size_t count) {
    return Common::blankControlCharacters(std::string(reinterpret_cast<const char*>(bytes), count));
}

void traceFetching(const std::string& key) { bridgeTrace("\nFetching external attribute %s\n", key.c_str()); }

// A log directory: 256 little-endian 16-bit entries, entry n the page count
// of log address n (entry 0 the directory's version).
using LogDirectory = std::array<std::uint8_t, 512>;
std::uint16_t entry(const LogDirectory& directory, unsigned n) { return little16(directory.data() + 2 * n); }
void clearEntry(LogDirectory& directory, unsigned n) { directory[2 * n] = directory[2 * n + 1] = 0; }

}  // namespace

int Extension::externalFetchType(const std::string& uniqueId) {
    const std::string type = GetAttribute(uniqueId, AttrType);
    if (type == CtrlAttrNameType) return typeArrayController;
    if (type == NonVorelDriveAttrNameType) return typeNonVorelDrive;
    if (type == PhysicalDriveAttrNameType) return typeDriveBehindController;
    return 0;
}

Extension::DriveInterface Extension::driveInterface(const std::string& uniqueId) {
    const std::string interface = GetAttribute(uniqueId, PhysicalDriveAttrInterface);
    if (interface == PhysicalDriveAttrInterfaceValueSAS || interface == PhysicalDriveAttrInterfaceValueSSSAS)
        return DriveInterface::Sas;
    if (interface == PhysicalDriveAttrInterfaceValueSATA || interface == PhysicalDriveAttrInterfaceValueSSSATA)
        return DriveInterface::Sata;
    if (interface == PhysicalDriveAttrInterfaceValueNVME || interface == PhysicalDriveAttrInterfaceValueSSNVME)
        return DriveInterface::Nvme;
    return DriveInterface::Other;
}

void Extension::fetchExternalAttribute(const std::string& uniqueId, const std::string& key) {
    Corvex::CommonLock lock(this);
    // The commands of this fetch that fail are kept for the device (and for
    // the fetch this one runs within), on every way out.
    struct FailureWindow {
        Extension& bridge;
        const std::string& uniqueId;
        std::vector<std::string> failed, refused;
        std::vector<std::string>*outer, *outerRefused;
        FailureWindow(Extension& b, const std::string& id)
            : bridge(b), uniqueId(id), outer(b.fetchFailures), outerRefused(b.fetchRefusals) {
            bridge.fetchFailures = &failed;
            bridge.fetchRefusals = &refused;
        }
        ~FailureWindow() {
            bridge.fetchFailures = outer;
            bridge.fetchRefusals = outerRefused;
            keep(failed, bridge.failedReads, outer);
            keep(refused, bridge.refusedReads, outerRefused);
            for (const std::string& label : failed) {
                auto answer = bridge.fetchAnswers.find(label);
                if (answer != bridge.fetchAnswers.end()) bridge.failedReadAnswers[uniqueId][label] = answer->second;
                auto request = bridge.fetchRequests.find(label);
                if (request != bridge.fetchRequests.end() && !request->second.empty())
                    bridge.failedReadRequests[uniqueId][label] = request->second;
            }
        }
        void keep(const std::vector<std::string>& labels, std::map<std::string, std::vector<std::string>>& reads,
                  std::vector<std::string>* enclosing) {
            if (labels.empty()) return;
            std::vector<std::string>& kept = reads[uniqueId];
            for (const std::string& label : labels) {
                if (std::find(kept.begin(), kept.end(), label) == kept.end()) kept.push_back(label);
                if (enclosing != nullptr) enclosing->push_back(label);
            }
        }
        FailureWindow(const FailureWindow&) = delete;
        FailureWindow& operator=(const FailureWindow&) = delete;
    } window(*this, uniqueId);
    fetchExternalAttributeOf(uniqueId, key);
}

void Extension::fetchExternalAttributeOf(const std::string& uniqueId, const std::string& key) {
    const int type = externalFetchType(uniqueId);
    const bool drive = type == typeDriveBehindController || type == typeNonVorelDrive;
    auto is = [&key](std::initializer_list<const std::string*> members) {
        for (const std::string* member : members)
            if (*member == key) return true;
        return false;
    };

    if (type == typeArrayController && is({&CtrlAttrImmediate, &CtrlAttr4KiBFenrik, &CtrlAttrFlashDirect})) {
        fetchControllerFlashFlags(uniqueId, key);
    } else if (type == typeDriveBehindController && key == PhysicalDriveAttrImmediate) {
        fetchDriveImmediate(uniqueId, key);
    } else if (type == typeDriveBehindController && key == PhysicalDriveAttrDeferredFirmware) {
        fetchDeferredFirmware(uniqueId, key);
    } else if (!drive) {
        return;
    } else if (is({&PhysicalDriveAttrSPCRev, &PhysicalDriveAttrFirmware, &PhysicalDriveAttrVendor})) {
        fetchInquiryAttributes(uniqueId, key, type);
    } else if (key == PhysicalDriveAttrSuppWrBufModes) {
        fetchWriteBufferModes(uniqueId, key);
    } else if (is({&PhysicalDriveAttrDevBufSize, &PhysicalDriveAttrNDU, &PhysicalDriveAttrFFWDL,
                   &PhysicalDriveAttrTFWDL, &PhysicalDriveAttrFastWrBufModes})) {
        fetchDownloadProperties(uniqueId, key);
        auto unset = [this, &uniqueId](const std::string& flag) {
            const std::string value = cached(uniqueId, flag);
            return value.empty() || value == "0";
        };
        if (unset(PhysicalDriveAttrTFWDL) && unset(PhysicalDriveAttrFFWDL)) fetchModePageDownloadFlags(uniqueId, key);
    } else if (is({&PhysicalDriveAttrActivateUcode, &PhysicalDriveAttrPOA_SUP, &PhysicalDriveAttrHRA_SUP})) {
        fetchExtendedInquiry(uniqueId, key);
    } else if (is({&PhysicalDriveAttrSuppSMARTLogQWMask00, &PhysicalDriveAttrSuppSMARTLogQWMask40,
                   &PhysicalDriveAttrSuppSMARTLogQWMask80, &PhysicalDriveAttrSuppSMARTLogQWMaskC0})) {
        fetchSmartLogDirectory(uniqueId, key);
    } else if (is({&PhysicalDriveAttrSuppGPLLogQWMask00, &PhysicalDriveAttrSuppGPLLogQWMask40,
                   &PhysicalDriveAttrSuppGPLLogQWMask80, &PhysicalDriveAttrSuppGPLLogQWMaskC0})) {
        fetchGplLogDirectory(uniqueId, key);
    }
}

void Extension::fetchControllerFlashFlags(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    std::array<std::uint8_t, 1024> identify{};
    if (!BMIC_IdentifyController(uniqueId, identify.data(), identify.size())) return;
    const std::uint32_t flags = little32(identify.data() + 286);
    const std::uint32_t features = little32(identify.data() + 268);
    store(uniqueId, CtrlAttr4KiBFenrik, bit(flags, 8));
    if (features & (1u << 25)) {
        store(uniqueId, CtrlAttrImmediate, "1");
        store(uniqueId, CtrlAttrFlashDirect, bit(flags, 9));
    } else {
        store(uniqueId, CtrlAttrImmediate, "0");
        store(uniqueId, CtrlAttrFlashDirect, "0");
    }
}

void Extension::fetchDriveImmediate(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    std::array<std::uint8_t, 3072> identify{};
    if (!BMIC_IdentifyPhysicalDrive(uniqueId, identify.data(), identify.size())) return;
    store(uniqueId, PhysicalDriveAttrImmediate, bit(little16(identify.data() + 1222), 15));
}

void Extension::fetchDeferredFirmware(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    std::array<std::uint8_t, 156> status{};
    std::uint64_t length = status.size();
    std::string firmware;
    if (BMIC_SenseDeferredUpdateStatus(uniqueId, status.data(), length) && length >= 92 &&
        little32(status.data()) != fenrikSignature && (status[8] & 0x03) != 0) {
        firmware = rawText(status.data() + 88, 4);
    }
    store(uniqueId, PhysicalDriveAttrDeferredFirmware, firmware);
}

void Extension::fetchInquiryAttributes(const std::string& uniqueId, const std::string& key, int type) {
    traceFetching(key);
    const DriveInterface interface = driveInterface(uniqueId);
    if (type == typeNonVorelDrive && interface == DriveInterface::Sata) fetchAtaFirmware(uniqueId);
    // The product revision level is a SCSI drive's own revision. A SATA or
    // NVMe drive's INQUIRY is its translation, whose four characters show a
    // part of a revision of up to eight: its whole revision is the one its
    // IDENTIFY DEVICE data or its controller's identify data carry (below,
    // the library's, when not read above).
    const bool revisionWhole = interface != DriveInterface::Sata && interface != DriveInterface::Nvme;
    std::array<std::uint8_t, 95> inquiry{};
    std::uint64_t length = 0;
    // A read that failed or came back cut before the end of the product
    // revision is sent once more; a reply cut again is a failed read.
    bool answered = false;
    const std::size_t noted = fetchFailures->size();
    for (int attempt = 0; attempt < 2 && length < inquiry.size(); ++attempt) {
        length = inquiry.size();
        answered = SCSI_Inquiry(uniqueId, inquiry.data(), length);
        if (!answered) length = 0;
    }
    // A failure the second reading did not repeat is not kept.
    if (answered && length >= inquiry.size()) fetchFailures->resize(noted);
    if (answered && length < inquiry.size()) noteCutRead("SCSI Inquiry", inquiry.size());
    if (answered && length >= inquiry.size()) {
        store(uniqueId, PhysicalDriveAttrSPCRev, decimal(inquiry[2]));
        if (revisionWhole && cached(uniqueId, PhysicalDriveAttrFirmware).empty())
            store(uniqueId, PhysicalDriveAttrFirmware, rawText(inquiry.data() + 32, 4));
        const std::string vendor8 = rawText(inquiry.data() + 8, 8);
        const std::string vendor = Corvex::trimRight(vendor8.substr(0, vendor8.find('\0')));
        const bool ours = vendor == "ZJ" || vendor == "ZJQ" || vendor == "ATA" || vendor == "NVME";
        store(uniqueId, PhysicalDriveAttrVendor, ours ? PhysicalDriveAttrVendorValueZJ : vendor8);
    }
    if (cached(uniqueId, PhysicalDriveAttrFirmware).empty())
        store(uniqueId, PhysicalDriveAttrFirmware, StorageApiVarn::GetAttribute(uniqueId, PhysicalDriveAttrFirmware));
}

void Extension::fetchAtaFirmware(const std::string& uniqueId) {
    std::array<std::uint8_t, 512> identify{};
    std::string firmware;
    // The revision field is ASCII padded with blanks: a NUL in it is a byte
    // the reply did not bring. A read that failed or came back cut before
    // the field's end is sent once more; a reply cut again is a failed read.
    bool answered = false, whole = false;
    const std::size_t noted = fetchFailures->size();
    for (int attempt = 0; attempt < 2 && !whole; ++attempt) {
        identify.fill(0);
        std::uint64_t length = identify.size();
        answered = ATA_IdentifyDevice(uniqueId, identify.data(), length);
        whole = answered && std::none_of(identify.begin() + 46, identify.begin() + 54,
                                         [](std::uint8_t byte) { return byte == 0; });
    }
    // A failure the second reading did not repeat is not kept.
    if (whole) fetchFailures->resize(noted);
    if (answered && !whole) noteCutRead("ATA Identify Device", identify.size());
    if (whole) {
        // Words 23 to 26, each word's two bytes swapped; blanks (and control
        // characters, read as blanks) dropped.
        std::string field;
        for (unsigned i = 46; i < 54; i += 2)
            for (std::uint8_t byte : {identify[i + 1], identify[i]}) field += static_cast<char>(byte);
        for (char c : Common::blankControlCharacters(field))
            if (c != ' ') firmware += c;
        // A field of blanks alone was read: the drive reports a blank
        // revision, not one that could not be read.
        if (firmware.empty()) firmware = std::string(field.size(), ' ');
    }
    store(uniqueId, PhysicalDriveAttrFirmware, firmware);
}

void Extension::fetchGplLogDirectory(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    LogDirectory directory{};
    std::uint64_t length = directory.size();
    if (ATA_ReadLogExt(uniqueId, 0, 0, directory.data(), length) && entry(directory, 0) == 1) {
        for (unsigned log : {0x01u, 0x02u, 0x06u, 0x09u}) clearEntry(directory, log);
    } else {
        directory.fill(0);
    }
    const std::string* masks[] = {&PhysicalDriveAttrSuppGPLLogQWMask00, &PhysicalDriveAttrSuppGPLLogQWMask40,
                                  &PhysicalDriveAttrSuppGPLLogQWMask80, &PhysicalDriveAttrSuppGPLLogQWMaskC0};
    for (unsigned group = 0; group < 4; ++group) {
        std::uint64_t mask = 0;
        for (unsigned i = 0; i < 64; ++i)
            if (entry(directory, 64 * group + i) != 0) mask |= std::uint64_t{1} << i;
        store(uniqueId, *masks[group], decimal(mask));
    }
}

void Extension::fetchSmartLogDirectory(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    LogDirectory directory{};
    std::uint64_t length = directory.size();
    if (ATA_SMARTReadLog(uniqueId, 0, 0, directory.data(), length) && entry(directory, 0) <= 1) {
        directory[0] = 0xFF;
        for (unsigned log : {0x03u, 0x07u, 0x08u, 0x0Au, 0x10u, 0x11u, 0x12u, 0x13u, 0x19u, 0x21u, 0x22u, 0x24u, 0x25u})
            clearEntry(directory, log);
    } else {
        directory.fill(0);
    }
    const std::string* masks[] = {&PhysicalDriveAttrSuppSMARTLogQWMask00, &PhysicalDriveAttrSuppSMARTLogQWMask40,
                                  &PhysicalDriveAttrSuppSMARTLogQWMask80, &PhysicalDriveAttrSuppSMARTLogQWMaskC0};
    for (unsigned group = 0; group < 4; ++group) {
        std::uint64_t mask = 0;
        for (unsigned i = 0; i < 64; ++i)
            if (directory[2 * (64 * group + i)] != 0) mask |= std::uint64_t{1} << i;
        store(uniqueId, *masks[group], decimal(mask));
    }
}

void Extension::fetchDownloadProperties(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    constexpr std::size_t pageLength = 60;
    constexpr unsigned pageD0 = 0xD0;
    std::array<std::uint8_t, pageLength> page{};
    bool ok = false;
    std::uint64_t received = 0;
    std::string read;
    // The bytes the read asked for.
    std::uint64_t asked = 0;
    switch (driveInterface(uniqueId)) {
        case DriveInterface::Sas:
        {
            std::uint64_t length = page.size();
            ok = SCSI_InquiryVPD(uniqueId, pageD0, page.data(), length);
            received = length;
            asked = page.size();
            read = "SCSI Inquiry VPD page 0xD0";
        }
            break;
        case DriveInterface::Sata: {
            LogDirectory log{};
            std::uint64_t length = log.size();
            asked = log.size();
            if (attributeAsNumber(uniqueId, PhysicalDriveAttrSuppGPLLogQWMaskC0) & (std::uint64_t{1} << 16)) {
                ok = ATA_ReadLogExt(uniqueId, pageD0, 0, log.data(), length);
                read = "ATA ReadLogExt 0xD0/0x0";
            } else {
                bridgeTrace("\nRequest for unsupported GPL log %02X/%02X dropped\n", pageD0, 0u);
            }
            if (!ok) {
                log.fill(0);
                length = log.size();
                if (!(attributeAsNumber(uniqueId, PhysicalDriveAttrSuppSMARTLogQWMaskC0) & (std::uint64_t{1} << 16))) {
                    bridgeTrace("\nRequest for unsupported SMART log %02X/%02X dropped\n", pageD0, 0u);
                    return;
                }
                ok = ATA_SMARTReadLog(uniqueId, pageD0, 0, log.data(), length);
                read = "ATA SMARTReadLog 0xD0/0x0";
            }
            received = ok ? std::min<std::uint64_t>(length, pageLength) : 0;
            std::copy_n(log.begin(), received, page.begin());
            break;
        }
        default:
            return;
    }
    if (!ok) return;
    // A page that came back shorter than its header or than the length it
    // gives is a read that failed: nothing is taken from it. Its fields
    // past that length are absent: they read as zeros.
    const Common::ReplyExtent reply(page.data(), pageLength, static_cast<std::size_t>(received),
                                    Common::kPageLength);
    if (!reply.whole()) {
        noteCutRead(read, asked);
        return;
    }
    if (page[1] != pageD0) return;
    std::fill(page.begin() + static_cast<std::ptrdiff_t>(reply.bytes().size()), page.end(), 0);
    store(uniqueId, PhysicalDriveAttrDevBufSize, decimal(std::uint64_t{big16(page.data() + 10)} * 1024));
    const bool ndu = (page[41] & 0x40) != 0;
    if (ndu) page[53] |= 0x1F;
    store(uniqueId, PhysicalDriveAttrNDU, ndu ? "1" : "0");
    store(uniqueId, PhysicalDriveAttrFastWrBufModes, decimal(page[53] & 0x1F));
    store(uniqueId, PhysicalDriveAttrTFWDL, bit(page[53], 7));
    store(uniqueId, PhysicalDriveAttrFFWDL, bit(page[53], 6));
}

void Extension::fetchModePageDownloadFlags(const std::string& uniqueId, const std::string& key) {
    if (driveInterface(uniqueId) != DriveInterface::Sas) return;
    traceFetching(key);
    std::array<std::uint8_t, 24> modePage{};
    if (!SCSI_ModeSense10(uniqueId, 0x09, 0, modePage.data(), modePage.size())) return;
    store(uniqueId, PhysicalDriveAttrFFWDL, bit(modePage[22], 6));
    store(uniqueId, PhysicalDriveAttrTFWDL, bit(modePage[22], 7));
}

void Extension::fetchExtendedInquiry(const std::string& uniqueId, const std::string& key) {
    const DriveInterface interface = driveInterface(uniqueId);
    if (interface != DriveInterface::Sas && interface != DriveInterface::Nvme) return;
    traceFetching(key);
    std::array<std::uint8_t, 64> page{};
    std::uint64_t length = page.size();
    if (!SCSI_InquiryVPD(uniqueId, 0x86, page.data(), length)) return;
    store(uniqueId, PhysicalDriveAttrActivateUcode, decimal(page[4] >> 6 & 0x03));
    store(uniqueId, PhysicalDriveAttrPOA_SUP, bit(page[12], 7));
    store(uniqueId, PhysicalDriveAttrHRA_SUP, bit(page[12], 6));
}

void Extension::fetchWriteBufferModes(const std::string& uniqueId, const std::string& key) {
    traceFetching(key);
    std::uint32_t modes = 19;
    switch (driveInterface(uniqueId)) {
        case DriveInterface::Sas:
            SCSI_ReportSupportedOpCodes(uniqueId);
            modes = 8;
            break;
        case DriveInterface::Sata: {
            std::uint32_t flags = 0;
            modes = readAtaDownloadCapabilities(uniqueId, flags) ? flags : 16;
            break;
        }
        default:
            break;
    }
    store(uniqueId, PhysicalDriveAttrSuppWrBufModes, decimal(modes));
}

bool Extension::readAtaDownloadCapabilities(const std::string& uniqueId, std::uint32_t& flags) {
    flags = 0;
    constexpr unsigned identifyDataLog = 0x30;
    constexpr unsigned capabilitiesPage = 3;
    LogDirectory page{};
    std::uint64_t length = page.size();
    bool ok = false;
    if (attributeAsNumber(uniqueId, PhysicalDriveAttrSuppGPLLogQWMask00) & (std::uint64_t{1} << identifyDataLog)) {
        ok = ATA_ReadLogExt(uniqueId, identifyDataLog, capabilitiesPage, page.data(), length);
    } else {
        bridgeTrace("\nRequest for unsupported GPL log %02X/%02X dropped\n", identifyDataLog, capabilitiesPage);
    }
    if (!ok) {
        page.fill(0);
        length = page.size();
        if (attributeAsNumber(uniqueId, PhysicalDriveAttrSuppSMARTLogQWMask00) &
            (std::uint64_t{1} << identifyDataLog)) {
            ok = ATA_SMARTReadLog(uniqueId, identifyDataLog, capabilitiesPage, page.data(), length);
        } else {
            bridgeTrace("\nRequest for unsupported SMART log %02X/%02X dropped\n", identifyDataLog, capabilitiesPage);
        }
    }
    if (ok && (page[23] & 0x80) != 0) {
        // The download-microcode capabilities of the supported-capabilities
        // page: bit 2 offsets (modes 03h), bit 1 deferred (0Eh), bit 0 whole
        // image (07h).
        const std::uint8_t capabilities = page[20];
        if (capabilities & 0x04) flags |= 0x03;
        if (capabilities & 0x02) flags |= 0x10;
        if (capabilities & 0x01) flags |= 0x08;
        return flags != 0;
    }
    std::array<std::uint8_t, 512> identify{};
    std::uint64_t identifyLength = identify.size();
    if (ATA_IdentifyDevice(uniqueId, identify.data(), identifyLength)) {
        if (identify[172] & 0x01) flags |= 0x10;
        if (identify[240] & 0x10) flags |= 0x08;
    }
    return flags != 0;
}

}  // namespace hal
