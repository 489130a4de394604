#pragma once
// A SATA drive reached as an ATA device: its ATA command set
// (AtaCommandCore) answers the operating system's ATA pass-through directly
// and, through the drive's SCSI-to-ATA translation, the SCSI commands of
// every other road (a controller's pass-through, CSMI SSP, the SCSI
// pass-through): INQUIRY (standard data: vendor "ATA", the model and the
// firmware revision), TEST UNIT READY, ATA PASS-THROUGH (12) and (16) with
// the registers in descriptor or fixed sense (sat_translation.h). Other CDBs
// are ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "sim/storage/ata_command_core.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

class AtaDriveModel : public ScsiTarget {
public:
    using ScsiHandler = std::function<void(AtaDriveModel&, ScsiExchange&)>;

    AtaDriveModel(std::shared_ptr<AtaCommandCore> ata, bool descriptorSense);

    void execute(ScsiExchange& exchange) override;
    AtaCommandCore& ata() { return *ata_; }
    bool descriptorSense() const { return descriptorSense_; }

private:
    std::shared_ptr<AtaCommandCore> ata_;
    bool descriptorSense_;
    std::map<std::uint8_t, ScsiHandler> scsi_;
};

// The maker of the scenario kind "ataDrive": the members of
// readAtaDriveState (ata_command_core.h) and "descriptorSense" (false:
// fixed-format sense).
TargetModels makeAtaDrive(TargetContext& context);

}  // namespace sim::storage
