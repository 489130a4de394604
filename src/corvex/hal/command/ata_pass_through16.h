#pragma once
// ATA PASS-THROUGH(16) (85h, SAT): an ATA command carried in a SCSI CDB, so
// that it goes through the same request support as every other descriptor.
// A 28-bit command uses the current registers only; a 48-bit (extend)
// command also the previous ones.
//
// Protocols: 3 non-data, 4 PIO data-in, 5 PIO data-out, 10 UDMA data-in,
// 11 UDMA data-out.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class ATAPassThrough16 : public CDBInterface {
public:
    // A non-data DEVICE RESET (08h).
    ATAPassThrough16();

    // Null and 0 while byte 0 is 0.
    const std::uint8_t* getCDB() const override { return valid() ? cdb_ : nullptr; }
    std::uint8_t getOpcode() const override { return cdb_[0]; }
    unsigned getCDBLength() const override { return valid() ? sizeof(cdb_) : 0; }

    // Refuses a combination the CDB cannot carry. byteBlock: byteCount
    // counts 512-byte blocks' worth of bytes.
    virtual void validate(std::uint16_t features, std::uint16_t count, std::uint64_t lba, std::uint8_t command,
                          bool extend, std::uint8_t protocol, bool byteBlock, std::uint32_t byteCount);
    // Validates, then writes the CDB; the segment is left to the caller.
    virtual void build(std::uint16_t features, std::uint16_t count, std::uint64_t lba, std::uint8_t command,
                       bool extend, std::uint8_t protocol, bool byteBlock, std::uint32_t byteCount);

protected:
    struct Empty {};
    // No CDB yet (the descriptors that build one per segment).
    explicit ATAPassThrough16(Empty) {}

private:
    bool valid() const { return cdb_[0] != 0; }

    std::uint8_t cdb_[16] = {};
};

class ATADeviceReset : public ATAPassThrough16 {};

// IDENTIFY DEVICE (ECh), 512 bytes in.
class ATAIdentifyDevice : public ATAPassThrough16 {
public:
    ATAIdentifyDevice();
};

}  // namespace hal
