#pragma once
// The download microcode status an enclosure services processor reports in
// its diagnostic page 0Eh, kept from the firmware downloads it served by
// WRITE BUFFER. The page (SES layout, multi-byte fields big-endian):
//
//    0  page code 0Eh
//    1  number of secondary subenclosures (0)
//    2  page length (20: the bytes after byte 3)
//    4  generation code
//    8  one 16-byte status descriptor, the primary subenclosure's:
//        +0 reserved   +1 subenclosure identifier (0)
//        +2 status     +3 additional status
//        +4 maximum image size (4 bytes)
//        +11 expected buffer ID   +12 expected buffer offset (4 bytes)
//
// Status after a WRITE BUFFER:
//   01h  an offset download accepted a segment and waits for the next
//        (expected buffer ID and offset name it)
//   10h  the image is complete and running
//   13h  the image is complete and saved; it runs after the activation
//        (WRITE BUFFER mode 0Fh)
//   00h  the activation ran the deferred image
//   80h  a segment the download could not take (offset, mode, size)
//   81h  an image the processor refuses (not its image, damaged)
// A command the firmware never saw (an unsupported mode, vendor mode 01h)
// and an activation with nothing deferred change nothing. As the standard
// asks, a completion status (10h and above) is reported once; the page
// then reads 00h until the next download.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/storage/microcode_download.h"

namespace sim::storage {

class SesDownloadStatus {
public:
    using Outcome = MicrocodeDownload::Outcome;

    // After a WRITE BUFFER (its CDB) that came to outcome in the firmware
    // (nothing: the firmware never saw it).
    void record(const std::vector<std::uint8_t>& cdb, const std::optional<Outcome>& outcome);
    // The page as it reads now; reading it clears a completion status.
    std::vector<std::uint8_t> page(std::uint32_t maximumImageSize, std::uint32_t generationCode);

private:
    std::mutex mutex_;
    std::uint8_t status_ = 0;
    std::uint8_t expectedBufferId_ = 0;
    std::uint32_t expectedOffset_ = 0;
};

}  // namespace sim::storage
