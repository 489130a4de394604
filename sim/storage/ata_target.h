#pragma once
// A device that answers ATA commands: a SATA drive as the operating
// system's ATA pass-through reaches it (and, inside the drive, as its
// SCSI-to-ATA translation hands it the command of an ATA PASS-THROUGH CDB).
//
// The exchange holds the registers of the command as ATA/ACS numbers them
// (the 48-bit form; a 28-bit command uses the low parts) and the data phase
// the host set up; the target answers the registers the command completes
// with and its data. Targets know nothing of the road the command came by.
#include <cstdint>
#include <vector>

namespace sim::storage {

// The registers a command is issued with (48-bit form; the 28-bit commands
// use the low parts).
struct AtaRegisters {
    std::uint16_t features = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0;
};

// The registers a command completes with.
struct AtaOutputs {
    std::uint8_t status = 0x50;  // DRDY, and bit 4
    std::uint8_t error = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0;
    std::uint8_t device = 0;
    bool failed() const { return status & 0x01; }
};

// The data phase of a command.
enum class AtaTransfer { None, In, Out };

struct AtaExchange {
    // The command as issued, and its data phase.
    AtaRegisters registers;
    bool extend = false;                 // issued with 48-bit registers
    AtaTransfer direction = AtaTransfer::None;
    std::vector<std::uint8_t> dataOut;   // Out
    std::uint32_t allocation = 0;        // In: bytes the host takes

    // The answer; dataIn longer than the allocation is cut by the road.
    AtaOutputs outputs;
    std::vector<std::uint8_t> dataIn;
    bool noResponse = false;             // a time-out
};

class AtaTarget {
public:
    virtual ~AtaTarget() = default;
    virtual void execute(AtaExchange& exchange) = 0;
};

}  // namespace sim::storage
