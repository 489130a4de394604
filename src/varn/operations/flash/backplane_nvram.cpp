#include "varn/operations/flash/backplane_nvram.h"

#include <cctype>
#include <cstdlib>

#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/bmic_device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

constexpr const char* kFamily = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";
constexpr const char* kI2CId = "ATTR_NAME_BMIC_I2C_ID";

bool familyIn(const Core::Device& controller, std::initializer_list<const char*> families) {
    for (const char* family : families)
        if (controller.hasAttributeValue(kFamily, std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + family))
            return true;
    return false;
}

// The bus probe found a device on the bus.
bool busHasDevice(BMICDevice& bmic, std::uint8_t bus) {
    SenseBusParameters probe(bus);
    return probe.execute(bmic) && probe.dataLength() > busParametersPresenceOffset &&
           probe.data()[busParametersPresenceOffset] != 0;
}

Common::shared_ptr<Core::Capability> numberArgument(const char* name) {
    auto argument = argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    argument->add(argumentInstance("0"));
    return argument;
}

// The controller's firmware version as a number (its leading numeric part,
// 0 without one), in single precision.
float firmwareVersionNumber(const Core::Device& controller) {
    const std::string text = controller.getAttributeString("ATTR_NAME_FIRMWARE_VERSION");
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace

bool hasNVRAMId1(const Core::Device& controller) { return familyIn(controller, {"NUVREL", "GONTRA", "OEM1"}); }
bool hasNVRAMId8(const Core::Device& controller) { return familyIn(controller, {"PORVATH", "GONTRA", "OEM1"}); }

std::vector<std::uint8_t> offeredI2CIds(Core::Device& controller, NVRAMAccess access) {
    std::vector<std::uint8_t> ids;
    if (hasNVRAMId1(controller)) ids.push_back(1);
    if (auto* bmic = dynamic_cast<BMICDevice*>(&controller))
        for (std::uint8_t bus : {0, 1})
            if (busHasDevice(*bmic, bus)) ids.push_back(static_cast<std::uint8_t>(bus + 4));
    if (access == NVRAMAccess::Write && hasNVRAMId8(controller)) ids.push_back(8);
    return ids;
}

Common::shared_ptr<Core::Capability> nvramArgumentTree(Core::Device& controller, NVRAMAccess access) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const std::vector<std::uint8_t> ids = offeredI2CIds(controller, access);
    if (ids.empty()) {
        publishAttribute(root.get(),
                         Core::Attribute("ATTR_NAME_UNAVAILABLE_REASON",
                                         Core::AttributeValue("ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND")),
                         true);
        return root;
    }
    auto idClass = argumentClass(kI2CId, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    for (std::uint8_t id : ids) idClass->add(argumentInstance(std::to_string(id)));
    if (access == NVRAMAccess::Write) {
        root->add(numberArgument("ATTR_NAME_BUFFER_ADDRESS"));
        root->add(numberArgument("ATTR_NAME_BUFFER_SIZE"));
    } else {
        auto file = argumentClass("ATTR_NAME_OUTPUT_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                  "ATTR_VALUE_INSTANCE_RANGE_OPEN");
        file->add(argumentInstance("", true));
        root->add(file);
    }
    root->add(idClass);
    return root;
}

Core::FilterReturn NVRAMFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict = FilterControllerStatus().check(device);
    if (verdict.available) verdict = ofaStatusVerdict(device, access_ == NVRAMAccess::Write);
    if (!verdict.available || !device) return verdict;
    if (!familyIn(*device, {"TEMBRAI", "QUENDREL", "PORVATH", "OEM1", "GONTRA", "NUVREL"})) {
        verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
        return verdict;
    }
    if (access_ == NVRAMAccess::Read && device->hasAttribute("ATTR_NAME_FIRMWARE_VERSION") &&
        firmwareVersionNumber(*device) < 0.02f) {
        verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
        return verdict;
    }
    Common::shared_ptr<Core::Capability> tree = operation_.pCapabilityImpl(device);
    if (tree && tree->hasAttribute("ATTR_NAME_UNAVAILABLE_REASON"))
        verdict.setUnavailableReason(tree->getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    return verdict;
}

bool readI2CId(const Core::DeviceOperation& operation, const Core::Device& controller, std::uint8_t& id,
               Core::OperationReturn& result) {
    const std::string text = operation.getArgument(kI2CId);
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    unsigned value = 0;
    bool digits = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value <= 255; ++at) {
        digits = true;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
    }
    // An id of more than 8 bits would reach another device once cut to
    // the command's byte.
    if (!digits || value > 255 || (value == 1 && !hasNVRAMId1(controller))) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, kI2CId, &result);
        return false;
    }
    id = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace Operations
