#include "varn/operations/discovery/discover_drive_cage.h"

#include "varn/commands/controller_command.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/readers/enclosure_box_info.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_map.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/devices_behind_controllers.h"

namespace Operations {

namespace {

constexpr std::size_t kVendor = 8, kProduct = 16, kFirmware = 32, kShortName = 214, kBays = 266;
constexpr std::size_t kLongNameIndex = 425, kLongNames = 1210, kLongNameWidth = 8;

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

std::string driveCagePortName(Core::Device& enclosure, Schema::ReplyBytes reply) {
    std::string name;
    Common::shared_ptr<Core::Device> controller =
        enclosure.HasParent() ? findOwningController(enclosure.GetParent()) : Common::shared_ptr<Core::Device>();
    if (controller && controller->isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED")) {
        // An entry that would lie beyond the reply gives no long name.
        const std::size_t entry = kLongNames + kLongNameWidth * Schema::replyByte(reply, kLongNameIndex);
        if (Schema::replyHolds(reply, entry, kLongNameWidth)) name = Common::trim(boxText(reply, entry, kLongNameWidth));
    }
    if (name.empty()) name = boxText(reply, kShortName, 2);
    return name;
}

Common::shared_ptr<Core::Filter> DiscoverDriveCage::pFilterImpl() {
    class DiscoverDriveCageFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDriveCageFilter());
}

Core::OperationReturn DiscoverDriveCage::visit(Schema::StorageEnclosure& enclosure) {
    Core::OperationReturn result;
    for (const auto& [port, box] : enclosure.GetPortBoxes()) {
        SenseControllerCommand<SenseBusParametersTrait> busParameters(port + 256u * box, 0, 0);
        // A read that fails, or comes back cut before the bays' map, is sent
        // once more; then the cage is not known, and the drives the
        // controller lists are named as unread (those read through another
        // cage are no longer named once read). A map past the full length
        // the reply reports is absent: the cage has no drive in its bays.
        bool good = false;  // the last read came back GOOD
        const auto read = [&] {
            good = busParameters.execute(enclosure);
            return good && Schema::BoxDriveMap(enclosure, busParameters.reply().bytes()).fieldIn(busParameters.reply()) !=
                               Common::ReplyField::Cut;
        };
        if (!read() && !read()) {
            noteCutBusParameters(good, busParameters.receivedLength());
            auto* controller = dynamic_cast<Schema::ArrayController*>(
                findOwningArrayController(enclosure.SharedThis()).get());
            if (controller != nullptr)
                noteListedDevicesUnread(*controller, controller->scsiAddress(),
                                        "its cage could not be read: SENSE BUS PARAMETERS failed",
                                        KeyPhysicalDrive, true);
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            continue;
        }
        const Schema::ReplyBytes reply = busParameters.reply().bytes();
        const std::string name = driveCagePortName(enclosure, reply);
        const Schema::PhysicalDriveMap bays(Schema::BoxDriveMap(enclosure, reply));
        Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(port, box, name, bays));
        publishText(*cage, "ATTR_NAME_PRODUCT_ID", boxText(reply, kProduct, 16));
        publishText(*cage, "ATTR_NAME_VENDOR_ID", boxText(reply, kVendor, 8));
        publishText(*cage, "ATTR_NAME_FIRMWARE_REVISION", boxText(reply, kFirmware, 4));
        publishText(*cage, "ATTR_NAME_DRIVE_BAYS", Common::toString<std::uint8_t>(Schema::replyByte(reply, kBays)));
        publishText(*cage, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        publish(enclosure, cage);
    }
    return result;
}

}  // namespace Operations
