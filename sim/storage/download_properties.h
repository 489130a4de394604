#pragma once
// What a drive of the maker tells of its firmware download in its download
// properties page (page code D0h, 60 bytes, vendor specific): a SAS drive
// answers it as a VPD page, a SATA drive as the first 60 bytes of its
// general purpose log D0h (one 512-byte page). The fields:
//   0      peripheral qualifier and type (VPD page; 0 in the log)
//   1      page code D0h
//   2-3    page length, big-endian (56: the bytes after byte 3)
//   10-11  download buffer size in KiB, big-endian
//   41     bit 6: non-disruptive update (not reported here)
//   53     bits 0-4: the WRITE BUFFER modes the drive takes, one bit each
//          (01h: 0Fh activates a deferred image, 02h: 0Eh, 04h: 0Dh,
//          08h: 07h, 10h: 05h); bit 6 FFWDL, bit 7 TFWDL
// A SAS drive reports the same two flags in its mode page 09h (16 bytes:
// page code, page length 0Eh, byte 14 bit 6 FFWDL, bit 7 TFWDL).
//
// Scenario members of "sasDrive" and "sataDrive": "tfwdl" and "ffwdl"
// (default false).
#include <cstdint>

#include "sim/storage/scsi_encoders.h"

namespace sim::storage {

struct DownloadProperties {
    std::uint32_t bufferBytes = 0;  // the download buffer (firmware capacity)
    Bytes modes;                    // the WRITE BUFFER modes the drive takes
    bool tfwdl = false;
    bool ffwdl = false;
};

// The 60-byte page.
Bytes encodeDownloadPropertiesPage(std::uint8_t peripheral, const DownloadProperties& properties);
// Mode page 09h with the two flags; changeable: the mask of what MODE SELECT
// may change (nothing).
Bytes encodeDownloadFlagsModePage(const DownloadProperties& properties, bool changeable);

}  // namespace sim::storage
