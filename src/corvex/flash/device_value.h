#pragma once
// What each device the run considered holds when the run ends: one value,
// decided in one place (decideDeviceValue) from the facts the inventory,
// the installer's filters, the flash road and the task pool gathered.
// Every text, count and answer of the run that speaks of a device is read
// from its value: the device's line in Install's message (deviceLine), what
// its end banner adds (bannerText), the summary's counts (countsOf), the
// status its flash reports (DeviceOutcome::status), and the run record.
//
// The values:
// - NotWanted: the run left it alone, by a rule (rule: "up-to-date",
//   "newer" and where a version rule decided versionRule "drive" or
//   "simple"; "not-supported", "not-selected", "other-maker", "status",
//   "no-flash-mode", "blank-revision", "restricted", "standard-version",
//   "zoning", "no-deferred", "discovery" for a run that only lists them);
// - NotRead: a read of it (or of a device it was held back for) failed at
//   load, or one its flash needed before anything was sent to it;
// - RunsNew, WaitsReboot, WaitsPowerCycle: it runs the new image, or holds
//   it until the next system reboot or power cycle;
// - MayHold: its last download went unanswered and nothing read after it
//   tells what it holds;
// - RunsOther: it runs, or holds for its next start, a third revision (or
//   its former one held for its next start);
// - KeepsFormer: it took nothing;
// - LeftOut: an interrupt or a given-up flash task left it out.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/request_answer.h"

namespace Corvex {

// What a device holds of a flash, as the road knows it: nothing; the new
// image until the next system reboot or power cycle; the new image running;
// or, where nothing read tells, an image it may hold.
enum class HeldImage { None, UntilReboot, UntilPowerCycle, Running, Unconfirmed };

enum class DeviceValue {
    NotWanted,
    NotRead,
    RunsNew,
    WaitsReboot,
    WaitsPowerCycle,
    MayHold,
    RunsOther,
    KeepsFormer,
    LeftOut,
};

enum class LeftOutBy { Interrupt, GivenUp };

// The record's word for a value ("not-wanted", "runs-new" ...).
const char* valueName(DeviceValue value);

// What a drive's download reached on its flash road.
struct DownloadFacts {
    bool whole = false;           // one went out whole
    bool answerLost = false;      // and lost its last answer
    bool activationLost = false;  // or the last answer of a mode that runs its image with that command
    bool accepted = false;        // the drive took the last command of one
    bool activated = false;       // and that command runs the image
    bool pendingSet = false;      // a queued image was marked pending (it left the host)
    bool throughController = false;
    bool nvme = false;
    bool sata = false;            // a SATA drive's saved download runs after a power cycle
};

// What the read after a failed flash that sent a download found. Each road
// reads what it can (a drive: the version it runs, then what its controller
// holds queued for it, a download it saved or its firmware slots; a
// controller: its running and pending firmware; an enclosure processor:
// its download microcode status); what it did not ask stays unasked.
struct ReadBackFacts {
    enum class Road { None, Told, Drive, Controller, EnclosureProcessor };
    Road road = Road::None;
    // The read could not be made at all (it threw).
    bool failed = false;
    // A road that tells what it found as what the device holds (a device
    // kind without reads of its own): found.
    HeldImage found = HeldImage::None;
    // A drive: its version held against the expected one.
    enum class Version { NotAsked, Matches, Differs, Unread };
    Version version = Version::NotAsked;
    std::string revision;
    // Through its controller: the deferred-update status, and the version
    // queued for it (empty: none).
    bool queueAsked = false;
    bool queueRead = false;
    std::string queued;
    // Directly: a download it saved that no activation took.
    bool holdsSaved = false;
    // An NVMe drive's firmware slots: read, and whether the slot it runs
    // from its next reset holds the expected version.
    bool slotsAsked = false;
    bool slotsRead = false;
    bool nextSlotHolds = false;
    // A controller read again: its running and pending firmware.
    bool controllerRead = false;
    std::string running;
    std::string pending;
    // An enclosure processor: its download microcode status.
    bool sepStatusRead = false;
    std::uint8_t sepStatus = 0;
    // A controller's or enclosure processor's image: whether it reached the
    // device whole, and whether the device refused it.
    bool reachWhole = false;
    bool reachRefused = false;
};

// How a flash ended, by the class of its result.
enum class FlashEnd { None, Activated, Reboot, PowerCycle, Interrupted, Failed };

struct DeviceFacts {
    // --- At load.
    // The rule of the filter that refused it (NotWanted), and the version
    // rule that decided where one did.
    std::string refusedBy;
    std::string versionRule;
    // A read of it that failed at load; unreadCounts: it is one the package
    // may update (a failure of the run), else the rule in refusedBy leaves
    // it alone all the same.
    std::optional<hal::RequestAnswer> unread;
    bool unreadCounts = false;

    // --- Its flash.
    bool reached = false;  // its task reached it (its begin banner)
    bool begun = false;    // its flash was begun (the re-check let it go)
    FlashEnd end = FlashEnd::None;
    std::int32_t status = -1;             // its result's status
    HeldImage mark = HeldImage::None;     // its result's held-image mark
    // The road's notes: a command of a download went to it, a whole
    // download was taken, what it took (and whether its controller holds
    // it for its bay).
    bool downloadSent = false;
    bool downloadAccepted = false;
    HeldImage taken = HeldImage::None;
    // Every piece of its image went through, and it never said that it
    // saved the image (its download status could not be read).
    bool saveUnconfirmed = false;
    bool queuedOnController = false;
    DownloadFacts download;
    // The read after a failure that sent a download (readBackMade).
    bool readBackMade = false;
    ReadBackFacts readBack;
    // Its version as the inventory read it, and the package's.
    std::string former;
    std::string expected;
    // After a success: what it runs, or holds for its next start (pending),
    // as its flash's own reads and its re-check found (empty: untold), and
    // the read that found it.
    std::string afterSuccess;
    bool afterPending = false;
    hal::RequestAnswer afterRead;
    // A revision its road read back that is neither its former one nor
    // the expected one (the road stopped on it), or its former one held for
    // its next start (otherPending).
    std::string otherRevision;
    bool otherPending = false;
    // Another device stands in its place, found by the re-check after its
    // flash; the text that says so.
    bool replacedAfter = false;
    std::string replacedText;
    // The request and answer that stopped its flash, and its message.
    std::optional<hal::RequestAnswer> failure;
    std::string message;
    // A failed read of what it stands behind took it out of the tree
    // before its failure was taken: that read, its text naming it.
    std::optional<hal::RequestAnswer> lostBy;
    // Its flash stopped on a read of the device it needed before anything
    // was sent to it.
    bool unreadOnTheRoad = false;

    // --- After the pool.
    bool interrupted = false;  // its task reached it after an interrupt
    bool givenUp = false;      // its task was given up before its result
};

struct DeviceOutcome {
    DeviceValue value = DeviceValue::NotWanted;
    std::string rule;
    std::string versionRule;
    LeftOutBy by = LeftOutBy::Interrupt;
    bool unfinished = false;
    // Its flash task was given up before its result.
    bool givenUp = false;
    // What the image it holds is (for the texts of a failure that holds it).
    HeldImage held = HeldImage::None;
    // Its flash was attempted and failed, or an interrupt cut it once begun.
    bool attemptFailed = false;
    bool attemptInterrupted = false;
    // The status its end banner reports; -1: none (no flash ended).
    std::int32_t status = -1;
    // RunsOther: the revision it runs or holds (pending); KeepsFormer after a
    // read back: the former revision it still runs.
    std::string revision;
    bool pending = false;
    std::string former;
    std::string expected;
    // What the record says it runs after its flash, and holds for its next
    // start (empty: not known).
    std::optional<std::string> revisionAfter;
    std::optional<std::string> pendingRevision;
    // Its flash's message, and what stopped it (or what failed at load).
    std::string message;
    hal::RequestAnswer reason;
    // Another device stands in its place; the text that says so; and
    // whether its controller holds its image queued for its bay.
    bool replaced = false;
    std::string replacedText;
    bool queued = false;
    // It took every piece of its image but did not confirm its save.
    bool saveUnconfirmed = false;
};

// The one decision.
DeviceOutcome decideDeviceValue(const DeviceFacts& facts);

// Whether a failed flash reads its device again before its value is
// decided: a command of a download went to it, so it may hold what it was
// sent, whatever the failure said.
bool readsBackAfterFailure(const DeviceFacts& facts);

// The part of the decision that reads a failed flash's read-back: what the
// device holds, from what the road knew (known: the result's mark, else the
// road's note), its download and the read. When the read shows a revision
// that is neither the former nor the expected one, other is set to it.
HeldImage heldAfterReadBack(const DeviceFacts& facts, HeldImage known, std::string& other);

// Whether running is a revision other than the former and the expected one
// (each known); with formerToo, the former one counts as other too (held
// for the next start, it would start on what it ran).
bool isOtherRevision(const std::string& running, const std::string& former, const std::string& expected,
                     bool formerToo = false);

// The texts a value gives.
// The line of Install's message that names the device; empty when its value
// needs none (a success, a device left alone without a reason, a device left
// out, whose lines the run writes together).
std::string deviceLine(const std::string& name, const DeviceOutcome& outcome);
// What the end banner adds to the flash's message (empty: nothing).
std::string bannerText(const DeviceOutcome& outcome);
// The line that says what the device holds after a failure (HeldImage).
std::string heldImageText(HeldImage held);
// The summary counts the value stands in, as (ComponentLogger category, 1).
std::vector<std::int32_t> countsOf(const DeviceOutcome& outcome);

// A failure's lines as one line, "; " between them.
std::string failureReason(const std::string& failure);

}  // namespace Corvex
