#pragma once
// Controller commands addressed to a logical drive: the drive's 16-bit
// number travels in request bytes 16 and 17, the block field is 0.
//
// Reply sizing as for controller commands, with two differences: the probe
// runs only on controllers that allow more than 32 logical or 128 physical
// drives, and after a probe the command is always sent again with the sized
// buffer.
#include <cstddef>
#include <cstdint>

#include "varn/commands/bmic_command.h"
#include "varn/commands/bmic_traits.h"
#include "varn/common/copy_ptr.h"

bool sendLogicalDriveRequest(BmicCommand& command, BMICDevice& device, const BmicTraitInfo& trait,
                             Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t direction,
                             std::uint16_t logicalDrive, std::uint32_t requestParameter);

template <class Trait>
class LogicalDriveCommand : public BmicCommand {
public:
    using TraitType = Trait;

    // A zeroed buffer of the trait's length, the trait's direction. The
    // second value is not sent.
    explicit LogicalDriveCommand(std::uint16_t logicalDrive, std::uint32_t = 0, std::uint32_t requestParameter = 0)
        : logicalDrive_(logicalDrive),
          requestParameter_(requestParameter),
          buffer_(Trait::length),
          direction_(requestDirection(Trait::direction)) {}

    bool send(BMICDevice& device) override {
        static constexpr BmicTraitInfo trait = traitInfo<Trait>();
        return sendLogicalDriveRequest(*this, device, trait, buffer_, direction_, logicalDrive_,
                                       requestParameter_);
    }

    // The record: the reply of a sense command, what a set command sends.
    std::uint8_t* data() { return buffer_.get(); }
    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t dataLength() const { return buffer_.byteLength(); }
    std::uint16_t logicalDrive() const { return logicalDrive_; }
    std::uint32_t direction() const { return direction_; }

private:
    std::uint16_t logicalDrive_;
    std::uint32_t requestParameter_;
    Common::copy_ptr<std::uint8_t> buffer_;
    std::uint32_t direction_;
};

template <class Trait>
class SenseLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    using LogicalDriveCommand<Trait>::LogicalDriveCommand;
    void postReceive() override {
        convertRecordByteOrder(Trait::record, this->data(), this->dataLength(), ByteOrderDirection::ToHost);
    }
};

template <class Trait>
class SetLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    using LogicalDriveCommand<Trait>::LogicalDriveCommand;
    void preSend(BMICDevice&) override {
        convertRecordByteOrder(Trait::record, this->data(), this->dataLength(),
                               ByteOrderDirection::ToController);
    }
};
