#include "corvex/flash/device_value.h"

#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/text_helpers.h"

namespace Corvex {
namespace {

bool same(const std::string& left, const std::string& right) {
    return hal::FlashDevice::Disk::sameRevision(left, right);
}

DeviceValue valueOfHeld(HeldImage held) {
    switch (held) {
    case HeldImage::Running:
        return DeviceValue::RunsNew;
    case HeldImage::UntilReboot:
        return DeviceValue::WaitsReboot;
    case HeldImage::UntilPowerCycle:
        return DeviceValue::WaitsPowerCycle;
    case HeldImage::Unconfirmed:
        return DeviceValue::MayHold;
    case HeldImage::None:
        break;
    }
    return DeviceValue::KeepsFormer;
}

HeldImage heldOfEnd(FlashEnd end) {
    switch (end) {
    case FlashEnd::Activated:
        return HeldImage::Running;
    case FlashEnd::Reboot:
        return HeldImage::UntilReboot;
    case FlashEnd::PowerCycle:
        return HeldImage::UntilPowerCycle;
    default:
        return HeldImage::None;
    }
}

// What a drive's read-back tells.
HeldImage driveReadBack(const DeviceFacts& f, HeldImage known, std::string& other) {
    const ReadBackFacts& r = f.readBack;
    const DownloadFacts& sent = f.download;
    const std::string former = trim(f.former);
    const std::string& expected = f.expected;
    using Version = ReadBackFacts::Version;
    const bool matches = r.version == Version::Matches;
    const std::string runs = r.revision.empty() ? expected : r.revision;
    // A drive that ran the package's version before its flash shows nothing
    // new by running it: through the controller, what it holds queued tells.
    const bool ranItBefore = matches && sent.throughController && same(runs, former);
    // Directly, a download whose answer was lost may have saved the image for
    // the drive's next reset, which running the version it ran shows nothing
    // of (an NVMe drive's slots tell).
    if (matches && !sent.throughController && sent.answerLost && known == HeldImage::None && !sent.nvme &&
        same(runs, former))
        return HeldImage::Unconfirmed;
    if (matches && !ranItBefore) return HeldImage::Running;
    // Another image than the one named: the drive runs it and holds nothing
    // of the package.
    if (r.version == Version::Differs && isOtherRevision(r.revision, former, expected)) {
        other = trim(r.revision);
        return HeldImage::None;
    }
    const bool versionRead = r.version != Version::Unread && r.version != Version::NotAsked;
    if (sent.throughController) {
        if (r.queueRead && !expected.empty() && r.queued == expected) return HeldImage::UntilReboot;
        // Nothing new queued: it runs the version it ran before.
        const HeldImage ranBefore = ranItBefore ? HeldImage::Running : HeldImage::None;
        if (r.queueRead) return known != HeldImage::None ? known : ranBefore;
        return known != HeldImage::None ? known : sent.pendingSet ? HeldImage::Unconfirmed : ranBefore;
    }
    if (r.holdsSaved) {
        // A saved download whose activation went out without an answer may
        // run already: without a version read, which of the two is not known.
        if (!versionRead && sent.answerLost) return HeldImage::Unconfirmed;
        return sent.sata ? HeldImage::UntilPowerCycle : HeldImage::UntilReboot;
    }
    if (sent.nvme && r.slotsRead) return r.nextSlotHolds ? HeldImage::UntilReboot : known;
    if (known != HeldImage::None) return known;
    // Nothing reached the drive whole: it took nothing.
    if (!sent.whole) return HeldImage::None;
    // A whole download whose answer was lost: it may hold the image. One
    // that runs its image with its last command took nothing when the drive
    // still runs its former revision.
    if (sent.answerLost) return HeldImage::Unconfirmed;
    if (sent.activationLost && !same(r.revision, former)) return HeldImage::Unconfirmed;
    // The drive refused every download that reached it whole: it took none.
    if (!sent.accepted) return HeldImage::None;
    // It took one and cannot be read. One whose command that runs the image
    // was answered runs it; an NVMe drive whose commit was answered holds the
    // image committed, for its next reset at the latest; else it may hold it.
    if (sent.nvme) return sent.activated ? HeldImage::UntilReboot : HeldImage::Unconfirmed;
    if (!versionRead) return sent.activated ? HeldImage::Running : HeldImage::Unconfirmed;
    return HeldImage::None;
}

// What a controller's or an enclosure processor's read-back tells.
HeldImage hostReadBack(const DeviceFacts& f, HeldImage known) {
    const ReadBackFacts& r = f.readBack;
    // Whatever could not be read leaves what the road knows; when it knows
    // nothing, the device may hold the image, unless the image never reached
    // it whole or it refused it.
    const HeldImage unread = known != HeldImage::None            ? known
                             : r.reachWhole && !r.reachRefused ? HeldImage::Unconfirmed
                                                               : HeldImage::None;
    if (r.road == ReadBackFacts::Road::Controller) {
        if (!r.controllerRead) return unread;
        if (!f.expected.empty() && trim(r.running) == f.expected) return HeldImage::Running;
        if (!f.expected.empty() && trim(r.pending) == f.expected) return HeldImage::UntilReboot;
        return known;
    }
    if (!r.sepStatusRead) return unread;
    // 10h: complete, the new image runs; 11h to 13h: complete, it runs after
    // a reset, a power on or its activation. A completion is reported once:
    // 00h tells nothing of an earlier one.
    if (r.sepStatus == 0x10) return HeldImage::Running;
    if (r.sepStatus >= 0x11 && r.sepStatus <= 0x13) return HeldImage::UntilReboot;
    return known;
}

hal::RequestAnswer reasonOf(const DeviceFacts& f) {
    if (f.failure && !f.failure->empty()) return *f.failure;
    hal::RequestAnswer reason = hal::readFailureText(failureReason(f.message));
    if (reason.kind.empty()) reason.kind = "none";
    return reason;
}

// A failure's end: what the device holds, from the road's notes and the
// read after it.
void decideFailure(const DeviceFacts& f, DeviceOutcome& o) {
    o.reason = reasonOf(f);
    // No answer stopped its flash, and it had left the tree by a read that
    // failed: what its flash found missing (the device, an attribute of it,
    // the drive a command was for) is that read's doing, and the read is
    // its reason.
    if (o.reason.answer.empty() && f.lostBy) {
        o.reason = *f.lostBy;
        if (o.reason.kind.empty()) o.reason.kind = "none";
        o.message = "Not flashed: " + o.reason.text;
    }
    // Its flash was begun (its banner stands) and failed, whatever it holds.
    o.attemptFailed = true;
    // A read its flash needed failed before anything was sent to it: the
    // device was not read, a read that failed, never a flash of what could
    // not be read.
    if (f.unreadOnTheRoad && !f.downloadSent) {
        o.value = DeviceValue::NotRead;
        return;
    }
    const HeldImage known = f.mark != HeldImage::None ? f.mark : f.taken;
    HeldImage held = known;
    std::string other = trim(f.otherRevision);
    bool pending = f.otherPending;
    std::string stillRuns;
    if (f.downloadSent) {
        if (f.readBackMade && !f.readBack.failed) {
            std::string readOther;
            held = heldAfterReadBack(f, known, readOther);
            if (!readOther.empty()) {
                other = readOther;
                pending = false;
            }
            // A read that shows the package's version on a device that ran
            // that version before tells nothing of the flash: without an
            // image noted or a download taken, it took nothing.
            const bool showsTheImage = held == HeldImage::Running || held == HeldImage::UntilReboot ||
                                       held == HeldImage::UntilPowerCycle;
            if (showsTheImage && known == HeldImage::None && !f.downloadAccepted && !o.former.empty() &&
                same(o.former, o.expected)) {
                stillRuns = o.former;
                held = HeldImage::None;
            }
        } else if (f.readBackMade && held == HeldImage::None) {
            held = HeldImage::Unconfirmed;
        }
    }
    if (!other.empty()) {
        o.value = DeviceValue::RunsOther;
        o.revision = other;
        o.pending = pending;
        o.reason.answer = o.reason.answer.empty() ? "mismatch" : o.reason.answer;
        (pending ? o.pendingRevision : o.revisionAfter) = other;
        return;
    }
    o.held = held;
    o.value = valueOfHeld(held);
    // Its image went out and its read-back shows it kept its former firmware:
    // where the failure named no request, the read-back is what decided.
    const bool readBackDecided = o.value == DeviceValue::KeepsFormer && f.downloadSent && f.readBackMade &&
                                 !f.readBack.failed && o.reason.kind == "none";
    if (readBackDecided && f.readBack.version == ReadBackFacts::Version::Differs) {
        const std::string runs = trim(f.readBack.revision);
        o.reason.request = "read-back";
        o.reason.kind = "read-back";
        o.reason.answer = "mismatch";
        o.reason.text = (f.downloadAccepted ? "its image was sent and taken, " : "its image was sent, ") +
                        std::string("but the version read after its flash is ") +
                        (runs.empty() ? std::string("not the package's") : runs) + "; " + o.reason.text;
        if (!runs.empty()) o.revisionAfter = runs;
    }
    if (!stillRuns.empty()) {
        o.revision = stillRuns;
        o.revisionAfter = stillRuns;
    }
    if (held == HeldImage::Running) o.revisionAfter = o.expected;
    if (held == HeldImage::UntilReboot || held == HeldImage::UntilPowerCycle) o.pendingRevision = o.expected;
}

}  // namespace

const char* valueName(DeviceValue value) {
    switch (value) {
    case DeviceValue::NotWanted:
        return "not-wanted";
    case DeviceValue::NotRead:
        return "not-read";
    case DeviceValue::RunsNew:
        return "runs-new";
    case DeviceValue::WaitsReboot:
        return "waits-reboot";
    case DeviceValue::WaitsPowerCycle:
        return "waits-power-cycle";
    case DeviceValue::MayHold:
        return "may-hold";
    case DeviceValue::RunsOther:
        return "runs-other";
    case DeviceValue::KeepsFormer:
        return "keeps-former";
    case DeviceValue::LeftOut:
        return "left-out";
    }
    return "";
}

bool isOtherRevision(const std::string& running, const std::string& former, const std::string& expected,
                     bool formerToo) {
    const std::string now = trim(running);
    const std::string was = trim(former);
    if (now.empty() || was.empty() || trim(expected).empty()) return false;
    if (!formerToo && same(now, was)) return false;
    return !same(now, expected);
}

bool readsBackAfterFailure(const DeviceFacts& facts) { return facts.downloadSent; }

HeldImage heldAfterReadBack(const DeviceFacts& facts, HeldImage known, std::string& other) {
    other.clear();
    if (facts.readBack.road == ReadBackFacts::Road::Drive) return driveReadBack(facts, known, other);
    if (facts.readBack.road == ReadBackFacts::Road::None) return known;
    if (facts.readBack.road == ReadBackFacts::Road::Told) return facts.readBack.found;
    return hostReadBack(facts, known);
}

namespace {

DeviceOutcome decideValue(const DeviceFacts& f) {
    DeviceOutcome o;
    o.former = trim(f.former);
    o.expected = trim(f.expected);
    o.message = f.message;
    o.status = f.end == FlashEnd::None ? -1 : f.status;
    o.saveUnconfirmed = f.saveUnconfirmed;

    // Left alone at load.
    if (f.end == FlashEnd::None && !f.givenUp && !f.interrupted) {
        if (f.unread && f.unreadCounts) {
            o.value = DeviceValue::NotRead;
            o.reason = *f.unread;
            return o;
        }
        o.value = DeviceValue::NotWanted;
        o.rule = f.refusedBy.empty() ? "not-supported" : f.refusedBy;
        o.versionRule = f.versionRule;
        if (f.unread) o.reason = *f.unread;
        return o;
    }

    // Left out: an interrupt came before its flash, or its task was given up
    // before its result.
    if (f.end == FlashEnd::Interrupted || (f.end == FlashEnd::None && f.interrupted && !f.givenUp)) {
        o.value = DeviceValue::LeftOut;
        o.by = LeftOutBy::Interrupt;
        o.unfinished = f.begun;
        o.attemptInterrupted = f.begun;
        return o;
    }
    if (f.end == FlashEnd::None) {
        // Given up while it flashed the device: what it took counts, and a
        // download that went to it may have left the image.
        const HeldImage took = f.mark != HeldImage::None ? f.mark : f.taken;
        o.givenUp = true;
        o.attemptFailed = f.begun;
        o.reason.kind = "none";
        o.reason.text = "its flash task was given up";
        if (f.begun && took != HeldImage::None) {
            o.held = took;
            o.value = valueOfHeld(took);
            if (took == HeldImage::UntilReboot || took == HeldImage::UntilPowerCycle) o.pendingRevision = o.expected;
            return o;
        }
        if (f.begun && f.downloadSent) {
            o.value = DeviceValue::MayHold;
            o.held = HeldImage::Unconfirmed;
            o.unfinished = true;
            return o;
        }
        o.value = DeviceValue::LeftOut;
        o.by = LeftOutBy::GivenUp;
        o.unfinished = f.reached || f.begun;
        return o;
    }

    if (f.end == FlashEnd::Failed) {
        decideFailure(f, o);
        return o;
    }

    // A success. Another device found in its place by the re-check after
    // its flash: the flash took, the device is no longer there.
    const HeldImage took = heldOfEnd(f.end);
    if (f.replacedAfter) {
        o.replaced = true;
        o.queued = f.queuedOnController;
        o.replacedText = f.replacedText;
        o.attemptFailed = true;
        o.status = 103;
        o.held = took;
        o.value = valueOfHeld(took);
        o.reason.kind = "read-back";
        o.reason.answer = "mismatch";
        o.reason.text = failureReason(f.replacedText);
        if (took == HeldImage::Running) o.revisionAfter = o.expected;
        else o.pendingRevision = o.expected;
        return o;
    }
    // What it runs or holds after it: a third revision, or its former one
    // held for its next start, is not what the image is named for.
    if (!f.afterSuccess.empty() && isOtherRevision(f.afterSuccess, f.former, f.expected, f.afterPending)) {
        o.value = DeviceValue::RunsOther;
        o.attemptFailed = true;
        o.status = 107;
        o.revision = trim(f.afterSuccess);
        o.pending = f.afterPending;
        o.reason = f.afterRead;
        if (o.reason.answer.empty()) o.reason.answer = "mismatch";
        // Its flash reported a success; what was read after it fails it.
        o.message = "Flash failed\n\t" + (o.reason.text.empty() ? std::string("its firmware read after its flash is " + o.revision) : o.reason.text);
        (o.pending ? o.pendingRevision : o.revisionAfter) = o.revision;
        return o;
    }
    o.held = took;
    o.value = valueOfHeld(took);
    const std::string after = trim(f.afterSuccess);
    if (took == HeldImage::Running) {
        o.revisionAfter = !after.empty() && !f.afterPending ? after : o.expected;
    } else {
        o.pendingRevision = !after.empty() && f.afterPending ? after : o.expected;
    }
    return o;
}

}  // namespace

DeviceOutcome decideDeviceValue(const DeviceFacts& f) {
    DeviceOutcome o = decideValue(f);
    // A device not read at load was not flashed: a reason that names
    // nothing is still its read, never a flash that failed. (One whose
    // flash began and needed a read that failed has its line's text.)
    if (o.value == DeviceValue::NotRead && !o.attemptFailed && !f.downloadSent &&
        (o.reason.text.empty() || o.reason.text == failureReason(std::string())))
        o.reason.text = "it could not be read";
    return o;
}

// ---------------------------------------------------------------------------
// The texts a value gives

std::string failureReason(const std::string& failure) {
    std::string reason;
    for (const std::string& line : split(failure, "\n", false)) {
        std::string text = trim(line);
        // The line says "not flashed" itself.
        if (text.rfind("Not flashed: ", 0) == 0) text = text.substr(13);
        if (text.empty()) continue;
        if (!reason.empty()) reason += "; ";
        reason += text;
    }
    return reason.empty() ? std::string("its flash failed") : reason;
}

std::string heldImageText(HeldImage held) {
    switch (held) {
    case HeldImage::UntilReboot:
        return "The device holds the new FW image: it runs after the next system reboot";
    case HeldImage::UntilPowerCycle:
        return "The device holds the new FW image: it runs after the next system power cycle";
    case HeldImage::Running:
        return "The device runs the new FW image";
    case HeldImage::Unconfirmed:
        return "The device may hold the new FW image: its state could not be read after the download";
    case HeldImage::None:
        break;
    }
    return {};
}

namespace {

// A revision read back, said as what it is: one the version rules cannot
// place (cut within its field, "ZJ5.") is named so, not read as another.
std::string revisionRead(const std::string& running) {
    return hal::FlashDevice::Disk::placesRevision(running) ? running
                                                          : running + " (a revision the version rules cannot place)";
}

// What a device holds for its next start that is not the package's version.
std::string heldRevisionClause(const std::string& held, const std::string& former, const std::string& expected) {
    return "holds firmware " + held + " for its next start, " +
           (same(held, former) ? "its former firmware, not the package's " + expected
                               : "neither its former firmware " + former + " nor the package's " + expected);
}

const char kQueuedForTheBay[] =
    "The new FW image stays queued on the controller for this bay: the controller gives it to the drive in the bay "
    "at the next system reboot";

}  // namespace

std::string bannerText(const DeviceOutcome& o) {
    // A task given up writes no banner.
    if (o.givenUp) return {};
    if (o.value == DeviceValue::RunsOther) {
        return o.pending ? "The device " + heldRevisionClause(o.revision, o.former, o.expected)
                         : "The device runs firmware " + revisionRead(o.revision) + ", neither its former firmware " + o.former +
                               " nor the package's " + o.expected;
    }
    if (o.value == DeviceValue::KeepsFormer && !o.revision.empty())
        return "The device took nothing: it still runs its former firmware " + o.revision;
    if (o.replaced) {
        std::string text = trim(o.replacedText) + "\n";
        if (!trim(o.message).empty()) text += "Its flash had reported: " + trim(o.message) + "\n";
        return trim(text + (o.queued ? std::string(kQueuedForTheBay) : heldImageText(o.held)));
    }
    if (!o.attemptFailed) return {};
    return heldImageText(o.held);
}

std::string deviceLine(const std::string& name, const DeviceOutcome& o) {
    const std::string reason = failureReason(o.message);
    if (o.givenUp) {
        switch (o.value) {
        case DeviceValue::LeftOut:
            if (o.by == LeftOutBy::Interrupt) return {};
            // Begun, its flash may be unfinished; reached, the task checked
            // the device before its flash.
            if (o.attemptFailed) break;
            return name + " was not flashed: the run gave up its flash task " +
                   (o.unfinished ? "while it checked the device before its flash" : "before it reached it");
        case DeviceValue::MayHold:
            break;
        default:
            return "The run gave up the flash task of " + name + " after the device took its new FW image. " +
                   heldImageText(o.held);
        }
        return "The flash of " + name + " may be unfinished: the run gave up its flash task while it was flashing it";
    }
    switch (o.value) {
    case DeviceValue::NotWanted:
        // A version ranked newer than the package's is said with the rule
        // that ranked it: a revision with letters may surprise.
        if (o.rule == "newer" && !o.former.empty() && !o.expected.empty())
            return name + " is left alone: the " +
                   (o.versionRule == "drive" ? "drive version rules (letters rank above digits)" : "version rules") +
                   " rank its firmware " + o.former + " newer than the package's " + o.expected +
                   "; /g or /f updates it";
        return {};
    case DeviceValue::NotRead:
        // Not read on the flash road: the read that failed is its reason.
        // (Those the load could not read are named by the inventory's lines.)
        if (o.status < 0) return {};
        return name + " could not be read (" + (o.reason.text.empty() ? reason : o.reason.text) +
               "), so it was not updated";
    case DeviceValue::LeftOut:
        return {};
    case DeviceValue::RunsOther:
        if (o.pending) return name + " failed to flash and " + heldRevisionClause(o.revision, o.former, o.expected) +
                              ": " + reason;
        return name + " failed to flash and runs firmware " + revisionRead(o.revision) + ", neither its former firmware " +
               o.former + " nor the package's " + o.expected + ": " + reason;
    case DeviceValue::KeepsFormer:
        if (!o.revision.empty())
            return name + " was not flashed (it still runs its former firmware " + o.revision + "): " + reason;
        return name + " was not flashed: " + reason;
    case DeviceValue::WaitsReboot:
    case DeviceValue::WaitsPowerCycle:
    case DeviceValue::RunsNew:
        // Every piece went through, yet the device never said that it saved
        // the image: what it runs after its next start is not known.
        if (o.saveUnconfirmed && !o.attemptFailed)
            return name + ": the save of the new FW image could not be confirmed (its download status could not be "
                          "read)";
        break;
    default:
        break;
    }
    if (!o.attemptFailed) return {};
    if (o.replaced) {
        const std::string why = failureReason(o.replacedText + "\nIts flash had reported: " + o.message);
        if (o.queued)
            return name + " failed to flash: the new FW image stays queued on the controller for its bay, and the "
                          "controller gives it to the drive in the bay at the next system reboot: " + why;
        return name + " failed to flash and runs the new FW image: " + why;
    }
    switch (o.held) {
    case HeldImage::Unconfirmed:
        return name +
               " failed to flash and may hold the new FW image (its state could not be read after the download): " +
               reason;
    case HeldImage::UntilReboot:
        return name + " failed to flash and holds the new FW image (it runs after the next system reboot): " + reason;
    case HeldImage::UntilPowerCycle:
        return name + " failed to flash and holds the new FW image (it runs after the next system power cycle): " +
               reason;
    case HeldImage::Running:
        return name + " failed to flash and runs the new FW image: " + reason;
    case HeldImage::None:
        break;
    }
    return name + " was not flashed: " + reason;
}

std::vector<std::int32_t> countsOf(const DeviceOutcome& o) {
    std::vector<std::int32_t> counts;
    if (o.attemptFailed) counts.push_back(ComponentLogger::FailedAttempts);
    if (o.attemptInterrupted) counts.push_back(ComponentLogger::InterruptedAttempts);
    switch (o.value) {
    case DeviceValue::NotWanted:
        // Neither a device the package does not name nor one a discovery run
        // only listed is one the run opted not to flash.
        if (o.rule == "not-selected") counts.push_back(ComponentLogger::UserSkipped);
        else if (o.rule != "not-supported" && o.rule != "discovery") counts.push_back(ComponentLogger::ComponentSkipped);
        break;
    case DeviceValue::NotRead:
        counts.push_back(ComponentLogger::UnreadDevices);
        break;
    case DeviceValue::RunsNew:
        counts.push_back(ComponentLogger::Activated);
        break;
    case DeviceValue::WaitsReboot:
        counts.push_back(ComponentLogger::RebootNeeded);
        break;
    case DeviceValue::WaitsPowerCycle:
        counts.push_back(ComponentLogger::PowerCycleNeeded);
        break;
    case DeviceValue::MayHold:
        counts.push_back(ComponentLogger::UnconfirmedImages);
        break;
    default:
        break;
    }
    return counts;
}

}  // namespace Corvex
