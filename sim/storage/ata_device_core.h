#pragma once
// The ATA command core of a simulated SATA drive: the drive as its ATA
// commands see it, whatever carries them (the SCSI-to-ATA translation of
// SataDriveModel through ATA PASS-THROUGH, or an ATA pass-through request of
// the operating system). It answers IDENTIFY DEVICE, DOWNLOAD MICROCODE
// (subcommands 03h, 07h, 0Eh and 0Fh), READ LOG EXT (the log directory, the
// IDENTIFY DEVICE data log, pages 00h and 01h, and the download properties
// log D0h of sim/storage/download_properties.h), SANITIZE DEVICE's
// SANITIZE STATUS EXT and CHECK POWER MODE; other commands are aborted.
//
// A completed download changes the firmware revision IDENTIFY DEVICE
// reports; a saved one is kept in the state store under "ata:" and the
// drive's serial number.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/ata_target.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/reported_serial.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

// What SANITIZE STATUS EXT reports.
enum class SanitizeState { Idle, Completed, InProgress, Failed };

struct AtaDriveConfig {
    std::string model = "ZENTARO ZT960SATA";
    std::string serial = "ZTS0000001";
    std::string firmwareRevision = "SN01";     // at power-on (unless the state store has a later one)
    std::uint64_t worldWideName = 0x5000B5A000000021ull;  // NAA 5
    std::uint64_t sectors = 1875385008ull;
    // An older drive: without 48-bit addresses (word 83 bit 10 clear) its
    // words 100 to 103 are 0 and words 60 and 61 alone give the capacity;
    // without a world wide name (word 87 bit 8 clear) words 108 to 111 still
    // hold worldWideName, as leftovers.
    bool lba48 = true;
    bool worldWideNameSupported = true;
    std::uint32_t logicalSectorSize = 512;
    std::uint8_t sectorsPerPhysicalExponent = 3;  // 4096-byte physical sectors
    std::uint16_t rotationRate = 1;               // 1: solid state
    bool writeCache = true;
    std::uint32_t firmwareCapacity = 0x800000;
    bool activationFails = false;  // an activated image leaves the old revision running
    std::string takesRevision;     // what every whole image brings (empty: its header's revision)
    SanitizeState sanitize = SanitizeState::Idle;  // at power-on
    std::uint16_t sanitizeProgress = 0;            // of 65536, while in progress
    // The device statistics log (04h): general statistics (page 01h, the
    // power-on hours) and solid state statistics (page 07h, the percentage
    // used endurance indicator). Without it the log is absent.
    bool deviceStatistics = false;
    std::uint32_t statisticsPowerOnHours = 0;
    std::uint8_t statisticsPercentageUsed = 0;
    bool tfwdl = false;  // the download flags of log D0h
    bool ffwdl = false;
    // The vendor wear log (B6h, one page): big-endian words at 18 (power-on
    // hours), 26 (endurance used, hundredths of a percent), 28 (FFFFh: full).
    bool wearLog = false;
    std::uint16_t wearPowerOnHours = 0;
    std::uint16_t wearEnduranceHundredths = 0;
    bool wearLogFull = false;
    // Another drive in its place after this many replies that carry the
    // serial number (IDENTIFY DEVICE, and page 80h of the translation);
    // absent: never.
    std::optional<SerialReplacement> serialAfter;
};

class AtaDeviceCore {
public:
    static constexpr std::uint8_t kIdentifyDevice = 0xEC;
    static constexpr std::uint8_t kDownloadMicrocode = 0x92;
    static constexpr std::uint8_t kReadLogExt = 0x2F;
    static constexpr std::uint8_t kSanitizeDevice = 0xB4;
    static constexpr std::uint8_t kCheckPowerMode = 0xE5;

    explicit AtaDeviceCore(AtaDriveConfig config, StateStore* store = nullptr);

    // The data phase a command expects and its length in bytes (for DOWNLOAD
    // MICROCODE the block count of its registers).
    AtaTransfer transferOf(const AtaRegisters& in, std::uint32_t& bytes) const;
    // Runs one command: dataOut holds what the host sent, dataIn receives
    // what the drive returns.
    AtaOutputs execute(const AtaRegisters& in, const std::vector<std::uint8_t>& dataOut,
                       std::vector<std::uint8_t>& dataIn);

    // The 512 bytes of IDENTIFY DEVICE data.
    std::vector<std::uint8_t> identifyDevice() const;
    // The serial number the drive reports now; readSerial counts one more
    // reply that carries it.
    const std::string& serial() const { return serial_.current(); }
    std::string readSerial() { return serial_.read(); }
    const AtaDriveConfig& config() const { return config_; }
    // The active firmware revision.
    const std::string& firmwareRevision() const { return firmware_.revision(); }
    const DeviceFirmware& firmware() const { return firmware_; }
    DeviceFirmware& firmware() { return firmware_; }
    static std::string stateKey(const AtaDriveConfig& config);

private:
    AtaOutputs downloadMicrocode(const AtaRegisters& in, const std::vector<std::uint8_t>& dataOut);
    AtaOutputs readLogExt(const AtaRegisters& in, std::vector<std::uint8_t>& dataIn) const;
    AtaOutputs sanitizeStatus(const AtaRegisters& in);

    AtaDriveConfig config_;
    ReportedSerial serial_;
    DeviceFirmware firmware_;
    SanitizeState sanitize_;
};

}  // namespace sim::storage
