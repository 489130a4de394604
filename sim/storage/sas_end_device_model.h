#pragma once
// The smallest end device behind a SAS adapter or expander: it answers
// TEST UNIT READY and the standard INQUIRY data (SPC: peripheral device
// type at 0, version 06h at 2, response data format 2 at 3, additional
// length at 4, EncServ at 6 bit 6 for an enclosure, vendor at 8, product at
// 16, revision at 32; 96 bytes), and refuses everything else. Full drive
// and enclosure models replace it where a scenario needs more.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/scsi_target.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

struct SasEndDeviceIdentity {
    std::uint8_t peripheralType = 0x00;  // 00h disk, 01h tape, 0Dh enclosure services
    std::string vendor = "ZENTARO";
    std::string product = "ZT SAS DEVICE";
    std::string revision = "0001";
};

std::vector<std::uint8_t> encodeStandardInquiry(const SasEndDeviceIdentity& identity);

class SasEndDeviceModel : public ScsiTarget {
public:
    explicit SasEndDeviceModel(SasEndDeviceIdentity identity) : identity_(std::move(identity)) {}
    void execute(ScsiExchange& exchange) override;
    const SasEndDeviceIdentity& identity() const { return identity_; }

private:
    SasEndDeviceIdentity identity_;
};

// Kind "sasEndDevice": members "type" ("disk", "tape", "enclosure" or a
// number below 32), "vendor", "product", "revision".
TargetModels makeSasEndDevice(TargetContext& context);

}  // namespace sim::storage
