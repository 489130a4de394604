#pragma once
// The package's own description document (the "QV*.xml" file beside the
// library): refused when a tag the framework needs is missing; answers the
// package's file name, firmware version, localized names, component type and
// whether it belongs to the fixed category, and which firmware version a
// device would receive from the package's firmware files.
#include <string>
#include <vector>

#include "corvex/xml/xml_handler_base.h"

namespace hal {
class DeviceBase;
}

namespace Corvex {

class ComponentXmlHandler : public Xml::XmlHandlerBase {
public:
    // The category key of packages whose devices are handled specially.
    static const char* const kFixedCategory;

    ComponentXmlHandler() = default;
    ~ComponentXmlHandler() override = default;

    // Parse, then validate; the first missing tag throws
    // InvalidOrMissingTagException (the parsed tree stays).
    void parse(FileManager::FileInterface& file) override;
    void parse(const std::string& text) override;
    void parseBytes(std::string_view bytes) override;

    // The version field of the firmware file chosen for device in the first
    // directory that gives one; getVersion when none does (also for an empty
    // list).
    virtual std::string getImageVersion(const hal::DeviceBase* device, const std::vector<std::string>& directories) const;
    // The version field of the firmware file chosen for device in directory;
    // getVersion when no file is chosen or its name has no version field.
    virtual std::string getImageVersion(const hal::DeviceBase* device, const std::string& directory) const;

    // First word of the attribute value of "version".
    virtual std::string getVersion() const;
    // True when the first word of the key of "category" is the fixed category.
    virtual bool hasFixedCategory() const;

    // First word of the text of "filename".
    std::string getFileName() const;
    // First word of the text of the first sw_keys/sw_keys_and/sw_key/sw_key_expectedpath.
    std::string getComponentType() const;
    // The whole text of the first name_xlate (alt_name_xlate) whose lang is
    // language exactly; empty when there is none.
    std::string getLocalizedName(const std::string& language) const;
    std::string getLocalizedAltName(const std::string& language) const;

private:
    void validate() const;
    std::string localized(const std::string& path, const std::string& language) const;
};

}  // namespace Corvex
