#pragma once
// Firmware download to an enclosure processor by WRITE BUFFER, with the
// retries enclosure processors need (sendWithRetry: UNIT ATTENTION and TASK
// SET FULL), by mode:
// - 5 and 0Fh: the whole image in one transmission;
// - 1, 7 and 0Eh: segments of the transfer size, each sent under the
//   process-wide SES firmware lock and followed by a 50 ms pause (none after
//   the last, shorter segment); the first failed segment ends the download;
// - 107h and 10Eh: the image is Motorola S-record text, sent with mode 07h
//   or 0Eh in chunks of whole records (a chunk stops growing at 11264
//   characters), without the lock and the pause. The whole text is checked
//   before the first chunk is sent: a character where a record should start,
//   a record length that is not two hexadecimal digits, or a record that runs
//   past the end refuses the download. Line ends after the last record end
//   the text.
// Refused downloads (unsupported mode, empty image, transfer size 0,
// malformed S-records, fields the CDB cannot carry) send nothing and fail as
// not delivered with low-level status 87.
#include <cstdint>
#include <vector>

#include "varn/commands/firmware_download.h"
#include "varn/common/process_mutex.h"

class FlashSESFirmware : public SCSIWriteBuffer {
public:
    static constexpr std::uint32_t segmentPauseMs = 50;
    static constexpr std::uint32_t sRecordChunkLimit = 0x2C00;

    FlashSESFirmware(std::uint32_t mode, std::uint8_t* image, std::uint32_t imageLength, std::uint32_t transferSize,
                     std::uint8_t bufferId);
    bool send(SCSIDevice& device) override;

    // The INFORMATION field of the sense data of the last failed
    // transmission; 0 when none failed.
    std::uint32_t senseInformation() const { return senseInformationOfLastFailure(); }
    // Whether the last send's last piece of the image went out and the
    // enclosure processor did not refuse it (it took it, or its answer was
    // lost): only then may it hold the image.
    bool lastPieceMayBeTaken() const { return lastPieceOut_ && !lastPieceRefused_; }

    // The lock that keeps the segments of parallel enclosure downloads apart.
    static Common::Synchronization::ProcessMutex& firmwareLock();

    // One chunk of S-record text: offset from the image start and length.
    struct Chunk {
        std::uint32_t offset;
        std::uint32_t length;
    };
    // The chunks of an S-record image; false when the text is malformed.
    static bool splitSRecords(const std::uint8_t* text, std::uint32_t length, std::vector<Chunk>& chunks);

protected:
    // An enclosure processor's download keeps its own numbers.
    const RetryBudget& retryBudget() const override { return retry::kEnclosureDownload; }

private:
    // One transmission with its retries; for the image's last piece, what
    // became of it.
    bool sendPiece(SCSIDevice& device, bool last);

    bool lastPieceOut_ = false;
    bool lastPieceRefused_ = false;
    std::uint32_t mode_;
    std::uint8_t* image_;
    std::uint32_t imageLength_;
    std::uint32_t transferSize_;
};
