#pragma once
// A simulated SATA drive behind a SCSI-to-ATA translation layer (SAT), as a
// RAID controller or a host bus adapter presents it. The SCSI commands are
// translated from the drive's ATA state (AtaDeviceCore): INQUIRY (vendor
// "ATA", the model and firmware revision of IDENTIFY DEVICE; VPD pages 00h,
// 80h, 83h, 89h and B1h), the block commands of BlockDeviceModel, WRITE
// BUFFER (modes 05h, 07h, 0Eh and 0Fh as DOWNLOAD MICROCODE 07h, 03h, 0Eh
// and 0Fh), and ATA PASS-THROUGH(12) and (16), which hand the ATA command to
// the core. Pass-through results carry the ATA registers in sense data:
// always when the CDB sets CK_COND (RECOVERED ERROR, ATA PASS-THROUGH
// INFORMATION AVAILABLE), and on an ATA error (ABORTED COMMAND); in
// descriptor format (ATA status return descriptor) or fixed format, as the
// control mode page's D_SENSE bit says.
//
// The drive is also an AtaTarget: the operating system's ATA pass-through
// hands its commands straight to the core.
#include <cstdint>
#include <string>

#include "sim/storage/ata_device_core.h"
#include "sim/storage/block_device_model.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

struct SataDriveConfig {
    std::string name = "sata-drive";
    AtaDriveConfig ata;
    bool descriptorSense = false;
    DriveHealth health;
};

class SataDriveModel : public BlockDeviceModel, public AtaTarget, public HoldsDeviceFirmware {
public:
    explicit SataDriveModel(SataDriveConfig config, StateStore* store = nullptr);

    using BlockDeviceModel::execute;
    // An ATA command straight to the drive (the operating system's ATA
    // pass-through): a command whose data phase is not its own is aborted.
    void execute(AtaExchange& exchange) override;

    AtaDeviceCore& ata() { return ata_; }
    const AtaDeviceCore& ata() const { return ata_; }
    DeviceFirmware& deviceFirmware() override { return ata_.firmware(); }
    // The product revision level INQUIRY reports: the last four characters
    // of the ATA firmware revision, or its first four when those are blank.
    std::string inquiryRevision() const;

protected:
    Bytes standardInquiry() override;
    std::optional<Bytes> vpdPage(std::uint8_t pageCode) override;
    Bytes vpdPageCodes() override;
    Bytes logPageCodes() const override;

private:
    void ataPassThrough(ScsiExchange& e, bool sixteen);
    void writeBuffer(ScsiExchange& e);
    void ataResult(ScsiExchange& e, const AtaOutputs& out, bool extend, bool failed);

    SataDriveConfig config_;
    AtaDeviceCore ata_;
};

// The maker of the scenario kind "sataDrive" (sim/storage/target_factory.h).
TargetModels makeSataDrive(TargetContext& context);

}  // namespace sim::storage
