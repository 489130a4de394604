#pragma once
// "OPERATION_READ_EXPAND_REBUILD_INFO": the progress of a logical drive that
// is being expanded, re-keyed, migrated to encryption or rebuilt. Never run
// by a reenumeration (flags 0): a caller performs it by name on a logical
// drive, and each time it asks the controller for the drive's status
// (SENSE LOGICAL DRIVE STATUS, BMIC 12h) past the command cache:
//
//   byte 0      status code (the logical drive's status text)
//   421-424     blocks left to recover or expand (FFFFFFFFh: see 988)
//   538         unit flags (bit 7: erase in progress)
//   811-826     drives being rebuilt, up to 128 drives (bit n: drive n)
//   988-995     blocks left, 64-bit form (used when 421 is FFFFFFFFh)
//   1006-1007   where the drives being rebuilt lie past 128 drives
//
// It re-publishes "ATTR_NAME_STATUS" on the drive and, by that status, the
// percent complete and the blocks left of the expansion or the rebuild (and
// the rebuild's fault-tolerance percent), on the drive first and then in the
// result. The five progress attributes are removed first, so a finished
// expansion or rebuild leaves none behind. A percent of a block total of 0
// is not a number and is not published.
//
// The filter admits a logical drive that the information reader has already
// given its status, block totals and a blocks-left attribute.
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"
#include "varn/schema/logical_drive.h"

namespace Operations {

class ReadExpandRebuildInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_EXPAND_REBUILD_INFO";

    ReadExpandRebuildInfo() : Core::DeviceOperation(0) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::LogicalDrive& drive) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The rebuild's fault-tolerance percent: (P - N) x (100 / P) + M / P, for
// N drives being rebuilt of P drives for fault tolerance and M percent of
// the rebuild done; false (nothing to publish) when P is 0 or N exceeds P.
bool faultTolerancePercent(std::uint16_t p, std::uint64_t n, double m, double& f);

}  // namespace Operations
