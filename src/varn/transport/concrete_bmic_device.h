#pragma once
// The BMIC transport of a RAID controller: controller commands go to the
// controller's device address through the command cache. It also keeps the
// controller's counts of logical and physical drives and the reply size
// learnt for each opcode. Every device below the controller reaches it
// through its BMICForwardDevice part.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_device.h"
#include "varn/common/map.h"

class ConcreteBMICDevice : public BMICDevice {
public:
    ConcreteBMICDevice(const std::string& address, std::uint16_t maxLogicalDrives, std::uint16_t maxPhysicalDrives);

    std::uint16_t maxLogicalDrives() override;
    std::uint16_t maxPhysicalDrives() override;
    // Through the command cache, with the command's two cache flags; true
    // when the request was delivered (or answered) with SCSI status 0. A
    // CHECK CONDITION gives false with the sense data in the request.
    bool send(BmicCommand& command) override;
    // The size learnt for the opcode; 0 when none was, and the opcode is
    // then entered with 0.
    std::uint32_t replySize(std::uint8_t& opcode) override;
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override;
    // The controller's address, so that every object made for the
    // controller shares what the retry rule remembers of it.
    std::string retryKey() override { return address_; }

    const std::string& bmicAddress() const { return address_; }

private:
    std::string address_;
    std::uint16_t maxLogicalDrives_;
    std::uint16_t maxPhysicalDrives_;
    Common::map<unsigned char, unsigned int, Common::less<unsigned char>> replySizes_;
};
