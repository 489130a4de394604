/*
 * Asks the controller to identify one device and turns the PHY tables in the reply into child
 * devices. The four visits differ only in the device number they supply; the shared worker sends
 * the command, and the parser builds each PHY with its attributes before the worker publishes it.
 * A failed command ends the run before anything is parsed. The filter limits the operation to
 * devices that have an array controller toward the root.
 */
#include "varn/operations/discovery/discover_phy.h"

#include <algorithm>

#include "varn/commands/identify_physical_drive.h"
#include "varn/core/device_finder.h"
#include "varn/schema/phy.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

// Byte offsets into the identify reply. The attached index table holds two bytes per PHY and the
// other tables one, so PHY 3 has its index at 708 + 6 = 714 and its negotiated rate at 1227.
constexpr std::size_t kDeviceType = 120;
constexpr std::uint8_t kPcieDevice = 9;
constexpr std::size_t kPhyCount = 194;
constexpr std::size_t kAttachedType = 196;
constexpr std::size_t kAttachedIndex = 708;
constexpr std::size_t kNegotiatedRate = 1224;
constexpr std::size_t kMaximumRate = 2031;
constexpr std::size_t kPhysicalRate = 2287;
constexpr std::uint16_t kTableEntries = 256;
constexpr std::uint8_t kNotAttached = 0xFF;

void publishValue(Core::Device& phy, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&phy, Core::Attribute(name, value), false);
}

}  // namespace

Common::list<Common::shared_ptr<Core::Device>> phys(std::span<const std::uint8_t> reply) {
    Common::list<Common::shared_ptr<Core::Device>> found;
    // One flag for the whole device: it selects how the rate codes of all its PHYs are translated.
    const bool pcie = Schema::replyByte(reply, kDeviceType) == kPcieDevice;
    const std::uint16_t count = std::min(Schema::replyWord(reply, kPhyCount), kTableEntries);
    // This table ends last: for PHY 255 it reaches byte 2542, while the others stop at 2286 or
    // earlier. One check therefore covers the unchecked reads below. A reply of 2300 bytes yields
    // at most 13 PHYs, 0 to 12.
    for (std::uint16_t p = 0; p < count; ++p) {
        // The last table must hold the entry, or the reply is cut short.
        if (!Schema::replyHolds(reply, kPhysicalRate + p, 1)) break;
        Common::shared_ptr<Core::Device> phy(new Schema::Phy(p));
        const std::uint8_t attached = reply[kAttachedType + p];
        // An unattached PHY is still returned, but with a status only, because its rate and index
        // entries are not read.
        if (attached == kNotAttached) {
            publishValue(*phy, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED");
        } else {
            publishValue(*phy, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
            publishValue(*phy, "ATTR_NAME_NEGOTIATED_LINK_RATE",
                         Schema::PhysicalDrive::NegotiatedLinkRateValue(reply[kNegotiatedRate + p], pcie));
            publishValue(*phy, "ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE",
                         Schema::PhysicalDrive::NegotiatedPhysicalLinkRateValue(reply[kPhysicalRate + p], pcie));
            publishValue(*phy, "ATTR_NAME_MAXIMUM_LINK_RATE",
                         Schema::PhysicalDrive::MaximumLinkRateValue(reply[kMaximumRate + p], pcie));
            publishValue(*phy, "ATTR_NAME_ATTACHED_DEVICE_TYPE", Core::AttributeValue(attached));
            publishValue(*phy, "ATTR_NAME_ATTACHED_BMIC_INDEX",
                         Core::AttributeValue(Schema::replyWord(reply, kAttachedIndex + 2 * std::size_t{p})));
        }
        found.push_back(phy);
    }
    return found;
}

Common::shared_ptr<Core::Filter> DiscoverPhy::pFilterImpl() {
    class WriteDiscoverPhyFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Core::DeviceFinder finder(device);
            finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
            // The verdict is changed only when the search finds no array controller; otherwise it
            // is returned as constructed.
            if (finder.find(Core::DeviceFinder::TowardRoot).get() == nullptr) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                verdict.setUnavailableComment("Parent controller not found - probably an HBA.");
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteDiscoverPhyFilter());
}

Core::OperationReturn DiscoverPhy::discover(Core::OperationReturn result, Core::Device& device, BMICDevice& bmic,
                                            std::uint16_t deviceNumber) {
    // The search starts at the parent, while the command itself goes through the BMIC interface
    // the visit passed in, which is the visited device's own.
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(device.GetParent());
    Common::copy_ptr<std::uint8_t> reply;
    result = identifyPhysicalDrive(result, controller, &bmic, deviceNumber, reply, 0);
    if (!result.isSuccess()) return result;
    // The span only borrows the reply buffer, so the reply must stay alive while it is parsed. The
    // byte length passed with it is what bounds the parser's reads.
    for (const auto& phy : phys({reply.get(), reply.byteLength()})) publish(device, phy);
    return result;
}

Core::OperationReturn DiscoverPhy::visit(Schema::Expander& expander) {
    return discover(Core::OperationReturn(), expander, expander, expander.GetDeviceNumber());
}

Core::OperationReturn DiscoverPhy::visit(Schema::PhysicalDrive& drive) {
    // The worker takes a 16-bit device number, so the drive's number is converted explicitly here,
    // unlike in the other visits.
    return discover(Core::OperationReturn(), drive, drive, static_cast<std::uint16_t>(drive.GetDeviceNumber()));
}

Core::OperationReturn DiscoverPhy::visit(Schema::SEP& sep) {
    return discover(Core::OperationReturn(), sep, sep, sep.GetDeviceNumber());
}

Core::OperationReturn DiscoverPhy::visit(Schema::TapeDrive& tapeDrive) {
    return discover(Core::OperationReturn(), tapeDrive, tapeDrive, tapeDrive.GetDeviceNumber());
}

}  // namespace Operations
