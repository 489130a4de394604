/*
 * Translates controller reply bytes into attribute values for a logical drive, counts the drives
 * that hold its data, and decides whether two logical drives are halves of a split mirror.
 * Identity and key rest on the drive number attribute that the constructor publishes. The counting
 * methods share one step that fills in arguments not given from the parent array and the drive's
 * own attributes, so those must be in place first. Reading block counts also depends on the device
 * tree, through the capabilities of the array controller found there.
 */
#include "varn/schema/logical_drive.h"

#include <array>

#include "varn/common/text_helpers.h"
#include "varn/schema/array.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Schema {

namespace {

constexpr const char* kDriveNumber = "ATTR_NAME_DRIVE_NUMBER";

// Both devices carry the attribute, with the same text.
bool bothEqual(Core::Device& first, Core::Device& second, const char* name) {
    // An attribute missing on both sides counts as a mismatch, not as equal.
    return first.hasAttribute(name) && second.hasAttribute(name) &&
           first.getAttributeString(name) == second.getAttributeString(name);
}

bool isStriped(const std::string& raid) { return raid == "ATTR_VALUE_RAID_0"; }
bool isMirrored(const std::string& raid) { return raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10"; }

// The array controller whose capabilities apply to the logical drive: the
// owning controller when it is an array controller, else the first array
// controller below it; empty when there is none.
Common::shared_ptr<Core::Device> arrayControllerOf(Core::Device& drive) {
    // A missing owner is returned as it is, so the search below runs only for an owner of another
    // type.
    Common::shared_ptr<Core::Device> owner = findOwningController(drive.GetParent());
    if (!owner || owner->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) return owner;
    Common::list<Common::shared_ptr<Core::Device>> below = findDescendant(
        owner, Core::Attribute(Core::ATTR_NAME_TYPE, std::string("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return below.empty() ? Common::shared_ptr<Core::Device>() : below.front();
}

}  // namespace

LogicalDrive::LogicalDrive(const std::uint16_t& driveNumber, const std::string& address)
    : ConcreteSCSIDevice(address), ConcreteLogicalIODevice(address) {
    publish(kDriveNumber, Common::toString<unsigned short>(driveNumber));
}

bool LogicalDrive::IsSameDevice(Core::Device& other) {
    // The controller is not compared: drives numbered 1 under two controllers match here, and only
    // the owner's part of the key tells them apart.
    return other.hasAttributeValue(Core::ATTR_NAME_TYPE, typeValue) &&
           other.getAttributeString(kDriveNumber) == getAttributeString(kDriveNumber);
}

std::string LogicalDrive::UniqueIdText() {
    std::string number = getAttributeString(kDriveNumber);
    std::string key = keyBelow(Above::Owner, ",LD:" + number);
    // The bare number stands in when keyBelow gives an empty text, so the drive still has a key.
    return key.empty() ? number : key;
}

std::uint16_t LogicalDrive::GetDriveNumber(Core::Device* device) {
    return device == nullptr ? 0 : Common::toUInt16(device->getAttributeString(kDriveNumber));
}

std::string LogicalDrive::StatusValue(ReplyBytes statusReply) {
    // The status byte is the index, so the order is fixed. The two UNKNOWN entries at 16 and 17
    // hold the places that keep 18 at RPI_IN_PROGRESS.
    static constexpr std::array<const char*, 32> kStatus = {
        "OK",
        "FAILED",
        "NOT_CONFIGURED",
        "INTERIM_RECOVERY",
        "READY_FOR_RECOVERY",
        "RECOVERING",
        "WRONG_DRIVE_REPLACED",
        "DRIVE_IMPROPERLY_CONNECTED",
        "HARDWARE_IS_OVERHEATING",
        "HARDWARE_HAS_OVERHEATED",
        "EXPANDING",
        "NOT_YET_AVAILABLE",
        "QUEUED_FOR_EXPANSION",
        "DISABLED_FROM_SCSI_ID_CONFLICT",
        "EJECTED",
        "ERASE_IN_PROGRESS",
        "UNKNOWN",
        "UNKNOWN",
        "RPI_IN_PROGRESS",
        "RPI_QUEUED",
        "ENCRYPTED_VOLUME_WITHOUT_KEY",
        "PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE",
        "ENCRYPTION_MIGRATION",
        "ENCRYPTED_VOLUME_REKEYING",
        "ENCRYPTED_VOLUME_ENCRYPTION_OFF",
        "VOLUME_ENCODE_REQUESTED",
        "ENCRYPTED_VOLUME_REKEY_REQUESTED",
        "UNSUPPORTED_ON_THIS_CONTROLLER",
        "SED_LOCKED",
        "SED_QUAL_IN_PROGRESS",
        "SED_QUAL_FAILED",
        "MANAGED_SED_LOCKED",
    };
    // A reply without its status byte tells nothing.
    if (statusReply.empty()) return "ATTR_VALUE_STATUS_UNKNOWN";
    std::uint8_t code = statusReply[0];
    // The top bit of byte 538 matters only with code 0: the drive then shows as being erased
    // instead of OK. Every other code keeps its own meaning.
    if (code == 0 && (replyByte(statusReply, 538) & 0x80) != 0) return "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
    // Code 5 gives "ATTR_VALUE_STATUS_RECOVERING"; 32 and above give UNKNOWN instead of reading
    // past the table.
    return std::string("ATTR_VALUE_STATUS_") + (code < kStatus.size() ? kStatus[code] : "UNKNOWN");
}

std::string LogicalDrive::RAIDLevelValue(std::uint8_t faultTolerance, std::uint8_t groupMapping,
                                         std::uint16_t drivesForFaultTolerance) {
    // The mapping value 2 separates RAID 5 from 50 and RAID 6 from 60; any other value selects the
    // multi-group level.
    bool singleGroup = groupMapping == 2;
    switch (faultTolerance) {
        case 0:
            return "ATTR_VALUE_RAID_0";
        case 1:
            return "ATTR_VALUE_RAID_4";
        case 2:
            // Exactly 1 gives RAID 1; every other count, 0 included, gives RAID 10.
            return drivesForFaultTolerance == 1 ? "ATTR_VALUE_RAID_1" : "ATTR_VALUE_RAID_10";
        case 3:
            return singleGroup ? "ATTR_VALUE_RAID_5" : "ATTR_VALUE_RAID_50";
        case 4:
            return "ATTR_VALUE_RAID_51";
        case 5:
            return singleGroup ? "ATTR_VALUE_RAID_6" : "ATTR_VALUE_RAID_60";
        case 6:
            // Unlike codes 3 and 5, this one has no multi-group level, so the result is the same
            // empty text as for an unknown code.
            if (!singleGroup) return std::string();
            return drivesForFaultTolerance > 2 ? "ATTR_VALUE_RAID_10ADM" : "ATTR_VALUE_RAID_1ADM";
        default:
            return std::string();
    }
}

void LogicalDrive::ReadBlockCounts(ReplyBytes configReply, std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive) {
    dataOffset = replyDword(configReply, 66);
    blocksPerDrive = replyDword(configReply, 78);
    Common::shared_ptr<Core::Device> controller = arrayControllerOf(*this);
    // Without an array controller that reports this support, the 32-bit values read above are the
    // result.
    if (!controller || !controller->hasAttributeValue("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                                      "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE"))
        return;
    // All ones in a 32-bit field sends the read to the 64-bit field. Each value is tested by
    // itself, so one may come from the short field and the other from the long one.
    if (dataOffset == 0xFFFFFFFFu) dataOffset = replyQword(configReply, 234);
    if (blocksPerDrive == 0xFFFFFFFFu) blocksPerDrive = replyQword(configReply, 242);
}

void LogicalDrive::AddState(const std::string& value) {
    // The lock spans the read and the write back. Otherwise two concurrent calls could copy the
    // same list, and one of the added states would be lost.
    Guard hold(GetLock());
    Common::list<Core::AttributeValue> states;
    if (hasAttribute("ATTR_NAME_STATE")) states = getAttribute("ATTR_NAME_STATE").asList();
    states.push_back(Core::AttributeValue(value));
    setAttribute(Core::Attribute("ATTR_NAME_STATE", Core::AttributeValue(states)));
}

LogicalDrive::Geometry LogicalDrive::completeGeometry(std::uint16_t driveCount, std::string raid,
                                                      std::uint16_t parityGroups) {
    // Zero drives, an empty level and 0xFFFF parity groups mean "not given". A parent that is not
    // an Array leaves the count at 0.
    if (driveCount == 0) {
        if (auto* array = dynamic_cast<Array*>(GetParent().get()))
            driveCount = static_cast<std::uint16_t>(array->GetDataDriveMap().count());
    }
    if (raid.empty()) raid = getAttributeString("ATTR_NAME_RAID");
    // Zero is a real argument here, so a different value marks a count to look up; a missing
    // attribute then gives 0.
    if (parityGroups == 0xFFFF) {
        parityGroups = 0;
        if (hasAttribute("ATTR_NAME_PARITY_GROUP_COUNT"))
            parityGroups = Common::toUInt16(getAttributeString("ATTR_NAME_PARITY_GROUP_COUNT"));
    }
    return {driveCount, raid, parityGroups};
}

std::uint16_t LogicalDrive::GetTotalDataDriveCount(std::uint16_t driveCount, std::string raid,
                                                   std::uint16_t parityGroups) {
    Geometry geometry = completeGeometry(driveCount, std::move(raid), parityGroups);
    // Signed 64-bit values let a subtraction such as 0 - 1 go negative, where the last line can
    // catch it, instead of wrapping.
    const std::int64_t n = geometry.drives;
    const std::int64_t g = geometry.parityGroups;
    const std::string& level = geometry.raid;
    std::int64_t total = 0;
    // RAID 50 gives up one drive per parity group and RAID 60 two: 12 drives in 2 groups leave 10
    // and 8. Groups of unequal size, fewer than two groups, or groups under three drives (RAID 50)
    // or four (RAID 60) give 0, as does an unknown level.
    if (level == "ATTR_VALUE_RAID_0")
        total = n;
    else if (level == "ATTR_VALUE_RAID_1" || level == "ATTR_VALUE_RAID_10")
        total = n / 2;
    else if (level == "ATTR_VALUE_RAID_1ADM" || level == "ATTR_VALUE_RAID_10ADM")
        total = n / 3;
    else if (level == "ATTR_VALUE_RAID_4" || level == "ATTR_VALUE_RAID_5")
        total = n - 1;
    else if (level == "ATTR_VALUE_RAID_50")
        total = (n >= 6 && g >= 2 && n % g == 0 && n / g >= 3) ? n - g : 0;
    else if (level == "ATTR_VALUE_RAID_51")
        total = n / 2 - 1;
    else if (level == "ATTR_VALUE_RAID_6")
        total = n - 2;
    else if (level == "ATTR_VALUE_RAID_60")
        total = (n >= 8 && g >= 2 && n % g == 0 && n / g >= 4) ? n - 2 * g : 0;
    else if (level == "ATTR_VALUE_RAID_61")
        total = n / 2 - 2;
    // Too few drives for the level leave no data drive (not a wrapped count).
    return static_cast<std::uint16_t>(total < 0 ? 0 : total);
}

// Counts the data drives of a single parity group for RAID 50 and 60, where GetTotalDataDriveCount
// covers all groups: RAID 50 with 12 drives in 2 groups gives (12 - 2) / 2 = 5, not 10. The result
// is signed and not raised to 0, so RAID 5 with no drives gives -1. Levels not listed give 0.
std::int64_t LogicalDrive::GetStripeDataDriveCount(std::uint16_t driveCount, std::string raid,
                                                   std::uint16_t parityGroups) {
    Geometry geometry = completeGeometry(driveCount, std::move(raid), parityGroups);
    const std::int64_t n = geometry.drives;
    const std::int64_t g = geometry.parityGroups;
    const std::string& level = geometry.raid;
    if (level == "ATTR_VALUE_RAID_0") return n;
    if (level == "ATTR_VALUE_RAID_1" || level == "ATTR_VALUE_RAID_10") return n / 2;
    if (level == "ATTR_VALUE_RAID_5") return n - 1;
    // No parity groups gives 0 and avoids a division by zero.
    if (level == "ATTR_VALUE_RAID_50") return g != 0 ? (n - g) / g : 0;
    if (level == "ATTR_VALUE_RAID_6") return n - 2;
    if (level == "ATTR_VALUE_RAID_60") return g != 0 ? (n - 2 * g) / g : 0;
    if (level == "ATTR_VALUE_RAID_1ADM" || level == "ATTR_VALUE_RAID_10ADM") return n / 3;
    return 0;
}

bool LogicalDrive::IsSplitMirrorPartner(Core::Device& logicalDrive, const Common::shared_ptr<Core::Device>& controller,
                                        Core::Device& candidate) {
    // This also rules out a drive compared with itself.
    if (GetDriveNumber(&logicalDrive) == GetDriveNumber(&candidate)) return false;

    // The two name each other.
    if (!logicalDrive.hasAttribute("ATTR_NAME_SIGNATURE_OTHER") || !candidate.hasAttribute("ATTR_NAME_SIGNATURE") ||
        logicalDrive.getAttributeString("ATTR_NAME_SIGNATURE_OTHER") !=
            candidate.getAttributeString("ATTR_NAME_SIGNATURE"))
        return false;
    // The reverse direction is needed as well: the candidate may carry the signature this drive
    // names and yet name a third drive.
    if (!logicalDrive.hasAttribute("ATTR_NAME_SIGNATURE") || !candidate.hasAttribute("ATTR_NAME_SIGNATURE_OTHER") ||
        logicalDrive.getAttributeString("ATTR_NAME_SIGNATURE") !=
            candidate.getAttributeString("ATTR_NAME_SIGNATURE_OTHER"))
        return false;

    // A striped drive pairs with a striped one, or with a mirrored one when
    // the controller mirrors n ways.
    std::string ownRaid = logicalDrive.getAttributeString("ATTR_NAME_RAID");
    std::string candidateRaid = candidate.getAttributeString("ATTR_NAME_RAID");
    bool nWay = controller && controller->hasAttributeValue("ATTR_NAME_NWAY_MIRRORING_ENABLED",
                                                             "ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE");
    // Without n-way mirroring only two RAID 0 drives pair. With it, RAID 0 also pairs with RAID 1
    // or 10, either way round; two mirrored drives do not pair.
    bool levelsPair = (isStriped(ownRaid) && (isStriped(candidateRaid) || (isMirrored(candidateRaid) && nWay))) ||
                      (isMirrored(ownRaid) && isStriped(candidateRaid) && nWay);
    if (!levelsPair) return false;

    // The same size, a mirrored drive counting half under n-way mirroring.
    auto blocks = [nWay](Core::Device& drive, const std::string& raid) {
        std::int64_t total = Common::toInt64(drive.getAttributeString("ATTR_NAME_TOTAL_BLOCKS"));
        // A mirrored drive of 2000 blocks thus matches a striped one of 1000.
        if (nWay && isMirrored(raid)) total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) >> 1);
        return total;
    };
    if (blocks(logicalDrive, ownRaid) != blocks(candidate, candidateRaid)) return false;

    for (const char* name :
         {"ATTR_NAME_STRIPE_SIZE", "ATTR_NAME_SECTORS", "ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_NAME_DATA_OFFSET"})
        if (!bothEqual(logicalDrive, candidate, name)) return false;

    // With no controller, or with encryption not enabled on it, the match is complete and the
    // encryption attributes are not looked at.
    if (!controller ||
        !controller->hasAttributeValue("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"))
        return true;
    if (!bothEqual(logicalDrive, candidate, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION")) return false;
    // Both texts are equal by now, so testing one drive is enough. Unless encryption is on, the
    // key states below do not count.
    if (!logicalDrive.hasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"))
        return true;
    for (const char* name :
         {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT", "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT",
          "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING",
          "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING"})
        if (!bothEqual(logicalDrive, candidate, name)) return false;
    const char* volatileKeys = "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE";
    // Unlike the attributes above, this one may be missing on both drives; missing on just one is
    // a mismatch.
    if (!logicalDrive.hasAttribute(volatileKeys) && !candidate.hasAttribute(volatileKeys)) return true;
    return bothEqual(logicalDrive, candidate, volatileKeys);
}

}  // namespace Schema
