/*
 * Evaluates the restriction rule of a task document against one device at a time and tells whether
 * that device is refused. The constructor picks the rule and hands it to the matcher. For each
 * device, isFiltered clears the recursive mark, runs the match, which calls the handlers
 * registered here by element name, and then reads the mark. A match can also change the device's
 * flash mode, so it is more than a query.
 */
#include "corvex/installer/restriction_filter.h"

#include "corvex/devices/flash_device_base.h"

namespace Corvex {

RestrictionFilter::RestrictionMatcher::RestrictionMatcher(Xml::XmlHandlerElement* expression)
    : Xml::XmlDeviceMatcher(expression) {
    registerHandler("", this, &RestrictionMatcher::evaluateNull);
    registerHandler("expr-recursive", this, &RestrictionMatcher::evaluateExprRecursive);
    registerHandler("expr-defer", this, &RestrictionMatcher::evaluateExprDefer);
}

bool RestrictionFilter::RestrictionMatcher::evaluateNull(Xml::XmlHandlerElement& element) {
    (void)element;
    return false;
}

bool RestrictionFilter::RestrictionMatcher::evaluateExprRecursive(Xml::XmlHandlerElement& element) {
    const bool value = evaluateExpr(element);
    // The mark is only set here, so an element that evaluates to false later in the same match
    // does not undo it.
    if (value) recursive_ = true;
    return value;
}

bool RestrictionFilter::RestrictionMatcher::evaluateExprDefer(Xml::XmlHandlerElement& element) {
    const bool value = evaluateExpr(element);
    if (!value) return value;
    auto* device = dynamic_cast<hal::FlashDeviceBase*>(getDevice());
    if (!device) return value;
    // A device that cannot defer falls through and keeps the true result, so it stays refused.
    if (device->supportsFlashMode(hal::FlashDeviceBase::FlashModeDeferred)) {
        device->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        return false;
    }
    return value;
}

RestrictionFilter::RestrictionFilter(const TaskXmlHandler& taskXml) {
    const Xml::XmlHandlerElement& root = taskXml.getElement("/");
    description_ = root.getElementValue("dependencies/description");
    const auto rules = root.getElement("dependencies/restrictions").getChildren();
    // Only the first child serves as the rule. With no children the null element takes its place,
    // so matcher_ is set in both cases.
    matcher_ = std::make_unique<RestrictionMatcher>(rules.empty() ? &Xml::XmlHandlerElement::nullElement()
                                                                  : rules.front());
}

bool RestrictionFilter::isFiltered(hal::DeviceBase* device) {
    bool recursive = false;
    return isFiltered(device, recursive);
}

bool RestrictionFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    // Without this, the mark of the device matched before would carry over to this one.
    matcher_->clearRecursive();
    const bool refused = matcher_->match(device);
    recursive = matcher_->isRecursive();
    return refused;
}

}  // namespace Corvex
