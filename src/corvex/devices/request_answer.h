#pragma once
// A request sent to a device (or to its node) and the answer that came back,
// kept as facts: what a read or a flash that failed tells of the device.
// The flash road takes it from the bridge's senders, which see every status
// field of the command they sent; the inventory's reads come as the texts
// the storage library wrote for them, and are read back into the same facts
// (readFailureText).
#include <cstdint>
#include <optional>
#include <string>

namespace hal {

struct RequestAnswer {
    // The request as the run names it ("WRITE BUFFER", "IDENTIFY PHYSICAL
    // DRIVE"), and its kind: "scsi", "ata", "nvme", "bmic" (a controller
    // command), "csmi", "smp", "ioctl" (an I/O control that failed as such),
    // "read-back" (a read after a flash), "image" (the package's image),
    // "none" (nothing was sent: a check before the flash refused it).
    std::string request;
    std::string kind;
    // Its operation code (a CDB's first byte, an ATA command), a controller
    // command's own opcode, and an I/O control's name or code; an I/O
    // control known by its codes keeps them: its control code, and for a
    // miniport request its header's signature and function.
    std::optional<unsigned> opcode;
    std::optional<unsigned> bmicOpcode;
    std::string ioctl;
    std::optional<std::uint32_t> controlCode;
    std::string signature;
    std::optional<std::uint32_t> function;
    // The device it went to, by the name the run gives it.
    std::string target;
    // The answer: "check-condition" (with the sense key, ASC and ASCQ),
    // "busy", "task-set-full", "reservation-conflict", "scsi-status" (with
    // scsiStatus), "nvme-status", "system-error" (with its code), "no-answer"
    // (with the seconds it was given, when known), "cut" (with the bytes that
    // came), "refused" (a controller's own command status), "mismatch" (read
    // back something else), "blank". Empty: nothing is known of it.
    std::string answer;
    std::optional<unsigned> scsiStatus;
    std::optional<unsigned> senseKey;
    std::optional<unsigned> asc;
    std::optional<unsigned> ascq;
    std::optional<unsigned> nvmeStatus;
    std::optional<unsigned> commandStatus;
    std::optional<std::int64_t> systemError;
    std::optional<double> seconds;
    std::optional<std::uint64_t> bytes;
    // The reason as the message says it.
    std::string text;

    bool empty() const { return request.empty() && kind.empty() && answer.empty() && text.empty(); }
    bool operator==(const RequestAnswer&) const = default;
};

// The answer a command's status fields give: no answer within
// noAnswerSeconds when the request was ended at its time-out (by the host,
// or by the controller that took it); a transport's failure (lowLevel) is a
// system error; a SCSI status other than GOOD names
// itself (CHECK CONDITION with its sense); a controller's command status
// other than 0 and 2 is its refusal; nothing at all is no answer.
RequestAnswer answerFromStatus(std::uint32_t lowLevel, std::uint32_t commandStatus, std::uint32_t scsiStatus,
                               std::uint32_t senseKey, std::uint32_t asc, std::uint32_t ascq,
                               std::uint32_t noAnswerSeconds = 0);

// The answer of an ATA command its drive ended with its error register set:
// it aborted the command (the ABORTED COMMAND of its SCSI translation).
RequestAnswer abortedAtaAnswer();

// The kind and operation codes of a request the run names by its label
// ("SCSI Write Buffer mode 0xE", "Identify Physical Drive (disk 1)",
// "IDENTIFY CONTROLLER", "ATA Identify Device"), with the request's name as
// the message says it; what the label does not tell stays empty. Of a
// request whose I/O control came back cut (carriedCut), only the name.
void nameRequest(RequestAnswer& answer, const std::string& label);

// The name the run gives a request known by its kind and codes (an INQUIRY
// with its VPD page, vpdPage -1 for the standard one), with those codes;
// one the run names no request so goes by its codes ("BMIC 26h/C1h",
// "SCSI 1Ch"). An I/O control ("ioctl") is known by the control code,
// signature and function the answer holds: named as the run names it
// ("IOCTL_STORAGE_QUERY_PROPERTY"; a CSMI information request by its
// signature and what it asks, "CSMIALL controller status"), else by its
// codes ("CSMISAS 14h", "IOCTL 7405Ch").
void nameRequestByCodes(RequestAnswer& answer, const std::string& kind, std::optional<unsigned> opcode,
                        std::optional<unsigned> bmicOpcode, int vpdPage = -1);

// The request never reached its device whole: the I/O control that carried
// it (the SCSI miniport's when controlCode is 0) came back cut to bytes. The
// request keeps its name; the I/O control is what failed.
void carriedCut(RequestAnswer& answer, std::uint64_t bytes, std::uint32_t controlCode = 0);

// The facts a failure text of the run tells: "<request> failed: sense key
// 4h, ASC 44h, ASCQ 00h", "... failed: SCSI status 08h", "... failed:
// command status 4", "... failed: low-level status 31", "... failed: no
// answer within 180 s", "... failed: BUSY", "... came back with 60 of 4096 bytes", "... came back cut short
// (4 bytes)", "... answered with status CHECK CONDITION". The text is kept
// whole as the answer's text. Of an NVMe device, a label both command sets
// share ("Identify Controller") names the NVMe command.
RequestAnswer readFailureText(const std::string& text, bool nvmeDevice = false);

}  // namespace hal
