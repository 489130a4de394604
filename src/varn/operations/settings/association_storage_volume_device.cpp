/*
 * Links a storage volume of the operating system to the device that provides it. The visit reads
 * the type and mode of the owning controller to choose which device types to search and in what
 * order, and one predicate serves these searches by branching on the candidate's type. The number
 * of links from the last search decides whether remote volumes are tried as well.
 */
#include "varn/operations/settings/association_storage_volume_device.h"

#include "varn/common/text_helpers.h"
#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Tests the ending, so the text before "_TRUE" may be anything. The size check comes first because
// size() - 5 would wrap around on a shorter text such as "TRUE".
bool endsTrue(const Common::shared_ptr<Core::Device>& device, const char* name) {
    if (!device->hasAttribute(name)) return false;
    const std::string text = device->getAttributeString(name);
    return text.size() >= 5 && text.compare(text.size() - 5, 5, "_TRUE") == 0;
}

class StorageVolumeLogicalDrivePredicate : public AssociationPredicate {
public:
    StorageVolumeLogicalDrivePredicate()
        : AssociationPredicate("ASSOCIATION_STORAGE_VOLUME_DEVICE", LinkCandidateIntoVisited | LinkVisitedIntoCandidate) {}

    bool match(Common::shared_ptr<Core::Device> volume, Common::shared_ptr<Core::Device> candidate) override {
        const std::string type = candidate->getAttributeString("ATTR_NAME_TYPE");
        const std::string id = volume->getAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
        if (type == "ATTR_VALUE_TYPE_LOGICAL_DRIVE" || type == "ATTR_VALUE_TYPE_REMOTE_VOLUME")
            return candidate->hasAttribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER") &&
                   candidate->getAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER") == id;
        if (type != "ATTR_VALUE_TYPE_PHYSICAL_DRIVE" && type != "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE")
            return false;

        bool matched = false;
        const std::string model = volume->getAttributeString("ATTR_NAME_VOLUME_MODEL");
        const std::string serial = volume->getAttributeString("ATTR_NAME_VOLUME_SERIAL_NUMBER");
        // An empty model would be found inside every drive model, so both volume texts must be
        // filled before they can identify a drive.
        if (!model.empty() && !serial.empty() && candidate->hasAttribute("ATTR_NAME_DRIVE_MODEL") &&
            Common::trim(candidate->getAttributeString("ATTR_NAME_DRIVE_MODEL")).find(model) != std::string::npos) {
            // The drive's serial, and when that differs (or is missing) its
            // VPD 80h serial.
            for (const char* name : {"ATTR_NAME_SERIAL_NUMBER", "ATTR_NAME_VPD80_SERIAL_NUMBER"})
                if (!matched && candidate->hasAttribute(name))
                    matched = serial == Common::trim(candidate->getAttributeString(name));
        }
        // The WWID is a fallback for a drive that model and serial did not match, and an empty
        // identifier is not compared at all.
        if (!matched && !id.empty()) matched = candidate->getAttributeString("ATTR_NAME_WWID") == id;
        // This step can only withdraw a match. The LUNs of a multi-actuator drive can share its
        // model and serial, so the LUN tells them apart; if either side lacks its LUN attribute,
        // the earlier match stands.
        if (matched && endsTrue(candidate, "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE") &&
            candidate->hasAttribute("ATTR_NAME_LUN_NUMBER") && volume->hasAttribute("ATTR_NAME_VOLUME_LUN_ID"))
            matched = candidate->getAttributeString("ATTR_NAME_LUN_NUMBER") ==
                      volume->getAttributeString("ATTR_NAME_VOLUME_LUN_ID");
        return matched;
    }
};

}  // namespace

Core::OperationReturn AssociationStorageVolumeDevice::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    Common::shared_ptr<Core::Device> controller = findOwningController(source);
    if (!controller) return Core::OperationReturn();
    StorageVolumeLogicalDrivePredicate predicate;
    if (!attributeIs(controller, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
        associateWithType(source, predicate, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", controller);
        return Core::OperationReturn();
    }
    bool hba = attributeIs(controller, "ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    bool mixed = false;
    // When the controller reports a mode, that replaces the older answer entirely: a mode that is
    // neither HBA nor mixed leaves hba false even if HBA mode was read as enabled above.
    if (controller->hasAttribute("ATTR_NAME_CONTROLLER_MODE")) {
        hba = attributeIs(controller, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA");
        mixed = attributeIs(controller, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_MIXED");
    }
    std::size_t links = 0;
    if (hba || mixed) links = associateWithType(source, predicate, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", controller);
    // Skipped only in pure HBA mode. In mixed mode this count replaces that of the physical
    // drives, so a physical match does not keep remote volumes from being tried when no logical
    // drive matches.
    if (!(hba && !mixed)) links = associateWithType(source, predicate, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", controller);
    if (links == 0) associateWithType(source, predicate, "ATTR_VALUE_TYPE_REMOTE_VOLUME", controller);
    return Core::OperationReturn();
}

}  // namespace Operations
