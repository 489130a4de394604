#pragma once
// A simulated SAS drive: a SCSI block device that answers INQUIRY (standard
// data and the VPD pages 00h, 80h, 83h, 86h, B1h, the download properties
// page D0h and any raw pages the scenario gives), the block commands of
// BlockDeviceModel with the download flags mode page 09h, and firmware
// download by WRITE BUFFER (modes 01h, 04h to 07h, 0Eh and 0Fh; READ BUFFER
// reports the download buffer). A completed download changes the product
// revision level that INQUIRY reports; a saved one is kept in the state
// store under "sas:" and the drive's logical unit name (hexadecimal).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/storage/block_device_model.h"
#include "sim/storage/download_properties.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/reported_serial.h"
#include "sim/storage/target_factory.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

struct SasDriveConfig {
    std::string name = "sas-drive";
    std::string vendor = "ZENTARO";
    std::string product = "ZT1200SAS";
    std::string revision = "A001";          // firmware at power-on (unless the state store has a later one)
    std::string serial = "ZT00000001";
    Bytes logicalUnitName = {0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x10};  // NAA designator, 8 or 16 bytes
    std::uint64_t sasAddress = 0x5000B5A000000011ull;  // target port A
    std::uint64_t deviceName = 0x5000B5A000000013ull;  // target device name
    BlockGeometry geometry{2344225968ull, 512, 0};
    std::uint16_t rotationRate = 10000;     // 1: solid state
    std::uint8_t formFactor = 2;            // 2.5 inch
    bool writeCache = false;
    bool descriptorSense = false;
    DriveHealth health;
    std::map<std::uint8_t, Bytes> vpdPages;  // whole raw pages (header included) by page code
    std::map<std::uint8_t, Bytes> readBuffers;
    std::uint32_t firmwareCapacity = 0x800000;
    std::uint32_t firmwareOffsetBoundary = 512;
    bool tfwdl = false;  // the download flags of page D0h and mode page 09h
    bool ffwdl = false;
    bool activationFails = false;  // an activated image leaves the old revision running
    std::string takesRevision;     // what every whole image brings (empty: its header's revision)
    bool vanishesOnActivation = false;  // the drive drops off the bus when an image activates
    std::uint8_t activateMicrocode = 2;  // ACTIVATE MICROCODE of the extended INQUIRY page (86h)
    // After this many replies of page D0h the page lists no WRITE BUFFER
    // modes (the drive's download support changed under a running update);
    // absent: never.
    std::optional<std::uint32_t> downloadModesGoneAfter;
    // Another drive in its place after this many unit serial number pages
    // (80h); absent: never.
    std::optional<SerialReplacement> serialAfter;
};

class SasDriveModel : public BlockDeviceModel, public HoldsDeviceFirmware {
public:
    explicit SasDriveModel(SasDriveConfig config, StateStore* store = nullptr);

    // The active firmware revision (what INQUIRY reports).
    const std::string& revision() const { return firmware_.revision(); }
    const DeviceFirmware& firmware() const { return firmware_; }
    DeviceFirmware& deviceFirmware() override { return firmware_; }
    const SasDriveConfig& config() const { return config_; }
    static std::string stateKey(const SasDriveConfig& config);

protected:
    Bytes standardInquiry() override;
    std::optional<Bytes> vpdPage(std::uint8_t pageCode) override;
    Bytes vpdPageCodes() override;
    std::optional<Bytes> ownModePage(std::uint8_t page, bool changeable) const override;

private:
    DownloadProperties downloadProperties() const;
    std::uint32_t downloadPageReads_ = 0;

    SasDriveConfig config_;
    ReportedSerial serial_;
    DeviceFirmware firmware_;
};

// The maker of the scenario kind "sasDrive" (sim/storage/target_factory.h).
TargetModels makeSasDrive(TargetContext& context);

}  // namespace sim::storage
