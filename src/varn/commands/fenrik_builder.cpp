/*
 * Assembles the firmware-update image of one drive in a single byte buffer. build first sizes the
 * buffer to the fixed part, lets the block steps fill it in place and queues instruction objects;
 * only then does it grow the buffer, encode the instructions into their slots, copy the firmware
 * behind them and compute the checksums. The steps share image_ by loading a whole record,
 * changing the copy and storing it back, so a copy held across another step that stores the same
 * record would undo that step's work. The drive's texts come in through virtual methods.
 */
#include "varn/commands/fenrik_builder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

#include "varn/commands/fenrik_instructions.h"
#include "varn/core/device.h"
#include "varn/core/module_state.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The number a revision text starts with, read as a decimal floating-point
// conversion reads it: leading blanks skipped, the longest numeric prefix
// taken, 0 when there is none.
double leadingNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && isBlank(*first)) ++first;
    // from_chars accepts a minus but no plus, so a plus is skipped here. "+-5" keeps its plus and
    // yields 0 instead of being read as -5.
    if (first != last && *first == '+' && first + 1 != last && *(first + 1) != '-') ++first;
    double value = 0;
    // "0102" gives 102 and "12AB" gives 12; text without a leading number and a value out of
    // double's range both give 0.
    if (std::from_chars(first, last, value).ec != std::errc()) return 0;
    return value;
}

}  // namespace

Fenrik::Fenrik() : timeSource_(platform::localTimeNow) {}

// Defined here because the header only forward-declares InstructionInterface, and destroying the
// unique_ptrs in instructions_ needs the complete type.
Fenrik::~Fenrik() = default;

void Fenrik::clear() {
    instructions_.clear();
    image_.clear();
    dataCursor_ = 0;
    dataStart_ = 0;
}

bool Fenrik::build(Common::shared_ptr<Core::Device> device, const std::uint8_t* data, std::uint32_t size,
                   std::uint8_t mode, bool immediate, std::uint32_t segmentSize) {
    clear();
    // header() and request() read straight from image_, so these 204 zero bytes must exist before
    // the first block step runs. Fields that no step sets stay zero.
    image_.assign(Ddff::fixedSize, 0);
    device_ = std::move(device);
    if (data == nullptr) size = 0;

    buildHeader();
    buildStatus();
    buildRequest(immediate);
    if (!buildInstructions(data, size, mode, immediate, segmentSize)) {
        clear();
        return false;
    }

    DDFF_HEADER head = header();
    // Summed in 64 bits so that an oversized image is noticed instead of wrapping. With 5
    // instructions and 100000 data bytes it is 204 + 200 + 100000 = 100404.
    const std::uint64_t total =
        std::uint64_t{Ddff::fixedSize} + std::uint64_t{Ddff::instructionSize} * instructions_.size() + head.dwDataSize;
    // The second test protects the copy of the firmware below: an override of buildInstructions
    // that never runs the base version leaves dwDataSize at 0, and any firmware is then refused.
    if (total > std::numeric_limits<std::uint32_t>::max() || std::uint64_t{dataStart_} + size > head.dwDataSize) {
        clear();
        return false;
    }
    image_.resize(static_cast<std::size_t>(total), 0);

    // Instruction i goes to its slot; an empty one leaves 40 zero bytes and
    // still counts.
    DDFF_REQUEST req = request();
    std::size_t slot = Ddff::fixedSize;
    for (const std::unique_ptr<InstructionInterface>& instruction : instructions_) {
        // The copy is capped at the slot size, so a longer record cannot spill into the next slot.
        if (const std::uint8_t* record = instruction->encode())
            std::memcpy(image_.data() + slot, record, std::min(instruction->encodedSize(), Ddff::instructionSize));
        slot += Ddff::instructionSize;
        // Starts at the 112 bytes set by buildHeader; 5 instructions bring it to 312, which puts
        // the data at 92 + 312 = 404.
        head.dwRequestSize += Ddff::instructionSize;
        ++req.dwInstructionCount;
    }
    setRequest(req);

    // Without firmware dwDataOffset stays 0.
    if (size != 0) {
        head.dwDataOffset = head.dwRequestOffset + head.dwRequestSize;
        std::memcpy(image_.data() + head.dwDataOffset + dataStart_, data, size);
    }
    setHeader(head);
    // Has to come last, since the CRCs cover the final header fields, the request with its
    // instructions, and the data.
    updateChecksums();
    return true;
}

void Fenrik::buildHeader() {
    DDFF_HEADER head = header();
    Ddff::setFixedHeaderFields(head);
    setHeader(head);
}

void Fenrik::buildStatus() {
    // The clock is read once, so date and time belong to the same moment. A time of 14:05:09 is
    // stored as 0x000E0509.
    const platform::LocalTime now = timeSource_();
    DDFF_STATUS status = Ddff::load<DDFF_STATUS>(image_.data(), Ddff::statusOffset);
    status.dwFixedSize = Ddff::statusSize;
    status.dwRequestDate = Ddff::encodeDate(static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                                            static_cast<unsigned>(now.day));
    status.dwRequestTime = Ddff::encodeTime(static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                                            static_cast<unsigned>(now.second));
    status.dwStatus = Ddff::statusAsBuilt;
    Ddff::putText(status.sOldRomVersion, deviceFirmwareRevision());
    Ddff::store(image_.data(), Ddff::statusOffset, status);
}

void Fenrik::buildRequest(bool immediate) {
    DDFF_REQUEST req = request();
    req.dwFixedSize = Ddff::requestFixedSize;
    setRequest(req);
    // setRequestFlags loads and stores the request itself. The record is therefore stored before
    // the call and loaded again after it; keeping the old copy would wipe the flags.
    setRequestFlags(immediate);

    req = request();
    Ddff::putText(req.sComponentName, componentName());
    const std::string version = componentVersion();
    Ddff::putText(req.sComponentVersion, version);
    Ddff::putText(req.sComponentROMVersion, version);
    Ddff::putText(req.sMinimumEngineVersion, minimumEngineVersion());
    const std::string model = deviceModel();
    constexpr std::size_t vendorWidth = sizeof req.sDeviceVendorId;
    Ddff::putText(req.sDeviceVendorId, std::string_view(model).substr(0, vendorWidth));
    // The model is split by position: characters 1 to 8 are the vendor, the following ones the
    // product. A model of 8 characters or fewer leaves the product field as zero bytes, not
    // blanks.
    if (model.size() > vendorWidth) Ddff::putText(req.sDeviceProductId, std::string_view(model).substr(vendorWidth));
    Ddff::putText(req.sDeviceFWRevision, deviceFirmwareRevision());
    Ddff::putText(req.sDeviceSerialNumber, deviceSerialNumber(), '\0');
    req.dwInstructionOff = Ddff::requestFixedSize;
    req.dwInstructionSize = Ddff::instructionSize;
    setRequest(req);
}

// Same version and downgrade exclude each other, while the immediate flag is independent of both.
// An upgrade sets neither version flag.
void Fenrik::setRequestFlags(bool immediate) {
    const std::string current = deviceFirmwareRevision();
    const std::string version = componentVersion();
    std::uint32_t flags = 0;
    if (current == version) {
        flags |= Ddff::requestFlagSameVersion;
    } else {
        const double currentNumber = leadingNumber(current);
        const double versionNumber = leadingNumber(version);
        // Numbers decide only when both texts start with a positive one: going from "9" to "10" is
        // no downgrade, although "10" sorts before "9" as text. Otherwise the texts are compared,
        // so going from "AB04" to "AB02" is a downgrade.
        const bool downgrade =
            currentNumber > 0 && versionNumber > 0 ? currentNumber > versionNumber : version < current;
        if (downgrade) flags |= Ddff::requestFlagDowngrade;
    }
    if (immediate) flags |= Ddff::requestFlagImmediate;
    DDFF_REQUEST req = request();
    req.dwFlags |= flags;
    setRequest(req);
}

// The data itself is copied by build; the instructions only describe it.
bool Fenrik::buildInstructions(const std::uint8_t* /*data*/, std::uint32_t size, std::uint8_t mode, bool immediate,
                               std::uint32_t segmentSize) {
    constexpr std::uint8_t senseLength = 0;
    addInstruction(std::make_unique<RequestSenseInstruction>(senseLength, false));
    dataStart_ = senseLength;
    dataCursor_ = senseLength;

    if (size != 0) {
        const bool oneSegment = mode == modeDownload || mode == modeDownloadToVendorBuffer;
        const std::uint32_t segment = oneSegment ? size : segmentSize;
        // Would otherwise loop forever, as covered would not advance.
        if (segment == 0) return false;
        // The CDB carries 24 bits of buffer offset and of length: a larger
        // one would land the firmware at the wrong place.
        for (std::uint32_t covered = 0; covered < size;) {
            // The last segment takes what is left: 100000 bytes in segments of 32768 give three
            // full ones and one of 1696.
            const std::uint32_t length = std::min(segment, size - covered);
            // A refusal here leaves the instructions queued so far in place; build discards them.
            if (covered > WriteBufferInstruction::maxField || length > WriteBufferInstruction::maxField) return false;
            // covered is the offset within the firmware that goes into the CDB, whereas
            // dataCursor_ is the position in the image's data area. They coincide only while the
            // data area starts with the firmware.
            addInstruction(std::make_unique<WriteBufferInstruction>(mode, covered, length, dataCursor_));
            dataCursor_ += length;
            covered += length;
        }
    }

    // Queued after the segments because activation must follow the transfer. It is added even when
    // there is no firmware, and refers to no data.
    if (mode == modeDownloadDeferredOffsets || mode == modeDownloadDeferred) {
        auto activate = std::make_unique<WriteBufferInstruction>(modeActivateDeferred, 0, 0, 0);
        activate->setParameterFlags(Ddff::scsiParameterDataOut | (immediate ? Ddff::scsiParameterImmediate : 0));
        addInstruction(std::move(activate));
    }

    DDFF_HEADER head = header();
    // dataCursor_ now stands just past the last segment, which makes it the size of the data area;
    // build relies on it to size the image.
    head.dwDataSize = dataCursor_;
    setHeader(head);
    return true;
}

std::string Fenrik::deviceModel() { return {}; }
std::string Fenrik::deviceFirmwareRevision() { return {}; }
std::string Fenrik::deviceSerialNumber() { return {}; }
std::string Fenrik::minimumEngineVersion() { return {}; }
// With this default the two versions match as long as both reads return the same text, and the
// request is flagged as same version.
std::string Fenrik::componentVersion() { return deviceFirmwareRevision(); }
std::string Fenrik::componentName() { return "ZERIVAR " + Core::getModuleVersionText(); }

void Fenrik::addInstruction(std::unique_ptr<InstructionInterface> instruction) {
    if (instruction) instructions_.push_back(std::move(instruction));
}

std::string Fenrik::deviceAttribute(const std::string& name) {
    if (!device_) return {};
    // The lock pointer is declared before the guard so that it outlives it, and the attribute is
    // read while the lock is held.
    const Core::Device::LockPtr lock = device_->GetLock();
    std::lock_guard<Core::Device::Lock> hold(*lock);
    return device_->getAttributeString(name);
}

void Fenrik::updateChecksums() { Ddff::updateChecksums(image_.data(), image_.size()); }
