/*
 * Works out how a controller, SEP or drive can take new firmware, and afterwards which revision a
 * drive runs. The answers come from attribute strings and raw commands of the storage interface,
 * so most methods first test that the node has one. For a drive, supportsFlashMode and
 * getWriteBufferModes both go through writeBufferModesFor, which asks canUseFenrikImage, which in
 * turn asks the controller's allowsDriveFlash. getWriteBufferModes works from the stored flash
 * mode, so that has to be set before it is called. After an update, awaitFirmwareVersion repeats
 * checkFirmwareVersion, which picks the command by interface kind. The functions at the end gather
 * failed attribute reads, a drive's own first and then its controller's.
 */
#include "corvex/devices/flash_device_base.h"

#include <algorithm>
#include <cstring>

#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/version_base.h"
#include "platform/clock.h"

namespace hal {

// ---------------------------------------------------------------------------
// FlashDeviceBase

std::string FlashDeviceBase::toString() const {
    std::string text = DeviceBase::toString();
    // Each line break in the log gets the indent put after it, so later lines align with the
    // first: a log of two lines "a" and "b" prints both behind a tab and two blanks.
    if (!log_.empty()) text += "\tLog:\n\t  " + Corvex::replaceAll(log_, "\n", "\n\t  ") + "\n";
    return text;
}

// Null text answers -1. A zero or negative length appends nothing and comes back unchanged, so a
// negative answer does not by itself mean null text.
std::int32_t FlashDeviceBase::write(const char* text, std::int32_t length) {
    if (text == nullptr) return -1;
    if (length > 0) log_.append(text, static_cast<std::size_t>(length));
    return length;
}

// The null test has to come before strlen, which may not be given null. The append itself is left
// to the overload with a length, which is virtual, so a subclass that overrides that one also
// receives this text.
std::int32_t FlashDeviceBase::write(const char* text) {
    if (text == nullptr) return -1;
    return write(text, static_cast<std::int32_t>(std::strlen(text)));
}

// The answer tells about support, not about storing: with force set, an unsupported mode is stored
// and the call still answers false. Without force, an unsupported mode leaves the earlier one in
// place.
bool FlashDeviceBase::setFlashMode(std::int32_t mode, bool force) {
    const bool supported = supportsFlashMode(mode);
    if (supported || force) flashMode_ = mode;
    return supported;
}

// ---------------------------------------------------------------------------
// Controllers and SEPs

bool FlashDevice::Ctrl::supportsFlashMode(std::int32_t mode) const {
    return getStorageApi() != nullptr && mode == FlashModeDeferred;
}

bool FlashDevice::SEP::supportsFlashMode(std::int32_t mode) const {
    return getStorageApi() != nullptr && mode == FlashModeDeferred;
}

bool FlashDevice::Ctrl::allowsDriveFlash(std::int32_t mode) const {
    // The cast to unsigned lets one comparison refuse both ends: -1 becomes 4294967295, and
    // FlashModeUndecided is 2, both above 1. Only immediate (0) and deferred (1) get past it.
    if (getStorageApi() == nullptr || static_cast<std::uint32_t>(mode) > 1 || getType() != TypeArrayController) {
        return false;
    }
    const StorageApiInterface& s = api();
    if (getAttribute(s.CtrlAttrControllerMode) == s.CtrlAttrControllerModeValueHba) return false;
    // The pending mode counts as much as the current one: a controller set to change to HBA mode
    // is refused while it still runs in another mode.
    if (getAttribute(s.CtrlAttrPendingControllerMode) == s.CtrlAttrPendingControllerModeValueHba) return false;
    if (getAttribute(s.CtrlAttrControllerMode) == s.CtrlAttrControllerModeValueUnknown) return false;
    // This attribute rules out immediate flashing alone; a deferred request goes on to the last
    // test.
    if (getAttribute(s.CtrlAttrFlashDirect) == "1" && mode == FlashModeImmediate) return false;
    return getAttribute(s.CtrlAttrZmrMode) != s.CtrlAttrZmrModeValueTrue;
}

// ---------------------------------------------------------------------------
// Drives

std::uint32_t FlashDevice::Disk::getInterfaceKind() const {
    const StorageApiInterface& s = api();
    const std::string interface = getAttribute(s.PhysicalDriveAttrInterface);
    // The plain and the SS value of an interface give the same kind here; getMediumKind tells them
    // apart. Both methods know the same six values, so a drive that is KindOther here is
    // KindUnknownMedium there.
    if (interface == s.PhysicalDriveAttrInterfaceValueSATA || interface == s.PhysicalDriveAttrInterfaceValueSSSATA)
        return KindSata;
    if (interface == s.PhysicalDriveAttrInterfaceValueSAS || interface == s.PhysicalDriveAttrInterfaceValueSSSAS)
        return KindSas;
    if (interface == s.PhysicalDriveAttrInterfaceValueNVME || interface == s.PhysicalDriveAttrInterfaceValueSSNVME)
        return KindNvme;
    return KindOther;
}

std::uint32_t FlashDevice::Disk::getMediumKind() const {
    const StorageApiInterface& s = api();
    const std::string interface = getAttribute(s.PhysicalDriveAttrInterface);
    if (interface == s.PhysicalDriveAttrInterfaceValueSSSAS || interface == s.PhysicalDriveAttrInterfaceValueSSSATA ||
        interface == s.PhysicalDriveAttrInterfaceValueNVME || interface == s.PhysicalDriveAttrInterfaceValueSSNVME)
        return KindSolidState;
    if (interface == s.PhysicalDriveAttrInterfaceValueSAS || interface == s.PhysicalDriveAttrInterfaceValueSATA)
        return KindRotating;
    return KindUnknownMedium;
}

// Each bit set in mask is compared for equality with the drive's one interface or medium kind.
// KindSata with KindSolidState (4 + 32 = 36) therefore asks for a solid-state SATA drive, while
// KindSas with KindSata (2 + 4 = 6) can never hold: the bits of a mask are joined by "and", not
// "or". Bits above 64 are ignored.
bool FlashDevice::Disk::isKind(std::uint32_t mask) const {
    const std::uint32_t interface = getInterfaceKind();
    const std::uint32_t medium = getMediumKind();
    for (std::uint32_t bit : {KindOther, KindSas, KindSata, KindNvme}) {
        if ((mask & bit) && interface != bit) return false;
    }
    for (std::uint32_t bit : {KindUnknownMedium, KindSolidState, KindRotating}) {
        if ((mask & bit) && medium != bit) return false;
    }
    return true;
}

bool FlashDevice::Disk::usesAtaCommands() const {
    if (!isKind(KindSata)) return false;
    const DeviceBase* controller = getController();
    // A drive without a controller node answers false, as does one behind an array controller.
    return controller != nullptr && (controller->isType(TypeHba) || controller->isType(TypeCsmiHba));
}

bool FlashDevice::Disk::canUseFenrikImage(std::int32_t mode) const {
    if (getStorageApi() == nullptr || getType() == TypePhysicalDrive4Kn) return false;
    // The cast gives null both when the drive has no controller and when its controller node is
    // not a Ctrl; either way the image path is closed.
    const auto* controller = dynamic_cast<const Ctrl*>(getController());
    if (controller == nullptr || !controller->allowsDriveFlash(mode)) return false;
    const StorageApiInterface& s = api();
    const std::string driveType = getAttribute(s.PhysicalDriveAttrType);
    if (driveType == s.PhysicalDriveAttrTypeValue4kn || driveType == s.PhysicalDriveAttrTypeValueHba ||
        driveType == s.PhysicalDriveAttrTypeValuePendingHba)
        return false;
    // An unassigned drive meets a stricter port rule below: a port in mixed mode, now or pending,
    // rules it out, whereas a drive of another accepted type may sit behind such a port.
    const bool unassigned = driveType == s.PhysicalDriveAttrTypeValueUnassigned;
    // One refusing port is enough to answer false. Associates of other types are skipped, and a
    // drive with no port among them passes.
    for (const DeviceBase* port : getAssociates()) {
        if (port->getType() != TypePort) continue;
        if (port->getAttribute(s.PortAttrMode) == s.PortAttrModeValueHba) return false;
        if (port->getAttribute(s.PortAttrPendingMode) == s.PortAttrPendingModeValueHba) return false;
        if (unassigned && (port->getAttribute(s.PortAttrMode) == s.PortAttrModeValueMixed ||
                           port->getAttribute(s.PortAttrPendingMode) == s.PortAttrPendingModeValueMixed))
            return false;
    }
    return true;
}

// Works in three steps: choose the capability lists, turn their bits into candidate modes in order
// of preference, then filter the candidates by what the drive reports about activation. An empty
// result means the drive cannot be flashed in flashMode, which is how supportsFlashMode reads it.
std::vector<WriteBufferModeEntry> FlashDevice::Disk::writeBufferModesFor(std::int32_t flashMode) const {
    const StorageApiInterface& s = api();
    // Which of the two capability lists give the mode bits; none: no modes.
    enum class Lists { None, First, Both } lists = Lists::Both;
    if (flashMode == FlashModeImmediate) {
        bool decided = false;
        // Applies to the one type TypePhysicalDrive. When the controller's image can be used,
        // drive and controller must both report immediate activation, and then both lists count;
        // otherwise the choice falls to the drive's TFWDL attribute below.
        if (getType() == TypePhysicalDrive) {
            const auto* controller = dynamic_cast<const Ctrl*>(getController());
            if (controller == nullptr) return {};
            if (canUseFenrikImage(FlashModeImmediate)) {
                if (getAttribute(s.PhysicalDriveAttrImmediate) != "1" ||
                    controller->getAttribute(s.CtrlAttrImmediate) != "1")
                    return {};
                decided = true;
            }
        }
        if (!decided) lists = getAttribute(s.PhysicalDriveAttrTFWDL) == "1" ? Lists::Both : Lists::First;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(Corvex::toInt(getAttribute(s.PhysicalDriveAttrFastWrBufModes), 10));
    if (lists == Lists::Both)
        bits |= static_cast<std::uint32_t>(Corvex::toInt(getAttribute(s.PhysicalDriveAttrSuppWrBufModes), 10));
    // The lists are joined bit by bit and cut to the low byte. With 17 in the first and 2 in the
    // second the result is 19, that is bits 1, 2 and 16.
    bits &= 0xFF;
    // Bit 1 is a gate for the deferred modes: without it, bits 2 and 4 yield no candidate on any
    // interface.
    const bool deferredActivation = bits & 1;
    std::vector<std::uint8_t> candidates;
    // The order of the push_back calls is the order in which the modes are to be tried. Bits of 19
    // give a SAS drive ModeOffsetsDefer and then ModeDownloadSave, but a SATA drive the same two
    // the other way round.
    switch (getInterfaceKind()) {
        case KindSas:
            if ((bits & 2) && deferredActivation) candidates.push_back(ModeOffsetsDefer);
            if ((bits & 4) && deferredActivation) candidates.push_back(ModeOffsetsSelectDefer);
            if (bits & 8) candidates.push_back(ModeOffsetsSave);
            if (bits & 16) candidates.push_back(ModeDownloadSave);
            break;
        // Bits 4 and 8 have no effect for NVMe drives.
        case KindNvme:
            if ((bits & 2) && deferredActivation) candidates.push_back(ModeOffsetsDefer);
            if (bits & 16) candidates.push_back(ModeDownloadSave);
            break;
        // Covers SATA and KindOther. Bit 2 or bit 4 leads to ModeOffsetsDefer here, so
        // ModeOffsetsSelectDefer is a candidate for SAS drives alone.
        default:
            if (bits & 16) candidates.push_back(ModeDownloadSave);
            if (deferredActivation && (bits & (2 | 4))) candidates.push_back(ModeOffsetsDefer);
            if (bits & 8) candidates.push_back(ModeOffsetsSave);
            break;
    }
    std::vector<WriteBufferModeEntry> entries;
    if (candidates.empty()) return entries;
    // The general list, with directDeferred 0, serves immediate flashing and drives reached
    // through the controller's image. Other drives fall through to the direct-deferred list below.
    if (flashMode == FlashModeImmediate || canUseFenrikImage(FlashModeDeferred)) {
        for (std::uint8_t mode : candidates) {
            if (mode == ModeDownloadSave || mode == ModeOffsetsSave) {
                // The modes that save need proof of how the drive activates, unless it is SATA or
                // deferred through the controller's image. A SAS drive of SPC revision 6 with
                // ActivateUcode "2" gets no save mode in the immediate list; the direct-deferred
                // list below is where that value is accepted.
                const bool accepted =
                    getInterfaceKind() == KindSata || getAttribute(s.PhysicalDriveAttrSPCRev) == "5" ||
                    (getAttribute(s.PhysicalDriveAttrSPCRev) == "6" &&
                     (getAttribute(s.PhysicalDriveAttrActivateUcode) == "1" ||
                      getAttribute(s.PhysicalDriveAttrActivateUcode) == "0")) ||
                    (flashMode == FlashModeDeferred && canUseFenrikImage(FlashModeDeferred));
                if (accepted) entries.push_back({0, mode, 0});
            } else {
                entries.push_back({0, mode, 0});
            }
        }
        return entries;
    }
    for (std::uint8_t mode : candidates) {
        switch (mode) {
            case ModeDownloadSave:
            case ModeOffsetsSave:
                // Revision 6 with ActivateUcode "2" is required whatever the interface, so a SATA
                // drive needs it too.
                if (getAttribute(s.PhysicalDriveAttrSPCRev) == "6" &&
                    getAttribute(s.PhysicalDriveAttrActivateUcode) == "2")
                    entries.push_back({1, mode, 0});
                break;
            case ModeOffsetsSelectDefer:
                // Both attributes must be "1". The 6 is 110 in binary, so within bits 7 to 5 of
                // CDB byte 1 it sets bits 7 and 6 and leaves bit 5 clear.
                if (getAttribute(s.PhysicalDriveAttrPOA_SUP) == "1" && getAttribute(s.PhysicalDriveAttrHRA_SUP) == "1")
                    entries.push_back({1, mode, 6});
                break;
            default:
                // ModeOffsetsDefer is the one candidate that arrives here. A SATA drive gets no
                // entry for it, which leaves its save modes as its only way into this list.
                if (getInterfaceKind() != KindSata) entries.push_back({1, mode, 0});
                break;
        }
    }
    return entries;
}

void FlashDevice::Disk::keepInventorySerialNumber() {
    // Without a storage interface the optional is left as it was, so "never read" stays distinct
    // from a serial number that was read as empty text.
    if (getStorageApi() != nullptr) inventorySerial_ = getAttribute(api().PhysicalDriveAttrSerialNumber);
}

bool FlashDevice::Disk::getWriteBufferModes(std::vector<WriteBufferModeEntry>& out) const {
    // out is replaced, not added to, so after a false answer it is empty whatever it held before.
    out = writeBufferModesFor(getFlashMode());
    return !out.empty();
}

bool FlashDevice::Disk::supportsFlashMode(std::int32_t mode) const {
    return getStorageApi() != nullptr && (mode == FlashModeImmediate || mode == FlashModeDeferred) &&
           !writeBufferModesFor(mode).empty();
}

FlashDevice::Disk::VersionCheck FlashDevice::Disk::awaitFirmwareVersion(const std::string& expectedVersion,
                                                                        std::string* running) const {
    if (running != nullptr) running->clear();
    if (getStorageApi() == nullptr) return VersionCheck::Unread;
    VersionCheck last = VersionCheck::Unread;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The pause comes before each repeat and not after the last read: five reads wait four
        // seconds at most, and a match at the first read waits not at all.
        if (attempt > 0) platform::sleepMs(1000);
        // Each read overwrites last and running, so an early Differs followed by a final Unread
        // ends as Unread with running empty.
        last = checkFirmwareVersion(expectedVersion, running);
        if (last == VersionCheck::Matches) break;
    }
    return last;
}

namespace {

// The revision field as text, blanks at its end dropped; empty unless every
// character came back printable.
std::string revisionText(const char* field, std::size_t width) {
    // Bytes of 0x80 and above fail this test whether char is signed or not: they are either
    // negative or greater than 0x7E.
    if (!std::all_of(field, field + width, [](char c) { return c >= 0x20 && c <= 0x7E; })) return {};
    std::string text(field, width);
    // For a field of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The four characters a SATA drive's SCSI translation reports of an 8-character
// firmware revision (bytes 32 to 35 of its standard INQUIRY data): its last
// four, or its first four when the last four are blanks.
std::string translatedWindow(const std::string& revision) {
    // Keeps the subtraction below from wrapping. The empty answer cannot equal a four-character
    // window, so a longer revision never matches.
    if (revision.size() > 8) return {};
    const std::string padded = revision + std::string(8 - revision.size(), ' ');
    // "ABCD1234" gives "1234", "ABCD" gives "ABCD", and "ABCDE1" gives "E1" with two blanks after
    // it.
    return padded.compare(4, 4, "    ") == 0 ? padded.substr(0, 4) : padded.substr(4, 4);
}

// A SATA drive's revision as its SCSI translation reports it: four of its
// eight characters. It matches expectedVersion when they are the four the
// translation shows of it; when they are the four it shows of the revision
// the inventory read (inventoryRevision), the drive is taken to run that one,
// which running then receives whole.
FlashDevice::Disk::VersionCheck translatedRevision(StorageApiInterface& storage, const std::string& uniqueId,
                                                   const std::string& expectedVersion,
                                                   const std::string& inventoryRevision, std::string* running) {
    using VersionCheck = FlashDevice::Disk::VersionCheck;
    std::uint8_t data[95] = {};
    std::uint64_t length = sizeof data;
    // The window ends at byte 35, so a reply shorter than 36 bytes does not hold it whole.
    if (!storage.SCSI_Inquiry(uniqueId, data, length) || length < 36) return VersionCheck::Unread;
    const std::string window(reinterpret_cast<const char*>(data + 32), 4);
    if (running != nullptr) *running = revisionText(window.data(), 4);
    // The raw window is compared, blanks included, because translatedWindow pads its answer to
    // four characters as well; the trimmed text in running would miss a short tail.
    if (window == translatedWindow(expectedVersion)) return VersionCheck::Matches;
    const std::string inventory = Corvex::trim(inventoryRevision);
    // With "ABCD1234" from the inventory and a window of "1234", running becomes "ABCD1234". If
    // the window fits neither revision, running keeps the four characters.
    if (running != nullptr && !inventory.empty() && window == translatedWindow(inventory)) *running = inventory;
    return VersionCheck::Differs;
}

}  // namespace

bool FlashDevice::Disk::placesRevision(const std::string& revision) {
    const std::string text = Corvex::trim(revision);
    const auto alphanumeric = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    const auto separator = [](char c) { return c == '.' || c == '-' || c == '_' || c == ' '; };
    if (text.empty() || !alphanumeric(text.front()) || !alphanumeric(text.back())) return false;
    // The first character is already known to be a letter or digit, so starting at 1 keeps text[i
    // - 1] in range. A separator passes only straight after a letter or digit: "A..B" fails at its
    // second dot.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (alphanumeric(text[i])) continue;
        if (!separator(text[i]) || !alphanumeric(text[i - 1])) return false;
    }
    return true;
}

bool FlashDevice::Disk::sameRevision(const std::string& read, const std::string& revision) {
    const std::string left = Corvex::trim(read);
    const std::string right = Corvex::trim(revision);
    if (left.empty() || right.empty()) return false;
    // Equal text is settled before the rules are asked, so a revision they cannot place can still
    // match itself. From here on both sides must be placeable before their parsed versions are
    // compared.
    if (left == right) return true;
    return placesRevision(left) && placesRevision(right) &&
           Corvex::ZJDriveVersion(left).compare(Corvex::ZJDriveVersion(right)) == 0;
}

FlashDevice::Disk::VersionCheck FlashDevice::Disk::checkFirmwareVersion(const std::string& expectedVersion,
                                                                        std::string* running) const {
    // Cleared before anything can fail, so that an Unread answer does not leave the revision of an
    // earlier read in running.
    if (running != nullptr) running->clear();
    StorageApiInterface* storage = getStorageApi();
    if (storage == nullptr) return VersionCheck::Unread;
    std::string read;
    if (isKind(KindSata)) {
        // The firmware revision: words 23 to 26 of the IDENTIFY data.
        constexpr std::size_t offset = 46;
        // Word 23 starts at byte 46 and four words are 8 bytes, so a usable reply has at least 54
        // bytes.
        constexpr std::size_t width = 8;
        std::uint8_t data[512] = {};
        std::uint64_t length = sizeof data;
        // The field is ASCII padded with blanks: left all zeros, as the
        // buffer was, the reply ended before it. Without it, the revision
        // the drive's SCSI translation reports is read.
        if (!storage->ATA_IdentifyDevice(getUniqueId(), data, length) || length < offset + width ||
            std::all_of(data + offset, data + offset + width, [](std::uint8_t b) { return b == 0; }))
            return translatedRevision(*storage, getUniqueId(), expectedVersion, getFirmwareVersion(), running);
        // ATA strings hold the two characters of each 16-bit word in reverse: "ABCD" arrives as
        // "BADC" and is swapped back pair by pair.
        for (std::size_t i = offset; i < offset + width; i += 2) std::swap(data[i], data[i + 1]);
        read = revisionText(reinterpret_cast<const char*>(data + offset), width);
    } else if (isKind(KindNvme)) {
        // The revision in the slot the drive runs (its firmware slot
        // information log), all eight characters of it.
        StorageApiInterface::FirmwareSlots slots;
        // Slots are numbered from 1 while the vector starts at 0: active 1 reads revisions[0]. An
        // active slot below 1 or beyond the vector counts as a failed read, which keeps the index
        // below in range.
        if (!storage->NVMe_ReadFirmwareSlots(getUniqueId(), slots) || slots.active < 1 ||
            static_cast<std::size_t>(slots.active) > slots.revisions.size())
            return VersionCheck::Unread;
        const std::string& revision = slots.revisions[static_cast<std::size_t>(slots.active) - 1];
        read = revisionText(revision.data(), revision.size());
    } else {
        std::uint8_t data[95] = {};
        std::uint64_t length = sizeof data;
        // The product revision level, bytes 32 to 35: a reply that ends before
        // it read nothing.
        if (!storage->SCSI_Inquiry(getUniqueId(), data, length) || length < 36) return VersionCheck::Unread;
        read = revisionText(reinterpret_cast<const char*>(data + 32), 4);
        // Four characters are all the field holds: a longer version shows as
        // its first four.
        if (std::strncmp(expectedVersion.c_str(), reinterpret_cast<const char*>(data + 32), 4) == 0) {
            if (running != nullptr) *running = read;
            return VersionCheck::Matches;
        }
    }
    if (running != nullptr) *running = read;
    // A field with unprintable characters leaves read empty, which sameRevision refuses. The
    // answer is then Differs, not Unread, because the command itself succeeded.
    return sameRevision(read, expectedVersion) ? VersionCheck::Matches : VersionCheck::Differs;
}

std::vector<std::string> failedAttributeReads(const DeviceBase& device) {
    StorageApiInterface* api = device.getStorageApi();
    if (api == nullptr) return {};
    std::vector<std::string> failed = api->GetFailedAttributeReads(device.getUniqueId());
    if (device.isType(DeviceBase::TypePhysicalDrive) && device.getController() != nullptr) {
        // The controller's commands go after the drive's own, and those already listed are
        // skipped: A and B from the drive with B and C from the controller give A, B, C.
        for (const std::string& command : api->GetFailedAttributeReads(device.getController()->getUniqueId()))
            if (std::find(failed.begin(), failed.end(), command) == failed.end()) failed.push_back(command);
    }
    return failed;
}

RequestAnswer failedAttributeReadRequest(const DeviceBase& device, const std::string& read) {
    StorageApiInterface* api = device.getStorageApi();
    if (api == nullptr) return {};
    RequestAnswer answer = api->GetFailedAttributeReadRequest(device.getUniqueId(), read);
    // The controller is asked only when the device's own answer is empty, so for a command that
    // failed on both the drive's facts win. failedAttributeReadAnswer keeps the same order, so
    // both describe the same side when each side holds both facts and answer.
    if (answer.empty() && device.isType(DeviceBase::TypePhysicalDrive) && device.getController() != nullptr)
        answer = api->GetFailedAttributeReadRequest(device.getController()->getUniqueId(), read);
    return answer;
}

std::string failedAttributeReadAnswer(const DeviceBase& device, const std::string& read) {
    StorageApiInterface* api = device.getStorageApi();
    if (api == nullptr) return {};
    std::string answer = api->GetFailedAttributeReadAnswer(device.getUniqueId(), read);
    if (answer.empty() && device.isType(DeviceBase::TypePhysicalDrive) && device.getController() != nullptr)
        answer = api->GetFailedAttributeReadAnswer(device.getController()->getUniqueId(), read);
    return answer;
}

}  // namespace hal
