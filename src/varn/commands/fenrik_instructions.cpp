/*
 * Fills in and encodes Fenrik instructions of two families, one holding a SCSI CDB and the other a
 * controller command with its parameters. The constructors of the concrete instructions pass their
 * values through setters into the shared fields_ and the family's own members. Nothing is laid out
 * until encode(), which builds the whole record from them, so a setter takes effect only at the
 * next encode(). A nonzero cdbLength_ or command_ marks the instruction as filled; while it is 0,
 * encode() returns null.
 */
#include "varn/commands/fenrik_instructions.h"

#include <cstring>

namespace {

constexpr std::uint8_t timeoutSeconds = 60;
// wFlags of REQUEST SENSE, TEST UNIT READY and START STOP UNIT.
constexpr std::uint16_t flagsUnitCommand = 0x0001;
// TEST UNIT READY and START STOP UNIT are repeated until the drive is ready.
constexpr std::uint16_t readyRepeatCount = 120;
constexpr std::uint16_t readyRepeatDelay = 500;

constexpr std::uint8_t opRequestSense = 0x03;
constexpr std::uint8_t opStartStopUnit = 0x1B;
constexpr std::uint8_t opWriteBuffer = 0x3B;

}  // namespace

void Fenrik::InstructionInterface::resetCommon() {
    fields_.clearAllButTag();
}

// SCSI instructions.

const std::uint8_t* Fenrik::ScsiInstruction::encode() {
    if (cdbLength_ == 0) return nullptr;
    record_ = Ddff::scsiInstruction(fields_, parameterFlags_, senseKey_, asc_, ascq_, cdb_, cdbLength_);
    return reinterpret_cast<const std::uint8_t*>(&record_);
}

void Fenrik::ScsiInstruction::reset() {
    resetCommon();
    resetScsi();
    record_ = DDFF_SCSI_INST{};
}

void Fenrik::ScsiInstruction::resetScsi() {
    cdbLength_ = 0;
    senseKey_ = 0;
    asc_ = 0;
    ascq_ = 0;
    parameterFlags_ = 0;
    std::memset(cdb_, 0, sizeof cdb_);
}

bool Fenrik::ScsiInstruction::setCdb(const std::uint8_t* cdb, std::uint8_t length) {
    if (cdb == nullptr || length < minCdbLength || length > maxCdbLength) return false;
    // Zeroing first keeps the tail of a longer earlier CDB out: 6 bytes set over 10 would
    // otherwise leave the old bytes 6 to 9 behind.
    std::memset(cdb_, 0, sizeof cdb_);
    std::memcpy(cdb_, cdb, length);
    cdbLength_ = length;
    return true;
}

// Controller instructions.

const std::uint8_t* Fenrik::CtrlInstruction::encode() {
    if (command_ == 0) return nullptr;
    record_ = Ddff::ctrlInstruction(fields_, commandLength_, command_, parameters_);
    return reinterpret_cast<const std::uint8_t*>(&record_);
}

void Fenrik::CtrlInstruction::reset() {
    resetCommon();
    resetCommand();
    record_ = DDFF_CTRL_INST{};
}

void Fenrik::CtrlInstruction::setCommand(std::uint8_t command) {
    if (command == 0) {
        resetCommand();
        return;
    }
    // The length starts at 1 only when no command was set. Setting the same command again keeps
    // its parameters and length, while a different one drops the parameters, which brings the
    // length back to 1.
    if (command_ == 0)
        commandLength_ = 1;  // the command byte
    else if (command_ != command)
        clearParameters();
    command_ = command;
}

void Fenrik::CtrlInstruction::resetCommand() {
    // This must come before the length is zeroed, because it subtracts from the length: with 2
    // parameter bytes, 0 - 2 would wrap to 254.
    clearParameters();
    commandLength_ = 0;
    command_ = 0;
}

void Fenrik::CtrlInstruction::clearParameters() {
    if (parameterCount_ == 0) return;
    std::memset(parameters_, 0, sizeof parameters_);
    commandLength_ = static_cast<std::uint8_t>(commandLength_ - parameterCount_);
    parameterCount_ = 0;
}

bool Fenrik::CtrlInstruction::addParameter(std::uint16_t value) {
    if (!Ddff::appendParameter(parameters_, parameterCount_, value)) return false;
    // A parameter takes two bytes, so a command with one parameter has length 3. The command has
    // to be set first, since setCommand() on an empty instruction overwrites the length with 1.
    commandLength_ = static_cast<std::uint8_t>(commandLength_ + 2);
    return true;
}

// The concrete instructions.

Fenrik::RequestSenseInstruction::RequestSenseInstruction(std::uint8_t allocationLength, bool descriptorFormat) {
    const std::uint8_t cdb[6] = {opRequestSense, static_cast<std::uint8_t>(descriptorFormat ? 0x01 : 0x00), 0, 0,
                                 allocationLength, 0};
    setCdb(cdb, sizeof cdb);
    setTimeout(timeoutSeconds);
    setFlags(flagsUnitCommand);
    setData(0, allocationLength);
}

Fenrik::TestUnitReadyInstruction::TestUnitReadyInstruction() {
    // TEST UNIT READY has opcode 00h, so the CDB is all zeros; it still counts as set because its
    // length is 6.
    const std::uint8_t cdb[6] = {};
    setCdb(cdb, sizeof cdb);
    setTimeout(timeoutSeconds);
    setFlags(flagsUnitCommand);
    setRepeat(readyRepeatCount, readyRepeatDelay);
}

Fenrik::StartStopUnitInstruction::StartStopUnitInstruction() {
    const std::uint8_t cdb[6] = {opStartStopUnit, 0, 0, 0, 0x01, 0};  // START
    setCdb(cdb, sizeof cdb);
    setTimeout(timeoutSeconds);
    setFlags(flagsUnitCommand);
    setRepeat(readyRepeatCount, readyRepeatDelay);
}

Fenrik::WriteBufferInstruction::WriteBufferInstruction(std::uint8_t mode, std::uint32_t bufferOffset,
                                                       std::uint32_t length, std::uint32_t dataOffset) {
    // Offset and length go in high byte first: 0x012345 becomes 01 23 45. Bits above the low 24 do
    // not reach the CDB, so both values must stay within maxField.
    const std::uint8_t cdb[10] = {opWriteBuffer,
                                  mode,
                                  0,  // buffer id
                                  static_cast<std::uint8_t>(bufferOffset >> 16),
                                  static_cast<std::uint8_t>(bufferOffset >> 8),
                                  static_cast<std::uint8_t>(bufferOffset),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0};
    setCdb(cdb, sizeof cdb);
    setTimeout(timeoutSeconds);
    setParameterFlags(Ddff::scsiParameterDataOut);
    setData(dataOffset, length);
}

Fenrik::CtrlSleepInstruction::CtrlSleepInstruction(std::uint16_t delay) {
    setCommand(Ddff::ctrlCommandSleep);
    addParameter(delay);
}

Fenrik::CtrlBusDeviceResetInstruction::CtrlBusDeviceResetInstruction() {
    setCommand(Ddff::ctrlCommandBusDeviceReset);
}
