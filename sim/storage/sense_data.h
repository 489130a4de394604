#pragma once
// Sense data as a SCSI target reports it (SPC) with all its parts: fixed
// format (response code 70h) or descriptor format (72h), chosen per target
// (the D_SENSE bit of its control mode page), with the sense-key-specific
// field pointer, the information field and the ATA status return
// descriptor. Written here from the layouts in the standard, not shared with
// the product. (scsi_sense.h has the sense keys and the plain fixed form.)
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/storage/scsi_sense.h"

namespace sim::storage {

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
