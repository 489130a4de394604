#pragma once
// Sense data as a SCSI target reports it (SPC): fixed format (response code
// 70h) or descriptor format (72h), chosen per target (the D_SENSE bit of its
// control mode page). Written here from the layouts in the standard, not
// shared with the product.
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::storage {

// Sense keys.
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

struct SenseCode {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};

// The sense-key-specific field pointer of ILLEGAL REQUEST: the byte (and
// optionally the bit) of the CDB or of the parameter data in error.
struct FieldPointer {
    bool inCdb = true;
    std::uint16_t byte = 0;
    std::optional<std::uint8_t> bit;
};

struct SenseData {
    SenseCode code;
    std::optional<FieldPointer> field;
    std::optional<std::uint64_t> information;
    // The ATA status return descriptor (descriptor format only): the 12
    // bytes after its two-byte header (extend, error, count, LBA, device,
    // status).
    std::optional<std::vector<std::uint8_t>> ataReturn;
};

// Fixed format, 18 bytes (the information field carries the low 32 bits).
std::vector<std::uint8_t> encodeFixedSense(const SenseData& sense);
// Descriptor format: the header, then the sense-key-specific, information
// and ATA status return descriptors that apply, in that order.
std::vector<std::uint8_t> encodeDescriptorSense(const SenseData& sense);

}  // namespace sim::storage
