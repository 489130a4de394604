/*
 * Derives controller-wide attributes from identify bytes, per-drive sense replies and the device
 * tree. The two status functions turn identify flags into attributes, and the abnormal-state check
 * also queries logical drives until one reports a matching status. The layout check sends its own
 * query per drive number and returns a verdict besides publishing a controller state. The counting
 * function sends no commands: it walks the arrays, logical drives and physical drives already in
 * the tree, so those devices and their attributes have to be in place before it runs. It also
 * reads encryption, battery and caching attributes of the controller itself.
 */
#include "varn/operations/readers/configuration_counts.h"

#include "varn/commands/bmic_device.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/core/device_association.h"
#include "varn/schema/array.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kConfigFlags = 30;
constexpr std::size_t kRaidFlags = 114;
// Two functions test this word with different masks: the disabled-configuration status looks at
// bits 12 and 13 one at a time, while the abnormal-state check takes bits 11 to 13 together.
constexpr std::size_t kCacheFlags = 234;
constexpr std::uint8_t kWrongDriveReplaced = 6;
constexpr std::uint8_t kDriveImproperlyConnected = 7;
constexpr std::size_t kDriveExists = 10;  // configuration word
constexpr std::size_t kLayoutCode = 82;   // configuration byte
// Inclusive limit: code 20 is accepted and 21 is the first one treated as unknown.
constexpr std::uint8_t kLastKnownLayout = 20;

using SenseLogicalDriveStatus = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;
using SenseLogicalDriveConfiguration = SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>;

// Works for both sense commands because it needs just data() and dataLength(); the length travels
// with the pointer so that the field readers know where the reply ends.
template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

using Devices = Common::list<Common::shared_ptr<Core::Device>>;

// The search starts at the controller and yields a list, so an empty result makes the counting
// loops run zero times and the counts come out as 0.
Devices devicesOfType(Schema::ArrayController& controller, const char* type) {
    return findDescendant(controller.SharedThis(), Core::Attribute("ATTR_NAME_TYPE", type));
}

bool holds(Core::Device& device, const char* name, const char* value) { return device.hasAttributeValue(name, value); }

// Counts are 16 bits wide from the tally to the attribute, so a tally above 65535 would wrap.
void publishCount(Schema::ArrayController& controller, const char* name, std::uint16_t count) {
    publishAttribute(&controller, Core::Attribute(name, Core::AttributeValue(count)), false);
}

// A data drive that belongs to a cache array counts as a cache drive.
bool inCacheArray(Core::Device& drive) {
    if (!drive.HasAssociation("ASSOCIATION_DATA_DRIVE")) return false;
    // Having the association does not settle the matter: the pointer and each entry are tested for
    // null before use. One cache array among the associated devices is enough for a true answer.
    Common::shared_ptr<Core::DeviceAssociation> arrays = drive.GetAssociation("ASSOCIATION_DATA_DRIVE");
    if (!arrays) return false;
    for (auto it = arrays->devicesBegin(); it != arrays->devicesEnd(); ++it)
        if (*it && holds(**it, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) return true;
    return false;
}

}  // namespace

// The tests run from lowest to highest priority, each group overwriting the status of the one
// before, so reordering them changes the published reason. Inside an else-if chain the first match
// wins instead. With config 0x64 the unsupported-configuration text is set first, then replaced by
// maximum volumes (0x20), and 0x40 is not reached. If raid also has 0x40, redundant paths replaces
// that in turn. With no bit set the OK value stands.
void publishDisabledConfigStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify) {
    std::uint8_t config = Schema::replyByte(identify, kConfigFlags);
    std::uint8_t raid = Schema::replyByte(identify, kRaidFlags);
    std::uint16_t cache = Schema::replyWord(identify, kCacheFlags);
    const char* status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK";
    if (config & 0x04) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_CONFIG";
    if (config & 0x20) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED";
    else if (config & 0x40) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_PDRIVES_REACHED";
    else if (config & 0x80) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_NOT_BACKWARDS_COMPATIBLE";
    if (raid & 0x18) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_PARITY_RAID";
    if (raid & 0x40) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED";
    if (cache & 0x1000) status = "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNFLUSHABLE_CACHE_FROM_LOCKED_SED";
    else if (cache & 0x2000) status = "ATTR_VALUE_CONTROLLER_DISABLED_DIRTY_CACHE_FLUSH_FAILURE_ON_POWERUP";
    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS", status));
}

void publishAbnormalLogicalDriveState(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                      std::uint16_t logicalDriveCount) {
    // Removed first because the negative answer is the absence of the attribute; no false value is
    // written. Without this a problem that has gone away would stay visible.
    controller.removeAttribute("ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE");
    bool abnormal = false;
    auto* bmic = dynamic_cast<BMICDevice*>(&controller);
    // A controller that is not a BMICDevice cannot be queried, but the identify test after the
    // loop still applies to it.
    if (bmic != nullptr) {
        std::uint16_t maximum = bmic->maxLogicalDrives();
        // The drive count only switches the scan on or off; it does not limit it. With a count of
        // 2 and a maximum of 64, up to 64 numbers are tried, since the existing drives need not
        // have the lowest numbers.
        for (std::uint16_t number = 0; number < maximum && !abnormal && logicalDriveCount > 0; ++number) {
            SenseLogicalDriveStatus command(number);
            if (!command.execute(*bmic)) continue;
            std::uint8_t status = Schema::replyByte(replyOf(command), 0);
            abnormal = status == kWrongDriveReplaced || status == kDriveImproperlyConnected;
        }
    }
    // Mask 0x3800 is bits 11, 12 and 13. A word of 0x0800 sets the attribute even when no drive
    // reported status 6 or 7.
    if (abnormal || (Schema::replyWord(identify, kCacheFlags) & 0x3800) != 0)
        controller.setAttribute(Core::Attribute("ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE",
                                                "ATTR_VALUE_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE_TRUE"));
}

bool checkLogicalDriveConfigurations(Schema::ArrayController& controller, std::uint16_t logicalDriveCount) {
    auto* bmic = dynamic_cast<BMICDevice*>(&controller);
    // Without a BMICDevice there is nothing to query, and the layouts count as known, so the
    // caller gets true.
    if (bmic == nullptr) return true;
    std::uint16_t maximum = bmic->maxLogicalDrives();
    std::uint16_t existing = 0;
    bool unknownLayout = false;
    // The scan ends at the controller's maximum, at the first unknown layout, or once as many
    // existing drives were seen as the controller reports. With a count of 2 and drives at numbers
    // 0 and 5, numbers 0 to 5 are queried and the rest are spared. A count of 0 sends nothing and
    // returns true.
    for (std::uint16_t number = 0; number < maximum && existing < logicalDriveCount && !unknownLayout; ++number) {
        SenseLogicalDriveConfiguration command(number);
        if (!command.execute(*bmic)) continue;
        Schema::ReplyBytes reply = replyOf(command);
        // A reply for a number without a drive must not raise the tally, or the scan could stop
        // before it reached a real drive.
        if (Schema::replyWord(reply, kDriveExists) == 0) continue;
        ++existing;
        unknownLayout = Schema::replyByte(reply, kLayoutCode) > kLastKnownLayout;
    }
    if (unknownLayout) controller.PublishControllerState("ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    return !unknownLayout;
}

void publishConfigurationCounts(Schema::ArrayController& controller) {
    // Clears the results of an earlier run. This matters most for the encryption drive count,
    // which is written again only while encryption is enabled; the other names in the list are
    // rewritten on every run.
    for (const char* name :
         {"ATTR_NAME_ARRAY_COUNT", "ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT", "ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT",
          "ATTR_NAME_CACHE_ARRAY_COUNT", "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT", "ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT",
          "ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT", "ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT",
          "ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", "ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT",
          "ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT"})
        controller.removeAttribute(name);

    std::uint16_t arrays = 0, cacheArrays = 0, encryptedDrives = 0;
    for (const auto& device : devicesOfType(controller, "ATTR_VALUE_TYPE_ARRAY")) {
        ++arrays;
        if (holds(*device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) ++cacheArrays;
        // Needed for the data drive map. If the cast fails the array is still counted, but adds no
        // encrypted drives.
        auto* array = dynamic_cast<Schema::Array*>(device.get());
        for (const auto& logical : findDescendant(device, Core::Attribute("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")))
            if (holds(*logical, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON")) {
                // The whole array is added at its first encrypted logical drive, and the break
                // keeps it from being added again. An array of 4 data drives holding 2 encrypted
                // logical drives adds 4, not 8.
                if (array != nullptr) encryptedDrives += static_cast<std::uint16_t>(array->GetDataDriveMap().count());
                break;
            }
    }

    std::uint16_t data = 0, encryptedData = 0, cache = 0, cached = 0;
    // Kept in a variable because the write-back test near the end goes through the same list
    // again.
    Devices logicalDrives = devicesOfType(controller, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    for (const auto& logical : logicalDrives) {
        // A logical drive without a type is left out of all the tallies in this loop, the cached
        // one included.
        if (!logical->hasAttribute("ATTR_NAME_LOGICAL_DRIVE_TYPE")) continue;
        if (holds(*logical, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA")) {
            ++data;
            if (holds(*logical, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"))
                ++encryptedData;
        } else if (holds(*logical, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE")) {
            ++cache;
        }
        // Stands outside the type chain, so an enabled accelerator counts for a logical drive of
        // whatever type.
        if (holds(*logical, "ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED")) ++cached;
    }
    publishCount(controller, "ATTR_NAME_ARRAY_COUNT", arrays);
    publishCount(controller, "ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT", data);
    publishCount(controller, "ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT", cached);
    publishCount(controller, "ATTR_NAME_CACHE_ARRAY_COUNT", cacheArrays);
    publishCount(controller, "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT", cache);
    publishCount(controller, "ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT", encryptedData);
    controller.removeAttribute("ATTR_NAME_CACHE_ARRAY_COUNT_ERROR");
    if (cacheArrays > 1)
        controller.setAttribute(Core::Attribute("ATTR_NAME_CACHE_ARRAY_COUNT_ERROR", "ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE"));

    std::uint16_t dataDrives = 0, cacheDrives = 0, spares = 0, unassigned = 0, hbaMode = 0;
    // The tallies can overlap. An unassigned drive that is exposed to the operating system counts
    // as unassigned and as HBA mode: 3 unassigned drives with 1 exposed give 3 and 1. A pending
    // HBA-mode drive counts only when exposed, and a type not listed here is not counted.
    for (const auto& drive : devicesOfType(controller, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        std::string type = drive->getAttributeString("ATTR_NAME_DRIVE_TYPE");
        bool exposed = holds(*drive, "ATTR_NAME_DRIVE_EXPOSED_TO_OS", "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE");
        if (type == "ATTR_VALUE_DRIVE_TYPE_DATA") {
            if (inCacheArray(*drive)) ++cacheDrives;
            else ++dataDrives;
        } else if (type == "ATTR_VALUE_DRIVE_TYPE_SPARE") {
            ++spares;
        } else if (type == "ATTR_VALUE_DRIVE_TYPE_HBA_MODE") {
            ++hbaMode;
        } else if (type == "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING") {
            if (exposed) ++hbaMode;
        } else if (type == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED") {
            ++unassigned;
            if (exposed) ++hbaMode;
        }
    }
    publishCount(controller, "ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT", dataDrives);
    publishCount(controller, "ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT", cacheDrives);
    publishCount(controller, "ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT", spares);
    publishCount(controller, "ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", unassigned);
    publishCount(controller, "ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT", hbaMode);
    // The attribute tested here is written by publishStatusFlags in the encryption reader, so the
    // count reflects the current state only if that reader ran first.
    if (holds(controller, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"))
        publishCount(controller, "ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT", encryptedDrives);

    controller.removeAttribute("ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING");
    bool writeBack = false;
    // Goes through all logical drives, including those without a type that the tallies skipped.
    for (const auto& logical : logicalDrives)
        writeBack = writeBack ||
                    holds(*logical, "ATTR_NAME_CACHE_WRITE_POLICY", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK");
    // The warning needs every condition at once: write cache allowed without a battery, a battery
    // status that is not OK, SSD caching enabled in a version other than "1", and at least one
    // write-back logical drive. It was removed above, so one failed condition leaves it absent.
    if (holds(controller, "ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED") &&
        !holds(controller, "ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_OK") &&
        holds(controller, "ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE") &&
        controller.getAttributeString("ATTR_NAME_SSD_CACHING_VERSION") != "1" && writeBack)
        controller.setAttribute(
            Core::Attribute("ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING", "ATTR_VALUE_SSD_CACHING_NOBATTERY_WARNING_TRUE"));
}

}  // namespace Operations
