#pragma once
// REPORT SUPPORTED OPERATION CODES (A3h, service action 0Ch), and its form
// that asks whether WRITE BUFFER (3Bh) with service action 1 is supported.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class ReportSupportedOpCodes : public CDBInterface {
public:
    // The reporting options (bits 2 to 0), the requested operation code and
    // service action, and the allocation length, also the segment size.
    ReportSupportedOpCodes(std::uint8_t reportingOptions, std::uint8_t requestedOpcode,
                           std::uint16_t requestedServiceAction, std::uint32_t allocationLength);

    // Null and 0 while the allocation length is 0.
    const std::uint8_t* getCDB() const override { return valid() ? cdb_ : nullptr; }
    std::uint8_t getOpcode() const override { return cdb_[0]; }
    unsigned getCDBLength() const override { return valid() ? sizeof(cdb_) : 0; }

private:
    bool valid() const { return (cdb_[6] | cdb_[7] | cdb_[8] | cdb_[9]) != 0; }

    std::uint8_t cdb_[12] = {};
};

class GetSupportedWriteBufferModes : public ReportSupportedOpCodes {
public:
    // allocationLength must not be 0.
    explicit GetSupportedWriteBufferModes(std::uint32_t allocationLength);
};

}  // namespace hal
