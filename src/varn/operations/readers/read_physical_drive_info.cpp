/*
 * Turns one identify reply into the attributes of a physical drive. The visit method finds the
 * controllers above the drive, runs the identify and, if it fails, returns early with the former
 * attributes kept. Otherwise it clears the conditional attributes and fills a PhysicalDriveVisit,
 * which carries the drive, the controllers and the reply through a long series of publish steps.
 * Their order matters, because later steps read attributes that earlier ones set: the unique ids
 * need the interface, and the boot target needs the long unique id.
 */
#include "varn/operations/readers/read_physical_drive_info.h"

#include <cstdint>
#include <string>

#include "varn/commands/identify_physical_drive.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/drive_erase_and_temperatures.h"
#include "varn/operations/readers/drive_health_and_security.h"
#include "varn/operations/readers/drive_location_and_capacity.h"
#include "varn/operations/readers/drive_location_and_paths.h"
#include "varn/operations/readers/drive_log_mappers.h"
#include "varn/operations/readers/physical_drive_visit.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

using Schema::replyByte;
using Schema::replyDword;
using Schema::replyQword;
using Schema::replyWord;

constexpr std::size_t kIdentifyLength = 3072;

// Reply fields.
constexpr std::size_t kBlockSize = 2;
// A 32-bit count; a drive too large for it is counted at kTotalBlocks64 instead, as totalBlocks
// works out.
constexpr std::size_t kTotalBlocks = 4;
constexpr std::size_t kReservedBlocks = 8;
constexpr std::size_t kModel = 12;
// Model (40 bytes), serial number (40) and firmware revision (8) lie end to end from byte 12 to
// byte 99, so too large a width in one read would pull in the start of the next field.
constexpr std::size_t kSerialNumber = 52;
constexpr std::size_t kFirmwareRevision = 92;
constexpr std::size_t kStamp = 101;
constexpr std::size_t kFailureCode = 102;
constexpr std::size_t kDriveFlags = 103;
constexpr std::size_t kConditionFlags = 104;
constexpr std::size_t kQueueing = 107;
constexpr std::size_t kRotationalSpeed = 116;
constexpr std::size_t kDeviceType = 120;
constexpr std::size_t kTotalBlocks64 = 122;
constexpr std::size_t kWwid = 142;
constexpr std::size_t kPhyCount = 194;
constexpr std::size_t kSupportCode = 1221;
// Read as a word for the status and as a single byte for the unsupported-member flag; the byte is
// the low half of the little-endian word.
constexpr std::size_t kExtraFlags = 1222;
constexpr std::size_t kLunCount = 1763;
constexpr std::size_t kBlockExponent = 1795;
constexpr std::size_t kUniqueId = 2015;
constexpr std::size_t kUnsupportedReasons = 2558;
constexpr std::size_t kLongModel = 2560;

constexpr std::uint8_t kFailurePSA = 55;

void publishOn(Core::Device& drive, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&drive, Core::Attribute(name, value), false);
}

// A field the reply does not hold whole gives an empty text, never a partial one.
std::string textField(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    if (!Schema::replyHolds(reply, offset, width)) return {};
    return stringFromField(reply.data() + offset, width);
}

std::string hexField(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    // A missing field reads as zeros of full width, 16 digits for 8 bytes. Callers compare against
    // zeros to skip an unset id, so the same test covers a short reply.
    if (!Schema::replyHolds(reply, offset, width)) return std::string(width * 2, '0');
    return Common::toHexString(reply.data() + offset, width, "");
}

bool isNVMeInterface(const std::string& interface) {
    return interface == "ATTR_VALUE_INTERFACE_NVME_HDD" || interface == "ATTR_VALUE_INTERFACE_NVME_HDD_4K" ||
           interface == "ATTR_VALUE_INTERFACE_NVME_SSD" || interface == "ATTR_VALUE_INTERFACE_NVME_SSD_4K";
}

void setUnsupportedForRAID(Core::Device& drive) {
    publishOn(drive, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID");
}

std::uint64_t totalBlocks(const PhysicalDriveVisit& visit) {
    // The 32-bit count reads FFFFFFFFh when it cannot hold the size, and the 64-bit field is
    // consulted only then and only if the controller supports drives above 2 TiB. With 512-byte
    // blocks that limit is reached at about 4.29 billion blocks. Without the support the 32-bit
    // value is taken as it stands.
    std::uint64_t total = replyDword(visit.identify, kTotalBlocks);
    if (visit.bigDrives && total == 0xFFFFFFFFu) total = replyQword(visit.identify, kTotalBlocks64);
    return total;
}

// Publishes up to two forms of the 16-byte id. The long attribute holds all 32 hex digits; the
// plain one is usually shortened to the first 16. An id of zeros is not published. This reads the
// interface attribute from the drive, so the interface must have been published before the call.
void publishUniqueIds(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const std::string zeros16(16, '0');
    const std::string zeros32(32, '0');
    const std::string whole = hexField(visit.identify, kUniqueId, 16);
    if (isNVMeInterface(drive.getAttributeString("ATTR_NAME_INTERFACE"))) {
        if (whole != zeros32) {
            // An NVMe id whose second half is zero is really an 8-byte id: 0102030405060708
            // followed by 16 zeros is published as 0102030405060708. If the second half holds
            // anything, cutting it off would lose part of the id, so the whole is used.
            std::string id = whole.substr(16) == zeros16 ? whole.substr(0, 16) : whole;
            publishOn(drive, "ATTR_NAME_DRIVE_UNIQUE_ID", id);
        }
    } else {
        const std::string shortForm = whole.substr(0, 16);
        if (shortForm != zeros16) publishOn(drive, "ATTR_NAME_DRIVE_UNIQUE_ID", shortForm);
    }
    if (whole != zeros32) {
        publishOn(drive, "ATTR_NAME_DRIVE_UNIQUE_ID_LONG", whole);
        // With two or more LUNs the full id replaces the short form published above.
        if (replyByte(visit.identify, kLunCount) >= 2) publishOn(drive, "ATTR_NAME_DRIVE_UNIQUE_ID", whole);
    }
}

// The status of a drive whose identify succeeded.
void publishStatus(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    const std::uint8_t b103 = replyByte(reply, kDriveFlags);
    const std::uint8_t b104 = replyByte(reply, kConditionFlags);
    const std::uint16_t x = replyWord(reply, kExtraFlags);
    const std::uint8_t s = replyByte(reply, kSupportCode);

    drive.removeAttribute("ATTR_NAME_SANITIZE_ERASE_RUNNING");
    // Called ahead of the tests because it may publish a status itself. The branches before the
    // running test can still replace that status.
    const bool running = publishSanitizeInProgress(visit);

    // A drive with neither of its two low flag bits set has failed, unless bit 4 of the extra
    // flags says an erase is running; the erase is then reported further down.
    if ((b103 & 0x03) == 0 && (x & 0x0010) == 0) {
        publishOn(drive, "ATTR_NAME_STATUS",
                replyByte(reply, kFailureCode) == kFailurePSA ? "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA"
                                                               : "ATTR_VALUE_STATUS_FAILED");
        return;
    }
    // Both bits are needed: 0200h or 0400h alone does not count as a predicted failure.
    if ((x & 0x0600) == 0x0600) {
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    } else if ((s >= 2 && s <= 5) || s > 7) {
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_SUPPORTED");
        publishOn(drive, "ATTR_NAME_OSKEL_SUPPORT", Schema::ArrayController::ArraySupportStatusValue(s));
    } else if (drive.hasAttributeValue("ATTR_NAME_TRANSIENT_DATA_DRIVE", "ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE")) {
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE");
    } else if (running) {
        // The sanitize status published above stands.
    } else if ((x & 0x0010) != 0) {
        publishEraseProgress(visit);
    } else if ((b104 & 0x05) == 0x05 && (b104 & 0x0A) != 0) {
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    } else if (totalBlocks(visit) != 0) {
        publishMNPStatistics(visit);
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    } else {
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SIZE_NOT_VALID");
    }
}

// Identity and sizes of a drive whose identify succeeded.
void publishIdentityAndSizes(PhysicalDriveVisit& visit, const std::string& interface, const std::string& smr) {
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    const std::uint8_t s = replyByte(reply, kSupportCode);
    const std::uint16_t blockSize = replyWord(reply, kBlockSize);
    const std::uint64_t total = totalBlocks(visit);

    if (s == 6 || s == 7) {
        setUnsupportedForRAID(drive);
        publishOn(drive, "ATTR_NAME_OSKEL_SUPPORT", Schema::ArrayController::ArraySupportStatusValue(s));
    }
    const std::uint32_t reserved = replyDword(reply, kReservedBlocks);
    publishOn(drive, "ATTR_NAME_RIS_BLOCKS", reserved);
    // Widening to 64 bits before the multiplication keeps a large reserved count from overflowing.
    // 65536 blocks of 512 bytes give 32768 KB.
    publishOn(drive, "ATTR_NAME_RIS_KB", (std::uint64_t{reserved} * blockSize) >> 10);
    publishOn(drive, "ATTR_NAME_BLOCK_SIZE", blockSize);
    publishOn(drive, "ATTR_NAME_TOTAL_BLOCKS", total);
    publishOn(drive, "ATTR_NAME_TOTAL_KB", (total * blockSize) >> 10);
    // This helper is handed the drive and not the reply, so the block size and total are published
    // ahead of it.
    publishOn(drive, "ATTR_NAME_MARKETING_BLOCKS", getMarketingBlockCount(drive));
    publishOn(drive, "ATTR_NAME_LOCATION_HINT", getLocationHint(visit.controller, drive));
    // The reply gives the native size as a power of two over the logical one: 512 with exponent 3
    // is 4096. The remainder by 32 keeps the shift below the width of the type, since a shift of
    // 32 or more is undefined in C++.
    publishOn(drive, "ATTR_NAME_NATIVE_BLOCK_SIZE",
            static_cast<std::uint32_t>(std::uint32_t{blockSize} << (replyByte(reply, kBlockExponent) % 32)));
    publishOn(drive, "ATTR_NAME_SERIAL_NUMBER", textField(reply, kSerialNumber, 40));
    // The 48-byte model field is used only when the array controller found below the owning
    // controller declares support for it. Without that controller, the 40-byte field is read.
    const bool longModel = visit.pathController && visit.pathController->isTrue("ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT");
    publishOn(drive, "ATTR_NAME_DRIVE_MODEL", longModel ? textField(reply, kLongModel, 48) : textField(reply, kModel, 40));
    publishSerialNumberCheck(visit);
    const std::string wwid = hexField(reply, kWwid, 8);
    // Leaves out both a WWID of zeros and one that the reply was too short to hold.
    if (wwid != std::string(16, '0')) publishOn(drive, "ATTR_NAME_WWID", wwid);
    // A revision field the reply holds whole that holds no character was
    // read: the drive reports a blank revision, not one that was not read.
    const std::string revision = textField(reply, kFirmwareRevision, 8);
    publishOn(drive, "ATTR_NAME_FIRMWARE_REVISION",
              revision.empty() && Schema::replyHolds(reply, kFirmwareRevision, 8) ? std::string(8, ' ') : revision);
    publishOn(drive, "ATTR_NAME_STAMPED",
            replyByte(reply, kStamp) != 0 ? "ATTR_VALUE_STAMPED_YES" : "ATTR_VALUE_STAMPED_NO");
    publishOn(drive, "ATTR_NAME_LAST_FAILURE_REASON",
            Schema::PhysicalDrive::LastFailureReasonValue(replyByte(reply, kFailureCode)));
    publishOn(drive, "ATTR_NAME_PHY_COUNT", replyWord(reply, kPhyCount));

    const std::uint8_t deviceType = replyByte(reply, kDeviceType);
    const std::uint32_t speed = replyDword(reply, kRotationalSpeed);
    // Speeds of 0 and 1 are not taken as real rotation rates. Others are rounded to the nearest
    // hundred, so 7202 becomes 7200 and 5960 becomes 6000. The sum is made in 64 bits so that
    // adding 50 cannot wrap.
    if (speed > 1 && (deviceType <= 2 || deviceType == 10))
        publishOn(drive, "ATTR_NAME_ROTATIONAL_SPEED", static_cast<std::uint32_t>((std::uint64_t{speed} + 50) / 100 * 100));
    if (deviceType == 1) {
        const std::uint8_t queueing = replyByte(reply, kQueueing);
        const bool capable = (queueing & 0x40) != 0;
        publishOn(drive, "ATTR_NAME_NCQ_CAPABLE", capable ? "ATTR_VALUE_NCQ_CAPABLE_TRUE" : "ATTR_VALUE_NCQ_CAPABLE_FALSE");
        // Whether queueing is enabled is published only for a drive capable of it: C0h gives both
        // as true, 40h gives capable but not enabled, and 80h gives only a false capability.
        if (capable)
            publishOn(drive, "ATTR_NAME_NCQ_ENABLED",
                    (queueing & 0x80) != 0 ? "ATTR_VALUE_NCQ_ENABLED_TRUE" : "ATTR_VALUE_NCQ_ENABLED_FALSE");
    }
    publishMultiDomainStatus(visit);
    publishOn(drive, "ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER",
            (replyByte(reply, kExtraFlags) & 0x40) != 0 ? "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_TRUE"
                                                         : "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_FALSE");
    publishTemperatures(visit);
    publishRapidParityInitCapability(visit);
    publishCreatingControllerInfo(visit);

    // These checks apply only while bit 0 of the drive flags is set. The shingled-recording and
    // 4096-byte block checks also need support code 0; the NVMe check does not. They are
    // independent, and several of them holding just publishes the same drive type again.
    if ((replyByte(reply, kDriveFlags) & 0x01) != 0) {
        if (s == 0 && smr != "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE") setUnsupportedForRAID(drive);
        if (s == 0 && !visit.arrayControllerIsTrue("ATTR_NAME_4K_RAID_SUPPORTED") && blockSize == 4096)
            setUnsupportedForRAID(drive);
        if (isNVMeInterface(interface) && !visit.arrayControllerIsTrue("ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION"))
            setUnsupportedForRAID(drive);
    }
}

// Compares the long id, so publishUniqueIds has to run first. Only a match is published; the
// attribute was removed at the start of the read, so a drive that is no longer the boot volume
// ends up without it.
void publishBootTarget(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const auto& controller = visit.arrayController;
    if (!controller || !controller->hasAttribute("ATTR_NAME_BOOT_VOLUME_PRIMARY") ||
        !drive.hasAttribute("ATTR_NAME_DRIVE_UNIQUE_ID_LONG"))
        return;
    const std::string id = drive.getAttributeString("ATTR_NAME_DRIVE_UNIQUE_ID_LONG");
    if (controller->getAttributeString("ATTR_NAME_BOOT_VOLUME_PRIMARY") == id ||
        controller->getAttributeString("ATTR_NAME_BOOT_VOLUME_SECONDARY") == id)
        publishOn(drive, "ATTR_NAME_BOOT_TARGET", "ATTR_VALUE_BOOT_TARGET_TRUE");
}

void publishUnsupportedReasons(PhysicalDriveVisit& visit) {
    const std::uint16_t u = replyWord(visit.identify, kUnsupportedReasons);
    // Reasons are given only for a drive the support code marks as not plainly supported, and only
    // if the reply names at least one.
    if (replyByte(visit.identify, kSupportCode) == 0 || u == 0) return;
    static constexpr const char* kReasons[] = {
        "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_FORMAT",     "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SECURITY",
        "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_BACKPLANE",  "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_CONTROLLER",
        "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SWRAID_NVME",
    };
    Common::list<Core::AttributeValue> reasons;
    // Several reasons can hold at once and are published together as a list. With 0025h, bits 0, 2
    // and 5 are set: the list holds the format and backplane reasons, plus the unknown one for bit
    // 5.
    for (unsigned bit = 0; bit < 5; ++bit)
        if ((u >> bit) & 1u) reasons.push_back(Core::AttributeValue(kReasons[bit]));
    // A value above 31 has some bit beyond the five named ones; however many there are, the
    // unknown reason is added once.
    if (u > 31) reasons.push_back(Core::AttributeValue("ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_UNKNOWN"));
    publishAttribute(&visit.drive, Core::Attribute("ATTR_NAME_DRIVE_UNSUPPORTED_REASON", Core::AttributeValue(reasons)),
                     true);
}

}  // namespace

Core::OperationReturn ReadPhysicalDriveInfo::visit(Schema::PhysicalDrive& drive) {
    // Attributes that the steps below publish only in some cases. They are removed after the
    // identify succeeded, so a failed read does not strip them from the drive.
    static constexpr const char* kRemoved[] = {
        "ATTR_NAME_ERASE_STATUS",           "ATTR_NAME_ERASE_PATTERN",
        "ATTR_NAME_ERASE_PERCENT_COMPLETE", "ATTR_NAME_SANITIZE_ESTIMATED_TIME",
        "ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME",
        "ATTR_NAME_OSKEL_SUPPORT",          "ATTR_NAME_CURRENT_TEMPERATURE",
        "ATTR_NAME_TEMPERATURE_THRESHOLD",  "ATTR_NAME_MAXIMUM_TEMPERATURE",
        "ATTR_NAME_BOOT_TARGET",
    };

    Common::shared_ptr<Core::Device> parent = drive.GetParent();
    Common::shared_ptr<Core::Device> controller = findOwningController(parent);
    Common::shared_ptr<Core::Device> arrayController = findOwningArrayController(parent);
    Common::shared_ptr<Core::Device> pathController;
    if (controller) {
        Core::DeviceFinder finder(controller);
        finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
        // Found by searching downward from the owning controller, while arrayController comes from
        // a search above the drive, so the two are kept apart and either can be null.
        pathController = finder.find(Core::DeviceFinder::Subtree);
    }

    // A LUN's number names the drive that carries it from now on.
    const auto number = static_cast<std::uint16_t>(drive.GetDeviceNumber());
    // This happens before the identify and before the unread key is built, as both take the number
    // from the drive and must agree on it.
    if (Schema::PhysicalDrive::IsLunDeviceNumber(number))
        drive.SetDeviceNumber(Schema::PhysicalDrive::LunDriveNumber(number));

    Common::copy_ptr<std::uint8_t> reply(kIdentifyLength);
    // The LUN number goes along with the drive number, so that the LUNs of one drive are
    // identified separately.
    const Core::OperationReturn identified = identifyPhysicalDriveWhole(
        arrayController, &drive, static_cast<std::uint16_t>(drive.GetDeviceNumber()), reply, drive.GetLunNumber());

    // An identify that failed, came back without the drive's identity or
    // came back cut short of its record, read nothing: it is no finding
    // about the drive. The drive keeps what it had (before a rediscovery
    // too), is named among its controller's unread devices, and the read
    // fails, so that a re-check reads it again.
    const std::string key = unreadDriveKey(static_cast<std::uint16_t>(drive.GetDeviceNumber()), drive.GetLunNumber());
    if (!identified.isSuccess()) {
        if (arrayController) replaceUnreadDevice(*arrayController, key, key + ": " + identifyFailureText(identified));
        drive.KeepFormerAttributes();
        return identified;
    }
    drive.DropFormerAttributes();
    // The empty text replaces an entry left under the same key by an earlier failed read.
    if (arrayController) replaceUnreadDevice(*arrayController, key, std::string());
    for (const char* name : kRemoved) drive.removeAttribute(name);

    // Filled by position, so the order here has to follow that of the PhysicalDriveVisit members.
    // The two flags start as false and are set by name below.
    PhysicalDriveVisit visit{drive, controller, arrayController, pathController, Schema::replyBytes(reply), false,
                             false, nullptr};
    visit.identifySucceeded = true;
    // Must be set before any step that calls totalBlocks, or a drive above 2 TiB would be given
    // the saturated 32-bit count.
    visit.bigDrives = arrayController && arrayController->hasAttributeValue(
                                             "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                             "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");

    publishExtendedDriveData(visit);
    // Kept in a local as well, because publishIdentityAndSizes needs it again for its NVMe check.
    const std::string interface = Schema::PhysicalDrive::InterfaceTypeValue(visit.identify);
    publishOn(drive, "ATTR_NAME_INTERFACE", interface);
    if (interface == "ATTR_VALUE_INTERFACE_UNKNOWN") setUnsupportedForRAID(drive);

    const std::uint8_t luns = replyByte(visit.identify, kLunCount);
    publishOn(drive, "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE",
            luns >= 2 ? "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE" : "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_FALSE");
    // The multi-actuator count appears only from two LUNs upward, whereas ATTR_NAME_LUN_COUNT is
    // published whatever the value.
    if (luns >= 2) publishOn(drive, "ATTR_NAME_MULTI_ACTUATOR_LUN_COUNT", luns);
    publishOn(drive, "ATTR_NAME_LUN_COUNT", luns);

    publishOn(drive, "ATTR_NAME_PROTOCOL", Schema::PhysicalDrive::ProtocolValue(visit.identify));
    publishOn(drive, "ATTR_NAME_MEDIA_TYPE", Schema::PhysicalDrive::MediaTypeValue(visit.identify));
    const std::string smr = Schema::PhysicalDrive::SMRSupportValue(visit.identify);
    publishOn(drive, "ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT", smr);

    publishNVMeHealthLogs(visit);
    publishDriveAuthentication(visit);
    publishSSDWearInfo(visit);
    publishDriveEncryption(visit);
    publishWriteBufferModes(visit);
    publishDriveExposure(visit);
    publishUniqueIds(visit);
    publishPortModeAndConnectors(visit);
    publishSanitizeCapabilities(visit);
    publishPortBoxAndBay(visit);
    publishMultiDomainPaths(visit);

    // Runs after the steps above because it consults attributes on the drive, such as the
    // transient-data mark, besides the reply.
    publishStatus(visit);
    publishIdentityAndSizes(visit, interface, smr);

    publishBootTarget(visit);
    publishSEDAttributes(visit);
    publishSEDQualification(visit);
    publishUnsupportedReasons(visit);
    // Comes last because the value is derived from the drive itself, by then carrying the status
    // and drive type published above.
    drive.setAttribute(
        Core::Attribute("ATTR_NAME_ARRAY_DRIVE", Schema::ArrayController::ArrayDriveTypeValue(&drive)));
    return Core::OperationReturn();
}

}  // namespace Operations
