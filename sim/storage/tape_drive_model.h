#pragma once
// A simulated tape drive (peripheral device type 01h): INQUIRY with VPD
// pages 00h and 80h, TEST UNIT READY, REQUEST SENSE, and firmware download
// by WRITE BUFFER in modes 04h to 07h, 0Eh and 0Fh (READ BUFFER reports the
// download buffer). A completed download changes the product revision level
// INQUIRY reports; a saved one is kept in the state store under "tape:" and
// the drive's serial number.
#include <cstdint>
#include <map>
#include <string>

#include "sim/storage/microcode_download.h"
#include "sim/storage/scsi_device_model.h"
#include "sim/storage/target_factory.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

struct TapeDriveConfig {
    std::string name = "tape-drive";
    std::string vendor = "ZENTARO";
    std::string product = "ZT LTO TAPE";
    std::string revision = "T100";
    std::string serial = "ZTT0000001";
    std::uint32_t firmwareCapacity = 0x800000;
};

class TapeDriveModel : public ScsiDeviceModel {
public:
    explicit TapeDriveModel(TapeDriveConfig config, StateStore* store = nullptr);

    const std::string& revision() const { return firmware_.revision(); }
    const DeviceFirmware& firmware() const { return firmware_; }

protected:
    Bytes standardInquiry() override;
    std::optional<Bytes> vpdPage(std::uint8_t pageCode) override;
    Bytes vpdPageCodes() override;

private:
    TapeDriveConfig config_;
    DeviceFirmware firmware_;
    std::map<std::uint8_t, Bytes> readBuffers_;
};

// The maker of the scenario kind "tapeDrive" (sim/storage/target_factory.h):
// members "vendor" (8 characters at most), "product" (16), "revision" (4),
// "serial" (20), "firmwareCapacity".
TargetModels makeTapeDrive(TargetContext& context);

}  // namespace sim::storage
