#pragma once
// The devices behind one adapter and the addresses they answer at.
//
// A device answers SCSI commands (a ScsiTarget: a RAID controller's own LUN,
// a drive, an enclosure processor, a tape drive), SMP requests (an
// SmpTarget: an expander), ATA commands (an AtaTarget: a SATA drive, through
// the operating system's ATA pass-through), NVMe commands (an NvmeTarget: an
// NVMe controller, through its driver's pass-through), or several. It may
// be reached
// - by an 8-byte LUN address (the CISS pass-through, the CSMI SSP request of
//   a PQI-style driver, a RAID controller's 68h tunnel),
// - by bus, target and lun (SCSI pass-through, the SIS SRB),
// - by SAS address (CSMI SSP and SMP).
// An adapter model looks the addressed device up here and hands it the
// exchange through execute(), which applies the device's faults from the
// scenario and leaves one trace note per exchange.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/storage/ata_target.h"
#include "sim/storage/device_fault.h"
#include "sim/storage/nvme_target.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/smp_target.h"

namespace sim::storage {

struct ScsiAddress {
    std::uint8_t bus = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    bool operator==(const ScsiAddress&) const = default;
};

using LunAddress = std::array<std::uint8_t, 8>;
using SasAddress = std::array<std::uint8_t, 8>;

struct PlacedDevice {
    std::string name;
    std::string kind;
    std::optional<LunAddress> lunAddress;
    std::optional<ScsiAddress> scsiAddress;
    std::optional<SasAddress> sasAddress;
    std::shared_ptr<ScsiTarget> scsi;
    std::shared_ptr<SmpTarget> smp;
    std::shared_ptr<AtaTarget> ata;
    std::shared_ptr<NvmeTarget> nvme;
    std::vector<DeviceFault> faults;
    bool backgroundActivityPaused = false;  // by the CSMI pause request; resumed by its resume
};

class TargetDirectory {
public:
    // Adds a device; the reference stays valid as long as the directory.
    PlacedDevice& add(PlacedDevice device);
    const std::vector<std::unique_ptr<PlacedDevice>>& devices() const { return devices_; }

    // The device at an address; null when none answers there.
    PlacedDevice* byLun(const std::uint8_t lun[8]);
    PlacedDevice* byScsiAddress(const ScsiAddress& address);
    PlacedDevice* bySasAddress(const std::uint8_t sas[8]);
    PlacedDevice* byName(const std::string& name);

    // Hands a SCSI exchange to a device that answers SCSI: the first of its
    // matching faults replaces or cuts the answer.
    void execute(PlacedDevice& device, ScsiExchange& exchange);
    void execute(PlacedDevice& device, SmpExchange& exchange);
    // ATA and NVMe exchanges (the scenario's faults, by CDB, do not apply).
    void execute(PlacedDevice& device, AtaExchange& exchange);
    void execute(PlacedDevice& device, NvmeExchange& exchange);

    // Where execute() leaves its notes, and the product time a held command
    // adds to the I/O control that carries it (null: nowhere). The adapter
    // model sets them for the length of one I/O control.
    void setNotes(std::vector<std::string>* notes, std::uint32_t* holdMs = nullptr) {
        notes_ = notes;
        holdMs_ = holdMs;
    }
    void note(std::string line);

private:
    std::vector<std::unique_ptr<PlacedDevice>> devices_;
    std::vector<std::string>* notes_ = nullptr;
    std::uint32_t* holdMs_ = nullptr;
};

// "01 02 0A" for the bytes.
std::string hexText(const std::uint8_t* bytes, std::size_t count);

}  // namespace sim::storage
