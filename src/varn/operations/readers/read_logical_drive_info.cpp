/*
 * Reads a logical drive's state from its controller in two different passes, chosen by the phase
 * of the reenumeration context. Outside the bottom-up phase, visit clears the attributes that may
 * not be published again, then sends the configuration, status, erase and surface commands in that
 * order and hands the replies to the attribute mappers. One shared result gates the sequence, so a
 * failed configuration or status command stops what follows. In the bottom-up phase it only
 * classifies the drive as data, cache or split-mirror half, which needs the partner drive's
 * attributes, and marks the boot volume.
 */
#include "varn/operations/readers/read_logical_drive_info.h"

#include <cstdint>
#include <string>

#include "varn/commands/controller_command.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/core/reenumerate_context.h"
#include "varn/operations/readers/array_types.h"
#include "varn/operations/readers/logical_drive_attributes.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_array_maps.h"

namespace Operations {

namespace {

using SenseConfiguration = SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>;
using SenseStatus = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;
using SenseEraseProgress = SenseControllerCommand<SenseDriveEraseProgressTrait>;
using SenseSurfaceStatus = SenseControllerCommand<SenseSurfaceStatusTrait>;

constexpr std::size_t kConfigFlags = 87;  // bit 1 split-mirror backup half, bit 2 cache volume

template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

void publishOn(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&device, Core::Attribute(name, value), false);
}

// This drive as a tree pointer: the logical drive of its number below its
// parent.
Common::shared_ptr<Core::Device> selfOf(Schema::LogicalDrive& drive) {
    // A drive without a parent has no tree to search; the empty pointer then makes the caller
    // treat it as having no partner.
    Common::shared_ptr<Core::Device> parent = drive.GetParent();
    if (!parent) return {};
    Core::DeviceFinder finder(parent);
    finder.addAttribute("ATTR_NAME_TYPE", Schema::LogicalDrive::typeValue);
    finder.addAttribute("ATTR_NAME_DRIVE_NUMBER", drive.getAttribute("ATTR_NAME_DRIVE_NUMBER"));
    return finder.find(Core::DeviceFinder::Subtree);
}

void publishEraseProgress(Schema::LogicalDrive& drive) {
    SenseEraseProgress command;
    // A failure here just leaves the erase attributes unpublished. It is not passed to the caller,
    // so it cannot fail the read.
    if (!command.execute(drive)) return;
    Schema::EraseLogicalDriveWordMap table(replyOf(command));
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(&drive);
    // A drive beyond the table has no entry: nothing is published.
    if (number >= table.entryCount()) return;
    // The entry packs the status in bits 0 to 2, the pattern in bits 5 to 7 and the percentage in
    // bits 8 to 14. For example 3222h gives status 2 (erasing), pattern index 1
    // (ATTR_VALUE_ERASE_PATTERN_2) and 32h, which is 50 percent.
    const std::uint16_t entry = static_cast<std::uint16_t>(table.entry(number));
    // Both tables have eight entries because their index is masked to three bits. Several codes
    // share a text, so the published status does not tell which code was read.
    static const char* const kStatus[8] = {
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE",
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_COMPLETED",
        "ATTR_VALUE_ERASE_STATUS_FAILED",    "ATTR_VALUE_ERASE_STATUS_ABORTED",
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_ERASING"};
    static const char* const kPattern[8] = {
        "ATTR_VALUE_ERASE_PATTERN_1",          "ATTR_VALUE_ERASE_PATTERN_2",
        "ATTR_VALUE_ERASE_PATTERN_3",          "ATTR_VALUE_ERASE_PATTERN_4",
        "ATTR_VALUE_ERASE_RESTRICTED_SANITIZE", "ATTR_VALUE_ERASE_UNRESTRICTED_SANITIZE",
        "ATTR_VALUE_ERASE_UNMAP",              "ATTR_VALUE_ERASE_PATTERN_2"};
    const unsigned status = entry & 0x7;
    publishOn(drive, "ATTR_NAME_ERASE_STATUS", kStatus[status]);
    // Only codes 1 and 2 carry a pattern and a percentage onward. Codes 0, 6 and 7 are also
    // published as erasing, but without these two attributes.
    if (status == 1 || status == 2) {
        publishOn(drive, "ATTR_NAME_ERASE_PATTERN", kPattern[(entry >> 5) & 0x7]);
        publishOn(drive, "ATTR_NAME_ERASE_PERCENT_COMPLETE",
                  Core::AttributeValue(static_cast<std::uint8_t>((entry >> 8) & 0x7F)));
    }
}

// Starts from the data type and changes it only on evidence. The cache flag wins outright. The
// split-mirror types need both signature attributes, and then depend on the drive's backup flag
// and on the state of its partner. The partner's backup timestamp is cleared and read again in the
// other pass, so this must run after that pass has covered the partner.
void publishLogicalDriveType(Schema::LogicalDrive& drive) {
    drive.removeAttribute("ATTR_NAME_LOGICAL_DRIVE_TYPE");
    std::string type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
    SenseConfiguration command(Schema::LogicalDrive::GetDriveNumber(&drive));
    // The command reports into a result of its own, so a failure here does not change the success
    // that visit returns for the bottom-up pass.
    Core::OperationReturn own("ATTR_VALUE_STATUS_SUCCESS");
    publishCommandStatus(command, &drive, own);
    const std::uint8_t flags = Schema::replyByte(replyOf(command), kConfigFlags);
    const bool backup = (flags & 0x02) != 0;
    if ((flags & 0x04) != 0) {
        type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE";
    } else if (drive.hasAttribute("ATTR_NAME_SIGNATURE") && drive.hasAttribute("ATTR_NAME_SIGNATURE_OTHER")) {
        Common::shared_ptr<Core::Device> self = selfOf(drive);
        Common::shared_ptr<Core::Device> partner = self ? findPartnerLogicalDrive(self) : nullptr;
        Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
        // Without a confirmed partner, a backup half becomes an orphan, while a drive without the
        // backup flag stays plain data.
        if (!partner || !Schema::LogicalDrive::IsSplitMirrorPartner(drive, controller, *partner)) {
            if (backup) type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";
        } else {
            const bool hidden =
                partner->hasAttributeValue("ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
            const bool stamped = partner->hasAttribute("ATTR_NAME_BACKUP_TIMESTAMP");
            // A primary needs a partner that is both hidden and stamped with a backup time; if
            // either is absent the drive stays data.
            if (!backup) {
                // A backup is the mirror image: its partner must be neither hidden nor stamped,
                // and not failed. With flags 02h and a hidden partner the drive is published as a
                // backup orphan.
                if (hidden && stamped) type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY";
            } else if (!hidden && !stamped &&
                       !partner->hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED")) {
                type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP";
            } else {
                type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";
            }
        }
    }
    publishOn(drive, "ATTR_NAME_LOGICAL_DRIVE_TYPE", type);
}

// A drive without an identifier never matches: a controller with no
// secondary boot volume reports it as an empty text.
void publishBootTarget(Schema::LogicalDrive& drive) {
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
    // The primary attribute stands for boot volume support as a whole: without it the secondary is
    // not looked at either.
    if (!controller || !controller->hasAttribute("ATTR_NAME_BOOT_VOLUME_PRIMARY")) return;
    const std::string id = drive.getAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    if (id.empty()) return;
    // Only the true value is ever published. A drive that stops being the boot volume loses the
    // mark because visit removes the attribute in the top-down pass.
    if (id == controller->getAttributeString("ATTR_NAME_BOOT_VOLUME_PRIMARY") ||
        id == controller->getAttributeString("ATTR_NAME_BOOT_VOLUME_SECONDARY"))
        publishOn(drive, "ATTR_NAME_BOOT_TARGET", "ATTR_VALUE_BOOT_TARGET_TRUE");
}

}  // namespace

Common::shared_ptr<Core::Device> findOwningArray(const Common::shared_ptr<Core::Device>& device) {
    // A null device gives an empty result, so callers can pass on a lookup that found nothing.
    if (!device) return {};
    Core::DeviceFinder finder(device);
    finder.addAttribute("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY");
    return finder.find(Core::DeviceFinder::TowardRoot);
}

Core::OperationReturn ReadLogicalDriveInfo::visit(Schema::LogicalDrive& drive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::ReenumerateContext> context = getReenumerateContext();
    // Without a context, as when there is no reenumeration, the full read below runs.
    if (context && context->phase() == Core::ReenumerateContext::BottomUp) {
        publishLogicalDriveType(drive);
        publishBootTarget(drive);
        return result;
    }
    // These attributes are published only under some conditions. Left in place, a finished erase
    // would keep showing its last percentage, and a former boot volume its mark.
    for (const char* name : {"ATTR_NAME_STATE", "ATTR_NAME_ERASE_STATUS", "ATTR_NAME_ERASE_PATTERN",
                             "ATTR_NAME_ERASE_PERCENT_COMPLETE", "ATTR_NAME_BACKUP_TIMESTAMP",
                             "ATTR_NAME_BOOT_TARGET"})
        drive.removeAttribute(name);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(&drive);

    SenseConfiguration configuration(number);
    // publishCommandStatus both answers whether the reply can be used and records the outcome in
    // result, which the following steps test before sending anything more.
    if (result.isSuccess() && publishCommandStatus(configuration, &drive, result)) {
        Schema::ReplyBytes reply = replyOf(configuration);
        publishConfigurationAttributes(drive, reply);
        publishGeometryAttributes(drive, reply);
        publishCacheAttributes(drive, reply);
        publishStripeAttributes(drive, reply);
    }
    SenseStatus status(number);
    if (result.isSuccess() && publishCommandStatus(status, &drive, result)) {
        Schema::ReplyBytes reply = replyOf(status);
        publishStatusAttributes(drive, reply);
        publishSpareAttributes(drive, reply);
        publishManagedSEDAttributes(drive, reply);
    }
    // Tests the drive's status attribute, so this has to come after the status reply was mapped.
    if (result.isSuccess() &&
        drive.hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"))
        publishEraseProgress(drive);
    if (result.isSuccess()) {
        SenseSurfaceStatus surface;
        // Executed directly and not through publishCommandStatus: a controller that does not
        // answer this command costs the surface attributes but not the success of the read.
        if (surface.execute(drive)) publishSurfaceAttributes(drive, replyOf(surface));
    }
    if (result.isSuccess()) publishBootTarget(drive);
    return result;
}

}  // namespace Operations
