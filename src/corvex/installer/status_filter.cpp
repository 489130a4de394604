/*
 * Decides from the state of a device and its surroundings whether it must be left alone. Each
 * filter answers true to refuse; StatusFilter alone sets the recursive flag, to refuse the whole
 * subtree. StatusFilter and UnreadDeviceFilter share isOrBehindController: given the same set of
 * controllers, the first lets their devices pass and the second refuses them, so such a device is
 * refused for being unread and not for a bad status.
 */
#include "corvex/installer/status_filter.h"

#include <algorithm>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/runtime/text_helpers.h"

namespace Corvex {

std::string StatusFilter::toString() const {
    return "Requires device and all attached and associated devices to have \"OK\" status";
}

// A null or empty set matches nothing. Beyond the device itself only its getController() is
// compared, so the set must hold the unique ids of controllers.
bool isOrBehindController(const hal::DeviceBase* device, const std::set<std::string>* controllers) {
    if (!controllers || controllers->empty()) return false;
    if (controllers->count(device->getUniqueId()) != 0) return true;
    const hal::DeviceBase* controller = device->getController();
    return controller && controllers->count(controller->getUniqueId()) != 0;
}

bool StatusFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    recursive = false;
    if (isOrBehindController(device, unreadControllers_)) return false;
    std::string reason;
    // A fault in the device or above it affects what lies below as well, hence the recursive mark.
    // The checks further down refuse this device alone.
    if (!device->isStatusOk(reason) || !device->areAncestorsOk()) {
        recursive = true;
        return true;
    }
    // Children as well as associated devices: an array or logical drive below
    // a controller that is degraded or rebuilding holds the controller back
    // even when no drive is linked to it.
    return !device->areChildrenOk() || !device->areChildRelativesOk() || !device->areAssociatesOk() ||
           !device->areAssociateRelativesOk();
}

std::string UnreadDeviceFilter::toString() const {
    return "The device, or a device behind it, could not be read, so its status is not known";
}

bool UnreadDeviceFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    recursive = false;
    // The flag stays false even for an unread controller: each device behind it is refused by its
    // own call, through the same test.
    if (unread_.count(device->getUniqueId()) != 0 || isOrBehindController(device, unreadControllers_)) return true;
    // Only a controller is refused for what lies behind it. Another type of device with an unread
    // child passes.
    return hal::DeviceBase::isControllerType(device) && !unreadNames(device).empty();
}

std::vector<std::string> UnreadDeviceFilter::unreadNames(const hal::DeviceBase* device) const {
    std::vector<std::string> names;
    if (unread_.count(device->getUniqueId()) != 0) names.push_back(device->getDisplayName());
    // Names come in the order device, subtree, then devices the tree does not hold. The recursion
    // makes the lookup below at each level, so those of a controller further down are included
    // too.
    for (const hal::DeviceBase* child : device->getChildren()) {
        const std::vector<std::string> below = unreadNames(child);
        names.insert(names.end(), below.begin(), below.end());
    }
    if (unreadBehind_) {
        const auto found = unreadBehind_->find(device->getUniqueId());
        if (found != unreadBehind_->end()) names.insert(names.end(), found->second.begin(), found->second.end());
    }
    return names;
}

std::string SEPZoningFilter::toString() const { return "SEP Flash in Zoned environment is not allowed"; }

bool SEPZoningFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    recursive = false;
    std::string reason;
    // The type is tested first, so zoning is asked only of a SEP.
    return device->getType() == hal::DeviceBase::TypeSep && !device->isZoningSafe(reason);
}

std::string SpecFilter::toString() const { return "Disk devices must have SPC-2, SPC-3, or SPC-4"; }

bool SpecFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    (void)recursive;
    using Disk = hal::FlashDevice::Disk;
    // Without a storage interface the attribute cannot be named, so the device is refused before
    // its type is even looked at.
    if (!device->getStorageApi()) return true;
    auto* disk = dynamic_cast<Disk*>(device);
    if (!disk) return false;
    // An array controller's drives answer INQUIRY through it, SATA drives
    // too, and their images carry the version: one whose INQUIRY failed is
    // refused as well (and not asked again for its version).
    if (!disk->isKind(Disk::KindSas)) {
        const hal::DeviceBase* controller = disk->getController();
        if (controller == nullptr || !controller->isType(hal::DeviceBase::TypeArrayController)) return false;
        const std::vector<std::string> failed = hal::failedAttributeReads(*device);
        // The text must match the name under which failedAttributeReads lists a failed INQUIRY.
        return std::find(failed.begin(), failed.end(), "SCSI Inquiry") != failed.end();
    }
    // The version is parsed as hexadecimal. In the SCSI standard 4, 5 and 6 stand for SPC-2, SPC-3
    // and SPC-4, so "06" passes and "07" is refused.
    const std::int32_t revision = toInt(device->getAttribute(storageIdentifier(device, "PhysicalDriveAttrSPCRev")), 16);
    return revision != 4 && revision != 5 && revision != 6;
}

std::string HostStatusFilter::toString() const {
    return "Requires host device and its parent device to have \"OK\" status";
}

bool HostStatusFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    recursive = false;
    hal::DeviceBase* controller = device->getController();
    // Without a controller there is no parent whose host status could be OK, so the requirement
    // cannot be met.
    if (!controller) return true;
    std::string reason;
    return !device->isHostStatusOk(reason) || !controller->isHostStatusOk(reason);
}

}  // namespace Corvex
