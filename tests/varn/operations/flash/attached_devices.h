#pragma once
// The simulated controller of the flash tests as the schema's array
// controller (whose transport is the library's own), with the devices it
// manages beside its drives, and what the tests read back from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "simulated_controller.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/storage_stack.h"
#include "varn/common/scsi_status.h"
#include "varn/schema/array_controller.h"

namespace flashtest {

// (opcode, block, drive byte, transfer length) of a command received.
struct Command {
    std::uint8_t opcode;
    std::uint32_t block;
    std::uint8_t driveByte;
    std::uint16_t transferLength;
    bool operator==(const Command&) const = default;
};

// The drive byte (CDB byte 9) of a received command.
inline std::uint8_t driveByteOf(const Received& r) {
    auto at = r.line.find("cdb=");
    return static_cast<std::uint8_t>(std::stoul(r.line.substr(at + 4 + 27, 2), nullptr, 16));
}

class AttachedDevicesController : public SimulatedController {
protected:
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    // The controller with extra members; "array" is then the schema's
    // controller at its address, with the attributes given.
    void startArray(const std::string& members, const std::map<std::string, std::string>& attributes = {},
                    const std::string& faults = "[]") {
        start(members, faults);
        array = Common::shared_ptr<Schema::ArrayController>(new Schema::ArrayController(device().address(), 64, 238, "1"));
        set(*array, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        // A device finds its parent through the parent's own parent.
        root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
        root->AddDevice(array);
        for (const auto& [name, value] : attributes) set(*array, name, value);
    }

    static void set(Core::Device& device, const std::string& name, const std::string& value) {
        device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }

    sim::storage::RaidControllerModel& model() {
        auto* placed = machine_->storage().findAdapter("ciss")->devices().byName("r4210");
        return static_cast<sim::storage::RaidControllerModel&>(*placed->scsi);
    }
    sim::storage::AttachedDevices& attached() { return model().state().attached; }

    std::vector<Command> commands() {
        std::vector<Command> out;
        for (const Received& r : received()) out.push_back({r.opcode, r.block, driveByteOf(r), r.transferLength});
        return out;
    }

    // A data-in controller command sent straight to the simulated controller.
    std::vector<std::uint8_t> readBmic(std::uint8_t opcode, std::uint32_t block, std::uint8_t driveByte,
                                       std::uint32_t length) {
        std::vector<std::uint8_t> reply(length, 0);
        std::uint8_t sense[32] = {};
        BMICRequest request{};
        request.direction = DataIn;
        request.opcode = opcode;
        request.block = block;
        request.driveByte = driveByte;
        request.data = reply.data();
        request.dataLength = length;
        request.sense = sense;
        request.senseLength = 32;
        EXPECT_TRUE(Interface::SysMod::Command::SendBMICCommand(device().address(), request));
        return reply;
    }

    Common::shared_ptr<optest::PlainDevice> root;
    Common::shared_ptr<Schema::ArrayController> array;
};

// A controller of the given attributes below a root of its own.
inline Common::shared_ptr<optest::PlainDevice> controllerInTree(Common::shared_ptr<optest::PlainDevice>& root) {
    root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
    auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "c");
    root->AddDevice(controller);
    return controller;
}

// Sets the image arguments of an operation to the buffer.
inline void setImage(Core::DeviceOperation& operation, const std::vector<std::uint8_t>& image) {
    operation.setArgument(Core::DeviceOperation::makeArgument(
        "ATTR_NAME_BUFFER_ADDRESS", Core::AttributeValue(std::to_string(reinterpret_cast<std::uintptr_t>(image.data())))));
    operation.setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BUFFER_SIZE",
                                                              Core::AttributeValue(std::to_string(image.size()))));
}

inline void setArgument(Core::DeviceOperation& operation, const std::string& name, const std::string& value) {
    operation.setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
}

inline std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

// The verdict's reason; empty when available.
inline std::string reasonOf(const Core::FilterReturn& verdict) {
    return verdict.available ? std::string() : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
}

}  // namespace flashtest
