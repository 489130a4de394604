#pragma once
// Device operations: every action the library takes on a device.
//
// An operation has a name ("OPERATION_" with a verb and an object), a kind,
// automatic-run flags, the arguments set for its next run, the context of
// the reenumeration pass that runs it, a capability that describes its
// arguments and a filter that tells whether it is available on a device.
// Operations reach a device by double dispatch: the operation is a
// VisitorDevice, the device accepts it and calls back the visit of its own
// class.
#include <cstdint>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/list.h"
#include "varn/common/operation_return.h"
#include "varn/common/pair.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device_subscriber.h"
#include "varn/core/filter.h"
#include "varn/core/operation_source.h"
#include "varn/core/reenumerate_context.h"

namespace Core {

class Device;

class VisitorDevice {
public:
    virtual ~VisitorDevice() = default;
    // Asks the device to accept this visitor; the device's class calls the
    // visit of its own visitor interface.
    virtual OperationReturn visit(Device& device);
};

class DevicePublisher {
public:
    virtual ~DevicePublisher() = default;
    // Hands a discovered child to its parent (attach or merge) and answers
    // the parent's answer. The last step of every discover operation.
    bool publish(DeviceSubscriber& subscriber, Common::shared_ptr<Device> child) {
        return subscriber.AddDevice(std::move(child));
    }
};

class DeviceOperation : public VisitorDevice, public AttributePublisher, public DevicePublisher {
public:
    // The tag of an argument entry. Entries made without one carry 0; the
    // storage API of the hardware abstraction layer tags its arguments 8.
    enum EnAction : std::int32_t { ActionNone = 0, ActionStorageApi = 8 };
    // typeImpl answers.
    enum Kind : std::int32_t { KindRead = 0, KindWrite = 1, KindDiscover = 2, KindAssociation = 3 };
    // Bits of the automatic-run flags.
    enum Flag : std::int32_t {
        FlagTopDown = 0x1,       // 0x1 or 0x2: run in the top-down pass
        FlagTopDownAlso = 0x2,
        FlagAssociation = 0x4,   // an association operation runs in the association pass
        FlagBottomUp = 0x8,      // a read operation runs again in the bottom-up pass
    };

    using Argument = Common::pair<EnAction, Common::pair<std::string, AttributeValue>>;
    using Arguments = Common::list<Argument>;

    explicit DeviceOperation(std::int32_t flags) : flags_(flags) {}
    ~DeviceOperation() override = default;

    // What the operation's arguments are on the device; the default is an
    // empty capability (no described arguments).
    virtual Common::shared_ptr<Capability> pCapabilityImpl(Common::shared_ptr<Device> device);
    virtual std::string nameImpl() const = 0;
    virtual std::int32_t typeImpl() const = 0;
    // A new filter on every call; the default is always available.
    virtual Common::shared_ptr<Filter> pFilterImpl();

    std::string name() const { return nameImpl(); }
    std::int32_t type() const { return typeImpl(); }
    std::int32_t flags() const { return flags_; }

    static Argument makeArgument(const std::string& name, const AttributeValue& value, EnAction tag = ActionNone) {
        return Argument(tag, Common::pair<std::string, AttributeValue>(name, value));
    }

    // Removes an identical entry (same tag, name and equal value), then
    // appends the entry. Entries of the same name that differ stay; reads
    // take the first.
    void setArgument(const Argument& entry);
    // Removes the first identical entry, if any.
    void removeArgument(const Argument& entry);
    void clearArguments() { arguments_.clear(); }
    bool hasArgument(const std::string& name) const;
    // The text of the first entry of that name; empty when none.
    std::string getArgument(const std::string& name) const;
    // A copy of the first such entry's value; the empty text when none.
    AttributeValue getArgumentValue(const std::string& name) const;
    bool argumentEquals(const std::string& name, const std::string& text) const;
    Arguments::iterator argumentsBegin() { return arguments_.begin(); }
    Arguments::iterator argumentsEnd() { return arguments_.end(); }
    Arguments::const_iterator argumentsBegin() const { return arguments_.begin(); }
    Arguments::const_iterator argumentsEnd() const { return arguments_.end(); }

    void setReenumerateContext(Common::shared_ptr<ReenumerateContext> context) { context_ = std::move(context); }
    Common::shared_ptr<ReenumerateContext> getReenumerateContext() const { return context_; }

private:
    const Argument* firstArgument(const std::string& name) const;

    std::int32_t flags_;
    Arguments arguments_;
    Common::shared_ptr<ReenumerateContext> context_;
};

}  // namespace Core
