/*
 * Builds the tree's root with a key from a process-wide counter and hands it out under one shared
 * reference count, found again through the weak pointer the root keeps to itself.
 */
#include "varn/schema/mod_root.h"

#include <atomic>
#include <cstdint>

#include "varn/common/text_helpers.h"
#include "varn/core/module_state.h"

namespace Schema {

namespace {

std::atomic<std::uint32_t> rootsMade{0};

}  // namespace

ModRoot::ModRoot() : uniqueId_("MR:" + Common::toString<std::uint32_t>(rootsMade.fetch_add(1))) {
    publish(Core::ATTR_NAME_UNIQUE_ID, uniqueId_);
    publish(ATTR_NAME_VARNMOD_VERSION, Core::getModuleVersionText() + " " + Core::getModuleBuildDate());
}

// The copy's weak pointer starts empty, so its first SharedThis makes a new owner instead of
// joining the source's count.
ModRoot::ModRoot(const ModRoot& other)
    : DeviceFrame<ModRoot>(other), std::enable_shared_from_this<ModRoot>(), uniqueId_(other.uniqueId_) {}

bool ModRoot::IsSameDevice(Core::Device& other) {
    ModRoot* same = sameClass(other);
    return same != nullptr && same->uniqueId_ == uniqueId_;
}

std::string ModRoot::UniqueIdText() { return uniqueId_; }

Common::shared_ptr<Core::Device> ModRoot::SharedThis() {
    // The lock spans both the test and the creation: two owners made at once would delete the root
    // twice.
    Guard hold(GetLock());
    if (Common::shared_ptr<ModRoot> owner = weak_from_this().lock()) return owner;
    // Not owned yet: this pointer becomes the owner.
    return Common::shared_ptr<ModRoot>(this);
}

Common::shared_ptr<Core::Device> ModRoot::Clone() {
    Guard hold(GetLock());
    return (new ModRoot(*this))->SharedThis();
}

}  // namespace Schema
