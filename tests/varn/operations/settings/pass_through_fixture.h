#pragma once
// What the pass-through operation tests share: the published attributes of
// a result, an operation with its arguments, and a drive with a caller's
// SCSI record (INQUIRY of 96 bytes, time-out 7, 32 bytes of sense).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../test_devices.h"
#include "varn/common/scsi_status.h"

namespace passthroughtest {

using Attributes = std::map<std::string, std::string>;
using Arguments = std::vector<std::pair<std::string, Core::AttributeValue>>;

// The result's attributes but the device's identity and the operation name.
inline Attributes attributesOf(const Core::OperationReturn& result) {
    Attributes out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_UNIQUE_ID" && it->first != "ATTR_NAME_OPERATION_NAME")
            out[it->first] = it->second.toString();
    return out;
}

// The operation with the arguments, tagged as the storage API tags them.
template <class Op>
Common::shared_ptr<Op> operationWith(const Arguments& arguments) {
    Common::shared_ptr<Op> operation(new Op());
    for (const auto& [name, value] : arguments)
        operation->setArgument(Core::DeviceOperation::makeArgument(name, value, Core::DeviceOperation::ActionStorageApi));
    return operation;
}

// A drive of the type and a caller's record to send it with Op.
template <class Op>
class SCSIRecordTest : public ::testing::Test {
protected:
    explicit SCSIRecordTest(const char* driveType) : drive(optest::make<optest::TransportDevice>(driveType, "PD:1")) {
        record.direction = DataIn;
        record.timeout = 7;
        record.cdb = cdb;
        record.cdbLength = 6;
        record.data = data;
        record.dataLength = sizeof data;
        record.sense = sense;
        record.senseLength = sizeof sense;
    }
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    Core::OperationReturn perform(const Arguments& arguments) {
        return drive->PerformOperation(operationWith<Op>(arguments));
    }

    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
    std::uint8_t data[96] = {};
    std::uint8_t sense[32] = {};
    Interface::SysMod::Command::SCSIRequest record;
    Common::shared_ptr<optest::TransportDevice> drive;
};

}  // namespace passthroughtest
