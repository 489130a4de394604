/*
 * Builds the capability tree from nodes that differ in their kind string and in the attributes
 * their constructors store. A class node keeps its argument name as an attribute, and an instance
 * node first keeps its value under its own kind string; addCapability moves that value to the
 * argument name when the two are joined. A class therefore needs its name attribute before
 * instances are added, which the CapabilityClass constructor takes care of.
 */
#include "varn/core/capability.h"

namespace Core {

namespace {
const char kPlain[] = "ATTR_NAME_CAPABILITY";
const char kClass[] = "ATTR_NAME_CAPABILITY_CLASS";
const char kInstance[] = "ATTR_NAME_CAPABILITY_INSTANCE";
}  // namespace

Capability::Capability() : kind_(kPlain) {}

Capability::Capability(std::string kind) : kind_(std::move(kind)) {}

void Capability::addCapability(Common::shared_ptr<Capability> child) {
    if (!child) return;
    if (kind_ == kClass && child->kind() == kInstance) {
        std::string argument = getAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
        std::string value = child->getAttributeString(kInstance);
        child->setAttribute(Attribute(argument, AttributeValue(value)));
        child->removeAttribute(kInstance);
        // For an argument "X" and the value "5", a child that already has X = 5 goes and one with
        // X = 6 stays. This has to run before the push_back, or the new child would match its own
        // value and be erased.
        for (auto it = children_.begin(); it != children_.end();) {
            if ((*it)->hasAttributeValue(argument, value))
                it = children_.erase(it);
            else
                ++it;
        }
    }
    children_.push_back(std::move(child));
}

// Compares addresses, so another node with equal attributes stays.
void Capability::removeCapability(Common::shared_ptr<Capability> child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == child.get()) {
            children_.erase(it);
            return;
        }
    }
}

}  // namespace Core

CapabilityClass::CapabilityClass(const Core::AttributeValue& attributeName, const Core::AttributeValue& instanceType,
                                 const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                                 const Core::AttributeValue& instanceRange)
    : Capability("ATTR_NAME_CAPABILITY_CLASS") {
    setAttribute(Core::Attribute("ATTR_NAME_ATTRIBUTE_NAME", attributeName));
    setAttribute(Core::Attribute("ATTR_NAME_INSTANCE_TYPE", instanceType));
    setAttribute(Core::Attribute("ATTR_NAME_CARDINALITY", cardinality));
    setAttribute(Core::Attribute("ATTR_NAME_ACTION", action));
    setAttribute(Core::Attribute("ATTR_NAME_INSTANCE_RANGE", instanceRange));
}

CapabilityInstance::CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent)
    : Capability("ATTR_NAME_CAPABILITY_INSTANCE") {
    setAttribute(Core::Attribute("ATTR_NAME_CAPABILITY_INSTANCE", value));
    if (isCurrent) setAttribute(Core::Attribute("ATTR_NAME_CURRENT_VALUE", Core::AttributeValue("ATTR_VALUE_CURRENT_VALUE_TRUE")));
    if (isDefault) setAttribute(Core::Attribute("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
}
