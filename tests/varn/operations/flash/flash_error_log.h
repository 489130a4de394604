#pragma once
// What the SEP and SES flash tests start and end with: the flash error
// status (CHECK CONDITION, ILLEGAL REQUEST, ASC 2Ch, any ASCQ) as the only
// status pattern, and the flash category of the debug log captured.
#include <memory>

#include "captured_log.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"

namespace flashtest {

// Registers the pattern alone and answers the log that captures the flash
// category from now on.
inline std::shared_ptr<testsupport::CapturedLog> startFlashErrorLog() {
    SCSIStatus::resetStatusPatternsForTesting();
    SCSIStatus::registerStatus(0x00FF, 2, 5, 0x2C, SCSIStatus::anyByte, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    Common::resetDebugLogForTesting();
    auto log = std::make_shared<testsupport::CapturedLog>();
    Common::addDebugOutputStream(2, log);
    return log;
}

// Drops the log and the status patterns again.
inline void endFlashErrorLog() {
    Common::resetDebugLogForTesting();
    SCSIStatus::resetStatusPatternsForTesting();
}

}  // namespace flashtest
