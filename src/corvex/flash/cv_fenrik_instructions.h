#pragma once
// The instructions of the framework's Fenrik image: SCSI commands that the
// controller sends to the drive (DDFF_SCSI_INST) and actions of the
// controller itself (DDFF_CTRL_INST). Each encodes itself into its 40-byte
// record, which it keeps and rewrites at every encoding. An instruction
// without a CDB, or without a command, encodes to null and has size 0.
#include <cstdint>

#include "corvex/flash/cv_fenrik.h"
#include "corvex/hal/command/unit_commands.h"
#include "varn/commands/fenrik_format.h"

namespace Corvex {

class CVFenrik::InstructionInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase, "Memory allocation failed");

    static constexpr std::uint8_t kRecordSize = Ddff::instructionSize;

    virtual ~InstructionInterface() = default;
    // The record, or null for an empty instruction; valid until the next
    // encode or clear.
    virtual const std::uint8_t* encode() = 0;
    // 40, or 0 for an empty instruction.
    virtual std::uint8_t size() const = 0;
    // Every field but the tag to 0.
    virtual void clear();

    std::uint8_t getTag() const { return fields_.tag; }
    std::uint8_t getTimeout() const { return fields_.timeout; }
    std::uint16_t getFlags() const { return fields_.flags; }
    std::uint32_t getDataOffset() const { return fields_.dataOffset; }
    std::uint32_t getDataLength() const { return fields_.dataLength; }

    void setTimeout(std::uint8_t timeout) { fields_.timeout = timeout; }
    void setFlags(std::uint16_t flags) { fields_.flags = flags; }
    void setDataOffset(std::uint32_t offset) { fields_.dataOffset = offset; }
    void setDataLength(std::uint32_t length) { fields_.dataLength = length; }
    void setRepeat(std::uint16_t count, std::uint16_t delay) {
        fields_.repeatCount = count;
        fields_.repeatDelay = delay;
    }

protected:
    explicit InstructionInterface(std::uint8_t tag) : fields_{tag} {}
    InstructionInterface(const InstructionInterface&) = delete;
    InstructionInterface& operator=(const InstructionInterface&) = delete;
    void clearCommon();

    Ddff::InstructionFields fields_;
};

class CVFenrik::ScsiInstruction : public CVFenrik::InstructionInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidScsiCdbException, RuntimeExceptionBase, "Invalid cdb.");
    CORVEX_RUNTIME_EXCEPTION(InvalidScsiCdbSizeException, RuntimeExceptionBase, "Invalid cdb size.");

    static constexpr std::uint8_t kMinCdbLength = 6;
    static constexpr std::uint8_t kMaxCdbLength = sizeof(DDFF_SCSI_INST::bCDB);

    ScsiInstruction() : InstructionInterface(Ddff::scsiTag) {}

    const std::uint8_t* encode() override;
    std::uint8_t size() const override { return cdbLength_ != 0 ? kRecordSize : 0; }
    void clear() override;
    // CDB, its length, the expected sense and the parameter flags to 0.
    virtual std::int32_t clearCdb();

    // Takes 6 to 16 CDB bytes; the rest of the CDB field becomes 0.
    // InvalidScsiCdbException for null, InvalidScsiCdbSizeException for
    // another length; nothing changes then.
    void setCdb(const std::uint8_t* cdb, std::uint8_t length);
    void setParameterFlags(std::uint32_t flags) { parameterFlags_ = flags; }
    std::uint32_t getParameterFlags() const { return parameterFlags_; }
    void setExpectedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
        senseKey_ = key;
        asc_ = asc;
        ascq_ = ascq;
    }

private:
    std::uint8_t cdb_[kMaxCdbLength] = {};
    std::uint8_t cdbLength_ = 0;
    std::uint8_t senseKey_ = 0;
    std::uint8_t asc_ = 0;
    std::uint8_t ascq_ = 0;
    std::uint32_t parameterFlags_ = 0;
    DDFF_SCSI_INST record_ = {};
};

class CVFenrik::CtrlInstruction : public CVFenrik::InstructionInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidCtrlCmdCodeException, RuntimeExceptionBase, "Invalid Controller command code");
    CORVEX_RUNTIME_EXCEPTION(MaxParametersException, RuntimeExceptionBase, "Will exceed maximum parameters limit");

    CtrlInstruction() : InstructionInterface(Ddff::ctrlTag) {}

    const std::uint8_t* encode() override;
    std::uint8_t size() const override { return command_ != 0 ? kRecordSize : 0; }
    void clear() override;
    // Sets the command code (not 0: InvalidCtrlCmdCodeException). A
    // different code drops the parameters of the previous one; the same
    // code keeps them.
    virtual void setCommand(std::uint8_t code);
    // The command, its length and its parameters to 0.
    virtual std::int32_t clearCommand();
    virtual void clearParameters();

    // Appends a 16-bit parameter, low byte first; MaxParametersException
    // when fewer than two parameter bytes are free.
    void addParameter(std::uint16_t value);

private:
    std::uint8_t commandLength_ = 0;
    std::uint8_t command_ = 0;
    std::uint8_t parameters_[Ddff::ctrlParameterCapacity] = {};
    std::uint8_t parameterCount_ = 0;
    DDFF_CTRL_INST record_ = {};
};

// WRITE BUFFER: timeout 60, parameter flags 4 (data out); the builder sets
// the CDB, the data and, for the last segment or the activation, the
// immediate flags.
class CVFenrik::WriteBufferInstruction : public CVFenrik::ScsiInstruction {
public:
    WriteBufferInstruction();
};

// REQUEST SENSE with allocation length 0 in fixed format; its data length
// (0) is where the firmware bytes start in the data block.
class CVFenrik::RequestSenseInstruction : public CVFenrik::ScsiInstruction {
public:
    RequestSenseInstruction();

private:
    hal::RequestSense descriptor_;
};

// START STOP UNIT with START set and IMMED clear, repeated 120 times 500
// apart until the drive answers.
class CVFenrik::StartStopUnitInstruction : public CVFenrik::ScsiInstruction {
public:
    StartStopUnitInstruction();

private:
    hal::StartStopUnit descriptor_;
};

// TEST UNIT READY, repeated like START STOP UNIT.
class CVFenrik::TestUnitReadyInstruction : public CVFenrik::ScsiInstruction {
public:
    TestUnitReadyInstruction();

private:
    hal::TestUnitReady descriptor_;
};

// The controller waits for value (its own units).
class CVFenrik::CtrlSleepInstruction : public CVFenrik::CtrlInstruction {
public:
    explicit CtrlSleepInstruction(std::uint16_t value);
};

class CVFenrik::CtrlBusDeviceResetInstruction : public CVFenrik::CtrlInstruction {
public:
    CtrlBusDeviceResetInstruction();
};

}  // namespace Corvex
