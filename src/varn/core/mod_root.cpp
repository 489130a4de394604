/*
 * Implements the root of the device tree: its published identity, its comparison with other roots,
 * its copying and its self-ownership.
 */
#include "varn/core/mod_root.h"

#include <atomic>

#include "varn/core/module_state.h"
#include "varn/core/visitor_dispatch.h"

namespace Schema {

namespace {

// Atomic, so roots made on several threads still get different numbers; the first is "MR:0".
std::atomic<unsigned> rootsMade{0};

}  // namespace

ModRoot::ModRoot() : uniqueId_("MR:" + std::to_string(rootsMade.fetch_add(1))) {
    setAttribute(Core::Attribute(Core::ATTR_NAME_TYPE, std::string("ATTR_VALUE_TYPE_MOD_ROOT")));
    setAttribute(Core::Attribute(Core::ATTR_NAME_UNIQUE_ID, uniqueId_));
    setAttribute(Core::Attribute("ATTR_NAME_VARNMOD_VERSION",
                                 Core::getModuleVersionText() + " " + Core::getModuleBuildDate()));
}

// The counter is not advanced, so a clone compares as the same device as its source. The
// shared-ownership base starts afresh: the copy has no owner until its own SharedThis runs.
ModRoot::ModRoot(const ModRoot& other)
    : CloneableInherit(other), DeviceOperationRegistry<ModRoot>(), std::enable_shared_from_this<ModRoot>(),
      uniqueId_(other.uniqueId_) {}

bool ModRoot::IsSameDevice(Core::Device& other) {
    auto* root = dynamic_cast<ModRoot*>(&other);
    return root != nullptr && root->uniqueId_ == uniqueId_;
}

Common::shared_ptr<Core::Device> ModRoot::SharedThis() {
    Guard hold(GetLock());
    // While an owner exists its count is shared; a second owner made from the raw pointer would
    // delete the root twice.
    if (Common::shared_ptr<ModRoot> owner = weak_from_this().lock()) return owner;
    // Not owned yet: this pointer becomes the owner.
    return Common::shared_ptr<ModRoot>(this);
}

Common::shared_ptr<Core::Device> ModRoot::Clone() {
    Guard hold(GetLock());
    return (new ModRoot(*this))->SharedThis();
}

Core::OperationReturn ModRoot::accept(Core::VisitorDevice& visitor) {
    return Core::acceptAs<VisitorModRoot>(visitor, *this);
}

}  // namespace Schema
