/*
 * Turns what the drives, logical drives and owning controller of an array show into attributes of
 * that array. Outside a bottom-up pass the physical drives are read before the logical drives,
 * because the logical-drive step takes their verdict as an argument. Both steps are handed the
 * same LogicalDriveFlags, which arrayStatus then weighs with the controller's locks and the spare
 * sizes to pick a single status text. A failed read travels back in the operation's result and
 * holds back the status, but not the other attributes.
 */
#include "varn/operations/readers/read_array_info.h"

#include "varn/core/device_association.h"
#include "varn/core/device_finder.h"
#include "varn/operations/readers/array_drive_info.h"
#include "varn/operations/readers/array_logical_drive_info.h"
#include "varn/operations/readers/array_types.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

void publishText(Schema::Array& array, const char* name, const std::string& value) {
    publishAttribute(&array, Core::Attribute(name, value), false);
}

// The array status: the first rule that holds.
std::string arrayStatus(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller, bool allUsable,
                        const LogicalDriveFlags& flags, bool sparesLargeEnough) {
    // The order of the tests is the priority, since the first match returns. An array with both an
    // erasing drive and gaps reports the erasing drive. A null controller skips the two password
    // rules, and the rest still apply.
    if (controller && controller->isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD"))
        return "ATTR_VALUE_STATUS_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD";
    if (controller && controller->isTrue("ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED"))
        return "ATTR_VALUE_STATUS_CBE_WAITING_ON_CONTROLLER_PASSWORD";
    // Either source is enough: a bit in the failed drive map, or a data drive that the
    // physical-drive step found unusable.
    if (array.GetFailedDriveMap().any() || !allUsable) return "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE";
    if (flags.erasing) return "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE";
    if (array.hasAttributeValue("ATTR_NAME_ARRAY_HAS_GAPS", "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE"))
        return "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS";
    if (!sparesLargeEnough) return "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL";
    if (flags.initializing) return "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE";
    if (flags.sedQualification) return "ATTR_VALUE_STATUS_HAS_LOGICAL_DRIVE_WITH_SED_QUAL_STATUS";
    if (flags.statusToReport) return flags.statusText;
    return "ATTR_VALUE_STATUS_OK";
}

void topDown(Schema::Array& array, Core::OperationReturn& result) {
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(array.SharedThis());
    LogicalDriveFlags flags;
    // Kept apart from result so that a drive read failure can replace whatever the logical-drive
    // step stored there. When both fail, the drive's failure is the one returned.
    Core::OperationReturn unreadDrive;
    bool allUsable = readArrayPhysicalDriveInfo(array, flags.erasing, &unreadDrive);
    readArrayLabel(array);

    collectLogicalDriveInfo(array, !allUsable, flags, result);
    // A data drive that could not be read leaves the array's status as it
    // was: the read failed.
    if (!unreadDrive.isSuccess()) result = unreadDrive;
    bool sparesLargeEnough = areSpareDrivesLargeEnough(array);
    if (result.isSuccess())
        publishText(array, Core::ATTR_NAME_STATUS, arrayStatus(array, controller, allUsable, flags, sparesLargeEnough));

    // From here on the attributes are written even when result is a failure; only the status
    // depends on success. The rebuild flag is left untouched unless the owner has predictive spare
    // rebuild enabled.
    Common::shared_ptr<Core::Device> owner = findOwningController(array.SharedThis());
    if (owner && owner->hasAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"))
        setYesNo(array, "ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD", hasDataDriveFailedDueToPSA(array));
    setYesNo(array, "ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR", hasDataDriveOnBootConnector(array));
}

// The drive kind of the array's first data drive.
void copyArrayDrive(Schema::Array& array) {
    if (!array.HasAssociation("ASSOCIATION_DATA_DRIVE")) return;
    Common::shared_ptr<Core::DeviceAssociation> drives = array.GetAssociation("ASSOCIATION_DATA_DRIVE");
    // The emptiness test must come before the dereference of devicesBegin(), and the first entry
    // itself may be null. In each of these cases the attribute keeps its earlier value.
    if (!drives || drives->devicesBegin() == drives->devicesEnd() || !*drives->devicesBegin()) return;
    publishText(array, "ATTR_NAME_ARRAY_DRIVE", (*drives->devicesBegin())->getAttributeString("ATTR_NAME_ARRAY_DRIVE"));
}

}  // namespace

Common::shared_ptr<Core::Device> arrayControllerOf(Schema::Array& array) {
    Common::shared_ptr<Core::Device> owner = findOwningController(array.SharedThis());
    // Without an owner there is no root to search from, so callers must be ready for an empty
    // pointer.
    if (!owner) return {};
    Core::DeviceFinder finder(owner);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    return finder.find(Core::DeviceFinder::Subtree);
}

Core::OperationReturn ReadArrayInfo::visit(Schema::Array& array) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::ReenumerateContext> context = getReenumerateContext();
    // The bottom-up branch does not touch result, so that pass returns it as constructed.
    if (context && context->isBottomUp())
        readArrayType(array);
    else
        topDown(array, result);
    copyArrayDrive(array);
    return result;
}

}  // namespace Operations
