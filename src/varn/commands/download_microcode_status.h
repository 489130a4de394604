#pragma once
// What an enclosure services processor made of a firmware download: the SES
// download microcode status diagnostic page (0Eh), read with RECEIVE
// DIAGNOSTIC RESULTS. The page (multi-byte fields big-endian):
//
//    0  page code 0Eh
//    1  number of secondary subenclosures
//    2  page length (2 bytes): the bytes after byte 3
//    4  generation code (4 bytes)
//    8  one 16-byte status descriptor per subenclosure:
//        +1 subenclosure identifier (0: the primary one, the processor itself)
//        +2 status   +3 additional status
//        +4 maximum image size (4 bytes)
//        +11 expected buffer ID   +12 expected buffer offset (4 bytes)
//
// Status codes:
//   00h      no download in progress
//   01h      a download in progress that waits for more microcode data
//   02h-0Fh  interim: the data are complete, the processor is saving them
//            (02h; 03h deferred microcode)
//   10h      complete, the new microcode runs now
//   11h      complete, runs after a hard reset or power on
//   12h      complete, runs after power on
//   13h      complete, runs after the activation of deferred microcode
//            (WRITE BUFFER mode 0Fh), a hard reset or power on
//   80h-FFh  errors: 80h a field of the download, 81h the image, 82h the
//            download timed out, 83h and 84h internal errors, 85h an
//            activation with no deferred microcode
// A completion code is reported once; the page reads 00h afterwards.
//
// Nothing is read beyond the bytes that came back, the page length or the
// record; the record is zeroed before every transmission.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "varn/commands/scsi_command.h"

struct DownloadMicrocodeStatusPage {
    std::uint8_t pageCode;
    std::uint8_t secondarySubenclosures;
    std::uint8_t pageLength[2];
    std::uint8_t generationCode[4];
    // Room for the primary subenclosure and the 255 secondary ones.
    std::uint8_t descriptors[256][16];
};
static_assert(sizeof(DownloadMicrocodeStatusPage) == 4104);
static_assert(offsetof(DownloadMicrocodeStatusPage, descriptors) == 8);

// One subenclosure's descriptor.
struct DownloadMicrocodeStatus {
    std::uint8_t subenclosure = 0;
    std::uint8_t status = 0;
    std::uint8_t additionalStatus = 0;
    std::uint32_t maximumImageSize = 0;
    std::uint8_t expectedBufferId = 0;
    std::uint32_t expectedBufferOffset = 0;

    // 10h to 13h: the image is saved and runs now or after its activation.
    bool saved() const { return status >= 0x10 && status <= 0x13; }
    // 02h to 0Fh: the image is complete and being saved.
    bool saving() const { return status >= 0x02 && status <= 0x0F; }
};

// The code and what it means, e.g. "01h (download in progress, more
// microcode expected at buffer ID 0 offset 8192)".
std::string describeDownloadMicrocodeStatus(const DownloadMicrocodeStatus& status);

// RECEIVE DIAGNOSTIC RESULTS of page 0Eh (CDB 1C 01 0E 10 08 00), sent once.
class ReadDownloadMicrocodeStatus : public ScsiCommand {
public:
    bool send(SCSIDevice& device) override;

    // After a successful send: the primary subenclosure's descriptor;
    // nothing when the reply is not page 0Eh or holds no such descriptor
    // within the bytes received and the page length.
    std::optional<DownloadMicrocodeStatus> primary() const;

private:
    DownloadMicrocodeStatusPage page_{};
    std::uint32_t received_ = 0;
};
