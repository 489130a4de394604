#pragma once
// Controller commands built from a trait (bmic_traits.h).
//
// ControllerCommand<Trait> owns the record buffer and the addressing fields
// (block field, drive byte, request parameter) and fills the request at
// every send. A data-in command sizes its buffer by the reply size the
// controller's transport has learnt for the opcode; the first one learns it:
// the trait's length, or, for traits with a probe, the length the
// controller reports in a first reply (capped to what the 16-bit transfer
// length carries). When that length is longer, the command sends again with
// a buffer of that size; else the probe's reply is the answer.
//
// The thin forms over it add the byte-order hooks (Sense..., Set...), the
// no-data form, the physical-drive addressing, and a fixed sub-code in the
// block field.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "varn/commands/bmic_command.h"
#include "varn/commands/bmic_traits.h"
#include "varn/common/copy_ptr.h"
#include "varn/common/reply_length.h"

// The send of a controller command (both forms of ControllerCommand).
bool sendControllerRequest(BmicCommand& command, BMICDevice& device, const BmicTraitInfo& trait,
                           Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t direction, std::uint32_t block,
                           std::uint8_t driveByte, std::uint32_t requestParameter);

// A zeroed buffer of the length with the start of the record copied in.
Common::copy_ptr<std::uint8_t> recordBuffer(std::size_t length, std::span<const std::uint8_t> record);

template <class Trait>
class ControllerCommand : public BmicCommand {
public:
    using TraitType = Trait;

    // Reads the trait's record: a zeroed buffer of its length, data in.
    explicit ControllerCommand(std::uint32_t block = 0, std::uint8_t driveByte = 0,
                               std::uint32_t requestParameter = 0)
        : buffer_(Trait::length),
          requestParameter_(requestParameter),
          direction_(DataIn),
          block_(block),
          driveByte_(driveByte) {}
    // Sends a copy of the record (at most the trait's length; the rest of
    // the buffer zero): data out, or no data for the no-data traits.
    explicit ControllerCommand(std::span<const std::uint8_t> record, std::uint32_t block = 0,
                               std::uint8_t driveByte = 0, std::uint32_t requestParameter = 0)
        : buffer_(recordBuffer(Trait::length, record)),
          requestParameter_(requestParameter),
          direction_(Trait::direction == TraitDirection::None ? NoData : DataOut),
          block_(block),
          driveByte_(driveByte) {}

    std::uint8_t controllerOpcode() const override { return Trait::opcode; }
    bool send(BMICDevice& device) override {
        static constexpr BmicTraitInfo trait = traitInfo<Trait>();
        return sendControllerRequest(*this, device, trait, buffer_, direction_, block_, driveByte_,
                                     requestParameter_);
    }

    // The record: the reply after a data-in command, else what is sent. A
    // learnt reply size can make it longer than the trait's length.
    std::uint8_t* data() { return buffer_.get(); }
    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t dataLength() const { return buffer_.byteLength(); }
    const Common::copy_ptr<std::uint8_t>& buffer() const { return buffer_; }
    // The reply of a data-in command as far as it came and as long as it
    // says it is (the full length it reports, for the traits that carry
    // one; else the record's length): its fields past that length are
    // absent, those within it that did not come were cut.
    Common::ReplyExtent reply() const {
        std::optional<Common::OwnLength> field;
        if constexpr (Trait::probe != ReplyProbe::None) field = Common::controllerFullLength(Trait::probeOffset);
        return Common::ReplyExtent(buffer_.get(), buffer_.byteLength(), receivedLength(), field);
    }

    std::uint32_t block() const { return block_; }
    std::uint8_t driveByte() const { return driveByte_; }
    std::uint32_t direction() const { return direction_; }
    std::uint32_t requestParameter() const { return requestParameter_; }

protected:
    // Sends the buffer as it is, its own length (a record shorter than the
    // trait's, such as the last segment of an image): data out.
    ControllerCommand(Common::copy_ptr<std::uint8_t> exact, std::uint32_t block, std::uint8_t driveByte,
                      std::uint32_t requestParameter)
        : buffer_(std::move(exact)),
          requestParameter_(requestParameter),
          direction_(DataOut),
          block_(block),
          driveByte_(driveByte) {}

    void setBlock(std::uint32_t block) { block_ = block; }
    void setDriveByte(std::uint8_t driveByte) { driveByte_ = driveByte; }
    void setDirection(std::uint32_t direction) { direction_ = direction; }

private:
    Common::copy_ptr<std::uint8_t> buffer_;
    std::uint32_t requestParameter_;
    std::uint32_t direction_;
    std::uint32_t block_;
    std::uint8_t driveByte_;
};

// Reads a record and turns it to host byte order when it arrives.
template <class Trait>
class SenseControllerCommand : public ControllerCommand<Trait> {
public:
    using ControllerCommand<Trait>::ControllerCommand;
    void postReceive() override {
        convertRecordByteOrder(Trait::record, this->data(), this->dataLength(), ByteOrderDirection::ToHost);
    }
};

// Sends a record, turned to controller byte order first.
template <class Trait>
class SetControllerCommand : public ControllerCommand<Trait> {
public:
    using ControllerCommand<Trait>::ControllerCommand;
    void preSend(BMICDevice&) override {
        convertRecordByteOrder(Trait::record, this->data(), this->dataLength(),
                               ByteOrderDirection::ToController);
    }
};

// A command without data; its 512-byte buffer is never sent.
template <class Trait>
class NoTransferControllerCommand : public ControllerCommand<Trait> {
public:
    explicit NoTransferControllerCommand(std::uint32_t block = 0, std::uint32_t requestParameter = 0)
        : ControllerCommand<Trait>(block, 0, requestParameter) {
        this->setDirection(NoData);
    }
};

// Physical-drive addressing: the drive number's low byte in block byte 3,
// its high byte in the drive byte, a second index (log page, identify
// variant) in block byte 2; request byte 16 stays zero.
constexpr std::uint32_t physicalDriveBlock(std::uint16_t driveNumber, std::uint8_t index) {
    return std::uint32_t(driveNumber & 0xFF) << 24 | std::uint32_t(index) << 16;
}
constexpr std::uint8_t physicalDriveByte(std::uint16_t driveNumber) {
    return static_cast<std::uint8_t>(driveNumber >> 8);
}

// A command for one physical drive behind the controller: the retry rule
// remembers the drive by its number (BmicCommand::addressedDrive).
template <class Command>
class DriveCommand : public Command {
public:
    template <class... Arguments>
    explicit DriveCommand(std::uint16_t driveNumber, Arguments&&... arguments)
        : Command(std::forward<Arguments>(arguments)...), driveNumber_(driveNumber) {}
    bool addressedDrive(std::uint16_t& driveNumber) const override {
        driveNumber = driveNumber_;
        return true;
    }

private:
    std::uint16_t driveNumber_;
};

template <class Trait, int N>
class SensePhysicalDriveCommand : public DriveCommand<SenseControllerCommand<Trait>> {
public:
    explicit SensePhysicalDriveCommand(std::uint16_t driveNumber, std::uint8_t index = 0,
                                       std::uint32_t requestParameter = 0)
        : DriveCommand<SenseControllerCommand<Trait>>(driveNumber, physicalDriveBlock(driveNumber, index),
                                                      physicalDriveByte(driveNumber), requestParameter) {}
};

template <class Trait, int N>
class SetPhysicalDriveCommand : public DriveCommand<SetControllerCommand<Trait>> {
public:
    SetPhysicalDriveCommand(std::uint16_t driveNumber, std::span<const std::uint8_t> record,
                            std::uint8_t index = 0)
        : DriveCommand<SetControllerCommand<Trait>>(driveNumber, record, physicalDriveBlock(driveNumber, index),
                                                    physicalDriveByte(driveNumber)) {}
};

// A command whose block field carries a fixed sub-code.
template <class Command, std::uint32_t SubCode>
class SubCodeCommand : public Command {
public:
    SubCodeCommand() : Command(0, 0, 0) {}
    bool send(BMICDevice& device) override {
        this->setBlock(SubCode);
        return Command::send(device);
    }
};

template <class Command, class Trait, std::uint32_t N>
class SenseEncryptionClass : public SubCodeCommand<Command, N> {};

template <class Command, class Trait, std::uint32_t N>
class SenseManagedSEDClass : public SubCodeCommand<Command, N> {};

template <class Command, class Trait, std::uint32_t N>
class SenseOFAClass : public SubCodeCommand<Command, N> {};

template <class Command, class Trait, std::uint32_t N>
class SenseBPDiscoveryProtocolClass : public SubCodeCommand<Command, N> {};
