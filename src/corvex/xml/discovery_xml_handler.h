#pragma once
// The discovery document: the package and every candidate device with the
// firmware it runs, the firmware the package would give it and what that
// would be (upgrade, downgrade or rewrite). An outside tool reads it and
// answers with a selection document.
//
// The document is built as an element tree by generate and written with
// toString: root "zj_rom_discovery" version "2.0.2.0", no XML declaration,
// one tab per level.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/xml/component_xml_handler.h"
#include "corvex/xml/xml_handler_base.h"

namespace Corvex {

class DiscoveryXmlHandler : public Xml::XmlHandlerBase {
public:
    CORVEX_RUNTIME_EXCEPTION(ComponentXmlHandlerMissingTagException, RuntimeExceptionBase,
                             "A required tag in the component XML is missing");
    CORVEX_RUNTIME_EXCEPTION(InvalidNullDeviceException, RuntimeExceptionBase, "Invalid NULL pointer to device");
    CORVEX_RUNTIME_EXCEPTION(NullHwInterfaceException, RuntimeExceptionBase,
                             "Unexpected device with unregistered HW interface");
    CORVEX_RUNTIME_EXCEPTION(InvalidFirmwareDirectoryException, RuntimeExceptionBase,
                             "Invalid (empty) firmware directory path");
    // Its message is the text of the exception that stopped generate.
    CORVEX_RUNTIME_EXCEPTION(FailedToGenerateXmlException, RuntimeExceptionBase, "Failed to generate XML");

    static const char* const kRootName;
    static const char* const kDocumentVersion;

    // The component handler is not owned and must outlive this handler. Its
    // component type, English alt name and version must not be empty
    // (ComponentXmlHandlerMissingTagException).
    explicit DiscoveryXmlHandler(const ComponentXmlHandler& component);
    ~DiscoveryXmlHandler() override = default;

    // True when every device's flash mode is immediate (also without
    // devices); a device whose mode was never chosen is not immediate.
    virtual bool allDevicesImmediate() const;
    // Builds the document from scratch. Any failure on the way leaves as
    // FailedToGenerateXmlException (the tree is then partly built).
    virtual void generate();
    virtual void addUserOption(const std::string& name, const std::string& value);
    // A device whose unique id is already listed is not added again.
    virtual void addDevice(hal::DeviceBase* device);
    virtual void addDevices(const hal::DeviceSet& devices);
    // Folders searched for each device's image version, in the order added;
    // without any, every image version is the package's version.
    virtual void addFirmwareDirectory(const std::string& path);
    virtual void addFirmwareDirectories(const std::vector<std::string>& paths);
    // The expected path of the software key that names a device (the
    // package's "firmware:sd:SAS" for a SAS drive): each device's fw_item
    // type is then taken from its own key, as the component type's is from
    // the first key. Without it, or where it answers empty, every device
    // gets the component type's.
    using ExpectedPathOf = std::function<std::string(hal::DeviceBase& device)>;
    void setExpectedPathOf(ExpectedPathOf expectedPathOf) { expectedPathOf_ = std::move(expectedPathOf); }

protected:
    virtual void writeHeader(Xml::XmlHandlerElement& root);
    virtual void writeDeviceSelection(Xml::XmlHandlerElement& root);
    virtual void writeDevices(Xml::XmlHandlerElement& root);
    virtual void writeDevice(Xml::XmlHandlerElement& devices, hal::DeviceBase& device);
    virtual void writeCtrlVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device);
    virtual void writeSepVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device);
    virtual void writeDiskVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& drive);
    virtual void writeVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device);

    // version, active_version and an action from comparing the two as
    // dotted numbers.
    void writeHostVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device);
    std::string getImageVersion(const hal::DeviceBase& device) const;

private:
    hal::DeviceSet devices_;
    std::vector<std::string> directories_;
    const ComponentXmlHandler& component_;
    std::vector<std::pair<std::string, std::string>> userOptions_;
    ExpectedPathOf expectedPathOf_;
};

}  // namespace Corvex
