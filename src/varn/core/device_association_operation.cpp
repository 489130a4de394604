#include "varn/core/device_association_operation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/module_objects.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"

namespace Core {

namespace {

using Hold = Common::Synchronization::ScopedMutexLock<Device::Lock>;
using Candidates = std::vector<Common::shared_ptr<Device>>;

Common::shared_ptr<Device> moduleRootAbove(const Common::shared_ptr<Device>& device) {
    DeviceFinder finder(device);
    finder.addAttribute(ATTR_NAME_TYPE, AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT"));
    return finder.find(DeviceFinder::TowardRoot);
}

// The candidates of the searches since the tree generation last moved on:
// for one root and one type, the present devices of the root's subtree that
// have the type, in the finder's order. The searches repeat (each drive of a
// controller in an association pass, or in one reenumeration of a single
// drive after another, links against that controller's drives, ports or
// arrays), and while the generation stands a list stays what it was. Its own
// mutex guards it and is never held while a device lock is taken; the weak
// pointers keep no device alive.
class CandidateMemo {
public:
    bool recall(const Common::shared_ptr<Device>& root, const std::string& type, std::uint64_t generation,
                Candidates& candidates) {
        // Declared first, so that a recall that fails lets go of what it
        // took only after the mutex.
        Candidates kept;
        std::lock_guard<std::mutex> hold(mutex_);
        if (generation != generation_) return false;
        auto entry = entries_.find(Key(root.get(), type));
        if (entry == entries_.end() || entry->second.root.lock() != root) return false;
        kept.reserve(entry->second.devices.size());
        for (const auto& device : entry->second.devices) {
            Common::shared_ptr<Device> candidate = device.lock();
            if (!candidate) return false;
            kept.push_back(std::move(candidate));
        }
        candidates.swap(kept);
        return true;
    }
    void remember(const Common::shared_ptr<Device>& root, const std::string& type, std::uint64_t generation,
                  const Candidates& candidates) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (generation != generation_) {
            entries_.clear();
            generation_ = generation;
        }
        Entry& entry = entries_[Key(root.get(), type)];
        entry.root = root;
        entry.devices.assign(candidates.begin(), candidates.end());
    }

private:
    using Key = std::pair<const Device*, std::string>;
    struct Entry {
        std::weak_ptr<Device> root;
        std::vector<std::weak_ptr<Device>> devices;
    };

    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::map<Key, Entry> entries_;
};

CandidateMemo& candidateMemo() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static CandidateMemo& memo = platform::untilUnload(new CandidateMemo());
    return memo;
}

// Every present device of the root's subtree, the root included, with that
// type, in the order of a subtree search.
Candidates candidatesBelow(const Common::shared_ptr<Device>& root, const std::string& type) {
    Candidates candidates;
    // The tree's lock, so that the generation read stands for the list.
    Device::LockPtr lock = root->GetLock();
    Hold hold(*lock);
    const std::uint64_t generation = treeGeneration();
    if (candidateMemo().recall(root, type, generation, candidates)) return candidates;
    DeviceFinder finder(root);
    finder.addAttribute(ATTR_NAME_TYPE, AttributeValue(type));
    DeviceFinder::Devices found;
    finder.findAll(found, DeviceFinder::Subtree);
    candidates.assign(found.begin(), found.end());
    candidateMemo().remember(root, type, generation, candidates);
    return candidates;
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
    const Candidates candidates = candidatesBelow(root, candidateType);
    std::size_t links = 0;
    for (const auto& candidate : candidates) {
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
