/*
 * Sends a controller an eight-byte request to look at one device again. The visit overloads differ
 * in the device number they choose, then hand over to requeryDevice, which builds the bytes with
 * requeryRequest and issues them through the BMIC interface of the visited object. The outcome
 * travels back in the result passed by reference. The filter decides separately, from the state of
 * the owning controller, whether the operation is offered.
 */
#include "varn/operations/readers/requery_physical_device.h"

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::uint32_t kRequeryAction = 1;
constexpr std::int32_t kNoDevice = -1;

// Tests for the attribute first, so that a device without a number yields -1 rather than whatever
// the conversion makes of a missing text.
std::int32_t deviceNumberOf(Core::Device& device) {
    if (!device.hasAttribute("ATTR_NAME_DEVICE_NUMBER")) return kNoDevice;
    return Common::stringToInt(device.getAttributeString("ATTR_NAME_DEVICE_NUMBER"));
}

}  // namespace

// Lays out both values lowest byte first, whatever the byte order of the host. Device number 300
// (0x12C) gives 01 00 00 00 2C 01 00 00; -1 gives 01 00 00 00 FF FF FF FF.
std::array<std::uint8_t, 8> requeryRequest(std::int32_t deviceNumber) {
    std::array<std::uint8_t, 8> request{};
    const auto number = static_cast<std::uint32_t>(deviceNumber);
    for (int i = 0; i < 4; ++i) {
        request[i] = static_cast<std::uint8_t>(kRequeryAction >> (8 * i));
        request[4 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return request;
}

void RequeryPhysicalDevice::requeryDevice(Core::OperationReturn& result, Common::shared_ptr<Core::Device> device,
                                          std::int32_t deviceNumber) {
    result = Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
    // The cast gives null for an empty pointer as well as for a device without a BMIC interface,
    // so both end in the failure below.
    auto* bmic = dynamic_cast<BMICDevice*>(device.get());
    if (bmic == nullptr) {
        // Nothing can carry the request: say so instead of claiming success.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return;
    }
    const std::array<std::uint8_t, 8> request = requeryRequest(deviceNumber);
    SetControllerCommand<PerformDeviceManagementTrait> command{std::span<const std::uint8_t>(request)};
    // The command must reach the controller each time; an answer kept from an earlier identical
    // request would trigger nothing.
    command.setSkipCacheLookup(true);
    publishCommandStatus(command, bmic, result);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    requeryDevice(result, controller.SharedThis(), kNoDevice);
    return result;
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::SEP& sep) {
    Core::OperationReturn result;
    requeryDevice(result, sep.SharedThis(), deviceNumberOf(sep));
    return result;
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::Expander& expander) {
    Core::OperationReturn result;
    requeryDevice(result, expander.SharedThis(), deviceNumberOf(expander));
    return result;
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::PhysicalDrive& drive) {
    Core::OperationReturn result;
    requeryDevice(result, drive.SharedThis(), deviceNumberOf(drive));
    return result;
}

Common::shared_ptr<Core::Capability> RequeryPhysicalDevice::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

Common::shared_ptr<Core::Filter> RequeryPhysicalDevice::pFilterImpl() {
    class RequeryPhysicalDeviceFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Common::shared_ptr<Core::Device> owner = findOwningController(device);
            // The activation check runs on the controller, not on the visited device, because that
            // is where the firmware is activated.
            if (owner && owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
                FilterOFAStatus activation(false);
                verdict = activation.apply(owner);
            }
            // Runs only while the verdict is still available, so a reason set by the activation
            // check is not overwritten. A missing owner counts as a controller without support.
            if (verdict.available && (!owner || !owner->isTrue("ATTR_NAME_REQUERY_COMMAND_SUPPORTED")))
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new RequeryPhysicalDeviceFilter());
}

}  // namespace Operations
