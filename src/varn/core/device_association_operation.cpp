#include "varn/core/device_association_operation.h"

#include "varn/core/device.h"
#include "varn/core/device_finder.h"

namespace Core {

namespace {

Common::shared_ptr<Device> moduleRootAbove(const Common::shared_ptr<Device>& device) {
    DeviceFinder finder(device);
    finder.addAttribute(ATTR_NAME_TYPE, AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT"));
    return finder.find(DeviceFinder::TowardRoot);
}

}  // namespace

std::size_t DeviceAssociationOperation::associate(const Common::shared_ptr<Device>& device,
                                                  AssociationPredicate& predicate, Common::shared_ptr<Device> root) {
    return associateWithType(device, predicate, candidateType_, std::move(root));
}

std::size_t DeviceAssociationOperation::associateWithType(const Common::shared_ptr<Device>& device,
                                                          AssociationPredicate& predicate,
                                                          const std::string& candidateType,
                                                          Common::shared_ptr<Device> root) {
    if (!device) return 0;
    if (!root) root = moduleRootAbove(device);
    if (!root) return 0;
    DeviceFinder finder(root);
    finder.addAttribute(ATTR_NAME_TYPE, AttributeValue(candidateType));
    DeviceFinder::Devices candidates;
    finder.findAll(candidates, DeviceFinder::Subtree);
    std::size_t links = 0;
    for (auto& candidate : candidates) {
        if (!predicate.match(device, candidate)) continue;
        if (predicate.direction() & AssociationPredicate::LinkCandidateIntoVisited) {
            link(predicate.name(), device, candidate);
            ++links;
        }
        if (predicate.direction() & AssociationPredicate::LinkVisitedIntoCandidate) {
            link(predicate.name(), candidate, device);
            ++links;
        }
    }
    return links;
}

std::size_t DeviceAssociationOperation::associateFromDevice(const Common::shared_ptr<Device>& device,
                                                            const Common::list<AssociationPredicate*>& predicates,
                                                            Common::shared_ptr<Device> root) {
    if (!device) return 0;
    if (!root) root = moduleRootAbove(device);
    std::size_t links = 0;
    for (AssociationPredicate* predicate : predicates)
        if (predicate != nullptr) links += associateWithType(device, *predicate, candidateType_, root);
    return links;
}

void DeviceAssociationOperation::link(const std::string& name, const Common::shared_ptr<Device>& holder,
                                      const Common::shared_ptr<Device>& member) {
    if (!holder || !member) return;
    Device::LockPtr lock = holder->GetLock();
    Common::Synchronization::ScopedMutexLock<Device::Lock> hold(*lock);
    if (holder->HasAssociation(name)) {
        Common::shared_ptr<DeviceAssociation> association = holder->GetAssociation(name);
        if (!association->contains(member.get())) DevicePublisher::publish(*association, member);
        return;
    }
    Common::shared_ptr<DeviceAssociation> association(new DeviceAssociation(name));
    DevicePublisher::publish(*association, member);
    DeviceAssociationPublisher::publish(*holder, association);
}

}  // namespace Core
