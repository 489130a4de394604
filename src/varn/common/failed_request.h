#pragma once
// The last command a thread sent, when it failed: what it was (its kind and
// codes) and the answer that came, as the command's own status fields hold
// them. Every command clears it when it is sent and keeps its failure when
// it ends so; a discovery that gives up on a device takes it at once, and
// keeps it beside the device's unread line (Core::Device::keepUnreadRequest).
#include <cstdint>
#include <optional>
#include <string>

#include "varn/common/answer_text.h"

namespace Common {

struct FailedRequest {
    // "scsi" (opcode: its CDB's first byte; vpdPage: the page an INQUIRY
    // with EVPD asked for), "bmic" (opcode 26h or 27h, bmicOpcode the
    // controller's own), "ata" (opcode: its command register), "nvme"
    // (opcode: its command's), "ioctl" (an I/O control that failed as
    // such: controlCode, and for a miniport request its header's signature
    // and function). At most 7 characters, as the signature: the thread
    // keeps it as plain data.
    std::string kind;
    int opcode = -1;
    int bmicOpcode = -1;
    int vpdPage = -1;
    std::int64_t controlCode = -1;
    std::string signature;
    std::int64_t function = -1;
    // The transport's error (with the time-out when no answer came in it),
    // the controller's command status, the SCSI status and the sense. A
    // request delivered whose time-out ended it where it went (a controller
    // that gave up on the device) has noAnswerSeconds without the error.
    AnswerFields answer;
    // An NVMe command's status (0: none came).
    std::uint32_t nvmeStatus = 0;
    // An ATA command the drive ended with its error register set.
    bool aborted = false;
    // A reply that came cut: the bytes that came (-1: it did not come cut).
    std::int64_t cutBytes = -1;

    bool operator==(const FailedRequest&) const = default;
};

// A request that came back GOOD and cut short of what it holds: kind and
// codes as above, with the bytes that came.
FailedRequest cutReply(const std::string& kind, int opcode, int bmicOpcode, std::size_t received);

// The thread's last command ended so; forgotten when its next one is sent.
void noteFailedRequest(const FailedRequest& request);
void forgetFailedRequest();
std::optional<FailedRequest> lastFailedRequest();

// The request a read of something (an adapter's identity by its node path, a
// controller's list of its devices by its address) gave up on, kept for
// whoever later names what it left unread, from any thread; none forgets the
// one an earlier read kept.
void keepFailedRequestOf(const std::string& what, const std::optional<FailedRequest>& failed);
std::optional<FailedRequest> failedRequestOf(const std::string& what);

}  // namespace Common
