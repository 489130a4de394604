#pragma once
// A scripted enclosure processor's answer to RECEIVE DIAGNOSTIC RESULTS of
// its download microcode status page (0Eh): the page with one descriptor,
// the primary subenclosure's, laid out from the SES format.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "varn/commands/scsi_request.h"

namespace flashtest {

inline bool isDownloadStatusRead(const Interface::SysMod::Command::SCSIRequest& r) {
    return r.cdb != nullptr && r.cdb[0] == 0x1C && r.cdbLength >= 3 && r.cdb[2] == 0x0E;
}

// Writes the page into the request's buffer, and counts its bytes as the
// ones transferred: the status, and for 01h the expected buffer offset. A
// reply cut short brings only its first bytes.
inline bool answerDownloadStatus(Interface::SysMod::Command::SCSIRequest& r, std::uint8_t status,
                                 std::uint32_t expectedOffset = 0, std::size_t bytes = 24) {
    std::vector<std::uint8_t> page(24, 0);
    page[0] = 0x0E;
    page[3] = 20;
    page[10] = status;
    for (int i = 0; i < 4; ++i) page[20 + i] = static_cast<std::uint8_t>(expectedOffset >> (24 - 8 * i));
    const std::size_t arrived = std::min({page.size(), bytes, std::size_t{r.dataLength}});
    if (r.data != nullptr) std::memcpy(r.data, page.data(), arrived);
    r.transferred = r.data != nullptr ? static_cast<std::uint32_t>(arrived) : 0;
    return true;
}

}  // namespace flashtest
