#pragma once
// The devices of one tree by their unique id, for lookups without a walk.
//
// find answers what a DeviceFinder started at the root with the one
// criterion "ATTR_NAME_UNIQUE_ID" equal to the id, searching the subtree,
// answers: the first device in depth-first order, a device before its
// children, that carries the id; nothing that is not present, nor anything
// below it. The table is made by one such walk over the whole tree and made
// again at the first lookup after the tree generation (device.h) moved on,
// so it stays true across reenumerations, refreshes, insertions and
// removals.
//
// Every lookup holds the root's lock (one lock serves a whole tree) for its
// whole body; the same lock guards the table, so one index serves one root.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

class UniqueIdIndex {
public:
    // The device of the root's tree with that unique id; empty when none.
    Common::shared_ptr<Device> find(const Common::shared_ptr<Device>& root, const std::string& uniqueId);

private:
    void build(const Common::shared_ptr<Device>& root);
    void add(const Common::shared_ptr<Device>& device);

    std::weak_ptr<Device> root_;
    std::uint64_t generation_ = 0;
    // Weak: the table keeps no device alive.
    std::unordered_map<std::string, std::weak_ptr<Device>> devices_;
};

}  // namespace Core
