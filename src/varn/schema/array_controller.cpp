/*
 * Models a RAID controller as the root of its devices' keys and translates raw reply fields and
 * attributes into published attribute values. An identity hashed from the device address lets a
 * rediscovered controller be matched, after which Update takes over its capabilities.
 * SetRAIDCapabilities fills the capability flags from one of two reply layouts, using the page
 * search and the controller mode check further down. The flags and the cache size are shared
 * state, read and set through accessors that hold the device lock. The static functions keep no
 * state and work on their arguments alone.
 */
#include "varn/schema/array_controller.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"

namespace Schema {

namespace {

constexpr const char* kArrayType = "ATTR_VALUE_TYPE_ARRAY";

// The controller names of the families with out-of-band management: one
// family is matched as a part of the controller name, two as whole names.
constexpr const char* kOOBFamilyNamePart = "ATTR_VALUE_CONTROLLER_NAME_PORVATH";
constexpr std::array<const char*, 2> kOOBFamilyNames = {"ATTR_VALUE_CONTROLLER_NAME_ORVENNA",
                                                        "ATTR_VALUE_CONTROLLER_NAME_VASKRO"};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isArray(Core::Device& device) { return device.hasAttributeValue(Core::ATTR_NAME_TYPE, kArrayType); }

// Shared by the expand and rebuild texts, which differ in prefix: 0 is LOW, 1 to 117 MEDIUM, 118
// to 255 HIGH.
std::string priorityValue(const char* prefix, std::uint8_t priority) {
    if (priority == 0) return std::string(prefix) + "LOW";
    return std::string(prefix) + (priority < 118 ? "MEDIUM" : "HIGH");
}

}  // namespace

// The capability members start from their defaults in the class, with parity RAID and RAID mode
// on, and hold those until SetRAIDCapabilities or Update changes them.
ArrayController::ArrayController(const std::string& address, std::uint16_t maxLogicalDrives,
                                 std::uint16_t maxPhysicalDrives, const std::string& identityText)
    : ConcreteBMICDevice(address, maxLogicalDrives, maxPhysicalDrives),
      ConcreteSCSIDevice(address),
      identityText_(identityText) {}

// Three address fields enter the hash, so addresses that differ elsewhere give the same identity.
// The slot alone is trimmed; spaces in the other two fields change the result.
std::string ArrayController::MakeIdentityText(const std::string& address) {
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    std::string text = Common::trim(fields[Interface::SysMod::FieldSlot]) + ":" +
                       fields[Interface::SysMod::FieldPciLocation] + ":" + fields[Interface::SysMod::FieldBaseId];
    std::array<std::uint8_t, 256> buffer{};
    std::memcpy(buffer.data(), text.data(), std::min<std::size_t>(text.size(), buffer.size() - 1));
    // Calling crc32 with a null buffer yields zlib's starting value. The next call hashes all 256
    // bytes, trailing zeros included, so another buffer size would change every controller's key
    // and the keys built on it.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    return Common::toString<std::uint32_t>(static_cast<std::uint32_t>(crc));
}

bool ArrayController::IsSameDevice(Core::Device& other) {
    ArrayController* same = sameClass(other);
    return same != nullptr && same->identityText_ == identityText_;
}

std::string ArrayController::UniqueIdText() { return "AC:" + identityText_; }

void ArrayController::Update(Common::shared_ptr<Core::Device> newer) {
    ArrayController* same = sameClass(newer);
    if (same == nullptr) return;
    // Cleared after the class check, so a device of another class leaves the attributes standing.
    // The identity needs no copy, because it is what the two objects were matched by.
    clearAttributes();
    parityRAIDSupported_ = same->parityRAIDSupported_;
    raidADMSupported_ = same->raidADMSupported_;
    raid5Supported_ = same->raid5Supported_;
    transformationCacheSize_ = same->transformationCacheSize_;
    powerlessTransformationSupported_ = same->powerlessTransformationSupported_;
    raidModeEnabled_ = same->raidModeEnabled_;
}

// With children E, A1, A2, where A1 and A2 are arrays, adding a drive P first gives E, A1, A2, P;
// moving the arrays then gives E, P, A1, A2. A null child is refused with false.
bool ArrayController::AddChild(Common::shared_ptr<Core::Device> child) {
    if (!child) return false;
    bool childIsArray = isArray(*child);
    DeviceComposite::AddChild(child);
    if (childIsArray) return true;
    // Move the arrays that stood before it behind it, keeping their order.
    std::vector<Common::shared_ptr<Core::Device>> arrays;
    // The arrays are collected before the list is changed, so no iterator is in use while children
    // are removed. The shared pointers in the vector also keep each array alive between its
    // removal and its return.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it)
        if (it->get() != child.get() && isArray(**it)) arrays.push_back(*it);
    for (const auto& array : arrays) {
        DeviceComposite::RemoveChild(array);
        DeviceComposite::AddChild(array);
    }
    return true;
}

// The two sources are exclusive: with feature pages in use, the parity, ADM and RAID 5 flags are
// not taken from the identify reply. The RAID mode flag comes from the identify reply in both
// cases.
void ArrayController::SetRAIDCapabilities(ReplyBytes identifyReply, ReplyBytes featurePages,
                                          bool featurePagesInUse) {
    Guard hold(GetLock());
    if (featurePagesInUse) {
        ReplyBytes page = FindFeaturePage(featurePages, 2, 1);
        // The page must reach byte 12 for the dword at 8 to be read. If it is missing or shorter,
        // the three flags keep the values they had.
        if (replyHolds(page, 8, 4)) {
            parityRAIDSupported_ = 1;
            raidADMSupported_ = (replyDword(page, 8) >> 10) & 1;
            raid5Supported_ = (replyByte(page, 8) >> 3) & 1;
        }
    } else {
        // The bit is inverted: 0 means that parity RAID is supported. This reply has one answer
        // for parity RAID and RAID 5, so both flags take it.
        std::uint8_t parity = (replyDword(identifyReply, 184) & 1) == 0 ? 1 : 0;
        parityRAIDSupported_ = parity;
        raid5Supported_ = parity;
        raidADMSupported_ = (replyByte(identifyReply, 123) >> 1) & 1;
    }
    raidModeEnabled_ = 1;
    // Bit 1 is masked out, so modes 0 and 2 keep RAID mode on, while 1 and 3 turn it off. The
    // report check must come first, since it ensures that byte 292 arrived; an unreported mode
    // leaves RAID mode on.
    if (IsControllerModeReported(identifyReply) && (replyByte(identifyReply, 292) & ~0x02u) != 0)
        raidModeEnabled_ = 0;
}

void ArrayController::PublishControllerState(const std::string& state) {
    publish(Core::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_NOT_OK");
    publish("ATTR_NAME_CONTROLLER_STATE", state);
}

bool ArrayController::IsParityRAIDSupported() {
    Guard hold(GetLock());
    return parityRAIDSupported_ != 0;
}

bool ArrayController::IsRAIDADMSupported() {
    Guard hold(GetLock());
    return raidADMSupported_ != 0;
}

bool ArrayController::IsRAID5Supported() {
    Guard hold(GetLock());
    return raid5Supported_ != 0;
}

std::uint32_t ArrayController::GetTransformationCacheSize() {
    Guard hold(GetLock());
    return transformationCacheSize_;
}

void ArrayController::SetTransformationCacheSize(std::uint32_t blocks) {
    Guard hold(GetLock());
    transformationCacheSize_ = blocks;
}

// Takes no lock of its own, as the getter already holds it while reading.
bool ArrayController::HasTransformationCache() { return GetTransformationCacheSize() != 0; }

bool ArrayController::IsPowerlessTransformationSupported() {
    Guard hold(GetLock());
    return powerlessTransformationSupported_ != 0;
}

void ArrayController::SetPowerlessTransformationSupported(bool supported) {
    Guard hold(GetLock());
    powerlessTransformationSupported_ = supported ? 1 : 0;
}

bool ArrayController::IsRAIDModeEnabled() {
    Guard hold(GetLock());
    return raidModeEnabled_ != 0;
}

// The parts are appended in a fixed order that the resulting value names depend on. A drive whose
// interface text contains SAS and SSD, with 4096 in its block size and no SED or SMR part, gives
// "ATTR_VALUE_ARRAY_DRIVE_SAS_SSD_4K".
std::string ArrayController::ArrayDriveTypeValue(Core::Device* drive) {
    if (drive == nullptr) return std::string();
    std::string interface = drive->getAttributeString("ATTR_NAME_INTERFACE");
    std::string value = "ATTR_VALUE_ARRAY_DRIVE_";
    if (contains(interface, "NVME"))
        value += "NVME";
    else if (contains(interface, "SAS"))
        value += "SAS";
    else if (contains(interface, "SATA"))
        value += "SATA";
    // The media part rests on "SSD" alone; an interface text without it counts as HDD.
    value += contains(interface, "SSD") ? "_SSD" : "_HDD";
    // A drive with no controller found above it gets no SED part, whatever its own attributes say.
    // If both SED attributes are true, OPAL wins.
    Common::shared_ptr<Core::Device> controller = deviceAbove(*drive, Above::ArrayOwner);
    if (controller && controller->isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED")) {
        if (drive->isTrue("ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL"))
            value += "_OPAL_SED";
        else if (drive->isTrue("ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE"))
            value += "_ENTERPRISE_SED";
    }
    if (drive->hasAttributeValue("ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT",
                                 "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM"))
        value += "_SMR_DM";
    if (drive->hasAttribute("ATTR_NAME_BLOCK_SIZE") &&
        contains(drive->getAttributeString("ATTR_NAME_BLOCK_SIZE"), "4096"))
        value += "_4K";
    return value;
}

// Works by exclusion: a status that is not listed counts as running, and so would a newly added
// one. Initiate-pending is not listed, so it satisfies both this test and IsOFAInitiatePending,
// whereas initiate-delaying satisfies just the latter.
bool ArrayController::IsOFARunning(Core::Device* device) {
    if (device == nullptr || !device->hasAttribute("ATTR_NAME_OFA_STATUS")) return false;
    std::string status = device->getAttributeString("ATTR_NAME_OFA_STATUS");
    for (const char* notRunning :
         {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", "ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED",
          "ATTR_VALUE_OFA_STATUS_NOT_ENABLED", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING",
          "ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED"})
        if (status == notRunning) return false;
    return true;
}

bool ArrayController::IsOFAInitiatePending(Core::Device* device) {
    if (device == nullptr) return false;
    return device->hasAttributeValue("ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING") ||
           device->hasAttributeValue("ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING");
}

double ArrayController::MaxWriteCachePercent(Core::Device* controller, int mode) {
    if (mode == 0) return 100;
    if (controller == nullptr) return 100;
    if (mode == 2 && controller->hasAttributeValue("ATTR_NAME_NO_BATTERY_WRITE_CACHE",
                                                   "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"))
        return 100;
    std::int64_t total = Common::stringToInt(controller->getAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL"));
    std::int64_t other = Common::stringToInt(controller->getAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC"));
    // An unknown total allows the whole cache; a non-battery-backed part
    // larger than the total leaves none.
    if (total <= 0) return 100;
    // With a total of 4096 and a non-battery-backed part of 512, the share is 87.5; divided by 5
    // and truncated it is 17, which gives 85. The clamp turns a negative share into 0. The check
    // above keeps the division away from a zero total.
    double percent = std::clamp(static_cast<double>(total - other) / static_cast<double>(total) * 100, 0.0, 100.0);
    return std::trunc(percent / 5) * 5;
}

// A zero field overrides the priority: priority 200 gives MEDIUM with field 0 and HIGH with any
// other field.
std::string ArrayController::ExpandPriorityValue(std::uint16_t field, std::uint8_t priority) {
    if (field == 0) return "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM";
    return priorityValue("ATTR_VALUE_EXPAND_PRIORITY_", priority);
}

// The fallback for a zero field differs by kind: MEDIUM for an ordinary rebuild, RAPID_HIGH for a
// rapid one.
std::string ArrayController::RebuildPriorityValue(bool rapidRebuild, std::uint16_t field, std::uint8_t priority) {
    if (!rapidRebuild) {
        if (field == 0) return "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM";
        return priorityValue("ATTR_VALUE_REBUILD_PRIORITY_", priority);
    }
    if (field == 0) return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH";
    if (priority <= 64) return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW";
    // Rapid priorities above 64 are matched as exact values, not ranges: 72 is medium and 76
    // medium-high, but 70 falls through to high.
    if (priority == 68 || priority == 72) return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM";
    if (priority == 76) return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH";
    return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH";
}

// The code is the index into the table, so the order of the entries must not change. Code 2 gives
// SATA_DRIVE_NOT_SUPPORTED, and 8 or more gives UNKNOWN.
std::string ArrayController::ArraySupportStatusValue(std::uint8_t code) {
    static constexpr std::array<const char*, 8> kSupport = {
        "DRIVE_SUPPORTED",
        "SINGLE_PORTED_DRIVE_NOT_SUPPORTED",
        "SATA_DRIVE_NOT_SUPPORTED",
        "SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED",
        "UNRECOGNIZED_DRIVE",
        "UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE",
        "UNSUPPORTED_BLOCK_SIZE",
        "UNSUPPORTED_SMR_DRIVE",
    };
    return std::string("ATTR_VALUE_OSKEL_SUPPORT_") + (code < kSupport.size() ? kSupport[code] : "UNKNOWN");
}

ReplyBytes ArrayController::FindFeaturePage(ReplyBytes featurePages, std::uint8_t page, std::uint8_t subpage) {
    if (!replyHolds(featurePages, 2, 2)) return {};
    // Pages lie between byte 4 and the reply's total length (header
    // included), and never beyond the bytes that arrived.
    std::size_t bound = std::min<std::size_t>(replyWord(featurePages, 2), featurePages.size());
    std::size_t position = 4;
    while (position + 4 <= bound) {
        // The word at offset 2 of a page counts its data without the 4-byte header: a page at 4
        // with length 12 ends at 20. Even a length of 0 moves on by 4, so the loop always ends.
        std::size_t end = position + 4 + replyWord(featurePages, position + 2);
        // A page that runs past the bound stops the search, so a caller does not get a truncated
        // page.
        if (end > bound) return {};
        if (featurePages[position] == page && featurePages[position + 1] == subpage)
            return featurePages.subspan(position, end - position);
        position = end;
    }
    return {};
}

// Needs bit 20 of the dword at 184, a dword at 240 above 292, and byte 292 really present in the
// reply. The last condition is what lets SetRAIDCapabilities read that byte.
bool ArrayController::IsControllerModeReported(ReplyBytes identifyReply) {
    return (replyDword(identifyReply, 184) >> 20 & 1) != 0 && replyDword(identifyReply, 240) > 292 &&
           replyHolds(identifyReply, 292, 1);
}

// The first test accepts longer names that contain the family part; the names in the array must
// match in full, so a suffix on one of them makes it fail.
bool ArrayController::IsOOBCapableFamily(Core::Device* controller) {
    if (controller == nullptr) return false;
    std::string name = controller->getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    if (contains(name, kOOBFamilyNamePart)) return true;
    return std::find(kOOBFamilyNames.begin(), kOOBFamilyNames.end(), name) != kOOBFamilyNames.end();
}

}  // namespace Schema
