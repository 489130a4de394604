/*
 * Sends firmware with WRITE BUFFER in one transmission, in pieces of a fixed size, or in chunks
 * cut between S-records, as the mode asks. In each case setSegment() prepares a piece and
 * sendPiece() sends it with retries, and the first piece that fails ends the download.
 * lastPieceOut_ and lastPieceRefused_ record how the final piece ended, and stay false if the
 * download ends before it.
 */
#include "varn/commands/flash_ses_firmware.h"

#include <string>

#include "platform/module_objects.h"
#include "varn/common/text_helpers.h"

namespace {

constexpr std::uint32_t maxWriteBufferField = 0xFFFFFF;

bool isLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }
bool isHexDigit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True when nothing but line ends follows position pos.
bool onlyLineEndsFrom(const std::uint8_t* text, std::uint32_t pos, std::uint32_t length) {
    for (; pos < length; ++pos)
        if (!isLineEnd(text[pos])) return false;
    return true;
}

}  // namespace

FlashSESFirmware::FlashSESFirmware(std::uint32_t mode, std::uint8_t* image, std::uint32_t imageLength,
                                   std::uint32_t transferSize, std::uint8_t bufferId)
    : SCSIWriteBuffer(mode, image, imageLength, bufferId), mode_(mode), image_(image), imageLength_(imageLength),
      transferSize_(transferSize) {}

Common::Synchronization::ProcessMutex& FlashSESFirmware::firmwareLock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::Synchronization::ProcessMutex& lock =
        platform::untilUnload(new Common::Synchronization::ProcessMutex());
    return lock;
}

bool FlashSESFirmware::splitSRecords(const std::uint8_t* text, std::uint32_t length, std::vector<Chunk>& chunks) {
    chunks.clear();
    std::uint32_t pos = 0;
    for (int i = 0; i < 2 && pos < length && isLineEnd(text[pos]); ++i) ++pos;
    while (pos < length && !onlyLineEndsFrom(text, pos, length)) {
        const std::uint32_t start = pos;
        // The limit is tested before each record, so a chunk ends between records and may run past
        // the limit by part of its last record.
        while (pos < length && pos - start < sRecordChunkLimit && !onlyLineEndsFrom(text, pos, length)) {
            if (text[pos] != 'S' || length - pos < 4 || !isHexDigit(text[pos + 2]) || !isHexDigit(text[pos + 3]))
                return false;
            std::uint32_t count = Common::hexToUInt(std::string(reinterpret_cast<const char*>(text + pos + 2), 2));
            // The count gives the number of bytes after it, two digits each; the 4 covers the S,
            // the type and the count itself. A count of 13h is 19, so the record has 42
            // characters.
            std::uint32_t recordLength = 2 * count + 4;
            if (recordLength > length - pos) return false;
            pos += recordLength;
            for (int i = 0; i < 2 && pos < length && isLineEnd(text[pos]); ++i) ++pos;
        }
        chunks.push_back({start, pos - start});
    }
    // Text with nothing but line ends gives no chunk and fails, so after a success chunks.back()
    // is valid.
    return !chunks.empty();
}

bool FlashSESFirmware::sendPiece(SCSIDevice& device, bool last) {
    const bool sent = sendWithRetry(device);
    if (last) {
        // One the host never handed on (its driver stayed busy) is not out.
        lastPieceOut_ = sent || !request_.notSent;
        // Delivered with another status than GOOD: refused.
        lastPieceRefused_ = !sent && request_.lowLevelStatus == 0;
    }
    return sent;
}

bool FlashSESFirmware::send(SCSIDevice& device) {
    lastPieceOut_ = false;
    lastPieceRefused_ = false;
    switch (mode_) {
    case 0x05:
    case 0x0F:
        if (imageLength_ > maxWriteBufferField) return refuse();
        setSegment(image_, imageLength_);
        return sendPiece(device, true);
    case 0x01:
    case 0x07:
    case 0x0E:
        if (image_ == nullptr || imageLength_ == 0 || transferSize_ == 0 || transferSize_ > maxWriteBufferField ||
            (imageLength_ - 1) / transferSize_ * transferSize_ > maxWriteBufferField)
            return refuse();
        return sendSegments(image_, imageLength_, transferSize_, [&](std::uint8_t* p, std::uint32_t n) {
            setSegment(p, n);
            bool sent;
            {
                // The lock covers one piece and is released before the pause, so another user of
                // it can get in between pieces.
                Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> hold(firmwareLock());
                sent = sendPiece(device, p + n == image_ + imageLength_);
            }
            // A piece shorter than the transfer size is the last one, so no pause follows it.
            if (sent && n == transferSize_) clock().sleepMs(segmentPauseMs);
            return sent;
        });
    // The CDB takes only the low 8 bits of the mode, 07h or 0Eh; the bit above them selects the
    // splitting by records.
    case 0x107:
    case 0x10E: {
        std::vector<Chunk> chunks;
        // Offsets rise from chunk to chunk, so checking the last one covers them all.
        if (image_ == nullptr || !splitSRecords(image_, imageLength_, chunks) ||
            chunks.back().offset > maxWriteBufferField)
            return refuse();
        for (const Chunk& chunk : chunks) {
            setSegment(image_ + chunk.offset, chunk.length);
            // The last chunk is recognized by its address, so the loop variable must stay a
            // reference.
            if (!sendPiece(device, &chunk == &chunks.back())) return false;
        }
        return true;
    }
    default:
        return refuse();
    }
}
