#pragma once
// A simulated NVMe controller with its namespaces, as its driver's
// pass-through reaches it. Admin commands by opcode:
//
//   06h IDENTIFY        CNS 00h namespace (encodeIdentifyNamespace), 01h
//                       controller (encodeIdentifyController), 02h active
//                       namespace list; 4096 bytes
//   02h GET LOG PAGE    01h error information (zeros), 02h SMART / health
//                       information (encodeSmartHealthLog), 03h firmware
//                       slot information (encodeFirmwareSlotLog); as many
//                       dwords as the command asks for
//
// Other opcodes, and every command of an I/O queue, complete with INVALID
// COMMAND OPCODE; an unknown CNS with INVALID FIELD IN COMMAND, a namespace
// that does not exist with INVALID NAMESPACE OR FORMAT, an unknown log with
// INVALID LOG PAGE.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/storage/nvme_target.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

struct NvmeDriveState {
    std::uint16_t vendorId = 0x1D5A;
    std::uint16_t subsystemVendorId = 0x1D5A;
    std::string serialNumber = "VSKN00000001";
    std::string model = "VESKA VN960";
    std::string firmwareRevision = "VN100";
    std::uint32_t namespaces = 1;
    std::uint64_t namespaceBlocks = 1875385008ull;  // of 512 bytes
    std::uint16_t temperatureKelvin = 308;
    std::uint8_t percentageUsed = 3;
    std::uint64_t powerOnHours = 1234;
};

class NvmeDriveModel : public NvmeTarget {
public:
    using Handler = std::function<void(NvmeDriveModel&, NvmeExchange&)>;

    explicit NvmeDriveModel(NvmeDriveState state = {});

    void execute(NvmeExchange& exchange) override;
    // Installs (or replaces) the handler of an admin opcode.
    void setHandler(std::uint8_t opcode, Handler handler) { admin_[opcode] = std::move(handler); }
    NvmeDriveState& state() { return state_; }

private:
    NvmeDriveState state_;
    std::map<std::uint8_t, Handler> admin_;
};

std::vector<std::uint8_t> encodeIdentifyController(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeIdentifyNamespace(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeSmartHealthLog(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeFirmwareSlotLog(const NvmeDriveState& state);

// The maker of the scenario kind "nvmeDrive": "vendorId",
// "subsystemVendorId", "serialNumber", "model", "firmwareRevision",
// "namespaces", "namespaceBlocks", "temperature" (kelvin), "percentageUsed",
// "powerOnHours".
TargetModels makeNvmeDrive(TargetContext& context);

}  // namespace sim::storage
