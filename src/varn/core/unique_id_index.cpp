/*
 * Answers unique-id lookups from a table that is rebuilt when the root or the tree generation
 * differs from the one it was built for.
 */
#include "varn/core/unique_id_index.h"

#include "varn/core/device.h"
#include "varn/core/device_finder.h"

namespace Core {

namespace {

using Hold = Common::Synchronization::ScopedMutexLock<Device::Lock>;

}  // namespace

Common::shared_ptr<Device> UniqueIdIndex::find(const Common::shared_ptr<Device>& root, const std::string& uniqueId) {
    if (!root) return Common::shared_ptr<Device>();
    Device::LockPtr lock = root->GetLock();
    Hold hold(*lock);
    // An expired root_ locks to empty and so differs from the root, even if a new tree reuses the
    // old address.
    if (root_.lock() != root || generation_ != treeGeneration()) build(root);
    auto found = devices_.find(uniqueId);
    // A device freed since the walk also answers empty.
    return found == devices_.end() ? Common::shared_ptr<Device>() : found->second.lock();
}

void UniqueIdIndex::build(const Common::shared_ptr<Device>& root) {
    devices_.clear();
    root_ = root;
    generation_ = treeGeneration();
    add(root);
}

void UniqueIdIndex::add(const Common::shared_ptr<Device>& device) {
    // Taken again while find holds the tree's one lock, so that lock must be re-entrant.
    Device::LockPtr lock = device->GetLock();
    Hold hold(*lock);
    countDeviceVisit();
    if (!device->IsPresent()) return;
    // The first of a depth-first walk keeps the id, as a finder's search
    // would stop there.
    if (device->hasAttribute(ATTR_NAME_UNIQUE_ID))
        devices_.emplace(device->getAttributeString(ATTR_NAME_UNIQUE_ID), device);
    for (auto child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) add(*child);
}

}  // namespace Core
