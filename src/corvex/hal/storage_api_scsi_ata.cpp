// The bridge's SCSI and ATA commands: INQUIRY and its VPD pages, MODE
// SENSE(10), the controller and drive identify commands, WRITE BUFFER in
// segments with the activation an immediate update needs, READ BUFFER, and
// the ATA commands in ATA PASS-THROUGH(16): IDENTIFY DEVICE, READ LOG EXT,
// SMART READ LOG, DOWNLOAD MICROCODE in segments and DEVICE RESET.
#include <algorithm>
#include <cstring>
#include <optional>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/command/ata_download_microcode.h"
#include "corvex/hal/command/ata_pass_through16.h"
#include "corvex/hal/command/ata_read_log.h"
#include "corvex/hal/command/inquiry.h"
#include "corvex/hal/command/mode_sense10.h"
#include "corvex/hal/command/read_buffer.h"
#include "corvex/hal/command/report_supported_op_codes.h"
#include "corvex/hal/command/scsi_command_base.h"
#include "corvex/hal/command/scsi_request_support.h"
#include "corvex/hal/command/write_buffer.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/common/reply_length.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/download_microcode_status.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/scsi_request.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"
#include "varn/operations/readers/nvme_firmware_slots.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/sysmod/device_address.h"

namespace hal {
namespace {

// Operation names for the route through the library; sendDescriptor ignores them when it sends a
// raw request. Commands that take data from the device or reset it use the read name, and
// downloads with their activations use the write name.
constexpr const char* OPERATION_READ_SCSI_COMMAND = "OPERATION_READ_SCSI_COMMAND";
constexpr const char* OPERATION_WRITE_SCSI_COMMAND = "OPERATION_WRITE_SCSI_COMMAND";

constexpr int directionIn = SCSIRequestSupport::directionIn;
constexpr int directionOut = SCSIRequestSupport::directionOut;
constexpr int directionNone = SCSIRequestSupport::directionNone;

// Length asked for in the standard INQUIRY, and the length SCSI_Inquiry reports once the revision
// field has arrived.
constexpr std::uint64_t standardInquiryLength = 95;
// The product revision level of the standard INQUIRY data, bytes 32 to 35.
constexpr std::uint64_t inquiryRevisionOffset = 32;
// The end is exclusive: 36 - 32 gives the four bytes of the field.
constexpr std::uint64_t inquiryRevisionEnd = 36;
// Largest piece of a buffer transfer, equal to 64 ATA blocks of 512 bytes, which is also the first
// segment size of ATA_DownloadMicrocode.
constexpr std::uint64_t segmentBytes = 32768;
constexpr std::uint64_t ataBlock = 512;
constexpr std::uint32_t senseAreaSize = 32;

// Activation modes of the two download commands. They carry no data and make the drive take up
// microcode it saved earlier.
constexpr int writeBufferActivate = 0x0F;
constexpr int downloadActivate = 0x0F;

// Refusal lines of the ATA commands: source line, file and function first;
// the SMART form starts with the thread id.
void refuseBuffer(int line, const char* function) {
    // The caller passes its own __LINE__ and function name, so the trace points at the check that
    // refused and not at this helper.
    bridgeTrace("%04d:%s:%s buffer address of 0 is not supported\n", line, StorageApiVarn::traceSourceFile, function);
}

void refuseBlocks(int line, const char* function, std::uint64_t size) {
    bridgeTrace("%04d:%s:%s size (%d) is not an integral number of 512-byte blocks\n", line,
                StorageApiVarn::traceSourceFile, function, static_cast<int>(size));
}

// Zero is refused along with uneven sizes: 512 and 1024 pass, 0 and 700 do not. The ATA commands
// count in blocks, so a remainder could not be expressed.
bool wholeBlocks(std::uint64_t size) { return size >= ataBlock && size % ataBlock == 0; }

}  // namespace

// The one way out for the SCSI and ATA commands built from a descriptor in this source. The route
// picks the form: RouteRequest packs the descriptor into a raw request, and any other route wraps
// it in a typed command performed through the named library operation. Besides the result it
// leaves lastCommandAnswered, lastCommandNotSent and lastReceived for the caller, who must read
// them before the next command overwrites them. The dataRequest flag is passed on only by the raw
// route.
bool StorageApiVarn::sendDescriptor(const DevicePtr& device, int route, int kind, const CDBInterface& descriptor,
                                    int direction, const std::uint8_t* data, std::uint64_t dataLength,
                                    const char* operation, const std::string& label, bool* dataRequest) {
    // Data sent out is only read by the transports.
    auto* buffer = const_cast<std::uint8_t*>(data);
    // Cleared before each send, so that a send that fails early cannot be judged by the flags or
    // byte count of the command before it.
    lastCommandAnswered = false;
    lastCommandNotSent = false;
    lastReceived = 0;
    if (route == RouteRequest) {
        SCSIRequestSupport support(descriptor, direction, buffer, dataLength);
        Interface::SysMod::Command::SCSIRequest request;
        // Lives on this stack frame because the request is finished with when sendScsiRequest
        // returns.
        std::uint8_t sense[senseAreaSize] = {};
        support.fillRequest(request, sense, senseAreaSize);
        return sendScsiRequest(device, request, label, kind, dataRequest);
    }
    const std::uint8_t* cdb = descriptor.getCDB();
    const unsigned cdbLength = descriptor.getCDBLength();
    // The direction is a template argument of the command type, so the run-time value has to be
    // turned into a compile-time one here.
    switch (direction) {
        case directionIn: {
            ScsiDataCommand<directionIn> command(descriptor, buffer, dataLength);
            return sendScsiCommand(device, command, operation, label, cdb, cdbLength);
        }
        case directionOut: {
            ScsiDataCommand<directionOut> command(descriptor, buffer, dataLength);
            return sendScsiCommand(device, command, operation, label, cdb, cdbLength);
        }
        // Taken for directionNone and any value that is neither in nor out; the data pointer and
        // length are then not used.
        default: {
            ScsiNoDataCommand command(descriptor);
            return sendScsiCommand(device, command, operation, label, cdb, cdbLength);
        }
    }
}

// Gives the drive's number both as text, for labels, and as a number, for the command. An empty
// attribute means the number is unknown and returns false with number left as it was, so it cannot
// be mistaken for drive 0.
bool StorageApiVarn::driveNumber(const DevicePtr& drive, std::string& text, std::int32_t& number) {
    text = libraryAttributeText(drive, translateKey(PhysicalDriveAttrDeviceNumber));
    if (text.empty()) return false;
    number = Corvex::toInt(text, 10);
    return true;
}

// Gathers what a drive command sent through the controller needs. On false the structure may be
// partly filled, for example with the drive but no controller, so its fields count only after
// true.
bool StorageApiVarn::findDriveOnController(const std::string& uniqueId, DriveOnController& found) {
    found.drive = findLibraryDevice(uniqueId);
    if (!found.drive) return false;
    found.controller = findControllerParent(uniqueId);
    if (!found.controller) return false;
    return driveNumber(found.drive, found.numberText, found.number);
}

// Judges by the library's interface attribute, and accepts both the plain and the SSNVME value.
bool StorageApiVarn::isNvmeDrive(const DevicePtr& device) {
    const std::string interface = libraryAttributeText(device, translateKey(PhysicalDriveAttrInterface));
    return interface == PhysicalDriveAttrInterfaceValueNVME || interface == PhysicalDriveAttrInterfaceValueSSNVME;
}

// ---- SCSI ------------------------------------------------------------------

bool StorageApiVarn::SCSI_Inquiry(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t& length) {
    // Reads the standard INQUIRY data and tells the caller, through length, how much of it can be
    // relied on. Length goes in as the buffer's size and comes back as 95 when the product
    // revision arrived, as at most 32 when it did not, and as 0 when the command failed. A true
    // answer alone therefore does not promise a revision. As 95 can come back, the buffer needs
    // room for that many bytes.
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    Inquiry inquiry(standardInquiryLength, false, 0);
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    // The revision test below depends on this: a field the device did not fill must read as zeros
    // and not as leftovers from an earlier use of the buffer.
    if (buffer != nullptr) std::fill_n(buffer, length, std::uint8_t{0});
    // The outcome is kept under this exact read name. A success erases the older answer first, and
    // a cut reply is entered again further down, so the two steps must stay in this order.
    if (!keepReadAnswer(uniqueId, "SCSI Inquiry",
                        sendDescriptor(device, route, kind, inquiry, directionIn, buffer, length,
                                       OPERATION_READ_SCSI_COMMAND, "SCSI Inquiry"))) {
        // Every SCSI device answers the standard INQUIRY: one that refuses
        // it was not read, as for any other failure.
        if (lastCommandAnswered) noteFailedCommand("SCSI Inquiry");
        // Every failure of the command itself reports no bytes, so that a caller who looks only at
        // length does not use the zeroed buffer.
        length = 0;
        return false;
    }
    // A reply that ends before the end of the product revision level, or
    // whose additional length ends before it, holds no revision: the field
    // is cut, absent, or all zeros as the buffer was (it is ASCII padded
    // with blanks). Only the bytes before the field count.
    const bool revisionArrived =
        buffer != nullptr &&
        Common::ReplyExtent(buffer, static_cast<std::size_t>(length), lastReceived, Common::kInquiryAdditionalLength)
            .holds(inquiryRevisionOffset, inquiryRevisionEnd - inquiryRevisionOffset) &&
        std::any_of(buffer + inquiryRevisionOffset, buffer + inquiryRevisionEnd, [](std::uint8_t b) { return b != 0; });
    // A reply that came back cut before the field's end is the read's
    // answer: its caller, left without a revision, names the bytes that came.
    if (!revisionArrived && lastReceived < inquiryRevisionEnd) keepCutRead(uniqueId, "SCSI Inquiry");
    // Traced with a 95-byte buffer: a full reply gives 95. If 20 bytes came, the result is 20. If
    // 34 came, the revision is cut and the result is 32, because the two stray bytes of the field
    // must not pass for a revision.
    length = revisionArrived ? standardInquiryLength : std::min({length, lastReceived, inquiryRevisionOffset});
    traceReplyDump(buffer, length);
    return true;
}

// Replaces the stored answer of a read that succeeded but came back short. It takes the byte count
// from lastReceived, so it has to run before another command is sent.
void StorageApiVarn::keepCutRead(const std::string& uniqueId, const std::string& read) {
    RequestAnswer cut;
    nameRequest(cut, read);
    cut.answer = "cut";
    cut.bytes = lastReceived;
    readAnswers[{uniqueId, read}] = cut;
}

bool StorageApiVarn::SCSI_ModeSense10(const std::string& uniqueId, unsigned page, unsigned subpage,
                                      std::uint8_t* buffer, std::uint64_t length) {
    // The page and subpage go into both the command and its label. True means that the command
    // succeeded, not that all length bytes came: the count received is not passed back, so the
    // caller has to judge the reply by the lengths inside it.
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    std::string label = "SCSI Mode Sense, page 0x" + hexText(page);
    // Subpage 0 is the plain page, so the label names a subpage only when one was asked for.
    if (subpage != 0) label += " subpage 0x" + hexText(subpage);
    ModeSense10 modeSense(length, page, subpage);
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    if (!sendDescriptor(device, route, kind, modeSense, directionIn, buffer, length, OPERATION_READ_SCSI_COMMAND,
                        label))
        return false;
    traceReplyDump(buffer, length);
    return true;
}

bool StorageApiVarn::SCSI_InquiryVPD(const std::string& uniqueId, unsigned page, std::uint8_t* buffer,
                                     std::uint64_t& length) {
    // Here length is the room in the buffer on entry and the bytes received on return. The buffer
    // is not cleared first, so what lies beyond the returned length is whatever the caller had
    // there.
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    const std::uint64_t room = length;
    // Set to 0 before the first return, so that a missing device and a failed command both report
    // no bytes.
    length = 0;
    if (!device) return false;
    Inquiry inquiry(room, true, page);
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    if (!sendDescriptor(device, route, kind, inquiry, directionIn, buffer, room, OPERATION_READ_SCSI_COMMAND,
                        "SCSI Inquiry VPD page 0x" + hexText(page)))
        return false;
    traceReplyDump(buffer, room);
    // The transport's count is capped at the buffer's room: with room for 255 bytes and 60
    // received the caller gets 60, and a count above 255 would give 255.
    length = std::min(room, lastReceived);
    return true;
}

bool StorageApiVarn::SCSI_ReportSupportedOpCodes(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    int kind = 0;
    if (chooseRoute(uniqueId, kind) == RouteRequest) {
        // Asked, but the answer is not read.
        constexpr std::uint32_t replyLength = 44;
        std::uint8_t reply[replyLength] = {};
        GetSupportedWriteBufferModes report(replyLength);
        sendDescriptor(device, RouteRequest, kind, report, directionIn, reply, replyLength, OPERATION_READ_SCSI_COMMAND,
                       "SCSI Report Supported OpCodes (Write Buffer modes)");
    } else {
        bridgeTrace("Report Supported Operation Codes for Write Buffer mode field skipped & failed\n");
    }
    return false;
}

// ---- controller identify commands -------------------------------------------

bool StorageApiVarn::BMIC_IdentifyController(const std::string& uniqueId, std::uint8_t* buffer,
                                             std::uint64_t bufferSize) {
    // The command object holds the reply in its own storage, and the caller gets a copy. With a
    // null buffer the command is still sent and only its success is reported.
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    if (!readBmicCommand(device, identify, "Identify Controller")) return false;
    // The reply can be longer than the 1024 bytes asked for; the copy stops
    // at the caller's buffer.
    if (buffer != nullptr)
        std::memcpy(buffer, identify.data(), std::min<std::uint64_t>(bufferSize, identify.dataLength()));
    return true;
}

bool StorageApiVarn::BMIC_IdentifyPhysicalDrive(const std::string& uniqueId, std::uint8_t* buffer,
                                                std::uint64_t bufferSize) {
    // The command goes to the controller, not to the drive: the drive is named by its number in
    // the command. A drive without a controller parent or without a known number is therefore
    // refused before anything is sent.
    Corvex::CommonLock lock(this);
    DriveOnController target;
    if (!findDriveOnController(uniqueId, target)) return false;
    // These are references into target, so the devices stay held by it for the whole call.
    auto& [drive, controller, numberText, number] = target;
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> identify(static_cast<std::uint16_t>(number));
    if (!readBmicCommand(controller, identify, "Identify Physical Drive (disk " + numberText + ")")) return false;
    // A reply without the drive's identity identifies nothing.
    if (identify.receivedLength() < kIdentifyPhysicalDriveIdentityEnd) return false;
    if (buffer != nullptr) {
        // The smaller of the two lengths is copied; any part of the caller's buffer beyond the
        // reply stays unchanged.
        const std::uint64_t copied = std::min<std::uint64_t>(bufferSize, identify.dataLength());
        std::memcpy(buffer, identify.data(), copied);
        traceReplyDump(buffer, copied);
    }
    return true;
}

// ---- WRITE BUFFER and READ BUFFER ------------------------------------------

bool StorageApiVarn::SCSI_WriteBuffer(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size,
                                      int mode, int modeSpecific, bool immediate,
                                      Corvex::HeartbeatInterface& heartbeat) {
    // Sends the image in segments, then an activation where the mode only saved it, and records
    // how far the download got. A failure of the activating command can be returned as true on an
    // immediate update, so callers who need the real outcome must also read LastDownloadReach and
    // LastCommandFailure.
    Corvex::CommonLock lock(this);
    // Forgotten before the device is looked up, so that no early return leaves the previous
    // command's failure standing.
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    const std::string label = "SCSI Write Buffer mode 0x" + hexText(static_cast<unsigned>(mode));
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);

    // Starts as true because an empty image sends no segment. With size 0 and mode 0Dh or 0Eh the
    // loop is skipped and an immediate call goes straight to the activation.
    bool result = true;
    bool ignoreFailure = false;
    std::uint64_t offset = 0;
    std::uint64_t remaining = size;
    // Keeps its default value, nothing delivered, unless the last segment or an activation is
    // reached. An image that breaks off halfway therefore counts as not having arrived whole.
    DownloadReach reach;
    heartbeat.beat();
    WriteBuffer writeBuffer(0x3B, segmentBytes);
    while (remaining > 0) {
        // Moves offset and remaining on before the command is sent, so remaining is already 0
        // while the last segment is on its way. With 70000 bytes in 32768-byte segments it reads
        // 37232, 4464 and 0 at the three sends.
        writeBuffer.nextSegment(mode, offset, remaining, modeSpecific);
        // The whole image and its full size are passed each time; the descriptor says which part
        // this command carries.
        result = sendDescriptor(device, route, kind, writeBuffer, directionOut, image, size,
                                OPERATION_WRITE_SCSI_COMMAND, label);
        // Only the command that completes the image decides the reach.
        if (remaining == 0) reach = downloadReach(result);
        // Modes 05h and 07h activate with their last command: the drive may
        // reset before it answers (not when that command never left the host).
        if (remaining == 0 && immediate && (mode == 0x05 || mode == 0x07)) ignoreFailure = !result && !lastCommandNotSent;
        // Beats after each segment, failed ones included, so that a long transfer keeps showing
        // progress.
        heartbeat.beat();
        // Later segments are useless once one is lost. Because remaining is above 0 after an early
        // break, the saving branch below is skipped too.
        if (!result) break;
    }

    // Modes 0Dh and 0Eh store the microcode without running it, so only these need the separate
    // activation. All segments must have gone through first.
    const bool saving = result && remaining == 0 && (mode == 0x0D || mode == 0x0E);
    const bool nvme = saving && isNvmeDrive(device);
    // The drive saved the image for a later activation; an NVMe drive keeps
    // nothing of a download until its activation (the commit) takes it.
    if (saving && size > 0 && !nvme) noteDeferredMicrocode(uniqueId, true);
    // An NVMe drive is activated even when the caller did not ask for an immediate update, since
    // its download would otherwise be lost. Other drives keep the saved image and wait.
    if (saving && (immediate || nvme)) {
        WriteBuffer activate(0x3B, segmentBytes);
        std::uint64_t none = 0;
        std::uint64_t noneLeft = 0;
        // Offset and remaining are both 0, as the activation transfers no data.
        activate.nextSegment(writeBufferActivate, none, noneLeft, 0);
        // From here result describes the activation and no longer the download, so a failed
        // activation on an NVMe drive without immediate makes the whole call fail.
        result = sendDescriptor(device, route, kind, activate, directionNone, nullptr, 0, OPERATION_WRITE_SCSI_COMMAND,
                                "SCSI Write Buffer mode 0xF");
        // An activation that never left the host leaves the saved download
        // as it was.
        if (!lastCommandNotSent) reach = downloadReach(result);
        // The held mark goes only when the activation is known to have worked. If the drive reset
        // before answering, the mark stays, although the call may still return true.
        if (result) noteDeferredMicrocode(uniqueId, false);
        // On an immediate update the drive may restart instead of answering. A command that never
        // left the host cannot have caused that, so its failure is not forgiven.
        if (immediate) ignoreFailure = !result && !lastCommandNotSent;
    }
    // Stored before the failure is possibly ignored. An immediate activation without an answer
    // thus leaves {true, false, false} here while the method returns true.
    lastDownloads[uniqueId] = reach;
    heartbeat.beat();

    if (ignoreFailure) {
        bridgeTrace("Ignoring failure of last (activating) command on immediate update\n");
        // Kept, so that a flash that then fails can name it.
        keepCommandFailure(uniqueId, false, lastCommandFailure, lastCommandAnswer);
        return true;
    }
    return keepCommandFailure(uniqueId, result, lastCommandFailure, lastCommandAnswer);
}

// Passes result through unchanged, so that callers can end with it. The caller must hold the
// bridge lock.
bool StorageApiVarn::keepCommandFailure(const std::string& uniqueId, bool result, const std::string& failure,
                                        const RequestAnswer& answer) {
    // Both maps are changed together so that the text and the answer belong to the same command. A
    // failure without a text is treated like a success: there is nothing to name, and an older
    // reason must not stay.
    if (result || failure.empty()) {
        commandFailures.erase(uniqueId);
        commandAnswers.erase(uniqueId);
    } else {
        commandFailures[uniqueId] = failure;
        commandAnswers[uniqueId] = answer;
    }
    return result;
}

// The structured form of what LastCommandFailure gives as text. A default answer means that no
// failure is on record, not that a command succeeded.
RequestAnswer StorageApiVarn::LastCommandAnswer(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    const auto found = commandAnswers.find(uniqueId);
    return found == commandAnswers.end() ? RequestAnswer() : found->second;
}

// The read name must match the stored one letter for letter, for example "SCSI Inquiry" or "ATA
// Identify Device"; any other text finds nothing and gives a default answer.
RequestAnswer StorageApiVarn::LastReadAnswer(const std::string& uniqueId, const std::string& read) {
    Corvex::CommonLock lock(this);
    const auto found = readAnswers.find({uniqueId, read});
    return found == readAnswers.end() ? RequestAnswer() : found->second;
}

// Stores the answer of a failed read and forgets it when the same read succeeds, one entry per
// device and read. It copies lastCommandAnswer, so the read has to be the last command sent.
bool StorageApiVarn::keepReadAnswer(const std::string& uniqueId, const std::string& read, bool result) {
    if (result)
        readAnswers.erase({uniqueId, read});
    else
        readAnswers[{uniqueId, read}] = lastCommandAnswer;
    return result;
}

// Empty when the device's last recorded command succeeded or none was recorded.
std::string StorageApiVarn::LastCommandFailure(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    const auto found = commandFailures.find(uniqueId);
    return found == commandFailures.end() ? std::string() : found->second;
}

// Sorts the last command into three cases. Not sent gives the default. Sent and successful gives
// {true, true, false}. Sent and failed gives {true, true, true} if the device answered, and {true,
// false, false} if it did not. It reads the flags of the latest send, so it must be called before
// another one.
StorageApiInterface::DownloadReach StorageApiVarn::downloadReach(bool result) const {
    if (lastCommandNotSent) return {};
    return DownloadReach{true, result || lastCommandAnswered, !result && lastCommandAnswered};
}

// Keeps the set of devices that hold saved but not yet activated microcode. Setting or clearing a
// mark twice changes nothing.
void StorageApiVarn::noteDeferredMicrocode(const std::string& uniqueId, bool held) {
    if (held) {
        deferredMicrocode.insert(uniqueId);
    } else {
        deferredMicrocode.erase(uniqueId);
    }
}

// Answers from the bridge's own record, without asking the drive, so it knows only of downloads
// and activations sent through this bridge.
bool StorageApiVarn::HoldsDeferredMicrocode(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    return deferredMicrocode.count(uniqueId) != 0;
}

// A device without a recorded download gives the default reach, the same value as a download that
// delivered nothing.
StorageApiInterface::DownloadReach StorageApiVarn::LastDownloadReach(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    const auto found = lastDownloads.find(uniqueId);
    return found == lastDownloads.end() ? DownloadReach() : found->second;
}

// Asks an enclosure for the state of its microcode download. The status argument is written only
// on success, so a caller must not read it after false.
bool StorageApiVarn::SES_ReadDownloadStatus(const std::string& uniqueId, std::uint8_t& status) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    bridgeTrace("\n%u: Sending SCSI Receive Diagnostic Results page 0xE request to device %s\n", traceThreadId(),
                uniqueId.c_str());
    ReadDownloadMicrocodeStatus command;
    Core::OperationReturn answer;
    publishCommandStatus(command, device.get(), answer);
    // The reply is examined only if the command succeeded, and even then it may hold no primary
    // status; both cases end in the same failure below.
    const std::optional<DownloadMicrocodeStatus> primary =
        answer.isSuccess() ? command.primary() : std::optional<DownloadMicrocodeStatus>();
    if (!primary) {
        bridgeTrace("%u: SCSI Receive Diagnostic Results page 0xE request failed\n", traceThreadId());
        return false;
    }
    bridgeTrace("%u: download microcode status %s\n", traceThreadId(),
                describeDownloadMicrocodeStatus(*primary).c_str());
    status = primary->status;
    return true;
}

// Drives that are not NVMe are turned away before any command is sent. The slots are filled only
// after a complete read, so a failure leaves the caller's structure as it was.
bool StorageApiVarn::NVMe_ReadFirmwareSlots(const std::string& uniqueId, FirmwareSlots& slots) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device || !isNvmeDrive(device)) return false;
    bridgeTrace("\n%u: Sending NVMe Get Log Page 0x3 request to device %s\n", traceThreadId(), uniqueId.c_str());
    Operations::NvmeFirmwareSlots read;
    if (!Operations::readNvmeFirmwareSlots(*device, read)) {
        bridgeTrace("%u: NVMe Get Log Page 0x3 request failed\n", traceThreadId());
        return false;
    }
    slots.revisions = read.revisions;
    slots.active = read.active;
    slots.next = read.next;
    bridgeTrace("%u: firmware slot %d runs, slot %d after the next reset\n", traceThreadId(), read.active, read.next);
    return true;
}

bool StorageApiVarn::SCSI_ReadBuffer(const std::string& uniqueId, int mode, std::uint8_t* buffer, std::uint64_t& size) {
    // The requested size is saved first because the parameter then counts what was actually read,
    // starting at 0 even for an unknown device.
    const std::uint64_t wanted = size;
    size = 0;
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    const std::string label = "SCSI Read Buffer mode 0x" + hexText(static_cast<unsigned>(mode));
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    ReadBuffer readBuffer(0x3C, segmentBytes);
    std::uint64_t offset = 0;
    std::uint64_t remaining = wanted;
    while (remaining > 0) {
        // Returns the length of the segment it prepared and moves offset and remaining past it
        // before the command is sent.
        const std::uint64_t segment = readBuffer.nextSegment(mode, offset, remaining);
        if (!sendDescriptor(device, route, kind, readBuffer, directionIn, buffer, wanted, OPERATION_READ_SCSI_COMMAND,
                            label))
            return false;
        // Added only after the segment has succeeded. If 70000 bytes are wanted and the second
        // 32768-byte segment fails, the method returns false with size 32768, and the first
        // segment stays in the buffer.
        size += segment;
    }
    return true;
}

// Gives an address only for drives whose protocol address is of the CSMI form; for others the text
// is empty.
std::string StorageApiVarn::GetDriveSasAddress(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    // The cast gives null both for a null device and for a device of another class, so the one
    // test below covers both.
    auto* drive = dynamic_cast<Schema::NonVorelPhysicalDrive*>(device.get());
    if (drive == nullptr) return {};
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(drive->scsiAddress(), fields);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    if (fields[Interface::SysMod::FieldProtocolAddress].rfind("CSMI:", 0) != 0) return {};
    return Interface::SysMod::GetProtocolAddressValue(drive->scsiAddress());
}

// ---- ATA -------------------------------------------------------------------

bool StorageApiVarn::ReadDriveSerialNumber(const std::string& uniqueId, std::string& serial, std::string& command) {
    // Reads the serial number again from the drive and names the command it came from. True means
    // that the read was carried out, even if serial is then empty; in that case the reason is kept
    // for LastCommandFailure and LastCommandAnswer. False means that the device is not of this
    // class or the read could not be done.
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    auto* drive = dynamic_cast<Schema::NonVorelPhysicalDrive*>(device.get());
    if (drive == nullptr) return false;
    std::string now;
    Core::OperationReturn failure;
    if (!Operations::readNonVorelDriveSerialNumber(*drive, now, &failure)) return false;
    using Source = Schema::NonVorelPhysicalDrive::SerialSource;
    // The source recorded in the drive object decides the name. With no source the caller's
    // command text is left as it was.
    switch (drive->GetSerialSource()) {
        case Source::UnitSerialNumberPage: command = "SCSI Inquiry VPD page 0x80"; break;
        case Source::IdentifyDevice: command = "ATA Identify Device"; break;
        case Source::NvmeIdentify: command = "NVMe Identify Controller"; break;
        case Source::SystemNvmeIdentify: command = "NVMe Identify Controller storage query"; break;
        case Source::None: break;
    }
    serial = now;
    // No serial number came: the command that failed and its answer, as the
    // read published them, are kept for the re-check to name.
    if (now.empty()) {
        RequestAnswer answer;
        // A cut reply is looked for first, because it has its own byte count and wording and need
        // not come with a failed result.
        if (failure.hasAttribute(Operations::ATTR_NAME_REPLY_CUT_TO_BYTES)) {
            answer.answer = "cut";
            // The count travels as decimal text in the result: "20" becomes 20 bytes.
            answer.bytes = static_cast<std::uint64_t>(
                Corvex::toInt(failure.getAttributeString(Operations::ATTR_NAME_REPLY_CUT_TO_BYTES), 10));
            answer.text = command + " came back cut short (" + std::to_string(*answer.bytes) + " bytes)";
        } else if (!failure.isSuccess()) {
            answer = answerOfOperation(failure);
            answer.text = command + " failed: " + describeAnswer(failure);
        }
        // An I/O control that came back short gets a text with its byte count in place of the
        // general description set just before.
        if (answer.kind == "ioctl" && answer.answer == "cut")
            answer.text = command + " failed: its I/O control came back with " + std::to_string(*answer.bytes) +
                          " bytes";
        // A request is named only when there is an answer to go with it.
        if (!answer.answer.empty()) nameRequest(answer, command);
        // An empty answer is passed as a success, which clears any older failure instead of
        // storing one without a reason.
        keepCommandFailure(uniqueId, answer.answer.empty(), answer.text, answer);
    }
    return true;
}

bool StorageApiVarn::ATA_IdentifyDevice(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t& length) {
    constexpr const char* function = "hal::StorageApiVarn::ATA_IdentifyDevice";
    // Collected in a flag instead of returning at once, so that a call with both arguments wrong
    // gets both lines in the trace. The checks need no device and run before the lock is taken.
    bool refused = false;
    if (buffer == nullptr) {
        refuseBuffer(__LINE__, function);
        refused = true;
    }
    if (length < ataBlock) {
        bridgeTrace("%04d:%s:%s size (%d) must be 512\n", __LINE__, traceSourceFile, function,
                    static_cast<int>(length));
        refused = true;
    }
    if (refused) return false;

    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    ATAIdentifyDevice identify;
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    // Kept under the read's name, so that LastReadAnswer can explain a failure later.
    if (!keepReadAnswer(uniqueId, "ATA Identify Device",
                        sendDescriptor(device, route, kind, identify, directionIn, buffer, length,
                                       OPERATION_READ_SCSI_COMMAND, "ATA Identify Device"))) {
        length = 0;
        return false;
    }
    // The command succeeded but delivered less than one block. This must follow keepReadAnswer,
    // which has just erased the entry for the successful read.
    if (lastReceived < ataBlock) keepCutRead(uniqueId, "ATA Identify Device");
    // Reported as a full block whatever came; a short reply is told apart only by the entry stored
    // above.
    length = ataBlock;
    traceReplyDump(buffer, length);
    return true;
}

bool StorageApiVarn::ATA_ReadLogExt(const std::string& uniqueId, unsigned logAddress, unsigned page,
                                    std::uint8_t* buffer, std::uint64_t& length) {
    constexpr const char* function = "hal::StorageApiVarn::ATA_ReadLogExt";
    bool refused = false;
    if (buffer == nullptr) {
        refuseBuffer(__LINE__, function);
        refused = true;
    }
    // Zero is refused here as well, so at least one block is asked for.
    if (!wholeBlocks(length)) {
        refuseBlocks(__LINE__, function, length);
        refused = true;
    }
    if (refused) return false;

    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    // The command counts blocks: a length of 1024 asks for two.
    ATAReadLogExt readLog(logAddress, page, length / ataBlock);
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    if (!sendDescriptor(device, route, kind, readLog, directionIn, buffer, length, OPERATION_READ_SCSI_COMMAND,
                        "ATA ReadLogExt 0x" + hexText(logAddress) + "/0x" + hexText(page))) {
        // Only a failed command sets the length to 0. Refused arguments and an unknown device
        // return false with the caller's length untouched.
        length = 0;
        return false;
    }
    // The bytes the transport says came back.
    length = std::min(length, lastReceived);
    traceReplyDump(buffer, length);
    return true;
}

bool StorageApiVarn::ATA_SMARTReadLog(const std::string& uniqueId, unsigned logAddress, unsigned lastPage,
                                      std::uint8_t* buffer, std::uint64_t& length) {
    constexpr const char* function = "hal::StorageApiVarn::ATA_SMARTReadLog";
    bool refused = false;
    if (buffer == nullptr) {
        bridgeTrace("%u:%04d:%s:%s buffer address of 0 is not supported\n", traceThreadId(), __LINE__, traceSourceFile,
                    function);
        refused = true;
    }
    // The two size checks exclude each other, so one wrong size gives one trace line, while a null
    // buffer is reported in addition.
    if (!wholeBlocks(length)) {
        bridgeTrace("%u:%04d:%s:%s size (%d) is not an integral number of 512-byte blocks\n", traceThreadId(), __LINE__,
                    traceSourceFile, function, static_cast<int>(length));
        refused = true;
    } else if (length < (static_cast<std::uint64_t>(lastPage) + 1) * ataBlock) {
        // Pages are counted from 0, so lastPage 3 needs four blocks, 2048 bytes. The comparison is
        // made in 64 bits so that adding 1 to a large page number cannot wrap.
        bridgeTrace("%u:%04d:%s:%s size (%d) is not large enough for pages 0 to %d\n", traceThreadId(), __LINE__,
                    traceSourceFile, function, static_cast<int>(length), static_cast<int>(lastPage));
        refused = true;
    }
    if (refused) return false;

    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    ATASMARTReadLog readLog(logAddress, lastPage, length / ataBlock);
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    if (!sendDescriptor(device, route, kind, readLog, directionIn, buffer, length, OPERATION_READ_SCSI_COMMAND,
                        "ATA SMARTReadLog 0x" + hexText(logAddress) + "/0x" + hexText(lastPage))) {
        length = 0;
        return false;
    }
    // The transport's count may be below the request, so the caller must check that the pages it
    // wants lie within the returned length.
    length = std::min(length, lastReceived);
    traceReplyDump(buffer, length);
    return true;
}

// Sends the image in segments of 64 blocks, activates it if asked, and repeats the whole download
// in single blocks when the drive shows that it wanted smaller pieces. Unlike SCSI_WriteBuffer it
// does not ignore the failure of an activating command: the result returned is that of the last
// command sent.
bool StorageApiVarn::ATA_DownloadMicrocode(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size,
                                           int mode, bool immediate, Corvex::HeartbeatInterface& heartbeat) {
    constexpr const char* function = "hal::StorageApiVarn::ATA_DownloadMicrocode";
    bool refused = false;
    if (image == nullptr) {
        refuseBuffer(__LINE__, function);
        refused = true;
    }
    if (!wholeBlocks(size)) {
        refuseBlocks(__LINE__, function, size);
        refused = true;
    }
    if (refused) return false;

    Corvex::CommonLock lock(this);
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    const std::string label = "ATA Download Microcode mode 0x" + hexText(static_cast<unsigned>(mode));
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    // 64 blocks are 32768 bytes. A 1 MiB image has 2048 blocks, so it takes 32 commands at this
    // size and 2048 commands at one block each.
    std::uint64_t segmentBlocks = 64;
    // Runs at most twice: the second pass has segmentBlocks at 1, which rules out another repeat.
    for (;;) {
        // Looked up on each pass, so the repeat does not rely on the device object of the failed
        // attempt.
        DevicePtr device = findLibraryDevice(uniqueId);
        if (!device) return false;
        bool result = true;
        // Starts as false on each pass, so that a repeat is not judged by what the first attempt
        // reported.
        bool dataRequest = false;
        std::uint64_t blocks = size / ataBlock;
        std::uint64_t offset = 0;
        DownloadReach reach;
        heartbeat.beat();
        ATADownloadMicrocode download(segmentBlocks);
        while (blocks > 0) {
            // Lowers blocks before the send, as in SCSI_WriteBuffer, so 0 marks the last segment
            // in the test below.
            download.nextSegment(mode, offset, blocks);
            result = sendDescriptor(device, route, kind, download, directionOut, image, size,
                                    OPERATION_WRITE_SCSI_COMMAND, label, &dataRequest);
            if (blocks == 0) reach = downloadReach(result);
            heartbeat.beat();
            if (!result) break;
        }
        // The drive saved the image for a later activation.
        if (result && mode == 0x0E) noteDeferredMicrocode(uniqueId, true);
        if (result && immediate && mode == 0x0E) {
            // Built without a segment size, since the activation carries no data and both counters
            // are 0.
            ATADownloadMicrocode activate;
            std::uint64_t none = 0;
            std::uint64_t noneLeft = 0;
            activate.nextSegment(downloadActivate, none, noneLeft);
            int activationKind = 0;
            // The route is chosen afresh for the activation and not taken over from the download.
            const int activationRoute = chooseRoute(uniqueId, activationKind);
            result = sendDescriptor(device, activationRoute, activationKind, activate, directionNone, nullptr, 0,
                                    OPERATION_WRITE_SCSI_COMMAND, "ATA Download Microcode mode 0xF");
            // If the activation never left the host, the reach of the completed download stays
            // valid.
            if (!lastCommandNotSent) reach = downloadReach(result);
            // After a failed activation the drive still counts as holding the saved image.
            if (result) noteDeferredMicrocode(uniqueId, false);
        }
        // Written on each pass, so after a repeat the record describes the second attempt only.
        lastDownloads[uniqueId] = reach;
        heartbeat.beat();
        // A drive that still asks for data took the segments too large: the
        // whole image once more, one block at a time.
        if (dataRequest && segmentBlocks != 1 && (mode == 0x03 || mode == 0x0E)) {
            // The counters, the reach and the result are declared inside the loop, so the next
            // pass starts again from the first block.
            segmentBlocks = 1;
            continue;
        }
        return keepCommandFailure(uniqueId, result, lastCommandFailure, lastCommandAnswer);
    }
}

// Sends a reset that carries no data. True says that the command succeeded; nothing is read back
// to check the drive's state afterwards.
bool StorageApiVarn::ATA_DeviceReset(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    ATADeviceReset reset;
    int kind = 0;
    const int route = chooseRoute(uniqueId, kind);
    return sendDescriptor(device, route, kind, reset, directionNone, nullptr, 0, OPERATION_READ_SCSI_COMMAND,
                          "ATA Device Reset");
}

}  // namespace hal
