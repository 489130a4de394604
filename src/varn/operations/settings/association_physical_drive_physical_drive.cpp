/*
 * Links an active spare drive with the data drive it stands in for. The filter admits only spare
 * drives on a controller that has logical drives; visit then runs a predicate that checks the
 * drive types and reads the status of the controller's logical drives. Each status yields a map
 * from spare to replaced drive, and the pair matches when one of these maps holds it. Nothing is
 * cached, so every pair that passes the cheap checks sends status commands again.
 */
#include "varn/operations/settings/association_physical_drive_physical_drive.h"

#include "varn/commands/bmic_traits.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/map.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/core/filter.h"
#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_array_maps.h"

namespace Operations {

namespace {

using ActiveSpareMap = Common::map<unsigned short, unsigned short>;

// Active spare -> the drive it replaces, for one logical drive; empty when
// its status cannot be read.
ActiveSpareMap activeSpares(Schema::LogicalDrive& logicalDrive) {
    ActiveSpareMap spares;
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(
        Schema::LogicalDrive::GetDriveNumber(&logicalDrive));
    Core::OperationReturn result;
    // The reply is looked at only after a success; otherwise the empty map makes this logical
    // drive match nothing.
    if (!publishCommandStatus(status, &logicalDrive, result) || !result.isSuccess()) return spares;
    std::span<const std::uint8_t> reply(status.data(), status.dataLength());
    Schema::StatusActiveSpareDriveMap bitmap(logicalDrive, reply);
    Schema::StatusReplacedDriveMap replaced(logicalDrive, reply);
    // The bitmap supplies the spares and the second map, indexed by the spare's number, the drive
    // each replaces. A negative result ends the walk, and the upper bound keeps the number within
    // the map's 16-bit key.
    for (std::int64_t spare = bitmap.firstSet(); spare >= 0 && spare <= 0xFFFF; spare = bitmap.nextSet(spare)) {
        // A spare without a replaced-drive entry in the reply is left out.
        if (static_cast<std::uint64_t>(spare) >= replaced.entryCount()) continue;
        spares[static_cast<unsigned short>(spare)] =
            static_cast<unsigned short>(replaced.entry(static_cast<std::uint64_t>(spare)));
    }
    return spares;
}

// Directional: the visited drive has to be the spare and the candidate the data drive. Both link
// flags are set, so the data drive gets its link without being visited as a source.
class ActiveSparePredicate : public AssociationPredicate {
public:
    ActiveSparePredicate()
        : AssociationPredicate("ASSOCIATION_ACTIVE_SPARE", LinkCandidateIntoVisited | LinkVisitedIntoCandidate) {}

    bool match(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override {
        // The cheap tests come first, since the loop further down sends a command for each logical
        // drive.
        if (!source || !candidate || source.get() == candidate.get()) return false;
        if (!attributeIs(source, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE") ||
            !attributeIs(candidate, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"))
            return false;
        // Drive numbers are compared in full (controllers number more than
        // 256 drives).
        std::uint32_t spare = 0;
        std::uint32_t data = 0;
        // Both numbers must really be known. Otherwise the initial 0 could be taken for drive 0.
        if (!source->hasAttribute("ATTR_NAME_DEVICE_NUMBER") || !physicalDriveNumber(source, spare)) return false;
        if (!candidate->hasAttribute("ATTR_NAME_DEVICE_NUMBER") || !physicalDriveNumber(candidate, data)) return false;
        // Needed before the cast in the lookup: 65548 would become 12 there and match another
        // drive's entry.
        if (spare > 0xFFFF) return false;
        for (const auto& logicalDrive : logicalDrives(source)) {
            auto* typed = dynamic_cast<Schema::LogicalDrive*>(logicalDrive.get());
            if (typed == nullptr) continue;
            ActiveSpareMap spares = activeSpares(*typed);
            auto found = spares.find(static_cast<unsigned short>(spare));
            // With spare 12 active for drive 5 the map holds 12 -> 5, so source 12 matches
            // candidate 5 and no other. The first logical drive that confirms the pair ends the
            // search.
            if (found != spares.end() && found->second == data) return true;
        }
        return false;
    }

private:
    // Searches the whole subtree of the owning controller, as the spare may serve a logical drive
    // anywhere below it. Without a controller the list is empty and nothing matches.
    static Core::DeviceFinder::Devices logicalDrives(const Common::shared_ptr<Core::Device>& source) {
        Core::DeviceFinder::Devices found;
        Common::shared_ptr<Core::Device> controller = findOwningController(source);
        if (!controller) return found;
        Core::DeviceFinder finder(controller);
        finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE"));
        finder.findAll(found, Core::DeviceFinder::Subtree);
        return found;
    }
};

// Sets a reason only where the operation does not apply; a spare drive on a configured controller
// gets the verdict back as it was created.
class AssociationPhysicalDrivePhysicalDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        Common::shared_ptr<Core::Device> controller = findOwningController(device);
        // No controller, no count and a count of 0 all give the same reason. This comes before the
        // device's own type, so on such a controller even a data drive is reported as not
        // configured.
        if (!controller || !controller->hasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") ||
            Common::stringToInt(controller->getAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")) == 0) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
            return verdict;
        }
        if (attributeIs(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            if (!attributeIs(device, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                verdict.setUnavailableComment(
                    "Device is not a spare drive - ATTR_NAME_DRIVE_TYPE != ATTR_VALUE_DRIVE_TYPE_SPARE");
            }
        } else {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            verdict.setUnavailableComment(
                "Device is not a physical drive - ATTR_NAME_TYPE == ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        }
        return verdict;
    }
};

}  // namespace

// The source is the spare side of the pair; the owning controller is passed along as for the other
// associations.
Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    ActiveSparePredicate predicate;
    associate(source, predicate, findOwningController(source));
    return Core::OperationReturn();
}

Common::shared_ptr<Core::Filter> AssociationPhysicalDrivePhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new AssociationPhysicalDrivePhysicalDriveFilter());
}

}  // namespace Operations
