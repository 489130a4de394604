#pragma once
// Small encoders every SCSI target model shares: fixed-format sense data
// (SPC, response code 70h) and the CHECK CONDITION that carries it.
#include <cstdint>
#include <vector>

#include "sim/storage/scsi_target.h"

namespace sim::storage {

// Sense keys (SPC).
enum : std::uint8_t {
    kSenseNoSense = 0x0,
    kSenseRecoveredError = 0x1,
    kSenseNotReady = 0x2,
    kSenseMediumError = 0x3,
    kSenseHardwareError = 0x4,
    kSenseIllegalRequest = 0x5,
    kSenseUnitAttention = 0x6,
    kSenseAbortedCommand = 0xB,
};

// Additional sense codes used by the models.
enum : std::uint8_t {
    kAscInvalidCommandOperationCode = 0x20,
    kAscInvalidFieldInCdb = 0x24,
};

// 18 bytes of fixed-format sense data.
std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// CHECK CONDITION with fixed sense and no data.
void checkCondition(ScsiExchange& exchange, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB, with the
// sense-key specific field pointer naming the CDB byte at fault.
void invalidFieldInCdb(ScsiExchange& exchange, std::uint16_t cdbByte);

}  // namespace sim::storage
