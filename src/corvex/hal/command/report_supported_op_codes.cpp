#include "corvex/hal/command/report_supported_op_codes.h"

namespace hal {
namespace {

// A zero allocation length is refused before the descriptor is built.
std::uint32_t checkedAllocationLength(std::uint32_t allocationLength) {
    if (allocationLength == 0) {
        throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__) << "Allocation length cannot be zero\n";
    }
    return allocationLength;
}

}  // namespace

ReportSupportedOpCodes::ReportSupportedOpCodes(std::uint8_t reportingOptions, std::uint8_t requestedOpcode,
                                               std::uint16_t requestedServiceAction, std::uint32_t allocationLength) {
    cdb_[0] = 0xA3;
    cdb_[1] = 0x0C;
    cdb_[2] = reportingOptions & 0x07;
    cdb_[3] = requestedOpcode;
    putBigEndian(cdb_, 4, 2, requestedServiceAction);
    putBigEndian(cdb_, 6, 4, allocationLength);
    segmentSize = allocationLength;
}

// One command, opcode and service action given.
GetSupportedWriteBufferModes::GetSupportedWriteBufferModes(std::uint32_t allocationLength)
    : ReportSupportedOpCodes(0x02, 0x3B, 0x0001, checkedAllocationLength(allocationLength)) {}

}  // namespace hal
