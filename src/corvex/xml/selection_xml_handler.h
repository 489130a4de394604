#pragma once
// The selection document: the answer of an outside tool to the discovery
// document. It names the devices a run may flash and, per device, whether
// the new firmware takes effect at once or at the next start, and may carry
// user options. The candidates are handed in; selectDevices picks those the
// document selects and sets their flash modes.
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/xml/xml_handler_base.h"

namespace Corvex {

class SelectionXmlHandler : public Xml::XmlHandlerBase {
public:
    CORVEX_RUNTIME_EXCEPTION(MissingSelectionDeviceException, RuntimeExceptionBase,
                             "Error: selected device was not found");
    CORVEX_RUNTIME_EXCEPTION(InvalidNullDeviceException, RuntimeExceptionBase, "Invalid NULL pointer to device");
    CORVEX_RUNTIME_EXCEPTION(NullHwInterfaceException, RuntimeExceptionBase,
                             "Unexpected device with unregistered HW interface");
    CORVEX_RUNTIME_EXCEPTION(ConflictingSelectionException, RuntimeExceptionBase,
                             "Error: a device is both skipped and selected");

    // The user option that asks for deferred flashing of every selected
    // device (value "true").
    static const char* const kDeferredUpdateOption;

    using UserOption = std::pair<std::string, std::string>;  // name, value
    using UserOptions = std::vector<UserOption>;

    SelectionXmlHandler() = default;
    ~SelectionXmlHandler() override = default;

    // Parse, validate, then append the document's user options. A failed
    // validation throws InvalidOrMissingTagException and reads no option.
    void parse(FileManager::FileInterface& file) override;
    void parse(const std::string& text) override;

    virtual void validate() const;
    // Adds the selected candidates to selected, in document order, and sets
    // their flash modes. A device that one entry skips and another selects
    // throws ConflictingSelectionException, naming it, before anything is
    // selected. An entry that is not skipped and names no candidate throws
    // MissingSelectionDeviceException; the devices selected before it stay
    // in selected.
    virtual void selectDevices(hal::DeviceSet& selected);
    virtual void addDevice(hal::DeviceBase* device);
    virtual void addDevices(const hal::DeviceSet& devices);

    // The user options of every parse so far, in document order.
    const UserOptions& getUserOptions() const { return userOptions_; }

private:
    void readUserOptions();
    void refuseSkippedAndSelected() const;

    hal::DeviceSet candidates_;
    UserOptions userOptions_;
};

}  // namespace Corvex
