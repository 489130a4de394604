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
//   11h FIRMWARE IMAGE  one piece of an image: CDW10 the number of dwords
//       DOWNLOAD        less one, CDW11 the offset in dwords; the pieces come
//                       in order from offset 0 (another offset: OVERLAPPING
//                       RANGE, type 1 code 14h)
//   10h FIRMWARE COMMIT CDW10 bits 2-0 the slot (0: the drive chooses), bits
//                       5-3 the commit action: 000b the downloaded image into
//                       the slot; 001b the same, running from the next reset;
//                       010b the slot runs from the next reset; 011b the slot
//                       (or the downloaded image, when there is one) runs at
//                       once. Refusals: no downloaded image for 000b/001b, or
//                       one that is not a test image for this model (INVALID
//                       FIRMWARE IMAGE, 07h); slot 1 when it is read-only for
//                       000b/001b, or a slot beyond the count (INVALID
//                       FIRMWARE SLOT, 06h); 011b on a drive that cannot
//                       activate without a reset (INVALID FIELD IN COMMAND);
//                       an action above 011b (INVALID FIELD). With
//                       "commitResetStatus" a commit of action 011b, or of
//                       000b-010b, answers that command-specific status
//                       (0Bh, 10h or 11h) instead of running the image: the
//                       image then runs from the next reset.
//
// Other opcodes, and every command of an I/O queue, complete with INVALID
// COMMAND OPCODE; an unknown CNS with INVALID FIELD IN COMMAND, a namespace
// that does not exist with INVALID NAMESPACE OR FORMAT, an unknown log with
// INVALID LOG PAGE.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/state_store.h"
#include "sim/storage/nvme_target.h"
#include "sim/storage/reported_serial.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

// A firmware slot: the revision it holds (empty: none).
struct NvmeFirmwareSlot {
    std::string revision;
};

struct NvmeDriveState {
    std::uint16_t vendorId = 0x1D5A;
    std::uint16_t subsystemVendorId = 0x1D5A;
    std::string serialNumber = "VSKN00000001";
    std::string model = "VESKA VN960";
    std::string firmwareRevision = "VN100";
    std::uint32_t namespaces = 1;
    std::uint64_t namespaceBlocks = 1875385008ull;  // of 512 bytes
    // The LBA format in use (formats before it are 512-byte ones), the data
    // size exponent it reports (9: 512 bytes) and the namespace's EUI-64.
    std::uint8_t formatInUse = 0;
    std::uint8_t blockSizeExponent = 9;
    std::vector<std::uint8_t> eui64 = std::vector<std::uint8_t>(8, 0);
    std::uint16_t temperatureKelvin = 308;
    std::uint8_t percentageUsed = 3;
    std::uint64_t powerOnHours = 1234;
    // Another drive in its place after this many Identify Controller
    // replies (sim/storage/reported_serial.h); absent: never.
    std::optional<SerialReplacement> serialAfter;
    std::uint32_t serialReads = 0;

    // Firmware: the slots (1 to 7; slot n is slots[n - 1]), the one that runs
    // and the one that runs from the next reset (0: the same).
    std::vector<NvmeFirmwareSlot> slots;
    std::uint8_t activeSlot = 1;
    std::uint8_t nextSlot = 0;
    bool slot1ReadOnly = false;
    bool activationWithoutReset = true;
    // Not 0: the command-specific status a commit answers when the image can
    // only run after a reset (0Bh conventional, 10h NVM subsystem, 11h
    // controller level).
    std::uint8_t commitResetStatus = 0;
    // Not empty: the revision every whole image put in a slot holds,
    // whatever its header names (a firmware build that reports another).
    std::string takesRevision;
    // The image being downloaded (bytes in order from offset 0).
    std::vector<std::uint8_t> download;
    // Where the slots last between runs (null: nowhere), under this key.
    StateStore* store = nullptr;
    std::string storeKey;

    // The revision that runs: the active slot's as it was when it was last
    // activated (a new image in the active slot runs only after a reset).
    std::string running;

    std::string runningRevision() const { return running.empty() ? firmwareRevision : running; }
    // Makes the active slot's image the running one.
    void activate() {
        if (activeSlot >= 1 && activeSlot <= slots.size()) running = slots[activeSlot - 1].revision;
    }
};

class NvmeDriveModel : public NvmeTarget {
public:
    using Handler = std::function<void(NvmeDriveModel&, NvmeExchange&)>;

    explicit NvmeDriveModel(NvmeDriveState state = {});

    void execute(NvmeExchange& exchange) override;
    // Installs (or replaces) the handler of an admin opcode.
    void setHandler(std::uint8_t opcode, Handler handler) { admin_[opcode] = std::move(handler); }
    NvmeDriveState& state() { return state_; }
    // A controller reset: the slot chosen for the next reset runs.
    void reset();

private:
    NvmeDriveState state_;
    std::map<std::uint8_t, Handler> admin_;
};

std::vector<std::uint8_t> encodeIdentifyController(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeIdentifyNamespace(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeSmartHealthLog(const NvmeDriveState& state);
std::vector<std::uint8_t> encodeFirmwareSlotLog(const NvmeDriveState& state);

// The maker of the scenario kind "nvmeDrive": "vendorId",
// "subsystemVendorId", "serialNumber", "model", "firmwareRevision" (slot
// 1's), "namespaces", "namespaceBlocks", "temperature" (kelvin),
// "percentageUsed", "powerOnHours", "firmwareSlots" (1 to 7, default 2),
// "slot1ReadOnly", "activationWithoutReset" (default true),
// "commitResetStatus" ("conventional", "nvmSubsystem", "controller"),
// "takesRevision", "serialAfter" ({"reads", "serialNumber"}). The
// state store keeps the slots; a run of the machine starts from a reset.
TargetModels makeNvmeDrive(TargetContext& context);

}  // namespace sim::storage
