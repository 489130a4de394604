// The one decision of what a device holds: every value with the facts that
// give it, and every text each value gives (its line in Install's message,
// what its end banner adds, the counts it stands in, the status its flash
// ends with).
#include "corvex/flash/device_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvex/flash/device_book.h"
#include "corvex/runtime/component_logger.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::DeviceFacts;
using Corvex::DeviceOutcome;
using Corvex::DeviceValue;
using Corvex::FlashEnd;
using Corvex::HeldImage;
using Corvex::ReadBackFacts;

const std::string kName = "Drive 1I:1:1 (Vorel R4210 in Slot 1)";

// A drive on 5.00, flashed to 5.20.
DeviceFacts drive() {
    DeviceFacts f;
    f.former = "5.00";
    f.expected = "5.20";
    return f;
}

DeviceFacts failed(const std::string& message, std::int32_t status = 107) {
    DeviceFacts f = drive();
    f.reached = f.begun = true;
    f.end = FlashEnd::Failed;
    f.status = status;
    f.message = message;
    return f;
}

DeviceFacts succeeded(FlashEnd end, std::int32_t status) {
    DeviceFacts f = drive();
    f.reached = f.begun = true;
    f.end = end;
    f.status = status;
    f.message = "Deferred flashes will be performed on next system reboot";
    return f;
}

// A drive flashed through its controller whose failure read it back.
DeviceFacts readBackThroughController(ReadBackFacts::Version version, bool queueRead, const std::string& queued) {
    DeviceFacts f = failed("Fenrik flash failed");
    f.downloadSent = true;
    f.download.throughController = true;
    f.download.pendingSet = true;
    f.readBackMade = true;
    f.readBack.road = ReadBackFacts::Road::Drive;
    f.readBack.version = version;
    f.readBack.revision = version == ReadBackFacts::Version::Matches ? "5.20" : "5.00";
    f.readBack.queueAsked = true;
    f.readBack.queueRead = queueRead;
    f.readBack.queued = queued;
    return f;
}

struct Case {
    const char* name;
    std::function<DeviceFacts()> facts;
    DeviceValue value;
    std::string line;    // its line in Install's message ("" none)
    std::string banner;  // what its end banner adds ("" nothing)
    std::vector<std::int32_t> counts;
    std::int32_t status = -1;
    std::string rule = "";
    // The record's reason text ("" not checked).
    std::string reasonText = "";
};

const char kFailed[] = "Direct flash failed\n\tDevice X failed to flash";
const std::string kLostBy =
    "its controller Kavel R4210 in Slot 1 could not be read again: OPERATION_DISCOVER_PHYSICAL_DRIVES on ctrl-1 "
    "failed: no answer within 180 seconds";

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Left alone at load or at Install, by a rule.
        {"up to date",
         [] {
             DeviceFacts f = drive();
             f.refusedBy = "up-to-date";
             f.versionRule = "drive";
             return f;
         },
         DeviceValue::NotWanted, "", "", {ComponentLogger::ComponentSkipped}, -1, "up-to-date"},
        {"not selected",
         [] {
             DeviceFacts f = drive();
             f.refusedBy = "not-selected";
             return f;
         },
         DeviceValue::NotWanted, "", "", {ComponentLogger::UserSkipped}, -1, "not-selected"},
        {"not supported", [] { return drive(); }, DeviceValue::NotWanted, "", "", {}, -1, "not-supported"},
        // Ranked newer by the drive rules (letters rank above digits): its
        // line says the rule that ranked it.
        {"newer by the drive rules",
         [] {
             DeviceFacts f = drive();
             f.former = "5.00a";
             f.refusedBy = "newer";
             f.versionRule = "drive";
             return f;
         },
         DeviceValue::NotWanted,
         kName + " is left alone: the drive version rules (letters rank above digits) rank its firmware 5.00a newer "
                 "than the package's 5.20; /g or /f updates it",
         "", {ComponentLogger::ComponentSkipped}, -1, "newer"},
        {"blank at load",
         [] {
             DeviceFacts f = drive();
             f.former = "    ";
             f.refusedBy = "blank-revision";
             return f;
         },
         DeviceValue::NotWanted, "", "", {ComponentLogger::ComponentSkipped}, -1, "blank-revision"},
        // A read that failed at load: not read where the package may update
        // it, else left alone by the rule that would leave it alone anyway.
        {"not read",
         [] {
             DeviceFacts f = drive();
             f.unread = hal::readFailureText("IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h");
             f.unreadCounts = true;
             return f;
         },
         DeviceValue::NotRead, "", "", {ComponentLogger::UnreadDevices}, -1, "",
         "IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h"},
        // Nothing names the read: still no flash that failed, none was made.
        {"not read, no read named",
         [] {
             DeviceFacts f = drive();
             f.unread = hal::readFailureText("");
             f.unreadCounts = true;
             return f;
         },
         DeviceValue::NotRead, "", "", {ComponentLogger::UnreadDevices}, -1, "", "it could not be read"},
        {"not read, up to date all the same",
         [] {
             DeviceFacts f = drive();
             f.unread = hal::readFailureText("SCSI Inquiry failed");
             f.refusedBy = "up-to-date";
             return f;
         },
         DeviceValue::NotWanted, "", "", {ComponentLogger::ComponentSkipped}, -1, "up-to-date"},
        // Successes.
        {"runs the new image", [] { return succeeded(FlashEnd::Activated, 20); }, DeviceValue::RunsNew, "", "",
         {ComponentLogger::Activated}, 20},
        {"waits for the reboot", [] { return succeeded(FlashEnd::Reboot, 21); }, DeviceValue::WaitsReboot, "", "",
         {ComponentLogger::RebootNeeded}, 21},
        {"waits for the power cycle", [] { return succeeded(FlashEnd::PowerCycle, 21); },
         DeviceValue::WaitsPowerCycle, "", "", {ComponentLogger::PowerCycleNeeded}, 21},
        // A success after which a third revision is read, or the former one
        // held for the next start: the read that found it is the reason.
        {"holds a third revision after a success",
         [] {
             DeviceFacts f = succeeded(FlashEnd::Reboot, 21);
             f.afterSuccess = "6.66";
             f.afterPending = true;
             f.afterRead.text = "its pending firmware reads 6.66 after its flash";
             return f;
         },
         DeviceValue::RunsOther,
         kName + " failed to flash and holds firmware 6.66 for its next start, neither its former firmware 5.00 nor "
                 "the package's 5.20: Flash failed; its pending firmware reads 6.66 after its flash",
         "The device holds firmware 6.66 for its next start, neither its former firmware 5.00 nor the package's 5.20",
         {ComponentLogger::FailedAttempts}, 107},
        {"holds its former revision after a success",
         [] {
             DeviceFacts f = succeeded(FlashEnd::Reboot, 21);
             f.afterSuccess = "05.00";
             f.afterPending = true;
             return f;
         },
         DeviceValue::RunsOther,
         kName + " failed to flash and holds firmware 05.00 for its next start, its former firmware, not the "
                 "package's 5.20: Flash failed; its firmware read after its flash is 05.00",
         "The device holds firmware 05.00 for its next start, its former firmware, not the package's 5.20",
         {ComponentLogger::FailedAttempts}, 107},
        {"still runs its former revision after a success",
         [] {
             DeviceFacts f = succeeded(FlashEnd::Reboot, 21);
             f.afterSuccess = "5.00";
             return f;
         },
         DeviceValue::WaitsReboot, "", "", {ComponentLogger::RebootNeeded}, 21},
        // Another drive found in the bay after a flash that took.
        {"replaced after its flash",
         [] {
             DeviceFacts f = succeeded(FlashEnd::Activated, 20);
             f.message = "NDU flashing completed successfully";
             f.replacedAfter = true;
             f.replacedText = "The device's serial number has changed\n\tThe drive in this bay was replaced";
             return f;
         },
         DeviceValue::RunsNew,
         kName + " failed to flash and runs the new FW image: The device's serial number has changed; The drive in "
                 "this bay was replaced; Its flash had reported: NDU flashing completed successfully",
         "The device's serial number has changed\n\tThe drive in this bay was replaced\nIts flash had reported: NDU "
         "flashing completed successfully\nThe device runs the new FW image",
         {ComponentLogger::FailedAttempts, ComponentLogger::Activated}, 103},
        {"replaced after its controller queued its image",
         [] {
             DeviceFacts f = succeeded(FlashEnd::Reboot, 21);
             f.queuedOnController = true;
             f.replacedAfter = true;
             f.replacedText = "The device's serial number has changed";
             return f;
         },
         DeviceValue::WaitsReboot,
         kName + " failed to flash: the new FW image stays queued on the controller for its bay, and the controller "
                 "gives it to the drive in the bay at the next system reboot: The device's serial number has changed; "
                 "Its flash had reported: Deferred flashes will be performed on next system reboot",
         "The device's serial number has changed\nIts flash had reported: Deferred flashes will be performed on next "
         "system reboot\nThe new FW image stays queued on the controller for this bay: the controller gives it to the "
         "drive in the bay at the next system reboot",
         {ComponentLogger::FailedAttempts, ComponentLogger::RebootNeeded}, 103},
        // Failures.
        {"took nothing", [] { return failed(kFailed); }, DeviceValue::KeepsFormer,
         kName + " was not flashed: Direct flash failed; Device X failed to flash", "",
         {ComponentLogger::FailedAttempts}, 107},
        // Its flash met it missing (an attribute read empty) after a failed
        // read of its controller took it out of the tree: that read is why.
        // A failure the device answered stays its own, whatever went after.
        {"taken out of the tree by a failed read",
         [] {
             DeviceFacts f = failed("Fenrik flash failed\n\tError when building Fenrik object\nReceived an empty "
                                    "string\n\tEmpty value for attribute: Firmware");
             f.lostBy = hal::readFailureText(kLostBy);
             return f;
         },
         DeviceValue::KeepsFormer, kName + " was not flashed: " + kLostBy, "", {ComponentLogger::FailedAttempts}, 107,
         "", kLostBy},
        {"a command not sent to it once it was out of the tree",
         [] {
             DeviceFacts f = failed("Command failed\n\tDevice X failed BMIC SenseDeferredUpdateStatus");
             f.failure = hal::RequestAnswer();
             f.failure->request = "SENSE DEFERRED UPDATE STATUS";
             f.failure->kind = "bmic";
             f.lostBy = hal::readFailureText(kLostBy);
             return f;
         },
         DeviceValue::KeepsFormer, kName + " was not flashed: " + kLostBy, "", {ComponentLogger::FailedAttempts}, 107,
         "", kLostBy},
        {"a failure of its own, then taken out of the tree",
         [] {
             DeviceFacts f = failed("WRITE BUFFER failed: sense key 4h, ASC 44h, ASCQ 00h");
             f.failure = hal::RequestAnswer();
             f.failure->request = "WRITE BUFFER";
             f.failure->kind = "scsi";
             f.failure->answer = "check-condition";
             f.lostBy = hal::readFailureText(kLostBy);
             return f;
         },
         DeviceValue::KeepsFormer, kName + " was not flashed: WRITE BUFFER failed: sense key 4h, ASC 44h, ASCQ 00h", "",
         {ComponentLogger::FailedAttempts}, 107},
        {"holds the image its failure marked",
         [] {
             DeviceFacts f = failed(kFailed);
             f.mark = HeldImage::UntilPowerCycle;
             return f;
         },
         DeviceValue::WaitsPowerCycle,
         kName + " failed to flash and holds the new FW image (it runs after the next system power cycle): Direct "
                 "flash failed; Device X failed to flash",
         "The device holds the new FW image: it runs after the next system power cycle",
         {ComponentLogger::FailedAttempts, ComponentLogger::PowerCycleNeeded}, 107},
        {"a read-back that could not be made after a download",
         [] {
             DeviceFacts f = failed(kFailed);
             f.downloadSent = true;
             f.readBackMade = true;
             f.readBack.failed = true;
             return f;
         },
         DeviceValue::MayHold,
         kName + " failed to flash and may hold the new FW image (its state could not be read after the download): "
                 "Direct flash failed; Device X failed to flash",
         "The device may hold the new FW image: its state could not be read after the download",
         {ComponentLogger::FailedAttempts, ComponentLogger::UnconfirmedImages}, 107},
        {"read back running the new image",
         [] {
             DeviceFacts f = failed(kFailed);
             f.downloadSent = true;
             f.readBackMade = true;
             f.readBack.road = ReadBackFacts::Road::Drive;
             f.readBack.version = ReadBackFacts::Version::Matches;
             f.readBack.revision = "5.20";
             return f;
         },
         DeviceValue::RunsNew, kName + " failed to flash and runs the new FW image: Direct flash failed; Device X failed "
                                       "to flash",
         "The device runs the new FW image", {ComponentLogger::FailedAttempts, ComponentLogger::Activated}, 107},
        {"read back running a third revision",
         [] {
             DeviceFacts f = failed(kFailed);
             f.downloadSent = true;
             f.readBackMade = true;
             f.readBack.road = ReadBackFacts::Road::Drive;
             f.readBack.version = ReadBackFacts::Version::Differs;
             f.readBack.revision = "6.66";
             return f;
         },
         DeviceValue::RunsOther,
         kName + " failed to flash and runs firmware 6.66, neither its former firmware 5.00 nor the package's 5.20: "
                 "Direct flash failed; Device X failed to flash",
         "The device runs firmware 6.66, neither its former firmware 5.00 nor the package's 5.20",
         {ComponentLogger::FailedAttempts}, 107},
        {"queued for it, read through its controller",
         [] { return readBackThroughController(ReadBackFacts::Version::Differs, true, "5.20"); },
         DeviceValue::WaitsReboot,
         kName + " failed to flash and holds the new FW image (it runs after the next system reboot): Fenrik flash "
                 "failed",
         "The device holds the new FW image: it runs after the next system reboot",
         {ComponentLogger::FailedAttempts, ComponentLogger::RebootNeeded}, 107},
        {"its controller's status unread after its image was marked pending",
         [] { return readBackThroughController(ReadBackFacts::Version::Unread, false, ""); }, DeviceValue::MayHold,
         kName + " failed to flash and may hold the new FW image (its state could not be read after the download): "
                 "Fenrik flash failed",
         "The device may hold the new FW image: its state could not be read after the download",
         {ComponentLogger::FailedAttempts, ComponentLogger::UnconfirmedImages}, 107},
        // On the package's version already, read back running it after a
        // download it refused: it took nothing.
        {"ran the package's version and took nothing",
         [] {
             DeviceFacts f = readBackThroughController(ReadBackFacts::Version::Matches, true, "");
             f.former = "5.20";
             return f;
         },
         DeviceValue::KeepsFormer,
         kName + " was not flashed (it still runs its former firmware 5.20): Fenrik flash failed",
         "The device took nothing: it still runs its former firmware 5.20", {ComponentLogger::FailedAttempts}, 107},
        // A read the flash needed before anything was sent: not read, and the
        // flash begun counted as the attempt that failed.
        {"a read on the road before anything was sent",
         [] {
             DeviceFacts f = failed("Command failed\n\tDevice X failed SCSI Inquiry", 130);
             f.unreadOnTheRoad = true;
             return f;
         },
         DeviceValue::NotRead,
         kName + " could not be read (Command failed; Device X failed SCSI Inquiry), so it was not updated", "",
         {ComponentLogger::FailedAttempts, ComponentLogger::UnreadDevices}, 130},
        // Left out.
        {"reached after an interrupt",
         [] {
             DeviceFacts f = drive();
             f.end = FlashEnd::Interrupted;
             f.status = 102;
             return f;
         },
         DeviceValue::LeftOut, "", "", {}, 102},
        {"given up before its task reached it",
         [] {
             DeviceFacts f = drive();
             f.givenUp = true;
             return f;
         },
         DeviceValue::LeftOut, kName + " was not flashed: the run gave up its flash task before it reached it", "", {}},
        {"given up while its task checked it",
         [] {
             DeviceFacts f = drive();
             f.givenUp = true;
             f.reached = true;
             return f;
         },
         DeviceValue::LeftOut,
         kName + " was not flashed: the run gave up its flash task while it checked the device before its flash", "",
         {}},
        {"given up while it was flashed, nothing sent",
         [] {
             DeviceFacts f = drive();
             f.givenUp = true;
             f.reached = f.begun = true;
             return f;
         },
         DeviceValue::LeftOut,
         "The flash of " + kName + " may be unfinished: the run gave up its flash task while it was flashing it", "",
         {ComponentLogger::FailedAttempts}},
        {"given up after a download went to it",
         [] {
             DeviceFacts f = drive();
             f.givenUp = true;
             f.reached = f.begun = f.downloadSent = true;
             return f;
         },
         DeviceValue::MayHold,
         "The flash of " + kName + " may be unfinished: the run gave up its flash task while it was flashing it", "",
         {ComponentLogger::FailedAttempts, ComponentLogger::UnconfirmedImages}},
        {"given up after it took its image",
         [] {
             DeviceFacts f = drive();
             f.givenUp = true;
             f.reached = f.begun = f.downloadSent = true;
             f.taken = HeldImage::UntilReboot;
             return f;
         },
         DeviceValue::WaitsReboot,
         "The run gave up the flash task of " + kName +
             " after the device took its new FW image. The device holds the new FW image: it runs after the next "
             "system reboot",
         "", {ComponentLogger::FailedAttempts, ComponentLogger::RebootNeeded}},
    };
    return table;
}

TEST(DeviceValueTest, EachValueComesFromItsFactsAndGivesItsTexts) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const DeviceOutcome outcome = Corvex::decideDeviceValue(c.facts());
        EXPECT_EQ(outcome.value, c.value) << Corvex::valueName(outcome.value);
        EXPECT_EQ(Corvex::deviceLine(kName, outcome), c.line);
        EXPECT_EQ(Corvex::bannerText(outcome), c.banner);
        EXPECT_EQ(Corvex::countsOf(outcome), c.counts);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.rule, c.rule);
        if (!c.reasonText.empty()) {
            EXPECT_EQ(outcome.reason.text, c.reasonText);
        }
    }
}

// The record's words for the values, and the rules' version rule kept.
TEST(DeviceValueTest, NamesAndRulesForTheRecord) {
    const std::pair<DeviceValue, const char*> names[] = {
        {DeviceValue::NotWanted, "not-wanted"},  {DeviceValue::NotRead, "not-read"},
        {DeviceValue::RunsNew, "runs-new"},      {DeviceValue::WaitsReboot, "waits-reboot"},
        {DeviceValue::WaitsPowerCycle, "waits-power-cycle"}, {DeviceValue::MayHold, "may-hold"},
        {DeviceValue::RunsOther, "runs-other"},  {DeviceValue::KeepsFormer, "keeps-former"},
        {DeviceValue::LeftOut, "left-out"}};
    for (const auto& [value, name] : names) EXPECT_STREQ(Corvex::valueName(value), name);
    DeviceFacts f = drive();
    f.refusedBy = "newer";
    f.versionRule = "simple";
    EXPECT_EQ(Corvex::decideDeviceValue(f).versionRule, "simple");
}

// The book's counts are a reading of its values: a device recorded again
// stands in the counts of its last value only, and a cleared book in none.
TEST(DeviceBookTest, CountsReadTheLastValueOfEachDevice) {
    ComponentLogger logger;
    Corvex::DeviceBook book(&logger);
    DeviceFacts notWanted = drive();
    notWanted.refusedBy = "status";
    book.record(nullptr, "a", Corvex::decideDeviceValue(notWanted));
    book.record(nullptr, "b", Corvex::decideDeviceValue(succeeded(FlashEnd::Reboot, 21)));
    EXPECT_EQ(logger.getSummary(), "Corvex opted to not flash 1 device\nReboot needed to activate 1 new FW image");
    // Device a, flashed after all, failed holding its image.
    DeviceFacts held = failed(kFailed);
    held.mark = HeldImage::UntilReboot;
    book.record(nullptr, "a", Corvex::decideDeviceValue(held));
    EXPECT_EQ(logger.getSummary(), "1 flash attempt failed\nReboot needed to activate 2 new FW images");
    EXPECT_EQ(book.entries().size(), 2u);
    book.clear();
    EXPECT_EQ(logger.getSummary(), "");
}

// A flash that sent its image and failed, read back on its former
// version: the read-back is the reason, with what it found, where the
// failure named no request; a failure that named its request keeps it.
TEST(DeviceValueTest, AReadBackOnTheFormerVersionIsTheReason) {
    DeviceFacts f = readBackThroughController(ReadBackFacts::Version::Differs, true, "");
    f.download.throughController = false;
    f.readBack.queueAsked = false;
    f.downloadAccepted = true;
    const DeviceOutcome o = Corvex::decideDeviceValue(f);
    EXPECT_EQ(o.value, DeviceValue::KeepsFormer);
    EXPECT_EQ(o.reason.kind, "read-back");
    EXPECT_EQ(o.reason.answer, "mismatch");
    EXPECT_NE(o.reason.text.find("the version read after its flash is 5.00"), std::string::npos) << o.reason.text;
    EXPECT_EQ(o.revisionAfter, "5.00");
    // The line stays the failure's.
    EXPECT_EQ(Corvex::deviceLine(kName, o), kName + " was not flashed: Fenrik flash failed");
    DeviceFacts named = f;
    named.message = "Direct flash failed\n\tSCSI Write Buffer mode 0xE failed: SCSI status 08h";
    const DeviceOutcome busy = Corvex::decideDeviceValue(named);
    EXPECT_EQ(busy.reason.kind, "scsi");
    EXPECT_EQ(busy.reason.answer, "busy");
}

// A failure text of the run read back into the facts of its request and
// answer.
TEST(RequestAnswerTest, AFailureTextGivesItsRequestAndAnswer) {
    struct Row {
        const char* text;
        const char* request;
        const char* kind;
        const char* answer;
        std::optional<unsigned> opcode, bmicOpcode, senseKey, asc, scsiStatus, commandStatus;
        std::optional<std::uint64_t> bytes;
        std::optional<double> seconds = std::nullopt;
        // Of an NVMe drive; the system error.
        bool nvme = false;
        std::optional<std::int64_t> systemError = std::nullopt;
    } rows[] = {
        {"IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h", "IDENTIFY PHYSICAL DRIVE", "bmic",
         "check-condition", 0x26, 0x15, 4, 0x44, 2, std::nullopt, std::nullopt, std::nullopt},
        {"SCSI Write Buffer mode 0xE failed: SCSI status 08h", "WRITE BUFFER", "scsi", "busy", 0x3B, std::nullopt,
         std::nullopt, std::nullopt, 8, std::nullopt, std::nullopt, std::nullopt},
        {"Set Deferred Update Status (disk 1, status 0x2) failed: command status 4", "SET DEFERRED UPDATE STATUS",
         "bmic", "refused", 0x27, 0x37, std::nullopt, std::nullopt, std::nullopt, 4, std::nullopt, std::nullopt},
        {"Identify Controller came back with 60 of 4096 bytes", "IDENTIFY CONTROLLER", "bmic", "cut", 0x26, 0x11,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, 60, std::nullopt},
        {"INQUIRY answered with status CHECK CONDITION", "INQUIRY", "scsi", "check-condition", 0x12, std::nullopt,
         std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt, std::nullopt},
        {"SCSI Inquiry VPD page 0x80 came back cut short (4 bytes)", "INQUIRY VPD page 80h", "scsi", "cut", 0x12,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4, std::nullopt},
        // A request the library stopped waiting for at its time-out, and
        // the SCSI statuses named by their names.
        {"SCSI Inquiry failed: no answer within 180 s", "INQUIRY", "scsi", "no-answer", 0x12, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 180.0},
        {"Identify Physical Drive (disk 2) failed: no answer within 120 s", "IDENTIFY PHYSICAL DRIVE", "bmic",
         "no-answer", 0x26, 0x15, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 120.0},
        {"IDENTIFY PHYSICAL DRIVE failed: BUSY", "IDENTIFY PHYSICAL DRIVE", "bmic", "busy", 0x26, 0x15,
         std::nullopt, std::nullopt, 8, std::nullopt, std::nullopt, std::nullopt},
        {"SCSI Inquiry failed: TASK SET FULL", "INQUIRY", "scsi", "task-set-full", 0x12, std::nullopt, std::nullopt,
         std::nullopt, 0x28, std::nullopt, std::nullopt, std::nullopt},
        {"SCSI Write Buffer mode 0x7 failed: RESERVATION CONFLICT", "WRITE BUFFER", "scsi", "reservation-conflict",
         0x3B, std::nullopt, std::nullopt, std::nullopt, 0x18, std::nullopt, std::nullopt, std::nullopt},
        // No answer, its time-out not said.
        {"ATA Identify Device failed: no answer", "IDENTIFY DEVICE", "ata", "no-answer", 0xEC, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // The same label of an NVMe drive is its NVMe Identify.
        {"Identify Controller came back with 0 of 4096 bytes", "IDENTIFY CONTROLLER", "nvme", "cut", 0x06,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, true},
        // The controller's flash, refused with its sense: the operation is
        // several controller commands and its text names none of them, so
        // no opcode is read into it (the operation names the one that
        // failed, nameRequestByCodes).
        {"OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: sense key 3h, ASC 11h, ASCQ 00h",
         "FLASH CONTROLLER FIRMWARE", "bmic", "check-condition", std::nullopt, std::nullopt, 3, 0x11, 2, std::nullopt,
         std::nullopt},
        // A node that could not be opened, an I/O control that failed: the
        // system's error.
        {"its node could not be opened (error 32)", "open", "ioctl", "system-error", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 32},
        {"its disk node did not open (error 2)", "open", "ioctl", "system-error", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 2},
        {"its storage property query failed (error 1117)", "IOCTL_STORAGE_QUERY_PROPERTY", "ioctl", "system-error",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 1117},
        // No answer within the time it was given, and no answer alone.
        {"OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: no answer within 30 s", "FLASH SEP FIRMWARE",
         "scsi", "no-answer", 0x3B, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         30.0},
        {"OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: no answer", "FLASH SEP FIRMWARE", "scsi",
         "no-answer", 0x3B, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // A read that failed without its answer names none.
        {"REPORT PHYSICAL LUNS failed", "REPORT PHYSICAL LUNS", "scsi", "", 0xC3, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // A text that joins several failures: the request is read with the
        // answer of its own failure, never with another's ("low-level status
        // 13" is the operation's, not the list's); a text whose first
        // failure names no request is read for the next.
        {"OPERATION_DISCOVER_PHYSICAL_DRIVES on AC:840004071 failed: low-level status 13; its list of its devices "
         "could not be read (REPORT PHYSICAL LUNS failed); its identity could not be read: IDENTIFY CONTROLLER failed",
         "REPORT PHYSICAL LUNS", "scsi", "", 0xC3, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"The device could not be read again; SCSI Inquiry failed: SCSI status 08h", "INQUIRY", "scsi", "busy", 0x12,
         std::nullopt, std::nullopt, std::nullopt, 8, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const hal::RequestAnswer answer = hal::readFailureText(row.text, row.nvme);
        EXPECT_EQ(answer.request, row.request);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.answer, row.answer);
        EXPECT_EQ(answer.opcode, row.opcode);
        EXPECT_EQ(answer.bmicOpcode, row.bmicOpcode);
        EXPECT_EQ(answer.senseKey, row.senseKey);
        EXPECT_EQ(answer.asc, row.asc);
        EXPECT_EQ(answer.scsiStatus, row.scsiStatus);
        EXPECT_EQ(answer.commandStatus, row.commandStatus);
        EXPECT_EQ(answer.bytes, row.bytes);
        EXPECT_EQ(answer.systemError, row.systemError);
        EXPECT_EQ(answer.seconds, row.seconds);
        EXPECT_EQ(answer.text, row.text);
    }
}

// A controller command is named by its two opcodes, as it went out; one the
// run has no name for by those opcodes, never by another command's name.
TEST(RequestAnswerTest, AControllerCommandIsNamedByItsOpcodes) {
    struct Row {
        unsigned opcode, bmicOpcode;
        const char* request;
    } rows[] = {
        {0x27, 0xD2, "COLLECT BUFFER"},
        {0x27, 0xD3, "FREE COLLECTED BUFFER"},
        {0x26, 0xE3, "HARDWARE SECURITY UPDATE"},
        {0x27, 0xF7, "FLASH CONTROLLER FIRMWARE"},
        {0x26, 0x11, "IDENTIFY CONTROLLER"},
        {0x27, 0x36, "WRITE DEFERRED UPDATE"},
        // F7h read (26h) is no command the run sends.
        {0x26, 0xF7, "BMIC 26h/F7h"},
        {0x27, 0xAB, "BMIC 27h/ABh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        hal::RequestAnswer answer = hal::readFailureText(
            "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: SCSI status 08h");
        hal::nameRequestByCodes(answer, "bmic", row.opcode, row.bmicOpcode);
        EXPECT_EQ(answer.request, row.request);
        EXPECT_EQ(answer.kind, "bmic");
        EXPECT_EQ(answer.opcode, row.opcode);
        EXPECT_EQ(answer.bmicOpcode, row.bmicOpcode);
        // The answer stays the one that came.
        EXPECT_EQ(answer.answer, "busy");
        EXPECT_EQ(answer.scsiStatus, 8u);
    }
}

// A request whose I/O control came back cut is that I/O control, cut, under
// the request's name: naming it again keeps the I/O control.
TEST(RequestAnswerTest, ARequestWhoseIoControlCameBackCutKeepsTheIoControl) {
    for (const char* label : {"SCSI Inquiry VPD page 0x80", "ATA Identify Device", "Sense Deferred Update Status"}) {
        SCOPED_TRACE(label);
        hal::RequestAnswer answer = hal::answerFromStatus(13, 0, 0, 0, 0, 0);
        hal::carriedCut(answer, 0);
        hal::nameRequest(answer, label);
        hal::RequestAnswer named;
        hal::nameRequest(named, label);
        EXPECT_EQ(answer.request, named.request);
        EXPECT_EQ(answer.kind, "ioctl");
        EXPECT_EQ(answer.ioctl, "IOCTL_SCSI_MINIPORT");
        EXPECT_EQ(answer.answer, "cut");
        EXPECT_EQ(answer.bytes, 0u);
        EXPECT_FALSE(answer.opcode);
        EXPECT_FALSE(answer.bmicOpcode);
        EXPECT_FALSE(answer.systemError);
    }
}

// A request the inventory kept by its kind and codes is named as the run
// names it; one the run has no name of its own for goes by its codes, never
// unnamed.
TEST(RequestAnswerTest, ARequestKeptByItsCodesIsNamed) {
    struct Row {
        const char* kind;
        std::optional<unsigned> opcode, bmicOpcode;
        int vpdPage;
        const char* request;
    } rows[] = {
        {"bmic", 0x26, 0x11, -1, "IDENTIFY CONTROLLER"},
        {"bmic", 0x26, 0x65, -1, "SENSE BUS PARAMETERS"},
        {"bmic", 0x26, 0x64, -1, "SENSE CONTROLLER PARAMETERS"},
        {"bmic", 0x27, 0x36, -1, "WRITE DEFERRED UPDATE"},
        // An opcode several commands share.
        {"bmic", 0x26, 0xC1, -1, "BMIC 26h/C1h"},
        {"scsi", 0x12, std::nullopt, -1, "INQUIRY"},
        {"scsi", 0x12, std::nullopt, 0x00, "INQUIRY VPD page 00h"},
        {"scsi", 0x12, std::nullopt, 0x83, "INQUIRY VPD page 83h"},
        {"scsi", 0x1C, std::nullopt, -1, "RECEIVE DIAGNOSTIC RESULTS"},
        {"scsi", 0x5A, std::nullopt, -1, "SCSI 5Ah"},
        {"ata", 0xEC, std::nullopt, -1, "IDENTIFY DEVICE"},
        {"ata", 0x2F, std::nullopt, -1, "READ LOG EXT"},
        {"nvme", 0x06, std::nullopt, -1, "IDENTIFY CONTROLLER"},
        {"nvme", 0x02, std::nullopt, -1, "GET LOG PAGE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        hal::RequestAnswer answer;
        hal::nameRequestByCodes(answer, row.kind, row.opcode, row.bmicOpcode, row.vpdPage);
        EXPECT_EQ(answer.request, row.request);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.opcode, row.opcode);
        EXPECT_EQ(answer.bmicOpcode, row.bmicOpcode);
    }
}

// An I/O control the inventory kept by its codes is named as the run names
// it in its texts; one it has no name for goes by its codes.
TEST(RequestAnswerTest, AnIoControlKeptByItsCodesIsNamed) {
    struct Row {
        std::uint32_t controlCode;
        const char* signature;
        std::optional<std::uint32_t> function;
        const char* request;
        const char* ioctl;
    } rows[] = {
        {0x2D1400, "", std::nullopt, "IOCTL_STORAGE_QUERY_PROPERTY", "IOCTL_STORAGE_QUERY_PROPERTY"},
        {0x4D008, "CSMIALL", 3, "CSMIALL controller status", "IOCTL_SCSI_MINIPORT"},
        {0x4D008, "CSMIALL", 2, "CSMIALL controller configuration", "IOCTL_SCSI_MINIPORT"},
        {0x4D008, "TVKCSMI", 3, "TVKCSMI controller status", "IOCTL_SCSI_MINIPORT"},
        {0x4D008, "CSMISAS", 20, "CSMISAS 14h", "IOCTL_SCSI_MINIPORT"},
        {0x4D008, "", std::nullopt, "IOCTL_SCSI_MINIPORT", "IOCTL_SCSI_MINIPORT"},
        {0x7405C, "", std::nullopt, "IOCTL 7405Ch", "IOCTL 7405Ch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        hal::RequestAnswer answer = hal::answerFromStatus(170, 0, 0, 0, 0, 0);
        answer.controlCode = row.controlCode;
        answer.signature = row.signature;
        answer.function = row.function;
        hal::nameRequestByCodes(answer, "ioctl", std::nullopt, std::nullopt);
        EXPECT_EQ(answer.request, row.request);
        EXPECT_EQ(answer.ioctl, row.ioctl);
        EXPECT_EQ(answer.kind, "ioctl");
        EXPECT_EQ(answer.controlCode, row.controlCode);
        EXPECT_FALSE(answer.opcode);
        // The answer stays the one that came.
        EXPECT_EQ(answer.answer, "system-error");
        EXPECT_EQ(answer.systemError, 170);
    }
}

// The status fields of a request the library ended at its time-out give no
// answer within that time-out; the transport's own failure stays a system
// error.
TEST(RequestAnswerTest, ARequestEndedAtItsTimeOutIsNoAnswerWithItsSeconds) {
    const hal::RequestAnswer ended = hal::answerFromStatus(121, 0, 0, 0, 0, 0, 180);
    EXPECT_EQ(ended.answer, "no-answer");
    EXPECT_EQ(ended.seconds, 180.0);
    EXPECT_FALSE(ended.systemError);
    const hal::RequestAnswer failed = hal::answerFromStatus(121, 0, 0, 0, 0, 0);
    EXPECT_EQ(failed.answer, "system-error");
    EXPECT_EQ(failed.systemError, 121);
    EXPECT_FALSE(failed.seconds);
}

}  // namespace
