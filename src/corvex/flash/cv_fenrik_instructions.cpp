/*
 * Collects the fields of one instruction through setters and packs them into a fixed record on
 * demand. encode() rebuilds record_ from the current state and returns a pointer into the object,
 * so a value set afterwards reaches the record only with another encode(). The concrete classes
 * add constructor presets. Those with a descriptor configure it first, because setCdb() stores a
 * copy of the CDB bytes.
 */
#include "corvex/flash/cv_fenrik_instructions.h"

#include <cstring>

namespace Corvex {
namespace {

constexpr std::uint8_t kTimeout = 60;
// wFlags of REQUEST SENSE, START STOP UNIT and TEST UNIT READY.
constexpr std::uint16_t kUnitCommandFlags = 1;
// START STOP UNIT and TEST UNIT READY are repeated until the drive is ready.
constexpr std::uint16_t kReadyRepeatCount = 120;
constexpr std::uint16_t kReadyRepeatDelay = 500;

}  // namespace

void CVFenrik::InstructionInterface::clear() { clearCommon(); }

void CVFenrik::InstructionInterface::clearCommon() {
    fields_.clearAllButTag();
}

// SCSI instructions

const std::uint8_t* CVFenrik::ScsiInstruction::encode() {
    // setCdb() refuses fewer than 6 bytes, so length 0 can only mean that no CDB is set.
    if (cdbLength_ == 0) return nullptr;
    record_ = Ddff::scsiInstruction(fields_, parameterFlags_, senseKey_, asc_, ascq_, cdb_, cdbLength_);
    return reinterpret_cast<const std::uint8_t*>(&record_);
}

// Constructor presets such as the timeout, the repeat values and the data-out flag are lost too
// and must be set again before reuse. A pointer from an earlier encode() then shows a blank
// record.
void CVFenrik::ScsiInstruction::clear() {
    clearCommon();
    clearCdb();
    record_ = DDFF_SCSI_INST{};
}

// The parameter flags go as well, so a WRITE BUFFER instruction needs its data-out flag again; the
// common fields, such as the timeout, stay.
std::int32_t CVFenrik::ScsiInstruction::clearCdb() {
    std::memset(cdb_, 0, sizeof cdb_);
    cdbLength_ = 0;
    senseKey_ = 0;
    asc_ = 0;
    ascq_ = 0;
    parameterFlags_ = 0;
    return 0;
}

void CVFenrik::ScsiInstruction::setCdb(const std::uint8_t* cdb, std::uint8_t length) {
    if (cdb == nullptr) throw InvalidScsiCdbException(__FILE__, __LINE__) << "Non-null scsi cdb expected\n";
    if (length < kMinCdbLength || length > kMaxCdbLength) {
        throw InvalidScsiCdbSizeException(__FILE__, __LINE__)
            << "scsi cdb length should be between " << std::int32_t{kMinCdbLength} << " and "
            << std::int32_t{kMaxCdbLength} << "\n";
    }
    // Without this, a 6-byte CDB set after a 10-byte one would leave bytes 6 to 9 of the old one
    // in the field.
    std::memset(cdb_, 0, sizeof cdb_);
    std::memcpy(cdb_, cdb, length);
    cdbLength_ = length;
}

// Controller instructions

const std::uint8_t* CVFenrik::CtrlInstruction::encode() {
    if (command_ == 0) return nullptr;
    record_ = Ddff::ctrlInstruction(fields_, commandLength_, command_, parameters_);
    return reinterpret_cast<const std::uint8_t*>(&record_);
}

void CVFenrik::CtrlInstruction::clear() {
    clearCommon();
    clearCommand();
    record_ = DDFF_CTRL_INST{};
}

void CVFenrik::CtrlInstruction::setCommand(std::uint8_t code) {
    if (code == 0) throw InvalidCtrlCmdCodeException(__FILE__, __LINE__) << "Nonzero command code expected\n";
    // commandLength_ counts the code byte plus the parameter bytes: a code alone gives 1, and one
    // parameter makes it 3. Replacing a code must not count its byte again.
    if (command_ == 0) {
        ++commandLength_;  // the code byte
    } else if (code != command_) {
        clearParameters();
    }
    command_ = code;
}

std::int32_t CVFenrik::CtrlInstruction::clearCommand() {
    std::memset(parameters_, 0, sizeof parameters_);
    parameterCount_ = 0;
    commandLength_ = 0;
    command_ = 0;
    return 0;
}

void CVFenrik::CtrlInstruction::clearParameters() {
    if (parameterCount_ == 0) return;
    std::memset(parameters_, 0, sizeof parameters_);
    // Takes off the parameter bytes only, so the code byte stays counted: 3 - 2 = 1.
    commandLength_ = static_cast<std::uint8_t>(commandLength_ - parameterCount_);
    parameterCount_ = 0;
}

void CVFenrik::CtrlInstruction::addParameter(std::uint16_t value) {
    // Counted in bytes, not parameters; a single free byte is refused.
    const std::int32_t free = static_cast<std::int32_t>(sizeof parameters_) - parameterCount_;
    if (free < 2) {
        throw MaxParametersException(__FILE__, __LINE__)
            << "Cannot add " << std::int32_t{2} << "bytes. Only" << free << " bytes left\n";
    }
    Ddff::appendParameter(parameters_, parameterCount_, value);
    commandLength_ = static_cast<std::uint8_t>(commandLength_ + 2);
}

// The concrete instructions

CVFenrik::WriteBufferInstruction::WriteBufferInstruction() {
    setTimeout(kTimeout);
    setParameterFlags(Ddff::scsiParameterDataOut);
}

CVFenrik::RequestSenseInstruction::RequestSenseInstruction() {
    descriptor_.setAllocationLength(0);
    setTimeout(kTimeout);
    setFlags(kUnitCommandFlags);
    setCdb(descriptor_.getCDB(), static_cast<std::uint8_t>(descriptor_.getCDBLength()));
    setDataOffset(0);
    // Byte 4 of a REQUEST SENSE CDB is the allocation length, so the data length follows the value
    // given to the descriptor above.
    setDataLength(descriptor_.getCDB()[4]);
}

CVFenrik::StartStopUnitInstruction::StartStopUnitInstruction() {
    descriptor_.setStart(true);
    // With IMMED clear, the drive returns status only after the start operation has ended.
    descriptor_.setImmediate(false);
    setTimeout(kTimeout);
    setFlags(kUnitCommandFlags);
    setRepeat(kReadyRepeatCount, kReadyRepeatDelay);
    setCdb(descriptor_.getCDB(), static_cast<std::uint8_t>(descriptor_.getCDBLength()));
}

CVFenrik::TestUnitReadyInstruction::TestUnitReadyInstruction() {
    setTimeout(kTimeout);
    setFlags(kUnitCommandFlags);
    setRepeat(kReadyRepeatCount, kReadyRepeatDelay);
    setCdb(descriptor_.getCDB(), static_cast<std::uint8_t>(descriptor_.getCDBLength()));
}

CVFenrik::CtrlSleepInstruction::CtrlSleepInstruction(std::uint16_t value) {
    // The record's command length becomes 3: the code byte and one 16-bit parameter.
    setCommand(Ddff::ctrlCommandSleep);
    addParameter(value);
}

CVFenrik::CtrlBusDeviceResetInstruction::CtrlBusDeviceResetInstruction() {
    setCommand(Ddff::ctrlCommandBusDeviceReset);
}

}  // namespace Corvex
