/*
 * Finds out which sanitize methods a physical drive offers and reports how far an erase has come.
 * The constructor settles the route once: a controller that declares sanitize support answers for
 * the drive, otherwise the drive is asked directly if its controller family and the global
 * capability switches permit. Detection fills the public fields, and getEraseStatus later follows
 * the same route. On the direct route a valid vendor page takes precedence over the standard
 * reports. The progress methods write into the caller's variables and leave them alone where
 * nothing is learned.
 */
#include "varn/operations/readers/sanitize.h"

#include <cmath>
#include <cstring>

#include "varn/commands/ata_command.h"
#include "varn/commands/bmic_traits.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/copy_ptr.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_array_maps.h"
#include "varn/schema/reply_fields.h"
#include "varn/sysmod/drive_reader_tables.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

constexpr std::size_t kIdentifyLength = 3072;
constexpr std::size_t kSanitizeFlags = 1866;
constexpr std::size_t kOverwriteTime = 1940;
constexpr std::size_t kBlockEraseTime = 1942;
constexpr std::size_t kCryptoScrambleTime = 1944;
constexpr std::size_t kSanitizeLock = 2552;

// The vendor sanitize page (big-endian words).
constexpr std::size_t kVendorPageLength = 60;
constexpr std::uint8_t kVendorPageValid = 0x38;

// Joins two bytes with the high one first: 01 2C gives 300.
std::uint16_t beWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Turns a fraction of 65536 into a rounded percentage. 0x4000 is 16384, a quarter, and gives 25;
// 0xFFFF rounds up to 100, so the result stays within 0 to 100.
std::uint16_t progressPercent(std::uint16_t x) {
    return static_cast<std::uint16_t>(std::floor(static_cast<double>(x) / 65536.0 * 100.0 + 0.5));
}

// The set must end with a null pointer, which is the sole end mark of the loop.
bool inSet(const std::string& value, const char* const* set) {
    for (; *set != nullptr; ++set)
        if (value == *set) return true;
    return false;
}

std::string trimBlanksAndNuls(const std::string& text) {
    const auto isPad = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isPad(text[begin])) ++begin;
    while (end > begin && isPad(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// The drive member shares ownership, which keeps the raw driveObject pointer beside it usable. The
// controller is looked up from the parent and may be null, which rules out both routes. The two
// support flags must be set before detection, which branches on them.
Sanitize::Sanitize(Schema::PhysicalDrive& physicalDrive)
    : drive(physicalDrive.SharedThis()), driveObject(&physicalDrive),
      controller(findOwningArrayController(physicalDrive.GetParent())),
      deviceNumber(static_cast<std::uint16_t>(physicalDrive.GetDeviceNumber())) {
    controllerSanitizeSupported = controller && controller->isTrue("ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED");
    directAccessSupported = Core::CapabilityMask::sanitizeSupport.load() && isDirectAccessFamily();
    if (controllerSanitizeSupported)
        detectControllerSanitize();
    else
        detectDirectSanitize();
}

// The attribute read needs a controller, so the null test comes first. Both the family and the
// global switch must agree.
bool Sanitize::isDirectAccessFamily() const {
    if (!controller) return false;
    const std::string family = controller->getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    if (family != "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRAI" &&
        family != "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDREL")
        return false;
    return Core::CapabilityMask::directAccessSanitizeSupport.load();
}

void Sanitize::detectControllerSanitize() {
    Common::copy_ptr<std::uint8_t> buffer(kIdentifyLength);
    identifyPhysicalDrive(Core::OperationReturn(), controller, driveObject, deviceNumber, buffer,
                          driveObject->GetLunNumber());
    Schema::ReplyBytes reply = Schema::replyBytes(buffer);
    const std::uint8_t f = Schema::replyByte(reply, kSanitizeFlags);
    // Bit 7 vetoes erase support as a whole, yet the method flags below are still taken from their
    // own bits. 0x15 gives erase, overwrite, crypto scramble and unrestricted; 0x85 gives
    // overwrite and crypto scramble with eraseSupported false, so test eraseSupported as well as
    // the method.
    eraseSupported = f != 0 && (f & 0x80) == 0;
    overwriteSupported = (f & 0x01) != 0;
    blockEraseSupported = (f & 0x02) != 0;
    cryptoScrambleSupported = (f & 0x04) != 0;
    unrestrictedSupported = (f & 0x10) != 0;
    vendorSanitizeInfo = (f & 0x20) != 0;
    const std::uint8_t l = Schema::replyByte(reply, kSanitizeLock);
    // Bits 2 and 3 form the state: 0x09 gives state 2 with freeze lock supported. The direct route
    // never reads lock data, so there lockState keeps its initial 3.
    lockState = (l >> 2) & 3;
    lockFreezeSupported = (l & 0x01) != 0;
    lockAntifreezeSupported = (l & 0x02) != 0;
    lockFreezeError = (l & 0x10) != 0;
    lockAntifreezeError = (l & 0x20) != 0;
    // One field serves two methods. The overwrite time wins, and the block erase time is used only
    // when the former is 0; with both 0 the estimate stays 0.
    if (std::uint16_t t = Schema::replyWord(reply, kOverwriteTime); t != 0)
        estimatedTime = t;
    else if (std::uint16_t b = Schema::replyWord(reply, kBlockEraseTime); b != 0)
        estimatedTime = b;
    cryptoScrambleEstimatedTime = Schema::replyWord(reply, kCryptoScrambleTime);
}

void Sanitize::detectDirectSanitize() {
    if (!directAccessSupported) return;
    // A protocol other than these two leaves the support fields false.
    const std::string protocol = driveObject->getAttributeString("ATTR_NAME_PROTOCOL");
    if (protocol == "ATTR_VALUE_PROTOCOL_SATA")
        readSATASanitizeSupport();
    else if (protocol == "ATTR_VALUE_PROTOCOL_SAS")
        readSASSanitizeSupport();
}

// Takes a page already checked by the caller, for SAS and SATA alike. Crypto scramble is accepted
// on every interface, while overwrite and block erase are considered only for interfaces in the
// matching set. Both sets must end with null. The page must hold at least 49 bytes, as byte 48 is
// the last one read.
void Sanitize::decodeVendorPage(const std::uint8_t* page, const char* const* overwriteSet,
                                const char* const* blockEraseSet) {
    vendorSanitizeInfo = true;
    if ((page[42] & 0x08) != 0) {
        cryptoScrambleSupported = true;
        cryptoScrambleEstimatedTime = beWord(page + 32);
        // The permission is given per method, in bytes 46 to 48, but kept in a single flag: one
        // accepted method that allows unrestricted use sets it for the drive.
        if ((page[48] & 0x01) != 0) unrestrictedSupported = true;
    }
    const std::string interface = driveObject->getAttributeString("ATTR_NAME_INTERFACE");
    if (inSet(interface, overwriteSet)) {
        if ((page[42] & 0x02) != 0) {
            overwriteSupported = true;
            estimatedTime = beWord(page + 28);
            if ((page[46] & 0x01) != 0) unrestrictedSupported = true;
        }
    } else if (inSet(interface, blockEraseSet)) {
        if ((page[42] & 0x04) != 0) {
            blockEraseSupported = true;
            estimatedTime = beWord(page + 30);
            if ((page[47] & 0x01) != 0) unrestrictedSupported = true;
        }
    }
    eraseSupported = cryptoScrambleSupported || blockEraseSupported || overwriteSupported;
}

// Tries the vendor page, and falls back to the standard report when the page is not listed, cannot
// be read or lacks the validity mark.
void Sanitize::readSASSanitizeSupport() {
    auto* scsi = dynamic_cast<SCSIDevice*>(driveObject);
    if (scsi == nullptr) return;
    std::uint8_t pages[96] = {};
    SCSIReadVPDPage supported(pages, sizeof pages, 0x00);
    supported.setSkipCacheLookup(true);
    supported.setTimeout(15);
    bool listed = false;
    if (supported.execute(*scsi)) {
        const unsigned n = beWord(pages + 2);
        // Bytes 2 and 3 hold the number of page codes that follow from byte 4. The second bound
        // keeps the scan inside the buffer, which has room for 92 codes, when the drive announces
        // more.
        for (unsigned i = 0; i < n && i < sizeof pages - 4; ++i) listed = listed || pages[4 + i] == 0xD0;
    }
    if (listed) {
        std::uint8_t page[VPDPageD0::length] = {};
        VPDPageD0 vendor(page);
        if (vendor.execute(*scsi) && page[3] == kVendorPageValid) {
            static constexpr const char* kOverwrite[] = {"ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_INTERFACE_SAS_4K",
                                                         nullptr};
            static constexpr const char* kBlockErase[] = {"ATTR_VALUE_INTERFACE_SAS_SSD",
                                                          "ATTR_VALUE_INTERFACE_SAS_SSD_4K", nullptr};
            decodeVendorPage(page, kOverwrite, kBlockErase);
            // A valid vendor page is final, even if it names no method; the standard report is not
            // consulted afterwards.
            return;
        }
    }
    Common::copy_ptr<std::uint8_t> buffer(512);
    for (std::uint8_t action : {std::uint8_t{3}, std::uint8_t{2}, std::uint8_t{1}}) {
        // Asks about one service action of SANITIZE (0x48) at a time: 3 is cryptographic erase, 2
        // block erase, 1 overwrite. A value of 3 in the low bits of reply byte 1 means supported
        // as the standard defines it. A failed or negative answer skips just that action.
        SCSIReportSupportedOpCodes report(buffer.get(), 512, 2, 0x48, action);
        if (!report.execute(*scsi) || (buffer.get()[1] & 0x07) != 3) continue;
        eraseSupported = true;
        if (action == 3) cryptoScrambleSupported = true;
        if (action == 2) blockEraseSupported = true;
        if (action == 1) overwriteSupported = true;
        // The command's usage map starts at reply byte 4, so byte 5 describes CDB byte 1, where
        // bit 5 is the request for unrestricted exit.
        if ((buffer.get()[5] & 0x20) != 0) unrestrictedSupported = true;
    }
}

void Sanitize::readSATASanitizeSupport() {
    auto* ata = dynamic_cast<ATADevice*>(driveObject);
    if (ata == nullptr) return;
    std::uint8_t directory[512] = {};
    ATAReadLogExt readDirectory(0x00, 0, 1, directory, sizeof directory);
    // The log directory holds a two-byte page count for each log address, so log 0xD0 sits at byte
    // 416. A count of zero means the drive lacks that log, and it is not requested.
    if (readDirectory.execute(*ata) && (directory[2 * 0xD0] | directory[2 * 0xD0 + 1]) != 0) {
        std::uint8_t page[kVendorPageLength] = {};
        ATAReadLogExt readVendor(0xD0, 0, 1, page, sizeof page);
        if (readVendor.execute(*ata) && page[3] == kVendorPageValid) {
            static constexpr const char* kOverwrite[] = {"ATTR_VALUE_INTERFACE_SATA", nullptr};
            static constexpr const char* kBlockErase[] = {"ATTR_VALUE_INTERFACE_SATA_SSD", nullptr};
            decodeVendorPage(page, kOverwrite, kBlockErase);
            return;
        }
    }
    ATAIdentify identify;
    if (identify.execute(*ata)) {
        // Byte 119 is the high half of IDENTIFY word 59, so its bits 5, 6 and 7 are word bits 13,
        // 14 and 15. 0xA0, for instance, means crypto scramble and block erase without overwrite.
        const std::uint8_t w = identify.data()[119];
        cryptoScrambleSupported = (w & 0x20) != 0;
        overwriteSupported = (w & 0x40) != 0;
        blockEraseSupported = (w & 0x80) != 0;
        eraseSupported = cryptoScrambleSupported || overwriteSupported || blockEraseSupported;
    }
    // The IDENTIFY bits read above do not tell restricted from unrestricted, so on this path a
    // drive with some method counts as unrestricted.
    if (eraseSupported) unrestrictedSupported = true;
}

bool Sanitize::isWhitelistedDrive(const std::string& model) const {
    if (vendorSanitizeInfo) return true;
    std::string m = model;
    // "ZJ AB12" followed by blanks is looked up as "AB12". A model shorter than the prefix simply
    // fails the comparison.
    if (m.compare(0, 3, "ZJ ") == 0) m = trimBlanksAndNuls(m.substr(3));
    return Core::SysMod::isSanitizeModel(m);
}

// Give all four variables starting values before the call: several paths return without touching
// some or all of them.
void Sanitize::getEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                              std::uint16_t& percent) {
    if (controllerSanitizeSupported)
        getControllerEraseStatus(status, eraseStatus, pattern, percent);
    else
        getDirectEraseStatus(status, eraseStatus, pattern, percent);
}

void Sanitize::getControllerEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                                        std::uint16_t& percent) {
    status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
    SenseControllerCommand<SenseDriveEraseProgressTrait> progress(0, 0, 0);
    if (!progress.execute(*driveObject)) return;
    Schema::ErasePhysicalDriveWordMap map({progress.data(), progress.dataLength()});
    // A drive beyond the reply's table has nothing more to report.
    if (deviceNumber >= map.entryCount()) return;
    // One word carries the whole state. 0x2D8A splits into status 2 (in progress), method 1,
    // pattern code 4 and 45 percent; code 4 defers to the method, so the pattern becomes block
    // erase.
    const std::uint32_t h = map.entry(deviceNumber);
    percent = static_cast<std::uint16_t>((h >> 8) & 0x7F);
    eraseStatus = "ATTR_VALUE_ERASE_STATUS_ERASING";
    bool decodePattern = false;
    switch (h & 7) {
    case 1:
        status = "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE";
        decodePattern = true;
        break;
    case 2:
        status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
        decodePattern = true;
        break;
    case 3:
        status = "ATTR_VALUE_STATUS_ERASE_COMPLETED";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_COMPLETED";
        break;
    case 4:
        status = "ATTR_VALUE_STATUS_ERASE_FAILED";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_FAILED";
        break;
    case 5:
        status = "ATTR_VALUE_STATUS_ERASE_ABORTED";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_ABORTED";
        break;
    default: break;
    }
    // Finished, failed and aborted erases leave the caller's pattern unchanged.
    if (!decodePattern) return;
    static constexpr const char* kPatterns[] = {"ATTR_VALUE_ERASE_PATTERN_1", "ATTR_VALUE_ERASE_PATTERN_2",
                                                "ATTR_VALUE_ERASE_PATTERN_3", "ATTR_VALUE_ERASE_PATTERN_4"};
    static constexpr const char* kMethods[] = {
        "ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE", "ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE",
        "ATTR_VALUE_ERASE_PATTERN_OVERWRITE", "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN"};
    // Serves as the default for code 7, which no branch below handles. Codes 0 to 3 select a
    // numbered pattern, 4 and 5 look at the method bits, and 6 is unmap.
    pattern = "ATTR_VALUE_ERASE_PATTERN_2";
    const unsigned p = (h >> 5) & 7;
    if (p <= 3)
        pattern = kPatterns[p];
    else if (p == 4 || p == 5)
        pattern = kMethods[(h >> 3) & 3];
    else if (p == 6)
        pattern = "ATTR_VALUE_ERASE_PATTERN_UNMAP";
}

void Sanitize::getDirectEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                                    std::uint16_t& percent) {
    if (!directAccessSupported) return;
    static constexpr const char* kSata[] = {"ATTR_VALUE_INTERFACE_SATA", "ATTR_VALUE_INTERFACE_SATA_SSD",
                                            "ATTR_VALUE_INTERFACE_SATA_4K", "ATTR_VALUE_INTERFACE_SATA_SSD_4K",
                                            nullptr};
    static constexpr const char* kSas[] = {"ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_INTERFACE_SAS_SSD",
                                           "ATTR_VALUE_INTERFACE_SAS_4K", "ATTR_VALUE_INTERFACE_SAS_SSD_4K", nullptr};
    // Chooses by interface here, whereas detection chose by protocol. An interface in neither list
    // leaves the outputs unchanged.
    const std::string interface = driveObject->getAttributeString("ATTR_NAME_INTERFACE");
    if (inSet(interface, kSata))
        getSATAEraseStatus(status, eraseStatus, pattern, percent);
    else if (inSet(interface, kSas))
        getSASEraseStatus(status, eraseStatus, pattern, percent);
}

void Sanitize::getSASEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                                 std::uint16_t& percent) {
    auto* scsi = dynamic_cast<SCSIDevice*>(driveObject);
    if (scsi == nullptr) return;
    std::uint8_t sense[32] = {};
    SCSIRequestSense request(sense, sizeof sense);
    if (!request.execute(*scsi)) return;
    const std::uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
    // Not ready with 04h/1Bh is the standard sense for a sanitize in progress. Its progress
    // fraction lies in bytes 16 and 17, so 40 00 reads as 25 percent.
    if (key == 2 && asc == 0x04 && ascq == 0x1B) {
        status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_ERASING";
        pattern = "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN";
        percent = progressPercent(beWord(sense + 16));
    } else if (key == 3 && asc == 0x31 && ascq == 0x03) {
        status = "ATTR_VALUE_STATUS_ERASE_FAILED";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED";
        // Reading the status has a side effect here: after a failed sanitize the drive is told to
        // leave failure mode. If it rejects that with illegal request, 24h/00h, the failure is
        // reported as a restricted one. The operation result is thrown away, since the sense data
        // alone decides.
        SCSISanitize exitFailure(nullptr, 0, SCSISanitize::exitFailureMode, false);
        Core::OperationReturn discarded;
        publishCommandStatus(exitFailure, scsi, discarded);
        if (exitFailure.senseKey() == 5 && exitFailure.asc() == 0x24 && exitFailure.ascq() == 0x00)
            eraseStatus = "ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED";
    }
}

void Sanitize::getSATAEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                                  std::uint16_t& percent) {
    auto* ata = dynamic_cast<ATADevice*>(driveObject);
    if (ata == nullptr) return;
    ATAGetSanitizeStatus query;
    query.execute(*ata);
    const std::uint16_t x = query.progress();
    if (query.isAborted()) {
        status = "ATTR_VALUE_STATUS_ERASE_FAILED";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED";
        // Requires bit 0 set and bit 4 clear: 0x0001 passes, 0x0011 does not. Only then is the
        // clear command sent, and its abort marks the failure as restricted.
        if ((x & 0x11) == 1) {
            ATAClearFailedSanitize clear;
            clear.execute(*ata);
            if (clear.isAborted()) eraseStatus = "ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED";
        }
        return;
    }
    if (query.isFixedFormatSense()) {
        // The value 0xFFFF is not taken as progress; in that case the outputs stay as the caller
        // set them.
        if (query.countUpperNonZero() && x != 0xFFFF) {
            status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
            eraseStatus = "ATTR_VALUE_ERASE_STATUS_ERASING";
            pattern = "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN";
            percent = progressPercent(x);
        }
        return;
    }
    const std::uint16_t c = query.sanitizeStatus();
    // Bit 15 is tested first, so completion wins if bit 14 is set too. With neither set only
    // eraseStatus changes, to unknown; with bit 14 alone the sanitize is still running and
    // progress is computed.
    if ((c & 0x8000) != 0) {
        status = "ATTR_VALUE_STATUS_OK";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_COMPLETED";
    } else if ((c & 0x4000) == 0) {
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_UNKNOWN";
    } else {
        status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
        eraseStatus = "ATTR_VALUE_ERASE_STATUS_ERASING";
        pattern = "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN";
        percent = progressPercent(x);
    }
}

}  // namespace Operations
