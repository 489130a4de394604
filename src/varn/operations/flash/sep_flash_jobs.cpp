/*
 * Updates the firmware of one storage enclosure processor and works out whether the update took. A
 * job sends the image, asks the SEP whether it saved it and, for the mode EFh job, resets the SEP
 * and looks for it again behind its controller. The steps share result_: a failed result makes
 * send and checkDownloadSaved return at once, so the first failure is the one that stays. The mode
 * EFh job records the SEP's identity on construction, so it must be built before the download;
 * matches later compares that record with fresh identify replies. The image and the clock are only
 * referenced and must outlive the job.
 */
#include "varn/operations/flash/sep_flash_jobs.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "varn/commands/bmic_device.h"
#include "varn/commands/csmi_command.h"
#include "varn/commands/device_access.h"
#include "varn/commands/download_microcode_status.h"
#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/flash/controller_firmware_flash.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/sep_product_tables.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {
namespace {

constexpr std::int32_t kFlashLog = 2;
// Must stay above 1763, the end of the furthest field decodeSepIdentity reads (the active boxes at
// 1755 to 1762), or the active path would never be decoded.
constexpr std::size_t kIdentifyLength = 3072;
// The one failure after which the mode EFh job still resets the SEP and searches for it; any other
// failure ends the job there.
constexpr const char* kFlashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";
// While a SEP saves an image its status page is read again after a second,
// at most 120 times and for at most two minutes.
constexpr std::uint32_t kSavingPollMs = 1000;
constexpr int kSavingReads = 120;
// A SEP refuses the read of a page it does not have with ILLEGAL REQUEST.
constexpr std::uint8_t kSenseIllegalRequest = 0x05;
constexpr std::uint8_t kNoDownload = 0x00;

bool hasStatus(const Core::OperationReturn& result, const char* status) {
    return result.hasAttributeValue("ATTR_NAME_STATUS", status);
}

// A two-character port name; none for NULs, two blanks or "??".
std::string portName(const std::uint8_t* at) {
    // The constructor copies exactly two bytes, so a NUL in second place is still inside the
    // string and is cut off below: 'A' followed by NUL gives "A".
    std::string name(reinterpret_cast<const char*>(at), 2);
    if (name[0] == '\0' || name == "  " || name == "??") return std::string();
    return name.substr(0, name.find('\0'));
}

// Folds both marks for "no box" into 0, so callers need only one test.
std::uint8_t boxNumber(std::uint8_t raw) { return raw == 0xFF ? 0 : raw; }

// The identifier with 8 added to its last byte (no carry).
std::string shiftedWwid(const std::string& wwid) {
    if (wwid.size() != 16) return std::string();
    // The cast to one byte drops the overflow: a last byte of 10h becomes 18h, and FCh becomes 04h
    // with the byte before it unchanged.
    auto last = static_cast<std::uint8_t>(Common::hexToUInt(wwid.substr(14)) + 8);
    return wwid.substr(0, 14) + Common::toUpper(Common::byteToHex(last));
}

// The array controller that owns the SEP, with its controller-command access.
Common::shared_ptr<Core::Device> owningArrayController(const Common::shared_ptr<Core::Device>& sep,
                                                       BMICDevice*& bmic) {
    bmic = nullptr;
    Common::shared_ptr<Core::Device> owner = findOwningController(sep);
    if (!owner || !owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
        return Common::shared_ptr<Core::Device>();
    // The raw pointer is a second view of the owner, not a share in it, so it is valid only while
    // the returned shared pointer is held. It is null whenever no controller is returned through
    // the earlier exit or the failed cast.
    bmic = dynamic_cast<BMICDevice*>(owner.get());
    return bmic != nullptr ? owner : Common::shared_ptr<Core::Device>();
}

// Identifies device `number` through the controller into a zeroed reply;
// answers whether the controller accepted the command.
bool identify(const Common::shared_ptr<Core::Device>& controller, BMICDevice* bmic, std::uint16_t number,
              std::vector<std::uint8_t>& reply) {
    // Cleared before the command goes out, so a caller that reuses the vector never sees the
    // previous device's data, and a refused command leaves zeros that decode as no port, no box
    // and no active path.
    reply.assign(kIdentifyLength, 0);
    Common::copy_ptr<std::uint8_t> buffer(kIdentifyLength);
    Core::OperationReturn outcome = identifyPhysicalDrive(Core::OperationReturn(), controller, bmic, number, buffer, 0);
    if (!outcome.isSuccess()) return false;
    // The smaller of the two lengths bounds the copy; whatever a shorter buffer does not cover
    // stays zero.
    std::memcpy(reply.data(), buffer.bytes(), std::min(kIdentifyLength, buffer.byteLength()));
    return true;
}

}  // namespace

SepIdentity decodeSepIdentity(const std::uint8_t* reply, std::size_t length) {
    SepIdentity id;
    // Each field is guarded by itself, so a short reply still yields the fields that fit: 120
    // bytes give product, revision, port and box, but no identifier or active path.
    auto has = [&](std::size_t offset, std::size_t n) { return reply != nullptr && offset + n <= length; };
    // Kept at its full 16 characters, padding included, because matches compares it unchanged with
    // productKey_.
    if (has(20, 16)) id.product.assign(reinterpret_cast<const char*>(reply + 20), 16);
    if (has(92, 8)) {
        id.revision.assign(reinterpret_cast<const char*>(reply + 92), 8);
        id.revision = id.revision.substr(0, id.revision.find('\0'));
    }
    if (has(112, 2)) id.port = portName(reply + 112);
    if (has(114, 1)) id.box = boxNumber(reply[114]);
    if (has(142, 8)) id.wwid = Common::toUpper(Common::toHexString(reply + 142, 8, ""));
    // 27 bytes reach from the path map at 1736 to the box of path 7 at 1762, so one check covers
    // every index accepted below.
    if (has(1736, 27)) {
        const std::uint8_t index = reply[1738];
        // The index must be one of the 8 map bits, and that bit must be set. With index 2 and a
        // map of 04h the path is valid, its port is read at 1743 and its box at 1757.
        if (index < 8 && (reply[1736] >> index & 1) != 0) {
            id.activePathValid = true;
            id.activePort = portName(reply + 1739 + 2 * index);
            id.activeBox = reply[1755 + index];
        }
    }
    return id;
}

// ---- The job base ----

SEPFlashThreadable::SEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey,
                                       const std::uint8_t* image, std::int32_t imageSize, bool behindController,
                                       platform::Clock& clock)
    : sep_(std::move(sep)),
      productKey_(std::move(productKey)),
      image_(image),
      imageSize_(imageSize),
      behindController_(behindController),
      clock_(clock) {}

namespace {
// Never judged: the pause and resume only frame the download.
void sendBackgroundActivity(Core::Device* sep, std::uint8_t selector) {
    CSMIPauseResumeActivity request(selector);
    if (auto* csmi = dynamic_cast<CSMIDevice*>(sep)) request.execute(*csmi);
}
}  // namespace

// Selector 1 pauses and selector 0, sent by finish, resumes; each prepare needs a finish after it,
// also when the download failed.
void SEPFlashThreadable::prepare() {
    if (!behindController_) sendBackgroundActivity(sep_.get(), 1);
}

void SEPFlashThreadable::finish() {
    if (!behindController_) sendBackgroundActivity(sep_.get(), 0);
}

std::uint16_t SEPFlashThreadable::deviceNumber() const {
    return sep_ ? Common::toUInt16(sep_->getAttributeString("ATTR_NAME_DEVICE_NUMBER")) : 0;
}

void SEPFlashThreadable::publishUniqueId(Core::OperationReturn& target) {
    const std::string id = sep_ ? sep_->getAttributeString("ATTR_NAME_UNIQUE_ID") : std::string();
    if (!id.empty()) target.setAttribute(Core::Attribute("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(id)));
}

std::uint32_t SEPFlashThreadable::send(std::uint32_t modeValue, std::uint32_t segmentLength,
                                       Core::OperationReturn& target) {
    // A target that already failed is left untouched and nothing is sent, which is why reset
    // passes a fresh result instead of result_.
    if (!target.isSuccess()) return 0;
    const bool reset = modeValue == 0x0F;
    // A reset carries no data, and a negative image size must not turn into a huge unsigned
    // length.
    const std::uint32_t length = reset || imageSize_ <= 0 ? 0 : static_cast<std::uint32_t>(imageSize_);
    if (modeValue == 0x10E) {
        std::vector<FlashSESFirmware::Chunk> chunks;
        // The split serves only as a check here: the chunks are dropped, and the command gets the
        // whole image. It runs first so that a malformed image is refused before the SEP receives
        // a piece of it.
        if (image_ == nullptr || !FlashSESFirmware::splitSRecords(image_, length, chunks)) {
            failOperation(target, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE);
            return 0;
        }
    }
    FlashSESFirmware command(modeValue, reset ? nullptr : const_cast<std::uint8_t*>(image_), length, segmentLength,
                             0);
    command.setClock(clock_);
    publishCommandStatus(command, sep_.get(), target);
    // Only a download can leave an image untaken. When the last piece may have arrived, the mark
    // is left off, since the SEP might hold the full image.
    if (!reset && !target.isSuccess() && !command.lastPieceMayBeTaken()) markImageNotTaken(target);
    return command.senseInformation();
}

void SEPFlashThreadable::markSaveUnconfirmed(Core::OperationReturn& target) {
    target.setAttribute(Core::Attribute(ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED,
                                        Core::AttributeValue(ATTR_VALUE_FIRMWARE_SAVE_UNCONFIRMED_TRUE)));
}

void SEPFlashThreadable::checkDownloadSaved(Core::OperationReturn& target) {
    if (!target.isSuccess()) return;
    // Set once a read came back without a page to read: the completion the
    // SEP reports only once may have gone with it.
    bool unread = false;
    // Reads that fail slowly (a time-out each) end with the two minutes too.
    const std::uint64_t start = clock_.monotonicMs();
    for (int read = 1;; ++read) {
        ReadDownloadMicrocodeStatus command;
        Core::OperationReturn answer;
        publishCommandStatus(command, sep_.get(), answer);
        // Tested before the general unreadable case: this refusal is a final answer, so it leaves
        // the target successful without a retry or an unconfirmed mark.
        if (!answer.isSuccess() && command.scsiStatus() == scsiStatusCheckCondition &&
            command.senseKey() == kSenseIllegalRequest) {
            Common::debugLog(kFlashLog, "SEP reports no download microcode status");
            return;
        }
        const std::optional<DownloadMicrocodeStatus> status =
            answer.isSuccess() ? command.primary() : std::optional<DownloadMicrocodeStatus>();
        // Both limits must hold: at most 120 reads, and less than 120 x 1000 ms = 120000 ms since
        // the first. The time limit matters when each read itself takes long to fail.
        const bool again =
            read < kSavingReads && clock_.monotonicMs() - start < std::uint64_t{kSavingReads} * kSavingPollMs;
        if (!status) {
            // Stays set for the rest of the loop, even if later reads succeed, because it changes
            // how a 00h status is judged below.
            unread = true;
            if (again) {
                clock_.sleepMs(kSavingPollMs);
                continue;
            }
            Common::debugLog(kFlashLog,
                             "SEP download microcode status unreadable: the save of the image is not confirmed");
            markSaveUnconfirmed(target);
            return;
        }
        if (status->saved()) return;
        // A SEP still saving when the limits run out is not given the benefit of the doubt: it
        // falls through to the failure below.
        if (status->saving() && again) {
            clock_.sleepMs(kSavingPollMs);
            continue;
        }
        // Without an earlier lost answer, 00h means the SEP knows of no download, and the job
        // fails. After one, the completion may already have been reported and cleared, so the job
        // stays successful but is marked.
        if (unread && status->status == kNoDownload) {
            Common::debugLog(kFlashLog,
                             "SEP download microcode status 00h after an unreadable one: the save of the image is "
                             "not confirmed");
            markSaveUnconfirmed(target);
            return;
        }
        const std::string text = describeDownloadMicrocodeStatus(*status);
        Common::debugLog(kFlashLog, "SEP did not save the image, download microcode status %s", text.c_str());
        failOperation(target, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_FIRMWARE_NOT_SAVED);
        target.setAttribute(Core::Attribute("ATTR_NAME_ADDITIONAL_STATUS",
                                            Core::AttributeValue(std::to_string(unsigned{status->status}))));
        target.setAttribute(Core::Attribute(ATTR_NAME_DOWNLOAD_MICROCODE_STATUS, Core::AttributeValue(text)));
        publishUniqueId(target);
        return;
    }
}

void SEPFlashThreadable::reportNotBack() {
    // An earlier failure, such as a flash error, says more than the missing SEP and is kept.
    if (!result_.isSuccess()) return;
    failOperation(result_, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET);
    publishUniqueId(result_);
}

// ---- Modes 07h and 0Eh ----

void Mode7SEPFlashThreadable::flash() {
    prepare();
    Common::debugLog(kFlashLog, "Flash started");
    send(0x07, 4096, result_);
    // Asked before finish, so the SEP's background activity stays paused until the save is
    // settled.
    checkDownloadSaved(result_);
    finish();
    Common::debugLog(kFlashLog, result_.isSuccess() ? "Flash succeeded" : "Flash failed");
    publishUniqueId(result_);
}

ModeESEPFlashThreadable::ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey,
                                                 const std::uint8_t* image, std::int32_t imageSize,
                                                 std::int32_t transferSize, bool behindController,
                                                 platform::Clock& clock)
    : SEPFlashThreadable(std::move(sep), std::move(productKey), image, imageSize, behindController, clock),
      transferSize_(transferSize) {}

void ModeESEPFlashThreadable::flash() {
    prepare();
    Common::debugLog(kFlashLog, "Flash started");
    // A transfer size of 0 or less is refused by the command (nothing sent).
    send(0x0E, transferSize_ > 0 ? static_cast<std::uint32_t>(transferSize_) : 0, result_);
    checkDownloadSaved(result_);
    finish();
    Common::debugLog(kFlashLog, result_.isSuccess() ? "Flash succeeded" : "Flash failed");
    publishUniqueId(result_);
}

// ---- Mode EFh ----

ModeEFSEPFlashThreadable::ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey,
                                                   const std::uint8_t* image, std::int32_t imageSize,
                                                   bool behindController, platform::Clock& clock)
    : SEPFlashThreadable(std::move(sep), std::move(productKey), image, imageSize, behindController, clock) {
    // Without a SEP the identity stays empty, and no later code may assume it was filled.
    if (!sep_) return;
    if (!behindController_) {
        wwid_ = sep_->getAttributeString("ATTR_NAME_WWID");
        port_ = sep_->getAttributeString("ATTR_NAME_PORT");
        box_ = Common::stringToUInt8(sep_->getAttributeString("ATTR_NAME_BOX"));
        // These attributes describe a single path, so it also serves as the active one.
        activePort_ = port_;
        activeBox_ = box_;
        firmwareRevision_ = revisionNumber(sep_->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"));
        return;
    }
    BMICDevice* bmic = nullptr;
    Common::shared_ptr<Core::Device> controller = owningArrayController(sep_, bmic);
    std::vector<std::uint8_t> reply(kIdentifyLength, 0);
    if (controller) identify(controller, bmic, deviceNumber(), reply);  // outcome not examined: zeros read as none
    const SepIdentity id = decodeSepIdentity(reply.data(), reply.size());
    wwid_ = id.wwid;
    port_ = id.port;
    box_ = id.box;
    // The active path is taken only from a multipath controller and only when the SEP's own port
    // and box are known. Otherwise it stays empty, which makes matches compare the plain port and
    // box instead.
    if (!port_.empty() && box_ != 0 && controller &&
        controller->hasAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE") &&
        id.activePathValid) {
        activePort_ = id.activePort;
        activeBox_ = boxNumber(id.activeBox);
    }
    // Behind a controller the revision is needed only to choose the direction of the identifier
    // shift in matches; for other products it stays 0.
    if (rediscoveryRule(productKey_) == RediscoveryRule::ShiftedWwid) firmwareRevision_ = revisionNumber(id.revision);
}

std::string ModeEFSEPFlashThreadable::location() const {
    // Port and box fall back to the active path separately, so the text can mix the two; it is
    // used for logging only.
    return (port_.empty() ? activePort_ : port_) + ":" + std::to_string(box_ != 0 ? box_ : activeBox_);
}

// Unlike the other two jobs, this one calls neither prepare nor finish here, so a caller that runs
// flash directly has to frame it itself.
void ModeEFSEPFlashThreadable::flash() {
    // The value 10Eh selects the S-record form, which send checks for whole records before
    // sending.
    const std::uint32_t modeValue = sRecordImage(productKey_) ? 0x10E : 0x0E;
    const std::string at = location();
    const unsigned number = deviceNumber();
    Common::debugLog(kFlashLog, "Flash started (Mode E) : SEP at %s (%u)", at.c_str(), number);
    const std::uint32_t information = send(modeValue, 4096, result_);
    checkDownloadSaved(result_);
    Common::debugLog(kFlashLog, "Flash finished (Mode E) : SEP at %s (%u)", at.c_str(), number);
    if (hasStatus(result_, kFlashError)) {
        result_.setAttribute(
            Core::Attribute("ATTR_NAME_ADDITIONAL_STATUS", Core::AttributeValue(std::to_string(information))));
        Common::debugLog(kFlashLog, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    }
    if (result_.isSuccess()) {
        Common::debugLog(kFlashLog, "Flash succeeded (Mode E) : SEP at %s (%u)", at.c_str(), number);
    } else {
        publishUniqueId(result_);
        Common::debugLog(kFlashLog, "Flash failed (Mode E) : SEP at %s (%u)", at.c_str(), number);
    }
}

void ModeEFSEPFlashThreadable::reset() {
    if (!result_.isSuccess() && !hasStatus(result_, kFlashError)) return;
    Core::OperationReturn fresh;
    const std::string at = location();
    const unsigned number = deviceNumber();
    Common::debugLog(kFlashLog, "Resetting SEP (Mode F) : SEP at %s (%u)", at.c_str(), number);
    send(0x0F, 4096, fresh);
    // A job with a flash error keeps that error whatever the reset brings; the reset's outcome
    // then shows only in the log.
    if (result_.isSuccess()) {
        // The reset does not tell whether the download was saved.
        const bool unconfirmed =
            result_.hasAttributeValue(ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED, ATTR_VALUE_FIRMWARE_SAVE_UNCONFIRMED_TRUE);
        // The assignment replaces all earlier attributes, so the unconfirmed mark has to be read
        // before it and set again after it.
        result_ = fresh;
        if (unconfirmed) markSaveUnconfirmed(result_);
        publishUniqueId(result_);
    }
    Common::debugLog(kFlashLog, fresh.isSuccess() ? "Reset succeeded (Mode F) : SEP at %s (%u)"
                                                  : "Reset failed (Mode F) : SEP at %s (%u)",
                     at.c_str(), number);
}

bool ModeEFSEPFlashThreadable::matches(const SepIdentity& candidate) const {
    // An empty identifier proves nothing, so two SEPs without one must not match here.
    bool matched = !wwid_.empty() && candidate.wwid == wwid_;
    if (!matched) {
        switch (rediscoveryRule(productKey_)) {
        case RediscoveryRule::SameModel:
            matched = candidate.product == productKey_;
            break;
        case RediscoveryRule::ShiftedWwid:
            // The revision before the flash decides the direction. At 1.42 or below the returning
            // SEP has the old identifier plus 8 (10h becomes 18h); above it, the old one is the
            // new one plus 8 (18h becomes 10h). A revision of 0 matches neither way.
            if (firmwareRevision_ > 0.0f && firmwareRevision_ <= 1.42f)
                matched = !wwid_.empty() && shiftedWwid(wwid_) == candidate.wwid;
            else if (firmwareRevision_ > 1.42f)
                matched = !candidate.wwid.empty() && shiftedWwid(candidate.wwid) == wwid_;
            break;
        default:
            break;
        }
    }
    // Location can only add a match, never take one away, and counts only for the same product
    // with port and box known on both sides.
    if (candidate.product == productKey_ && !port_.empty() && box_ != 0 && candidate.box != 0 &&
        !candidate.port.empty()) {
        // With the same port, an equal box is enough; a different box leaves the verdict of the
        // identifier rules standing.
        const bool boxMatch = candidate.box == box_ ? true : matched;
        if (activePort_.empty() || activeBox_ == 0) {
            if (candidate.port == port_) matched = boxMatch;
        } else if (candidate.activePathValid && candidate.activePort == activePort_ &&
                   candidate.activeBox == activeBox_) {
            // The candidate's box is the raw byte, but activeBox_ is not 0 here, so a raw 0 cannot
            // match.
            matched = true;
        }
    }
    return matched;
}

bool ModeEFSEPFlashThreadable::rediscover() {
    if (!result_.isSuccess() && !hasStatus(result_, kFlashError)) return false;
    BMICDevice* bmic = nullptr;
    Common::shared_ptr<Core::Device> controller = owningArrayController(sep_, bmic);
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(controller.get());
    if (!controller || scsi == nullptr) return false;
    Common::debugLog(kFlashLog, "Discovering SEP after reset (%u)", static_cast<unsigned>(deviceNumber()));
    // Built anew on every call, so each attempt works from a list made after the reset.
    Core::SysMod::PhysicalDeviceMap devices(*scsi);
    std::vector<std::uint8_t> reply;
    for (auto address = devices.begin(6); address != devices.end(6); ++address) {
        // A candidate that does not answer ends the search; it is never matched.
        if (!identify(controller, bmic, Interface::SysMod::GetDeviceNumber(*address), reply)) return false;
        if (matches(decodeSepIdentity(reply.data(), reply.size()))) return true;
    }
    return false;
}

bool awaitSepReturn(ModeEFSEPFlashThreadable& job, platform::Clock& clock) {
    Common::debugLog(kFlashLog, "Waiting for the SEP to come back online after reset");
    clock.sleepMs(15000);
    for (int attempt = 0; attempt < 25; ++attempt) {
        // Waits before each search, so the first one comes 30 seconds after the call; the 375
        // seconds in the warning are these 25 waits of 15, without the initial one.
        clock.sleepMs(15000);
        if (job.rediscover()) return true;
    }
    Common::debugLog(kFlashLog, "WARNING: Device did not answer ping after 375 seconds!");
    return false;
}

}  // namespace Operations
