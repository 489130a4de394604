#pragma once
// The instructions of a Fenrik image: SCSI commands the controller sends to
// the drive (DDFF_SCSI_INST) and actions of the controller itself
// (DDFF_CTRL_INST). Each encodes itself into its 40-byte record, kept in
// the instruction and rewritten at every encoding. An instruction without a
// CDB or without a command is empty: it encodes to nothing and its size is
// 0 (the builder then leaves 40 zero bytes in its slot).
#include <cstdint>

#include "varn/commands/fenrik_builder.h"
#include "varn/commands/fenrik_format.h"

class Fenrik::InstructionInterface {
public:
    virtual ~InstructionInterface() = default;
    // The record, or null for an empty instruction. Valid until the next
    // encoding or reset.
    virtual const std::uint8_t* encode() = 0;
    // 40, or 0 for an empty instruction.
    virtual std::uint32_t encodedSize() const = 0;
    // Clears every field but the tag, and the record.
    virtual void reset() = 0;

    std::uint8_t tag() const { return fields_.tag; }
    void setTimeout(std::uint8_t timeout) { fields_.timeout = timeout; }
    void setFlags(std::uint16_t flags) { fields_.flags = flags; }
    // The instruction's data inside the image's data area.
    void setData(std::uint32_t offset, std::uint32_t length) {
        fields_.dataOffset = offset;
        fields_.dataLength = length;
    }
    void setRepeat(std::uint16_t count, std::uint16_t delay) {
        fields_.repeatCount = count;
        fields_.repeatDelay = delay;
    }

protected:
    explicit InstructionInterface(std::uint8_t tag) : fields_{tag} {}
    void resetCommon();

    Ddff::InstructionFields fields_;
};

class Fenrik::ScsiInstruction : public Fenrik::InstructionInterface {
public:
    static constexpr std::uint8_t minCdbLength = 6;
    static constexpr std::uint8_t maxCdbLength = sizeof(DDFF_SCSI_INST::bCDB);

    ScsiInstruction() : InstructionInterface(Ddff::scsiTag) {}

    const std::uint8_t* encode() override;
    std::uint32_t encodedSize() const override { return cdbLength_ != 0 ? Ddff::instructionSize : 0; }
    void reset() override;
    // Clears the CDB, the expected sense and the transfer flags.
    virtual void resetScsi();

    // Takes the CDB (6 to 16 bytes; the rest of the field is zeroed); false,
    // with nothing changed, for a length outside that range.
    bool setCdb(const std::uint8_t* cdb, std::uint8_t length);
    void setParameterFlags(std::uint32_t flags) { parameterFlags_ = flags; }
    void setExpectedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
        senseKey_ = key;
        asc_ = asc;
        ascq_ = ascq;
    }

protected:
    std::uint32_t parameterFlags_ = 0;
    std::uint8_t senseKey_ = 0;
    std::uint8_t asc_ = 0;
    std::uint8_t ascq_ = 0;
    std::uint8_t cdbLength_ = 0;
    std::uint8_t cdb_[maxCdbLength] = {};

private:
    DDFF_SCSI_INST record_ = {};
};

class Fenrik::CtrlInstruction : public Fenrik::InstructionInterface {
public:
    CtrlInstruction() : InstructionInterface(Ddff::ctrlTag) {}

    const std::uint8_t* encode() override;
    std::uint32_t encodedSize() const override { return command_ != 0 ? Ddff::instructionSize : 0; }
    void reset() override;
    // Sets the command; a different command drops the parameters of the
    // previous one. Command 0 empties the instruction.
    virtual void setCommand(std::uint8_t command);
    // Clears the command and its parameters.
    virtual void resetCommand();
    virtual void clearParameters();
    // Appends a 16-bit parameter, low byte first; false when fewer than two
    // parameter bytes are free.
    bool addParameter(std::uint16_t value);

protected:
    std::uint8_t commandLength_ = 0;
    std::uint8_t command_ = 0;
    std::uint8_t parameters_[Ddff::ctrlParameterCapacity] = {};
    std::uint8_t parameterCount_ = 0;

private:
    DDFF_CTRL_INST record_ = {};
};

// REQUEST SENSE with the allocation length, in fixed or descriptor format.
class Fenrik::RequestSenseInstruction : public Fenrik::ScsiInstruction {
public:
    RequestSenseInstruction(std::uint8_t allocationLength, bool descriptorFormat);
};

class Fenrik::TestUnitReadyInstruction : public Fenrik::ScsiInstruction {
public:
    TestUnitReadyInstruction();
};

// START STOP UNIT with START set.
class Fenrik::StartStopUnitInstruction : public Fenrik::ScsiInstruction {
public:
    StartStopUnitInstruction();
};

// WRITE BUFFER(10) of length bytes at the drive's buffer offset, taken from
// the data area at dataOffset. The CDB carries the low 24 bits of the buffer
// offset and of the length.
class Fenrik::WriteBufferInstruction : public Fenrik::ScsiInstruction {
public:
    static constexpr std::uint32_t maxField = 0xFFFFFF;

    WriteBufferInstruction(std::uint8_t mode, std::uint32_t bufferOffset, std::uint32_t length,
                           std::uint32_t dataOffset);
};

// The controller waits for the delay (its own units) before the next
// instruction.
class Fenrik::CtrlSleepInstruction : public Fenrik::CtrlInstruction {
public:
    explicit CtrlSleepInstruction(std::uint16_t delay);
};

class Fenrik::CtrlBusDeviceResetInstruction : public Fenrik::CtrlInstruction {
public:
    CtrlBusDeviceResetInstruction();
};
