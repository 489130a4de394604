#pragma once
// The node of the library's device tree.
//
// A device carries named attributes, the operations available on it, the
// operations refused for it with their reasons, named associations to other
// devices, a parent pointer and a recursive lock. One lock serves a whole
// tree: an attached device whose share flag is set uses its parent's. Every
// operation of a device holds that lock for its duration, except the child
// list slots of DeviceComposite, which are called with it held already.
//
// Lock order: the process-wide tree lock (held by a reenumeration) before
// any device lock; a parent's lock before a child's.
//
// Shared pointers to devices, operations and associations are copied and
// released only under the tree's lock or on one thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/failed_request.h"
#include "varn/common/list.h"
#include "varn/common/operation_return.h"
#include "varn/common/process_mutex.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device_association.h"
#include "varn/core/device_operation.h"
#include "varn/core/device_subscriber.h"
#include "varn/core/operation_source.h"
#include "varn/core/reenumerate_context.h"

namespace Core {

// Names every device and result uses.
inline constexpr const char* ATTR_NAME_TYPE = "ATTR_NAME_TYPE";
inline constexpr const char* ATTR_NAME_UNIQUE_ID = "ATTR_NAME_UNIQUE_ID";
inline constexpr const char* ATTR_NAME_STATUS = "ATTR_NAME_STATUS";
inline constexpr const char* ATTR_NAME_OPERATION_NAME = "ATTR_NAME_OPERATION_NAME";
inline constexpr const char* ATTR_NAME_PERFORM_TIME = "ATTR_NAME_PERFORM_TIME";
// The context entry that names the device a reenumeration was started on.
inline constexpr const char* ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID = "ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID";

// The process-wide tree lock: held for a whole reenumeration, always taken
// before any device lock.
Common::Synchronization::ProcessMutex& treeLock();
// The context every listed operation holds between runs (phase 1, no values).
Common::shared_ptr<ReenumerateContext> defaultReenumerateContext();
// The generation of the device trees of the process. It moves on with every
// change that can change what a search by unique id or by type answers: a
// device attached, merged into or detached from a tree, children marked
// stale, a device's "ATTR_NAME_UNIQUE_ID" or "ATTR_NAME_TYPE" given another
// text or removed. Each change happens under its tree's lock, so a reader
// holding that lock sees the generation stand still while it holds it.
std::uint64_t treeGeneration();
// Moves on with every change of a device's attributes (any attribute set or
// removed) and with every change the tree generation counts: a reader that
// saw a device lack an attribute at one value knows it still lacks it while
// the value stands.
std::uint64_t attributeGeneration();

class Device : public AttributePublisher,
               public AttributeSource,
               public DeviceSubscriber,
               public DeviceAssociationSubscriber,
               public OperationSource {
public:
    using Lock = Common::Synchronization::RecursiveProcessMutex;
    using LockPtr = Common::shared_ptr<Lock>;
    using Children = DeviceSubscriber::Children;
    using Operations = OperationSource::Operations;
    using UnavailableOperations = Common::list<Common::shared_ptr<AttributeSource>>;
    using Associations = DeviceAssociationSubscriber::Associations;
    using Results = Common::list<OperationReturn>;

    // The seven questions that steer a reenumeration. The base answers are
    // those of a full reenumeration.
    class ReenumeratePredicate {
    public:
        virtual ~ReenumeratePredicate() = default;
        virtual bool runAssociationOperation(Common::shared_ptr<Device> device, const std::string& operation);
        virtual bool runDiscoverOperation(Common::shared_ptr<Device> device, const std::string& operation);
        virtual bool runReadOperation(Common::shared_ptr<Device> device, const std::string& operation);
        virtual bool descend(Common::shared_ptr<Device> device);
        virtual bool deferWriteRegistration();
        virtual bool registerWriteOperation(Common::shared_ptr<Device> device, const std::string& operation);
        virtual bool markChildrenStale(Common::shared_ptr<Device> device);
    };

    Device();
    // Copies the attributes and the share flag only: a new lock, no parent,
    // no operations, associations or refused operations, not stale.
    Device(const Device& other);
    Device& operator=(const Device&) = delete;
    ~Device() override = 0;

    virtual bool IsPresent();
    virtual bool HasParent();
    virtual Common::shared_ptr<Device> GetParent();
    virtual Children::iterator ChildrenBegin();
    virtual Children::iterator ChildrenEnd();
    // Visits the subtree: every child's Accept first, then this device.
    virtual void Accept(VisitorDevice& visitor);
    virtual bool HasChild(Device& device);
    virtual std::string UniqueId();
    virtual bool IsSameDevice(Device& other);
    virtual Common::shared_ptr<Device> SharedThis();
    virtual UnavailableOperations::iterator UnavailableOperationsBegin();
    virtual UnavailableOperations::iterator UnavailableOperationsEnd();
    virtual bool IsOperationUnavailable(const std::string& name);
    virtual Common::shared_ptr<AttributeSource> GetUnavailableOperation(const std::string& name);
    virtual Associations::iterator AssociationsBegin();
    virtual Associations::iterator AssociationsEnd();
    virtual bool HasAssociation(const std::string& name);
    virtual OperationReturn PerformOperation(Common::shared_ptr<DeviceOperation> operation);
    virtual Results Refresh();
    virtual void RegisterOperations();
    virtual Results Reset();
    virtual Results& Reenumerate(Results& results, ReenumeratePredicate& predicate);
    // Takes over state from a newly discovered copy of this device.
    virtual void Update(Common::shared_ptr<Device> newer);
    virtual Results& ReenumerateImpl(Results& results, ReenumeratePredicate& predicate);
    virtual std::string UniqueIdImpl() = 0;
    virtual Common::shared_ptr<Device> Clone() = 0;
    virtual bool CanBeMarkedStale();
    virtual bool AddChild(Common::shared_ptr<Device> child);
    virtual Children::iterator RemoveChild(Common::shared_ptr<Device> child);

    // Attributes are guarded by the device's lock.
    Common::pair<AttributeMap::iterator, bool> setAttribute(const Attribute& attribute) override;
    bool removeAttribute(const std::string& name) override;

    // Children.
    bool AddDevice(Common::shared_ptr<Device> child) override;
    Children::iterator RemoveDevice(Common::shared_ptr<Device> child) override;

    // Associations.
    bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    Associations::iterator RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    Common::shared_ptr<DeviceAssociation> GetAssociation(const std::string& name);
    void ClearAssociations(bool recursive);

    // Operations.
    Operations::iterator OperationsBegin() override;
    Operations::iterator OperationsEnd() override;
    bool HasOperation(const std::string& name) override;
    Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) override;

    // A detached deep copy of the subtree: same shape, attributes and
    // identities; no associations and no operations.
    Common::shared_ptr<Device> CloneTree();

    // Completes a pending Write registration with the base predicate.
    void refreshOperations();
    // The Write registration of this device.
    void applyOperationFilters(Results& results, ReenumeratePredicate& predicate);

    // The lock of the device (of its tree, once attached). A caller that
    // walks a list of the device, or reads its attributes, while other
    // threads may change the tree holds it for the walk.
    LockPtr GetLock();
    bool IsStale();

    // The failed request each of the device's lines of unread devices rests
    // on (Operations::noteUnreadDevice), by the line's key: the words before
    // its first colon. Dropped with the line.
    void keepUnreadRequest(const std::string& key, const Common::FailedRequest& request);
    void dropUnreadRequest(const std::string& key);
    void dropUnreadRequests();
    std::optional<Common::FailedRequest> unreadRequest(const std::string& key);
    bool SharesParentLock() const { return shareParentLock_; }

protected:
    // Held for the scope; keeps the lock alive while held.
    class Guard {
    public:
        explicit Guard(const LockPtr& lock) : lock_(lock) { lock_->lock(); }
        ~Guard() { lock_->unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        LockPtr lock_;
    };

private:
    friend class DeviceComposite;
    struct Reenumeration;

    // Gives the device, and every device below it that shares its parent's
    // lock, this lock.
    static void shareLockDown(Device& device, const LockPtr& lock);
    // Move the generations on; called with the changed tree's lock held.
    static void treeChanged();
    static void attributesChanged();
    bool completePendingRegistration();
    void recordUnavailable(FilterReturn verdict, const std::string& operation);

    LockPtr lock_;
    bool shareParentLock_ = true;
    Device* parent_ = nullptr;
    Operations operations_;
    bool writeRegistrationPending_ = false;
    Associations associations_;
    UnavailableOperations unavailable_;
    bool stale_ = false;
    std::map<std::string, Common::FailedRequest> unreadRequests_;
};

// A device with children, the base of every device class.
class DeviceComposite : public Device {
public:
    DeviceComposite() = default;
    // A copy starts with no children.
    DeviceComposite(const DeviceComposite& other) : Device(other) {}
    ~DeviceComposite() override;

    Children::iterator ChildrenBegin() override { return children_.begin(); }
    Children::iterator ChildrenEnd() override { return children_.end(); }
    // Appends the child (no duplicate test).
    bool AddChild(Common::shared_ptr<Device> child) override;
    // Erases the entry that is this very child; the position after it, or
    // the end when it is not a child.
    Children::iterator RemoveChild(Common::shared_ptr<Device> child) override;

private:
    Children children_;
};

// The predicate of Device::Refresh: re-reads the one device, its
// associations and Write operations, without discovering or touching
// children.
class RefreshPredicate : public Device::ReenumeratePredicate {
public:
    bool runDiscoverOperation(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool descend(Common::shared_ptr<Device>) override { return false; }
    bool markChildrenStale(Common::shared_ptr<Device>) override { return false; }
};

// The predicate of Device::Reset: drops everything below the device and
// runs nothing.
class ResetPredicate : public Device::ReenumeratePredicate {
public:
    bool runAssociationOperation(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool runDiscoverOperation(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool runReadOperation(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool registerWriteOperation(Common::shared_ptr<Device>, const std::string&) override { return false; }
};

}  // namespace Core
