/*
 * Keeps the state of an enclosure's microcode download and reports it as a diagnostic page.
 * record() maps the outcome of a WRITE BUFFER to a status byte, and page() copies that status into
 * a new page. Both hold the mutex throughout, because page() also changes the status.
 */
#include "sim/storage/ses_download_status.h"

#include "sim/storage/scsi_encoders.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kPageCode = 0x0E;
constexpr std::uint8_t kNone = 0x00;
constexpr std::uint8_t kInProgress = 0x01;
constexpr std::uint8_t kCompleteRunning = 0x10;
constexpr std::uint8_t kCompleteDeferred = 0x13;
constexpr std::uint8_t kFieldError = 0x80;
constexpr std::uint8_t kImageError = 0x81;

std::uint32_t big24(const std::vector<std::uint8_t>& cdb, std::size_t at) {
    return std::uint32_t(cdb[at]) << 16 | std::uint32_t(cdb[at + 1]) << 8 | cdb[at + 2];
}

}  // namespace

void SesDownloadStatus::record(const std::vector<std::uint8_t>& cdb, const std::optional<Outcome>& outcome) {
    if (!outcome || *outcome == Outcome::NothingDeferred || cdb.size() < 10) return;
    std::lock_guard<std::mutex> hold(mutex_);
    const std::uint8_t mode = cdb[1] & 0x1F;
    // Cleared first, so only an accepted segment leaves an expected position behind.
    expectedBufferId_ = 0;
    expectedOffset_ = 0;
    switch (*outcome) {
    case Outcome::Accepted:
        status_ = kInProgress;
        expectedBufferId_ = cdb[2];
        // The next segment starts where this one ends: offset 1000h plus length 200h gives 1200h.
        expectedOffset_ = big24(cdb, 3) + big24(cdb, 6);
        break;
    case Outcome::Activated:
        // Mode 0Fh activates an image saved earlier, so it ends at 00h instead of reporting a
        // completed download.
        status_ = mode == 0x0F ? kNone : kCompleteRunning;
        break;
    case Outcome::Deferred:
        status_ = kCompleteDeferred;
        break;
    case Outcome::OffsetMismatch:
    case Outcome::ModeMismatch:
    case Outcome::TooLarge:
        status_ = kFieldError;
        break;
    case Outcome::BadImage:
    case Outcome::WrongProduct:
        status_ = kImageError;
        break;
    case Outcome::NothingDeferred:
        break;  // left above
    }
}

std::vector<std::uint8_t> SesDownloadStatus::page(std::uint32_t maximumImageSize, std::uint32_t generationCode) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::uint8_t> page(24, 0);
    page[0] = kPageCode;
    putBig16(page, 2, static_cast<std::uint16_t>(page.size() - 4));
    putBig32(page, 4, generationCode);
    page[8 + 2] = status_;
    putBig32(page, 8 + 4, maximumImageSize);
    page[8 + 11] = expectedBufferId_;
    putBig32(page, 8 + 12, expectedOffset_);
    // Runs after the status is in the page. The error codes 80h and 81h are above 10h too, so they
    // are also reported once; 01h stays.
    if (status_ >= kCompleteRunning) status_ = kNone;
    return page;
}

}  // namespace sim::storage
