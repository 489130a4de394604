/*
 * Keeps one node of the device tree consistent while it is attached, searched, operated on, copied
 * and taken apart. Methods that hold a Guard call one another under the same lock, which works
 * because the lock is recursive. AddDevice brings a new child under the parent's lock or merges it
 * into the child it matches, RemoveDevice dismantles a subtree, and both move the generation
 * counters that searches compare. The operation lists may be completed only when they are read; an
 * operation is then run by PerformOperation, which adds the device's id and the operation's name
 * to the result.
 */
#include "varn/core/device.h"

#include <atomic>
#include <cstdio>

#include "platform/module_objects.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/stopwatch.h"
#include "varn/core/module_state.h"

namespace Core {

using Common::shared_ptr;

Common::Synchronization::ProcessMutex& treeLock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::Synchronization::ProcessMutex& lock =
        platform::untilUnload(new Common::Synchronization::ProcessMutex());
    return lock;
}

Common::shared_ptr<ReenumerateContext> defaultReenumerateContext() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const auto& context =
        platform::untilUnload(new Common::shared_ptr<ReenumerateContext>(
            new ReenumerateContext(ReenumerateContext::TopDown)));
    return context;
}

namespace {

// Atomic because the counters serve the whole process while each tree has its own lock, so two
// threads changing different trees can move them at the same moment.
std::atomic<std::uint64_t> generation{0};
std::atomic<std::uint64_t> attributesGeneration{0};

}  // namespace

std::uint64_t treeGeneration() { return generation.load(); }

std::uint64_t attributeGeneration() { return attributesGeneration.load(); }

void Device::treeChanged() {
    generation.fetch_add(1);
    attributesChanged();
}

void Device::attributesChanged() { attributesGeneration.fetch_add(1); }

// The device's accept slot: the second half of an operation's default visit.
OperationReturn acceptVisitor(Device& device, VisitorDevice& visitor) { return device.accept(visitor); }

// ---- predicate -------------------------------------------------------------

bool Device::ReenumeratePredicate::runAssociationOperation(shared_ptr<Device>, const std::string&) { return true; }
bool Device::ReenumeratePredicate::runDiscoverOperation(shared_ptr<Device>, const std::string&) { return true; }
bool Device::ReenumeratePredicate::runReadOperation(shared_ptr<Device>, const std::string&) { return true; }
bool Device::ReenumeratePredicate::descend(shared_ptr<Device>) { return true; }
// The one base answer that is false: a full run puts nothing off.
bool Device::ReenumeratePredicate::deferWriteRegistration() { return false; }
bool Device::ReenumeratePredicate::registerWriteOperation(shared_ptr<Device>, const std::string&) { return true; }
bool Device::ReenumeratePredicate::markChildrenStale(shared_ptr<Device>) { return true; }

// ---- construction ----------------------------------------------------------

Device::Device() : lock_(new Lock()) {}

// The fresh lock makes the copy independent of the source's tree until it is attached somewhere.
// The unread requests come along with the attributes; the members not listed here start from their
// defaults. Nothing here locks the source, so the caller does: CloneTree holds the source's lock
// while it calls Clone.
Device::Device(const Device& other)
    : AttributePublisher(other),
      AttributeSource(other),
      DeviceSubscriber(other),
      DeviceAssociationSubscriber(other),
      OperationSource(other),
      lock_(new Lock()),
      shareParentLock_(other.shareParentLock_),
      unreadRequests_(other.unreadRequests_) {}

// Not recursive: by now the derived part is gone, and the virtual child list calls would reach
// only the empty list of the base class. DeviceComposite clears the subtree in its own destructor,
// while its children still exist.
Device::~Device() { ClearAssociations(false); }

DeviceComposite::~DeviceComposite() {
    // Associations may link devices of the subtree to one another; drop them
    // all before the children go, so that no device keeps another alive.
    ClearAssociations(true);
    Guard hold(lock_);
    children_.clear();
}

// ---- simple slots ----------------------------------------------------------

Device::LockPtr Device::GetLock() { return lock_; }

void Device::keepUnreadRequest(const std::string& key, const Common::FailedRequest& request) {
    Guard hold(lock_);
    unreadRequests_[key] = request;
}

void Device::dropUnreadRequest(const std::string& key) {
    Guard hold(lock_);
    unreadRequests_.erase(key);
}

void Device::dropUnreadRequests() {
    Guard hold(lock_);
    unreadRequests_.clear();
}

// Hands out a copy, so the caller can use the request after the lock is released.
std::optional<Common::FailedRequest> Device::unreadRequest(const std::string& key) {
    Guard hold(lock_);
    const auto found = unreadRequests_.find(key);
    if (found == unreadRequests_.end()) return std::nullopt;
    return found->second;
}

bool Device::IsStale() {
    Guard hold(lock_);
    return stale_;
}

bool Device::IsPresent() {
    Guard hold(lock_);
    return !stale_;
}

bool Device::HasParent() {
    Guard hold(lock_);
    return parent_ != nullptr;
}

// The parent is held as a raw pointer, so its shared pointer has to be looked up by the parent's
// own SharedThis. The base SharedThis finds nothing for a root, so a child of a root gets null
// here, although HasParent is true, unless the root's class overrides SharedThis.
shared_ptr<Device> Device::GetParent() {
    Guard hold(lock_);
    return parent_ != nullptr ? parent_->SharedThis() : shared_ptr<Device>();
}

// Begin equals end, so a loop over a leaf's children stops at once.
Device::Children::iterator Device::ChildrenBegin() { return ChildrenEnd(); }

Device::Children::iterator Device::ChildrenEnd() {
    // A leaf has no children: one empty list serves every leaf and is never
    // changed.
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Children& none = platform::untilUnload(new Children());
    return none.end();
}

void Device::Accept(VisitorDevice& visitor) {
    Guard hold(lock_);
    // Walks a copy of the list, so a visit that adds or removes children does not disturb the
    // loop, and each child stays alive until its turn is over.
    Children children(ChildrenBegin(), ChildrenEnd());
    for (auto& child : children) child->Accept(visitor);
    visitor.visit(*this);
}

// The argument decides what counts as the same device, through its IsSameDevice; the object itself
// need not be in the list.
bool Device::HasChild(Device& device) {
    Guard hold(lock_);
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it)
        if (device.IsSameDevice(**it)) return true;
    return false;
}

std::string Device::UniqueId() {
    Guard hold(lock_);
    return UniqueIdImpl();
}

// The base answer matches any device. A class that keeps it is merged by AddDevice into the first
// existing child, so a class that can occur more than once under one parent has to override it.
bool Device::IsSameDevice(Device&) { return true; }

// Finds the owning pointer by address in the parent's child list. Building a new shared pointer
// from this would start a second, separate ownership. Null for a device without a parent.
shared_ptr<Device> Device::SharedThis() {
    Guard hold(lock_);
    if (parent_ == nullptr) return shared_ptr<Device>();
    for (auto it = parent_->ChildrenBegin(); it != parent_->ChildrenEnd(); ++it)
        if (it->get() == this) return *it;
    return shared_ptr<Device>();
}

void Device::Update(shared_ptr<Device>) {}

bool Device::CanBeMarkedStale() { return true; }

bool Device::AddChild(shared_ptr<Device>) { return false; }

Device::Children::iterator Device::RemoveChild(shared_ptr<Device>) { return ChildrenEnd(); }

// Only stores the pointer. The parent pointer and the shared lock are set by the callers,
// AddDevice and CloneTree.
bool DeviceComposite::AddChild(shared_ptr<Device> child) {
    children_.push_back(std::move(child));
    return true;
}

Device::Children::iterator DeviceComposite::RemoveChild(shared_ptr<Device> child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->get() == child.get()) return children_.erase(it);
    return children_.end();
}

namespace {

// The attributes that searches look devices up by.
bool isSearchKey(const std::string& name) { return name == ATTR_NAME_UNIQUE_ID || name == ATTR_NAME_TYPE; }

}  // namespace

Common::pair<AttributeMap::iterator, bool> Device::setAttribute(const Attribute& attribute) {
    Guard hold(lock_);
    // Setting the type to the text it already has leaves the tree generation alone, so searches
    // keep their answers. A new text moves the tree generation by one and the attribute generation
    // by two, once through treeChanged and once below; readers may compare for equality but not
    // count changes.
    if (isSearchKey(attribute.first) && !hasAttributeValue(attribute.first, attribute.second.toString())) treeChanged();
    attributesChanged();
    return AttributeSource::setAttribute(attribute);
}

bool Device::removeAttribute(const std::string& name) {
    Guard hold(lock_);
    if (isSearchKey(name) && hasAttribute(name)) treeChanged();
    // Moves on even when the attribute was absent.
    attributesChanged();
    return AttributeSource::removeAttribute(name);
}

// ---- children --------------------------------------------------------------

void Device::shareLockDown(Device& device, const LockPtr& lock) {
    // A device with its own lock ends the descent: the devices below it share that lock, not the
    // one handed down.
    if (!device.shareParentLock_) return;
    device.lock_ = lock;
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) shareLockDown(**it, lock);
}

// Returns false both for null and for a device merged into an existing child, so false does not
// mean that the device is missing from the tree. After a merge, the object in the tree is the old
// one and the caller's pointer refers to a device that was never attached.
bool Device::AddDevice(shared_ptr<Device> child) {
    if (!child) return false;
    Guard hold(lock_);
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        if (!child->IsSameDevice(**it)) continue;
        // Rediscovered: the existing child takes over what the new object
        // brings and keeps its children, operations and associations.
        shared_ptr<Device> existing = *it;
        Guard holdChild(existing->lock_);
        treeChanged();
        existing->stale_ = false;
        existing->Update(child);
        {
            // The new object is still detached and has a lock of its own, so the guards on the
            // parent and the existing child do not cover its attributes.
            Guard holdNew(child->lock_);
            existing->assignAttributes(*child);
        }
        // Computed again after the merge, because the attributes just taken over may carry an id
        // made while the new object had no parent.
        existing->setAttribute(Attribute(ATTR_NAME_UNIQUE_ID, existing->UniqueId()));
        return false;
    }
    // The new child is still detached and seen by this thread only.
    treeChanged();
    // Done before the child enters the list, so whoever finds it there already locks it with the
    // tree's lock.
    if (child->shareParentLock_) shareLockDown(*child, lock_);
    child->stale_ = false;
    bool added = AddChild(child);
    child->parent_ = this;
    // The id comes last: by now the child is in the list and has its parent, so UniqueIdImpl can
    // draw on both.
    child->setAttribute(Attribute(ATTR_NAME_UNIQUE_ID, child->UniqueId()));
    return added;
}

// Takes the whole subtree apart, not just its top. With A over B over C over D, removing B from A
// detaches D from C, then C from B, then B from A. C and D are marked stale on the way; B's own
// flag is left as it was. The result is the position after the removed child, for loops that
// remove while walking.
Device::Children::iterator Device::RemoveDevice(shared_ptr<Device> child) {
    if (!child) return ChildrenEnd();
    Guard hold(lock_);
    // A device that is not one of the children is left alone, subtree and
    // parent included.
    bool isChild = false;
    for (auto it = ChildrenBegin(); it != ChildrenEnd() && !isChild; ++it) isChild = it->get() == child.get();
    if (!isChild) return ChildrenEnd();
    Guard holdChild(child->lock_);
    treeChanged();
    for (auto it = child->ChildrenBegin(); it != child->ChildrenEnd();) {
        // Keeps the grandchild alive while its list entry is erased, and the loop goes on from the
        // returned position because the old iterator is no longer valid.
        shared_ptr<Device> grandchild = *it;
        {
            Guard holdGrandchild(grandchild->lock_);
            grandchild->stale_ = true;
        }
        it = child->RemoveDevice(grandchild);
    }
    child->parent_ = nullptr;
    return RemoveChild(child);
}

// ---- associations ----------------------------------------------------------

bool Device::AddAssociation(shared_ptr<DeviceAssociation> association) {
    if (!association) return false;
    Guard hold(lock_);
    // The old association of the same name goes before the size test, so adding an empty one acts
    // as a removal: the name is gone afterwards and the result is false. Otherwise the new one
    // replaces the old, which keeps at most one association per name.
    shared_ptr<DeviceAssociation> old = GetAssociation(association->name());
    if (old) RemoveAssociation(old);
    if (association->size() == 0) return false;
    associations_.push_back(std::move(association));
    return true;
}

// Matches by address, not by name.
Device::Associations::iterator Device::RemoveAssociation(shared_ptr<DeviceAssociation> association) {
    Guard hold(lock_);
    for (auto it = associations_.begin(); it != associations_.end(); ++it)
        if (it->get() == association.get()) return associations_.erase(it);
    return associations_.end();
}

shared_ptr<DeviceAssociation> Device::GetAssociation(const std::string& name) {
    Guard hold(lock_);
    for (auto& association : associations_)
        if (association->name() == name) return association;
    return shared_ptr<DeviceAssociation>();
}

bool Device::HasAssociation(const std::string& name) {
    Guard hold(lock_);
    return static_cast<bool>(GetAssociation(name));
}

Device::Associations::iterator Device::AssociationsBegin() {
    Guard hold(lock_);
    return associations_.begin();
}

Device::Associations::iterator Device::AssociationsEnd() {
    Guard hold(lock_);
    return associations_.end();
}

// Drops only the links this device holds; links from other devices to it stay. Each association is
// passed by value, which keeps it alive until its entry has been erased.
void Device::ClearAssociations(bool recursive) {
    Guard hold(lock_);
    while (!associations_.empty()) RemoveAssociation(associations_.front());
    if (!recursive) return;
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) (*it)->ClearAssociations(true);
}

// ---- operation lists -------------------------------------------------------

bool Device::completePendingRegistration() {
    // Called with the lock held, by each reader below that needs complete lists, before it looks
    // at them.
    if (!writeRegistrationPending_) return false;
    refreshOperations();
    return true;
}

// Take the begin before the end when walking: this call may complete the registration and change
// the list, while OperationsEnd only reads it.
Device::Operations::iterator Device::OperationsBegin() {
    Guard hold(lock_);
    completePendingRegistration();
    return operations_.begin();
}

Device::Operations::iterator Device::OperationsEnd() {
    Guard hold(lock_);
    return operations_.end();
}

bool Device::HasOperation(const std::string& name) {
    Guard hold(lock_);
    return static_cast<bool>(GetOperation(name));
}

shared_ptr<DeviceOperation> Device::GetOperation(const std::string& name) {
    Guard hold(lock_);
    completePendingRegistration();
    for (auto& operation : operations_)
        if (operation->name() == name) return operation;
    return shared_ptr<DeviceOperation>();
}

Device::UnavailableOperations::iterator Device::UnavailableOperationsBegin() {
    Guard hold(lock_);
    completePendingRegistration();
    return unavailable_.begin();
}

Device::UnavailableOperations::iterator Device::UnavailableOperationsEnd() {
    Guard hold(lock_);
    return unavailable_.end();
}

bool Device::IsOperationUnavailable(const std::string& name) {
    Guard hold(lock_);
    return static_cast<bool>(GetUnavailableOperation(name));
}

// Searches by the name that recordUnavailable stamps on each entry, since the entries are plain
// attribute sets without a name of their own.
shared_ptr<AttributeSource> Device::GetUnavailableOperation(const std::string& name) {
    Guard hold(lock_);
    completePendingRegistration();
    for (auto& entry : unavailable_)
        if (entry->getAttributeString(ATTR_NAME_OPERATION_NAME) == name) return entry;
    return shared_ptr<AttributeSource>();
}

// The verdict is passed by value, so stamping the name does not alter the caller's object. Only
// its attributes are stored.
void Device::recordUnavailable(FilterReturn verdict, const std::string& operation) {
    verdict.setAttribute(Attribute(ATTR_NAME_OPERATION_NAME, operation));
    unavailable_.push_back(shared_ptr<AttributeSource>(new AttributeSource(verdict)));
}

// ---- performing an operation -----------------------------------------------

namespace {

void publishIfNotEmpty(OperationReturn& result, const char* name, const std::string& text) {
    if (!text.empty()) result.setAttribute(Attribute(name, text));
}

// Six decimals: 1.5 becomes "1.500000". The largest float needs 39 digits, a point and 6 decimals,
// 46 characters, so the buffer is large enough.
std::string secondsText(float seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(seconds));
    return buffer;
}

}  // namespace

// The result starts as "device deleted" and keeps that status when the device is stale, because
// the visit is skipped. A null operation returns it at once, without id or name.
OperationReturn Device::PerformOperation(shared_ptr<DeviceOperation> operation) {
    Guard hold(lock_);
    Common::Stopwatch stopwatch;
    OperationReturn result("ATTR_VALUE_STATUS_DEVICE_DELETED");
    if (!operation) return result;
    std::string name = operation->name();
    if (!stale_) {
        Common::debugLogDefault("%s %s", "Performing Operation: ", name.c_str());
        // Clears what an earlier operation left behind, so that a failure recorded below belongs
        // to this run.
        Common::forgetFailedRequest();
        result = operation->visit(*this);
        if (!result.isSuccess()) result.failedRequest = Common::lastFailedRequest();
    }
    // Runs for a stale device too, so the arguments of this call do not linger in the operation
    // object for the next one.
    operation->clearArguments();
    publishIfNotEmpty(result, ATTR_NAME_UNIQUE_ID, UniqueId());
    publishIfNotEmpty(result, ATTR_NAME_OPERATION_NAME, name);
    bool timing = isOperationTimingEnabled();
    if (timing) publishIfNotEmpty(result, ATTR_NAME_PERFORM_TIME, secondsText(stopwatch.elapsedSeconds()));
    if (!result.isSuccess() || timing) {
        for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
            Common::debugLog(Common::DebugGeneral, "%s = %s", it->first.c_str(), it->second.toString().c_str());
        Common::debugLogWrite(Common::DebugGeneral, std::string(), true, true);
    }
    return result;
}

// ---- deep copy -------------------------------------------------------------

shared_ptr<Device> Device::CloneTree() {
    Guard hold(lock_);
    shared_ptr<Device> copy = Clone();
    if (!copy) return copy;
    // Clone belongs to the concrete class, so whatever links it brought along are cut here. A
    // child left in the list would appear twice once the loop below adds its copy.
    copy->parent_ = nullptr;
    copy->associations_.clear();
    for (auto it = copy->ChildrenBegin(); it != copy->ChildrenEnd();) it = copy->RemoveChild(*it);
    // Links by hand instead of through AddDevice, which would merge children that count as the
    // same device and recompute their ids. A child whose Clone gives null is left out with
    // everything below it. For A over B over C, C's copy first takes the lock of B's copy, then
    // both take the lock of A's copy.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        shared_ptr<Device> childCopy = (*it)->CloneTree();
        if (!childCopy) continue;
        childCopy->parent_ = copy.get();
        // The whole copied subtree, not only its top, takes the copy's lock,
        // so that the copy is again a tree with one lock.
        if (childCopy->shareParentLock_) shareLockDown(*childCopy, copy->lock_);
        copy->AddChild(childCopy);
    }
    return copy;
}

}  // namespace Core
