#pragma once
// A device that answers ATA commands: a SATA drive as the operating
// system's ATA pass-through reaches it, and as a SCSI-to-ATA translation
// layer (sat_translation.h) hands it the command of an ATA PASS-THROUGH CDB.
//
// The exchange holds the command's registers as ATA/ACS numbers them (the
// 48-bit form; a 28-bit command uses the low bits) and the data phase the
// host set up; the target answers the registers the command completes with
// and its data. Targets know nothing of the road the command came by.
#include <cstdint>
#include <vector>

namespace sim::storage {

// ATA status and error register bits.
enum : std::uint8_t {
    kAtaStatusErr = 0x01,
    kAtaStatusDrq = 0x08,
    kAtaStatusDrdy = 0x40,
    kAtaStatusBsy = 0x80,
    kAtaStatusReady = 0x50,  // DRDY and bit 4, as a drive completes a command
    kAtaErrorAbrt = 0x04,
};

struct AtaExchange {
    enum class Direction { None, In, Out };

    // The command as issued.
    std::uint16_t features = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0;               // 48 bits
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    bool extend = false;                 // issued with 48-bit registers
    Direction direction = Direction::None;
    std::vector<std::uint8_t> dataOut;   // Out
    std::uint32_t allocation = 0;        // In: bytes the host takes

    // The registers it completes with, and its data. dataIn longer than the
    // allocation is cut by the road.
    std::uint8_t status = kAtaStatusReady;
    std::uint8_t error = 0;
    std::uint16_t countOut = 0;
    std::uint64_t lbaOut = 0;
    std::uint8_t deviceOut = 0;
    std::vector<std::uint8_t> dataIn;

    // No answer at all (a time-out).
    bool noResponse = false;

    bool failed() const { return status & kAtaStatusErr; }
    // Ends the command with ERR and ABRT.
    void abort() {
        status = kAtaStatusReady | kAtaStatusErr;
        error = kAtaErrorAbrt;
        dataIn.clear();
    }
};

class AtaTarget {
public:
    virtual ~AtaTarget() = default;
    virtual void execute(AtaExchange& exchange) = 0;
};

}  // namespace sim::storage
