/*
 * Attaches the controllers of external storage as children of the array controller that reaches
 * them. For each address of kind 7 in the physical device map, the visit sends an identify command
 * through the array controller, then asks the external controller itself for its device
 * identification page. The identify reply supplies names, revision and ports, the page supplies
 * the addresses, and the child is published last, once its attributes are in place. Only a failed
 * identify stops the walk.
 */
#include "varn/operations/discovery/discover_external_array_controller.h"

#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/vpd_page_83.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/external_array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::size_t kVendorId = 12;
constexpr std::size_t kProductId = 20;
constexpr std::size_t kFirmwareRevision = 92;
constexpr std::size_t kControllerPort = 112;
constexpr std::size_t kWwid = 142;
constexpr std::size_t kPortMask = 1736;
constexpr std::size_t kActivePort = 1738;
constexpr std::size_t kPortNames = 1739;
constexpr std::uint8_t kPorts = 8;

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// The characters of a field up to its first NUL; empty when the field does
// not lie in the reply.
std::string textAt(std::span<const std::uint8_t> reply, std::size_t offset, std::size_t width) {
    // The check has to come first, because stringFromField gets a bare pointer and a width and is
    // not told where the reply ends.
    if (!Schema::replyHolds(reply, offset, width)) return std::string();
    return stringFromField(reply.data() + offset, width);
}

std::string hexText(const std::uint8_t* bytes, std::size_t count) {
    return Common::toHexString(bytes, count, std::string());
}

void publishAddresses(Core::Device& device, const VPDPage83& page) {
    bool firstNaa = true;
    for (const VPDPage83::Designator& d : page) {
        // Reading the bytes as unsigned makes values from 128 to 255 print as such in the dotted
        // address.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.designator.data());
        // Bytes 16 to 19 are read below, hence the minimum of 20.
        if (d.designatorType == 0 && d.designator.size() >= 20) {
            publishText(device, "ATTR_NAME_TBM_ADDRESS",
                        std::to_string(bytes[16]) + "." + std::to_string(bytes[17]) + "." +
                            std::to_string(bytes[18]) + "." + std::to_string(bytes[19]));
        } else if (d.designatorType == 3 && d.designator.size() == 8) {
            // The first NAA designator is passed over, so a page with just one publishes no
            // enclosure address.
            if (firstNaa) {
                firstNaa = false;
                continue;
            }
            publishText(device, "ATTR_NAME_ENCLOSURE_ADDRESS", hexText(bytes, 8));
        }
    }
}

}  // namespace

void publishExternalControllerIdentity(Core::Device& device, std::span<const std::uint8_t> identify) {
    publishText(device, "ATTR_NAME_VENDOR_ID", textAt(identify, kVendorId, 8));
    publishText(device, "ATTR_NAME_PRODUCT_ID", textAt(identify, kProductId, 16));
    publishText(device, "ATTR_NAME_FIRMWARE_REVISION", textAt(identify, kFirmwareRevision, 8));
    const std::string port = textAt(identify, kControllerPort, 2);
    // A reply too short for the field also gives an empty text, and then no port attribute is
    // published.
    if (!port.empty() && port != "  ")
        publishText(device, "ATTR_NAME_CONTROLLER_PORT", port == "??" ? "ATTR_VALUE_CONTROLLER_PORT_UNKNOWN" : port);
    if (Schema::replyHolds(identify, kWwid, 8)) publishText(device, "ATTR_NAME_WWID", hexText(&identify[kWwid], 8));
    // The eight names fill bytes 1739 to 1754, so this one check also covers the mask at 1736 and
    // the active index at 1738.
    if (Schema::replyHolds(identify, kPortNames, 2 * kPorts)) {
        const std::uint8_t mask = identify[kPortMask];
        const std::uint8_t active = identify[kActivePort];
        // The range test comes first and keeps both the shift and the name offset within eight
        // ports. With mask 0x05 and active port 2, the shifted mask is 1 and the name is read at
        // 1743; with active port 1 the bit is 0 and nothing is published.
        if (active < kPorts && (mask >> active & 1) != 0)
            publishText(device, "ATTR_NAME_ACTIVE_PORT", textAt(identify, kPortNames + 2u * active, 2));
    }
}

Common::shared_ptr<Core::Filter> DiscoverExternalArrayController::pFilterImpl() {
    class DiscoverExternalArrayControllerFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            // The visited device is the controller itself, so its state is checked directly,
            // without a search toward the root.
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExternalArrayControllerFilter());
}

Core::OperationReturn DiscoverExternalArrayController::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    Core::SysMod::PhysicalDeviceMap devices(controller);
    constexpr std::uint8_t kExternal = 7;
    if (devices.count(kExternal) == 0) return result;
    Common::shared_ptr<Core::Device> self = controller.SharedThis();
    for (auto it = devices.begin(kExternal); it != devices.end(kExternal) && result.isSuccess(); ++it) {
        const std::string address = *it;
        // The child pointer below owns this object. The raw pointer is kept for calls that need
        // the derived type and is valid only as long as child is.
        auto* external = new Schema::ExternalArrayController(address);
        Common::shared_ptr<Core::Device> child(external);
        Common::copy_ptr<std::uint8_t> identify(3072);
        result = identifyPhysicalDrive(result, self, static_cast<BMICDevice*>(&controller),
                                       external->GetDeviceNumber(), identify, 0);
        // The child of this round is released without being published.
        if (!result.isSuccess()) break;
        publishExternalControllerIdentity(*child, {identify.get(), identify.byteLength()});
        VPDPage83 page;
        // A failed page does not touch the result: the controller is still published, only without
        // its addresses.
        if (page.execute(static_cast<SCSIDevice&>(*external))) publishAddresses(*child, page);
        // The box index is the low eight bits of the device number in the address, so 258 would
        // give 2.
        publishText(*child, "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX",
                    Common::toString(static_cast<std::uint8_t>(Interface::SysMod::GetCISSDeviceNumber(address))));
        publish(controller, child);
    }
    return result;
}

}  // namespace Operations
