#pragma once
// Firmware download to drives: SCSI WRITE BUFFER, and ATA DOWNLOAD
// MICROCODE carried in a SAT ATA PASS-THROUGH(16) CDB for SATA drives behind
// a SCSI path. The image belongs to the caller and must outlive the
// execution; the segmented modes send it in pieces of the transfer size with
// the buffer offset advancing from piece to piece.
//
// A download the command cannot carry is refused before anything is sent:
// the execution then fails as not delivered, with low-level status 87
// (invalid parameter). That covers an unsupported mode, a segmented mode
// with an empty image or a transfer size of 0, offsets or lengths beyond
// what the CDB can express, and for ATA an image or transfer size that is
// not a whole number of 512-byte blocks.
// The enclosure form (FlashSESFirmware) is in flash_ses_firmware.h.
#include <cstdint>

#include "varn/commands/scsi_command.h"

namespace Commands {
// Low-level status of a download refused before sending (invalid parameter).
inline constexpr std::uint32_t downloadRefusedStatus = 87;
}  // namespace Commands

// WRITE BUFFER with its 10-byte CDB kept in the object: mode (low 8 bits of
// the mode given), buffer ID, buffer offset 0, parameter list length = the
// data length. Data out, or no data for a null image of length 0.
class SCSIWriteBuffer : public ScsiCommand {
public:
    SCSIWriteBuffer(std::uint32_t mode, std::uint8_t* image, std::uint32_t length, std::uint8_t bufferId);

protected:
    // One segment at position p of n bytes: data, offset from the image
    // start and length into the request and the CDB.
    void setSegment(std::uint8_t* p, std::uint32_t n);
    // Marks the execution as refused before sending (see above).
    bool refuse();

    std::uint8_t cdb_[10];
    std::uint8_t* imageStart_;
};

// ATA DOWNLOAD MICROCODE (92h) in an ATA PASS-THROUGH(16) CDB kept in the
// object: PIO data-out, length in 512-byte blocks from the count field;
// features = the subcommand (mode), count and LBA low = the block count,
// LBA mid and high = the buffer offset in blocks.
class SCSIATADownloadMicrocode : public ScsiCommand {
public:
    static constexpr std::uint32_t blockSize = 512;
    SCSIATADownloadMicrocode(std::uint32_t mode, std::uint8_t* image, std::uint32_t length);

protected:
    void setSegment(std::uint8_t* p, std::uint32_t n);
    bool refuse();

    std::uint8_t cdb_[16];
    std::uint8_t* imageStart_;
};

// A drive's download by WRITE BUFFER mode:
// - 4, 5 and 0Fh: the whole image in one transmission;
// - 1, 6, 7 and 0Eh: segments of the transfer size, the last one shorter
//   when the image is not a multiple of it; the first failed segment ends
//   the download;
// - any other mode is refused.
class FlashPhysicalDriveFirmware : public SCSIWriteBuffer {
public:
    FlashPhysicalDriveFirmware(std::uint32_t mode, std::uint8_t* image, std::uint32_t imageLength,
                               std::uint32_t transferSize, std::uint8_t bufferId);
    bool send(SCSIDevice& device) override;

private:
    std::uint32_t mode_;
    std::uint8_t* image_;
    std::uint32_t imageLength_;
    std::uint32_t transferSize_;
};

// A SATA drive's download by DOWNLOAD MICROCODE subcommand:
// - 7 and 0Fh: the whole image in one transmission;
// - 3 and 0Eh: segments of the transfer size, as the drive form;
// - any other subcommand is refused.
class FlashATAPhysicalDriveFirmware : public SCSIATADownloadMicrocode {
public:
    FlashATAPhysicalDriveFirmware(std::uint32_t mode, std::uint8_t* image, std::uint32_t imageLength,
                                  std::uint32_t transferSize);
    bool send(SCSIDevice& device) override;

private:
    std::uint32_t mode_;
    std::uint8_t* image_;
    std::uint32_t imageLength_;
    std::uint32_t transferSize_;
};

// Sends the image in segments of the transfer size through one segment
// sender; stops at the first failed segment. Shared by the download forms.
// Answers false without sending when the transfer size is 0.
template <class SendSegment>
bool sendSegments(std::uint8_t* image, std::uint32_t imageLength, std::uint32_t transferSize, SendSegment sendSegment) {
    if (transferSize == 0) return false;
    std::uint32_t remaining = imageLength;
    std::uint8_t* p = image;
    while (remaining >= transferSize) {
        if (!sendSegment(p, transferSize)) return false;
        p += transferSize;
        remaining -= transferSize;
    }
    if (remaining > 0) return sendSegment(p, remaining);
    return true;
}
