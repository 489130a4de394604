#pragma once
// What the array information operation reads of an array's logical drives:
// SENSE LOGICAL DRIVE STATUS (12h) and SENSE LOGICAL DRIVE CONFIGURATION
// (50h) for each logical drive of the array's map, sent through the array
// into the operation's result (the loop ends at the first failure).
//
// Status reply: byte 0 the status; byte 1027 bit 1 path failure.
// Configuration reply (little-endian): word 12 fault tolerance (not 0: the
// drive is fault tolerant); byte 26 bit 0 spare rebuild roams, bit 3 the
// drive can use the I/O bypass path; dword 66 the starting block and dword
// 78 the blocks on each physical drive (the qwords at 234 and 242 for
// FFFFFFFFh on a controller with drives over 2 TiB); byte 88 n: the strip
// is 2^(n+9) bytes.
//
// From the extents (starting block, blocks, alignment) it works out gaps,
// unaligned drives, the next data offset, the largest gap and the space
// figures; "ATTR_NAME_PERCENT_USED" is 100 when the free space left on the
// data drives together is below 32130 blocks.
#include <string>

#include "varn/common/operation_return.h"
#include "varn/schema/array.h"

namespace Operations {

// The flags the array status is chosen from, set (never cleared) by
// collectLogicalDriveInfo.
struct LogicalDriveFlags {
    bool erasing = false;
    bool initializing = false;
    bool sedQualification = false;
    bool statusToReport = false;
    std::string statusText;  // the last failed or locked logical drive's status
};

// Answers false when a logical drive reported a failed or locked status.
bool collectLogicalDriveInfo(Schema::Array& array, bool dataDrivesNotAllUsable, LogicalDriveFlags& flags,
                             Core::OperationReturn& result);

}  // namespace Operations
