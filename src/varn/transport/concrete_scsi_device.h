#pragma once
// The SCSI transport of a device: SCSI commands go to its device address
// through the command cache, SMP requests (to expanders) and bus rescans
// through the cache's pass-throughs, the SIS single-byte command straight to
// the storage I/O layer.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"

class ConcreteSCSIDevice : public SCSIDevice {
public:
    explicit ConcreteSCSIDevice(const std::string& address);

    // Through the command cache with the command's two cache flags; true
    // when the request was delivered (or answered) with SCSI status 0. A
    // CHECK CONDITION gives false with the sense data in the request.
    bool send(ScsiCommand& command) override;
    // The device's address: every object made for the device shares what
    // the retry rule remembers of it.
    std::string retryKey() override { return address_; }
    // Always false.
    bool reservedQuery() override;
    bool rescanBus() override;
    // Field 23 is "EXPANDER" and the protocol carries SMP.
    bool isExpander() override;
    // The entry point's result unchanged; the function result is the
    // command's to judge.
    bool sendSMP(SMPCommand& command) override;
    bool sendSIS(std::uint8_t value) override;

    const std::string& scsiAddress() const { return address_; }

private:
    std::string address_;
};
