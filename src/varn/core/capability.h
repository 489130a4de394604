#pragma once
// Capabilities: which arguments an operation takes on a device and which
// values they allow. A capability is a small tree: the root describes the
// operation, a class node one argument, an instance node one allowed value.
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Capability;

class CapabilitySubscriber {
public:
    virtual ~CapabilitySubscriber() = default;
    virtual void addCapability(Common::shared_ptr<Capability> child) = 0;
    virtual void removeCapability(Common::shared_ptr<Capability> child) = 0;
};

// Marks the operation classes that describe their arguments.
class CapabilityPublisher {
public:
    virtual ~CapabilityPublisher() = default;
};

class Capability : public AttributePublisher, public AttributeSource, public CapabilitySubscriber {
public:
    using Children = Common::list<Common::shared_ptr<Capability>>;

    // A plain node: kind "ATTR_NAME_CAPABILITY", no attributes, no children.
    Capability();
    ~Capability() override = default;

    // "ATTR_NAME_CAPABILITY", "ATTR_NAME_CAPABILITY_CLASS" or
    // "ATTR_NAME_CAPABILITY_INSTANCE"; also the node's element name in dumps.
    const std::string& kind() const { return kind_; }

    // Appends the child. An instance joining a class first carries its value
    // under the class's argument name, and replaces any instance of the
    // class that has the same value.
    void addCapability(Common::shared_ptr<Capability> child) override;
    // Removes the child that is this very object, if it is a child.
    void removeCapability(Common::shared_ptr<Capability> child) override;
    void add(Common::shared_ptr<Capability> child) { addCapability(std::move(child)); }

    Children::iterator capabilitiesBegin() { return children_.begin(); }
    Children::iterator capabilitiesEnd() { return children_.end(); }
    Children::const_iterator capabilitiesBegin() const { return children_.begin(); }
    Children::const_iterator capabilitiesEnd() const { return children_.end(); }

protected:
    explicit Capability(std::string kind);

private:
    std::string kind_;
    Children children_;
};

}  // namespace Core

// One argument of an operation.
class CapabilityClass : public Core::Capability {
public:
    CapabilityClass(const Core::AttributeValue& attributeName, const Core::AttributeValue& instanceType,
                    const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                    const Core::AttributeValue& instanceRange);
};

// One allowed value of an argument. Only flags that are set add an
// attribute ("_TRUE"); no "_FALSE" value is stored.
class CapabilityInstance : public Core::Capability {
public:
    CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent);
};
