/*
 * Decides whether a device satisfies a rule. match() stores the device and runs the base class's
 * evaluation, which calls back into this class for comparison operands and firmware nodes.
 * Operands with a known prefix are looked up in the identifier map of the device's storage
 * interface. The device stays stored, so a later evaluate() on its own judges the last one
 * matched.
 */
#include "corvex/xml/xml_device_matcher.h"

namespace Xml {
namespace {

const char kAttrPrefix[] = "attr:";
const char kDevicePrefix[] = "device:";

// Searching backwards from position 0 can match only at the start of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

XmlDeviceMatcher::XmlDeviceMatcher(XmlHandlerElement* expression) : XmlBooleanExpression(expression) {
    registerHandler("firmware_eq", this, &XmlDeviceMatcher::evaluateFirmwareEq);
    registerHandler("firmware_ne", this, &XmlDeviceMatcher::evaluateFirmwareNe);
    registerHandler("firmware_lt", this, &XmlDeviceMatcher::evaluateFirmwareLt);
    registerHandler("firmware_le", this, &XmlDeviceMatcher::evaluateFirmwareLe);
    registerHandler("firmware_gt", this, &XmlDeviceMatcher::evaluateFirmwareGt);
    registerHandler("firmware_ge", this, &XmlDeviceMatcher::evaluateFirmwareGe);
}

bool XmlDeviceMatcher::match(hal::DeviceBase* device) {
    // Null is accepted: prefixed operands then throw InvalidAttributeSymbol, while plain ones
    // compare as usual.
    device_ = device;
    return evaluate();
}

std::string XmlDeviceMatcher::lookupSymbol(const std::string& symbol) const {
    // Without a device or a storage interface there is no identifier map, so
    // no symbol is known.
    const hal::StorageApiInterface* storage = device_ ? device_->getStorageApi() : nullptr;
    if (storage) {
        const auto& identifiers = storage->getIdentifierMap();
        if (auto found = identifiers.find(symbol); found != identifiers.end()) return found->second;
    }
    throw InvalidAttributeSymbol(__FILE__, __LINE__) << "Attribute symbol: " << symbol;
}

std::string XmlDeviceMatcher::resolveSymbol(const std::string& symbol) {
    // sizeof counts the terminating zero, hence the 1 taken off: for "attr:Name" it gives 5, and
    // "Name" is looked up.
    if (startsWith(symbol, kAttrPrefix)) return lookupSymbol(symbol.substr(sizeof(kAttrPrefix) - 1));
    if (startsWith(symbol, kDevicePrefix)) {
        const std::string identifier = lookupSymbol(symbol.substr(sizeof(kDevicePrefix) - 1));
        // device_ cannot be null here, because lookupSymbol() throws without a device.
        return device_->getAttribute(identifier);
    }
    return symbol;
}

std::unique_ptr<Corvex::VersionBase> XmlDeviceMatcher::toVersion(const std::string& text) const {
    if (device_) {
        const std::int32_t type = device_->getType();
        // The type is tested first, so the vendor attribute is read for physical drives only.
        if ((type == hal::DeviceBase::TypePhysicalDrive || type == hal::DeviceBase::TypeNonVorelPhysicalDrive) &&
            device_->getAttribute(hal::StorageApiInterface::qualify("PhysicalDriveAttrVendor")) ==
                hal::StorageApiInterface::qualify("PhysicalDriveAttrVendorValueZJ")) {
            return std::make_unique<Corvex::ZJDriveVersion>(text);
        }
    }
    return std::make_unique<Corvex::SimpleVersion>(text);
}

std::int32_t XmlDeviceMatcher::compareFirmware(XmlHandlerElement& element) const {
    const auto wanted = toVersion(element.getValue());
    // Without a device the current firmware reads as the empty text.
    const auto current = toVersion(device_ ? device_->getFirmwareVersion() : std::string());
    // The current firmware is the left side: 1.2 on the device against 1.3 in the node gives a
    // result below 0, so firmware_lt holds. Both versions come from toVersion() for the same
    // device, so they follow the same rules.
    return current->compare(*wanted);
}

bool XmlDeviceMatcher::evaluateFirmwareEq(XmlHandlerElement& element) { return compareFirmware(element) == 0; }
bool XmlDeviceMatcher::evaluateFirmwareNe(XmlHandlerElement& element) { return compareFirmware(element) != 0; }
bool XmlDeviceMatcher::evaluateFirmwareLt(XmlHandlerElement& element) { return compareFirmware(element) < 0; }
bool XmlDeviceMatcher::evaluateFirmwareLe(XmlHandlerElement& element) { return compareFirmware(element) <= 0; }
bool XmlDeviceMatcher::evaluateFirmwareGt(XmlHandlerElement& element) { return compareFirmware(element) > 0; }
bool XmlDeviceMatcher::evaluateFirmwareGe(XmlHandlerElement& element) { return compareFirmware(element) >= 0; }

}  // namespace Xml
