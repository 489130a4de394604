/*
 * Builds ATA commands, sends them through one shared execute and decodes what the drive returned.
 * The constructors only fill the request's registers, data pointer and length; nothing reaches a
 * device until execute runs. Replies come back on two ways: IDENTIFY DEVICE data in the command's
 * own buffer, put in order by postReceive, and the sanitize status in the returned registers,
 * which execute copies out of the request. The readers therefore describe the last execution and
 * show zero registers before the first one.
 */
#include "varn/commands/ata_command.h"

#include <cstring>
#include <utility>

#include "varn/common/failed_request.h"
#include "varn/common/text_helpers.h"

using namespace Interface::SysMod::Command;

namespace {

constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kReadLogExt = 0x2F;
constexpr std::uint8_t kSanitizeDevice = 0xB4;
constexpr std::uint8_t kSanitizeStatusExt = 0x00;      // SANITIZE DEVICE feature
constexpr std::uint8_t kClearSanitizeFailed = 0x01;    // COUNT bit 0
constexpr std::uint8_t kErrorAbort = 0x04;             // ABRT in the error register
constexpr std::uint8_t kCountUpperNonZero = 0x40;      // in the fixed-format extend byte

// Word ranges of IDENTIFY DEVICE data that hold texts or the world wide name.
constexpr std::pair<unsigned, unsigned> kSwappedWords[] = {{10, 19}, {27, 46}, {23, 26}, {108, 111}};
constexpr std::uint16_t kAddresses48 = 0x0400;     // word 83: the 48-bit address feature set
constexpr std::uint16_t kHasWorldWideName = 0x0100;  // word 87: words 108 to 111 hold a name

}  // namespace

bool ATACommand::execute(ATADevice& device) {
    std::memset(returnedRegisters_, 0, sizeof returnedRegisters_);
    // Nothing of an earlier execution may be taken for this one's.
    std::memset(request_.returnedRegisters, 0, sizeof request_.returnedRegisters);
    request_.senseResponseCode = 0;
    request_.lowLevelStatus = 0;
    request_.cutTo = ATARequest::kNotCut;
    request_.timeout = timeout_;
    Common::forgetFailedRequest();
    bool result = send(device);
    // Runs before the registers are copied below, so an override that needs them must read the
    // request's copy; the command's own is still zero here.
    if (result) postReceive();
    std::memcpy(returnedRegisters_, request_.returnedRegisters, sizeof returnedRegisters_);
    if (!result) {
        Common::FailedRequest failed;
        failed.kind = "ata";
        failed.opcode = request_.currentRegisters[RegisterCommand];
        // A reply cut short is no system's error, whatever the route says.
        if (request_.cutTo != ATARequest::kNotCut) {
            failed.cutBytes = request_.cutTo;
        } else {
            failed.answer.lowLevel = request_.lowLevelStatus;
            failed.answer.noAnswerSeconds = request_.lowLevelStatus != 0 ? request_.noAnswerSeconds : 0;
        }
        // Aborted means that the transfer itself worked and the drive refused: status 0x51 with
        // low-level status 0 counts, since bit 0 is set, while status 0x50 with a zero error
        // register does not.
        failed.aborted = request_.lowLevelStatus == 0 && (returnedRegisters_[ReturnedError] != 0 ||
                                                          (returnedRegisters_[ReturnedStatus] & 0x01) != 0);
        Common::noteFailedRequest(failed);
    }
    return result;
}

std::string ATACommand::returnedRegistersText() const {
    return Common::toHexString(returnedRegisters_, returnedRegisterCount, " ");
}

ATAIdentify::ATAIdentify() : buffer_(length) {
    request_.direction = DataIn;
    setRegister(RegisterCommand, kIdentifyDevice);
    // The request points into this command's own buffer, so the two live and end together.
    request_.data = buffer_.get();
    request_.dataLength = length;
    setSkipCacheLookup(true);
}

void ATAIdentify::postReceive() {
    std::uint8_t* bytes = buffer_.get();
    // Both ends of a range are included: {10, 19} exchanges bytes 20 and 21 up to 38 and 39. A
    // second pass over the same data would undo the exchange.
    for (const auto& [first, last] : kSwappedWords)
        for (unsigned w = first; w <= last; ++w) std::swap(bytes[2 * w], bytes[2 * w + 1]);
}

std::uint16_t ATAIdentify::word(unsigned index) const {
    // 512 bytes make words 0 to 255; index 256 and above read as 0 instead of running past the
    // buffer.
    if (index >= length / 2) return 0;
    const std::uint8_t* bytes = buffer_.get();
    return static_cast<std::uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

std::uint64_t ATAIdentify::sectorCount() const {
    // Word 61 is the upper half: 1 there and 0 in word 60 give 65536 sectors.
    if ((word(83) & kAddresses48) == 0) return std::uint64_t{word(61)} << 16 | word(60);
    std::uint64_t count = 0;
    // Goes from word 103 down to word 100, because the lowest word is the least significant.
    for (unsigned i = 4; i-- > 0;) count = count << 16 | word(100 + i);
    return count;
}

std::uint64_t ATAIdentify::worldWideName() const {
    if ((word(87) & kHasWorldWideName) == 0) return 0;
    std::uint64_t name = 0;
    // Relies on postReceive having exchanged these words: byte 216 then ends up in bits 56 to 63.
    for (unsigned i = 0; i < 8; ++i) name = name << 8 | buffer_.get()[216 + i];
    return name;
}

std::string ATAIdentify::text(unsigned offset, unsigned size) const {
    // Built with an explicit size, as the fields carry no terminating zero.
    return Common::blankControlCharacters(std::string(reinterpret_cast<const char*>(buffer_.get()) + offset, size));
}

// Page count and length are set independently and must agree: 2 log pages of 512 bytes need length
// 1024. The 16-bit length holds at most 127 whole pages. The previous registers stay zero, so page
// number and count are limited to their low bytes.
ATAReadLogExt::ATAReadLogExt(std::uint8_t logAddress, std::uint8_t pageNumber, std::uint8_t pageCount,
                             std::uint8_t* buffer, std::uint16_t length)
    : logAddress_(logAddress), pageNumber_(pageNumber), pageCount_(pageCount), buffer_(buffer), length_(length) {
    request_.direction = DataIn;
    setRegister(RegisterCommand, kReadLogExt);
    setRegister(RegisterLbaLow, logAddress_);
    setRegister(RegisterLbaMid, pageNumber_);
    setRegister(RegisterCount, pageCount_);
    request_.data = buffer_;
    request_.dataLength = length_;
    setSkipCacheLookup(true);
}

ATAGetSanitizeStatus::ATAGetSanitizeStatus() {
    request_.direction = NoData;
    setRegister(RegisterCommand, kSanitizeDevice);
    setRegister(RegisterFeatures, kSanitizeStatusExt);
    setRegister(RegisterCount, 0);
    setSkipCacheLookup(true);
    setSkipCacheUpdate(true);
}

std::uint16_t ATAGetSanitizeStatus::sanitizeStatus() const {
    return static_cast<std::uint16_t>(returnedRegisters_[ReturnedCount15_8] << 8 |
                                      returnedRegisters_[ReturnedCount7_0]);
}

std::uint16_t ATAGetSanitizeStatus::progress() const {
    return static_cast<std::uint16_t>(returnedRegisters_[ReturnedLba15_8] << 8 | returnedRegisters_[ReturnedLba7_0]);
}

bool ATAGetSanitizeStatus::countUpperNonZero() const {
    // Meaningful only when isFixedFormatSense holds; otherwise the same register carries LBA bits
    // 40 to 47.
    return (returnedRegisters_[ReturnedLba47_40] & kCountUpperNonZero) != 0;
}

bool ATAGetSanitizeStatus::isAborted() const { return (returnedRegisters_[ReturnedError] & kErrorAbort) != 0; }

bool ATAGetSanitizeStatus::isFixedFormatSense() const {
    return request_.senseResponseCode == 0x70 || request_.senseResponseCode == 0x71;
}

// The base constructor has already set COUNT to 0; this overwrites it and keeps the rest of the
// status command.
ATAClearFailedSanitize::ATAClearFailedSanitize() { setRegister(RegisterCount, kClearSanitizeFailed); }
