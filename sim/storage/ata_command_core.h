#pragma once
// The ATA command set of a simulated SATA drive, whatever carries the
// commands to it (the operating system's ATA pass-through, or a SCSI-to-ATA
// translation layer: sat_translation.h). A handler table by command code:
//
//   ECh IDENTIFY DEVICE     PIO data-in, 512 bytes (encodeIdentifyDeviceData)
//   2Fh READ LOG EXT        PIO data-in: the log directory (00h) and the
//                           IDENTIFY DEVICE data log (30h, pages 00h, 01h)
//   B4h SANITIZE DEVICE     non-data, SANITIZE STATUS EXT (feature 0000h):
//                           the sanitize state in the count, the progress in
//                           LBA (15:0); count bit 0 clears a failed sanitize
//   E5h CHECK POWER MODE    non-data, count FFh (active or idle)
//
// A command without a handler, or issued with a data phase other than its
// protocol's, is aborted (status ERR, error ABRT).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/storage/ata_target.h"

namespace sim::storage {

struct AtaDriveIdentity {
    std::string model = "VESKA VS480SA";
    std::string serialNumber = "VSK0000001";
    std::string firmwareRevision = "VS10";
    std::uint64_t sectors = 937703088ull;           // 480 GB of 512-byte sectors
    std::uint64_t worldWideName = 0x5000B5A000000A01ull;
    std::uint16_t rotationRate = 1;                 // 1: solid state
};

// The state SANITIZE STATUS EXT reports.
enum class SanitizeState { Idle, Completed, InProgress, Failed };

struct AtaDriveState {
    AtaDriveIdentity identity;
    SanitizeState sanitize = SanitizeState::Idle;
    std::uint16_t sanitizeProgress = 0;             // of 65536, while in progress
};

class AtaCommandCore : public AtaTarget {
public:
    using Handler = std::function<void(AtaCommandCore&, AtaExchange&)>;

    explicit AtaCommandCore(AtaDriveState state = {});

    void execute(AtaExchange& exchange) override;
    // Installs (or replaces) the handler of a command code.
    void setHandler(std::uint8_t command, Handler handler) { handlers_[command] = std::move(handler); }
    AtaDriveState& state() { return state_; }

private:
    AtaDriveState state_;
    std::map<std::uint8_t, Handler> handlers_;
};

// The 512 bytes of IDENTIFY DEVICE data (ATA/ACS): texts with the two
// characters of each word swapped, the 48-bit capacity, the world wide name
// and the integrity word.
std::vector<std::uint8_t> encodeIdentifyDeviceData(const AtaDriveIdentity& identity);

// The members "model", "serialNumber", "firmwareRevision", "sectors",
// "worldWideName", "sanitize" ("idle", "completed", "inProgress",
// "failed") and "sanitizeProgress" of a drive's scenario entry.
AtaDriveState readAtaDriveState(ScenarioObject& entry);

}  // namespace sim::storage
