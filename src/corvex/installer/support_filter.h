#pragma once
// Keeps the devices that the component document names in its software keys:
// controllers and SEPs by product id, drives by model and interface.
#include <string>
#include <vector>

#include "corvex/hal/filter_interface.h"
#include "corvex/xml/component_xml_handler.h"

namespace Corvex {

class SupportFilter : public FilterInterface {
public:
    // One supported model and type.
    class Requirement : public PrintableInterface {
    public:
        Requirement(const std::string& model, const std::string& type, const std::string& expectedPath = "")
            : model_(model), type_(type), expectedPath_(expectedPath) {}
        // The model, "/" and the type.
        std::string toString() const override { return model_ + "/" + type_; }
        bool matches(hal::DeviceBase* device) const;

        const std::string& getModel() const { return model_; }
        const std::string& getType() const { return type_; }
        // The expected path as the document spells it ("firmware:sd:SAS").
        const std::string& getExpectedPath() const { return expectedPath_; }

    private:
        std::string model_;
        std::string type_;
        std::string expectedPath_;
    };

    // Reads the requirements from the document's sw_keys_and entries.
    explicit SupportFilter(const ComponentXmlHandler& componentXml);

    // "Requires ANY of Model/Type: " and the requirements joined by ",";
    // empty without requirements.
    std::string toString() const override;
    // Refused unless a requirement matches; never recursive.
    bool isFiltered(hal::DeviceBase* device) override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;

    const std::vector<Requirement>& getRequirements() const { return requirements_; }
    // The expected path of the first requirement the device matches, the
    // firmware the package names for it; empty when none matches.
    std::string expectedPathOf(hal::DeviceBase* device) const;

private:
    std::vector<Requirement> requirements_;
};

}  // namespace Corvex
