#pragma once
// Evaluates a rule against one device of the framework's tree. Adds to the
// rule language:
//   - comparison operands "device:<identifier>" (the device's attribute) and
//     "attr:<identifier>" (the identifier's qualified text, to compare an
//     attribute with a value identifier);
//   - the nodes firmware_eq, firmware_ne, firmware_lt, firmware_le,
//     firmware_gt and firmware_ge, whose text is a version compared with the
//     device's firmware version.
#include <memory>
#include <string>

#include "corvex/devices/device_base.h"
#include "corvex/runtime/version_base.h"
#include "corvex/xml/xml_boolean_expression.h"

namespace Xml {

class XmlDeviceMatcher : public XmlBooleanExpression {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidAttributeSymbol, Corvex::RuntimeExceptionBase,
                             "Unknown attribute symbol in expression");

    explicit XmlDeviceMatcher(XmlHandlerElement* expression);
    ~XmlDeviceMatcher() override = default;

    std::string resolveSymbol(const std::string& symbol) override;
    virtual bool evaluateFirmwareEq(XmlHandlerElement& element);
    virtual bool evaluateFirmwareNe(XmlHandlerElement& element);
    virtual bool evaluateFirmwareLt(XmlHandlerElement& element);
    virtual bool evaluateFirmwareLe(XmlHandlerElement& element);
    virtual bool evaluateFirmwareGt(XmlHandlerElement& element);
    virtual bool evaluateFirmwareGe(XmlHandlerElement& element);

    // Stores the device (it stays stored) and evaluates the rule for it.
    bool match(hal::DeviceBase* device);

protected:
    // The qualified text of a short identifier name, from the identifier map
    // of the device's storage interface.
    std::string lookupSymbol(const std::string& symbol) const;
    // A version text read by the rules for the current device: drive
    // revision rules for the maker's own drives, dotted numbers otherwise.
    std::unique_ptr<Corvex::VersionBase> toVersion(const std::string& text) const;
    hal::DeviceBase* getDevice() const { return device_; }

private:
    // The current firmware compared with the node's version: <0, 0 or >0.
    std::int32_t compareFirmware(XmlHandlerElement& element) const;

    hal::DeviceBase* device_ = nullptr;
};

}  // namespace Xml
