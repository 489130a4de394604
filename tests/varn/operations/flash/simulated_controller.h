#pragma once
// A simulated server with one RAID controller behind a CISS adapter, and a
// small controller device for the flash tests whose BMIC transport is the
// storage I/O layer's BMIC entry point. It keeps every request it sent (the
// time-out among them, which the simulator's trace does not show); the
// simulator's trace gives the CDBs the controller received.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/bmic_device.h"
#include "varn/schema/array_controller.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"

namespace flashtest {

// The library's controller class over the storage I/O layer, keeping every
// request it sent.
class EntryPointController : public Schema::ArrayController {
public:
    explicit EntryPointController(const std::string& address) : Schema::ArrayController(address, 64, 238, "test") {}
    EntryPointController(const EntryPointController&) = default;

    using ConcreteSCSIDevice::send;
    bool send(BmicCommand& command) override {
        bool delivered = ConcreteBMICDevice::send(command);
        sent.push_back(*command.request());
        return delivered;
    }
    const std::string& address() const { return bmicAddress(); }
    void set(const std::string& name, const std::string& value) {
        setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }

    std::vector<BMICRequest> sent;
};

// The address of a device of the kind ("ARRAY_CONTROLLER", ...) behind the
// simulated CISS adapter "ciss", at the LUN (16 hexadecimal digits).
inline std::string cissDeviceAddress(const std::string& lun, const std::string& kind) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\pci#ciss";
    fields[FieldProtocol] = "0";
    fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = "CISS:" + lun;
    fields[FieldDeviceKind] = kind;
    return JoinDeviceAddress(fields);
}
inline std::string cissControllerAddress() { return cissDeviceAddress("0000000000000000", "ARRAY_CONTROLLER"); }

// One command as the controller received it.
struct Received {
    std::uint8_t opcode = 0;
    std::uint32_t block = 0;
    std::uint16_t transferLength = 0;
    std::string line;  // the whole trace line
};

class SimulatedController : public ::testing::Test {
protected:
    // members: extra JSON members of the controller; faults: its "faults"
    // list; devices: further devices of the adapter (JSON objects, each
    // followed by a comma).
    void start(const std::string& members = "", const std::string& faults = "[]", const std::string& state = "",
               const std::string& devices = "") {
        trace_ = dir_.file("trace" + std::to_string(++starts_) + ".txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace_);
        std::string text = R"({"adapters": [{"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\pci#ciss",
            "instanceId": "PCI\\VEN_1D5A&DEV_0A10\\1", "service": "ZJCISSS3",
            "devices": [)" + devices + R"({"kind": "raidController", "name": "r4210", "firmwareVersion": "4.11",
                         "productId": "R4210", "serialNumber": "KVR4210A0001", "faults": )" +
                           faults + (members.empty() ? "" : ", " + members) + "}]}]}";
        std::string error;
        machine_ = state.empty() ? sim::Machine::fromJson(text, error) : sim::Machine::fromJson(text, error, state);
        ASSERT_TRUE(machine_) << error;
        platform::useSimulatedMachine(machine_);
        controller = Common::shared_ptr<Core::Device>(new EntryPointController(cissControllerAddress()));
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }

    EntryPointController& device() { return static_cast<EntryPointController&>(*controller); }

    // The BMIC commands the controller received, in order.
    std::vector<Received> received() {
        std::ifstream in(trace_);
        std::vector<Received> out;
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("  scsi r4210 cdb=");
            if (at == std::string::npos) continue;
            std::vector<std::uint8_t> cdb;
            for (std::size_t i = at + 17; i + 1 < line.size() && cdb.size() < 10; i += 3)
                cdb.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            if (cdb.size() < 10 || (cdb[0] != 0x26 && cdb[0] != 0x27)) continue;
            Received r;
            r.opcode = cdb[6];
            r.block = std::uint32_t(cdb[2]) << 24 | std::uint32_t(cdb[3]) << 16 | std::uint32_t(cdb[4]) << 8 | cdb[5];
            r.transferLength = static_cast<std::uint16_t>(cdb[7] << 8 | cdb[8]);
            r.line = line;
            out.push_back(r);
        }
        return out;
    }
    std::vector<std::uint8_t> opcodes() {
        std::vector<std::uint8_t> out;
        for (const Received& r : received()) out.push_back(r.opcode);
        return out;
    }

    // The running and pending revisions IDENTIFY CONTROLLER reports.
    std::pair<std::string, std::string> revisions() {
        std::vector<std::uint8_t> reply(1024, 0);
        std::uint8_t sense[32] = {};
        BMICRequest request{};
        request.direction = DataIn;
        request.opcode = 0x11;
        request.data = reply.data();
        request.dataLength = 1024;
        request.sense = sense;
        request.senseLength = 32;
        EXPECT_TRUE(Interface::SysMod::Command::SendBMICCommand(
            static_cast<EntryPointController&>(*controller).address(), request));
        auto text = [&](std::size_t at) {
            std::string s(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.begin() + static_cast<std::ptrdiff_t>(at + 4));
            return s.substr(0, s.find('\0'));
        };
        return {text(5), text(9)};
    }

    testsupport::ScratchDir dir_;
    std::string trace_;
    int starts_ = 0;
    std::shared_ptr<sim::Machine> machine_;
    Common::shared_ptr<Core::Device> controller;
};

}  // namespace flashtest
