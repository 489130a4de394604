// The fault sweep's judge against made-up runs of the demo server: a true
// run and true failures it must pass, and a table of false runs, each of
// which it must flag under the rule it breaks. No tarvo-host runs: the runs
// are the scenario, states, traces and texts a run of tarvo-host would leave.
// Beside them: the version rules, the trace's reading, a run kept as files and
// corvex-sweep-judge's answers.
#include "sweep_judge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char kController[] = "Vorel R4210 in Slot 1";
const char kSep[] = "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)";
const char kBay1[] = "Drive 1I:1:1 (Vorel R4210 in Slot 1)";
const char kBay2[] = "Drive 1I:1:2 (Vorel R4210 in Slot 1)";
const char kNvme[] = "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)";
const char kSasDrive[] = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)";
const char kSataDrive[] = "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)";
const char kHba[] = "CSMI HBA Host Bus Adapter in Slot 2";

json demoServer() {
    std::ifstream in(CORVEX_DEMO_SERVER);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// One device's flash as the engineering log tells it.
struct Flash {
    std::string name;
    std::string serial;
    int status;            // -1: its flash never completed (its task was given up)
    std::string sentence;  // what follows the completion line, if anything
};

// A made-up run of the demo server: its options, flashes, summary lines,
// Install's answer and message, exit code, the devices' state after it and
// its trace.
// The name a made-up run's record goes by, beside its engineering log.
const char kRecordName[] = "QV100520_2026_12_15_02_32_07.json";

struct Made {
    json scenario = demoServer();
    std::vector<std::string> args = {"/s"};
    std::vector<Flash> flashes;
    std::vector<std::string> summary;
    int answer = 2;
    std::vector<std::string> message;  // after the status's sentence
    int exitCode = 2;
    json state;
    std::vector<std::string> trace;
    std::vector<std::string> afterAnswer;  // the trace's lines after tarvo-host's mark of the answer
    std::string extraLog;  // more of the engineering log
    std::string tail;      // what the process wrote after Install's message

    // Where the outputs tell otherwise than Install's message and answer: the
    // copy of the message under the summary's "Exit Status:", the status
    // that line gives, the summary lines of the engineering log.
    std::optional<std::vector<std::string>> copy;
    std::optional<int> exitStatus;
    // The answer's sentence, where the run gives the short one.
    std::optional<std::string> sentence;
    std::optional<std::vector<std::string>> logSummary;
    // The run's record (none where null), as the logs say where it is.
    json record;

    sweep::Run run() const {
        sweep::Run r;
        r.scenario = scenario;
        r.args = args;
        r.exitCode = exitCode;
        static const char* const sentences[] = {
            "A fatal error occurred. See engineering log for details.", "Selected devices updated successfully.",
            "A reboot is required to complete update.",
            ("Update not attempted (or interrupted). All selected devices are either up-to-date or have newer versions "
             "installed.")};
        // The summary block, as standard output and the logs end with it.
        const auto block = [&](const std::vector<std::string>& summaryLines) {
            const int status = exitStatus.value_or(answer);
            // Without summary lines the block goes from its banner to "Exit
            // Status:".
            std::vector<std::string> lines = {"============ Summary ============", "Corvex Finished"};
            if (!summaryLines.empty()) {
                lines.insert(lines.end(), {"", "Summary Messages", "================"});
                lines.insert(lines.end(), summaryLines.begin(), summaryLines.end());
                lines.push_back("");
            }
            lines.insert(lines.end(), {"Exit Status: " + std::to_string(status), status == answer && sentence ? *sentence : std::string(sentences[status])});
            const std::vector<std::string>& under = copy ? *copy : message;
            lines.insert(lines.end(), under.begin(), under.end());
            return lines;
        };
        std::string log = "[ Dec 15 02:32:07 ] 1: Sending SCSI Inquiry command to device HBA:1\n" + extraLog;
        if (!record.is_null()) {
            log += "[ Dec 15 02:32:07 ] Run record: C:\\tvksystem\\log\\" + std::string(kRecordName) + "\n";
            r.record = record;
            r.recordName = kRecordName;
        }
        for (const Flash& f : flashes) {
            log += "[ Dec 15 02:32:07 ] Flashing device: " + f.name + "\n";
            log += "[ Dec 15 02:32:07 ] \tSerial Number:    " + f.serial + "\n";
            // A flash its task was given up in ends without its status.
            if (f.status >= 0) log += "[ Dec 15 02:32:07 ] Dec 15 02:32:07 Complete flash, status " + std::to_string(f.status) + "\n";
            if (!f.sentence.empty()) log += "[ Dec 15 02:32:07 ] " + f.sentence + "\n";
            log += "[ Dec 15 02:32:07 ] ===========================================================\n";
        }
        for (const std::string& line : block(logSummary.value_or(summary))) log += "[ Dec 15 02:32:07 ] " + line + "\n";
        r.componentLog = log;
        r.logs = log;
        r.out.clear();
        for (const std::string& line : block(summary)) r.out += line + "\n";
        r.out += "Install: status " + std::to_string(answer) + "\nMessage: " + (sentence ? *sentence : std::string(sentences[answer])) + "\n";
        for (const std::string& line : message) r.out += line + "\n";
        r.out += tail;
        r.state = state;
        r.trace = sweep::parseTrace(traceText());
        return r;
    }
    // The trace as the simulator writes it, with tarvo-host's mark of
    // Install's answer after it.
    std::string traceText() const {
        std::string text;
        for (const std::string& line : trace) text += line + "\n";
        text += "answered status=" + std::to_string(answer) + "\n";
        for (const std::string& line : afterAnswer) text += line + "\n";
        return text;
    }
    // Install answers 0 (exit 1) with the summary as its message's lines.
    void fatal() {
        answer = 0;
        exitCode = 1;
    }
};

// The trace's lines of the demo server's flashes.
const char kInquiry[] = "  scsi %s cdb=12 00 00 00 5F 00 out=0 alloc=95 -> status=0x00 data=95";
const char kWriteBuffer0E[] = "  scsi %s cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 -> status=0x00 data=0";
const char kWriteBuffer0F[] = "  scsi %s cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 -> status=0x00 data=0";
const char kIdentifyController[] = "  scsi ra4210 cdb=26 00 00 00 00 00 11 04 60 00 out=0 alloc=1120 -> status=0x00 data=1120";
const char kCollect[] = "  scsi ra4210 cdb=27 00 00 00 01 01 D2 40 00 00 out=16384 alloc=16384 -> status=0x00 data=0";
const char kFlashController[] = "  scsi ra4210 cdb=27 00 00 00 00 00 F7 00 00 00 out=0 alloc=0 -> status=0x00 data=0";
const char kFenrik[] = "  scsi ra4210 cdb=27 00 %s 01 01 00 36 80 00 00 out=32768 alloc=32768 -> status=0x00 data=0";
const char kPending[] = "  scsi ra4210 cdb=27 00 %s 00 00 00 37 00 04 00 out=4 alloc=4 -> status=0x00 data=0";
const char kDeferredStatus[] = "  scsi ra4210 cdb=26 00 %s 00 00 00 27 00 9C 00 out=0 alloc=156 -> status=0x00 data=156";
const char kSepSegment[] = "  scsi backplane cdb=3B 0E 00 00 %s 00 00 10 00 00 out=4096 alloc=4096 -> status=0x00 data=0";
const char kSepStatus[] = "  scsi backplane cdb=1C 01 0E 10 08 00 out=0 alloc=4104 -> status=0x00 data=24";
const char kSataDownload[] =
    "  scsi hba-bay2 cdb=85 0D 06 00 %s 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 -> status=0x00 data=0";
const char kSsp[] = "ioctl 0x00000D64 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=628 out=628 -> ok bytes=628";
const char kCiss[] = "ioctl 0x00000114 ciss code=0x0004D008 signature=TVKCISS function=0x00000002 in=1268 out=1268 -> ok bytes=1268";
const char kNvmeDisk[] = "ioctl 0x00000CD4 nvdisk0 code=0x0004D014 in=88 out=88 -> ok bytes=56";

std::string on(const char* format, const std::string& what) {
    char line[300];
    std::snprintf(line, sizeof line, format, what.c_str());
    return line;
}

const char kMayHoldSentence[] = "The device may hold the new FW image: its state could not be read after the download";

// The true run: the controller, its enclosure processor and its two drives
// hold their images for the next reboot; the NVMe drive runs its image (its
// commit ran it at once), as do the adapter's two drives.
Made trueRun() {
    Made m;
    m.flashes = {{kController, "", 21, ""},       {kSep, "", 21, ""},
                 {kBay1, "ZT00000001", 21, ""},    {kBay2, "ZTS0000001", 21, ""},
                 {kNvme, "ZTN0000001", 20, ""},    {kSasDrive, "ZT00000002", 20, ""},
                 {kSataDrive, "ZTS0000002", 20, ""}};
    m.summary = {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
    m.message = m.summary;
    m.state = {{"ctl:ra4210", {{"revision", "1.00"}, {"pendingRevision", "5.20"}}},
               {"ses:5000B5A000000E00", {{"revision", "5.00"}, {"pendingRevision", "5.20"}}},
               {"sas:5000B5A000000010", {{"revision", "5.00"}, {"pendingRevision", "5.20"}, {"pendingOnController", true}}},
               {"ata:ZTS0000001", {{"revision", "5.00"}, {"pendingRevision", "5.20"}, {"pendingOnController", true}}},
               {"nvme:ZTN0000001", {{"activeSlot", 1}, {"slots", {"5.20", ""}}}},
               {"sas:5000B5A000000030", {{"revision", "5.20"}}},
               {"ata:ZTS0000002", {{"revision", "5.20"}}}};
    m.trace = {"clock 1000",
               // 1-5: the controller
               kCiss, kCollect, kFlashController, kCiss, kIdentifyController,
               // 6-10: its enclosure processor
               on(kSepSegment, "00"), on(kSepSegment, "10"), on(kSepSegment, "20"), on(kSepSegment, "30"), kSepStatus,
               // 11-13, 14-16: its drives
               on(kFenrik, "01"), on(kPending, "01"), on(kDeferredStatus, "01"), on(kFenrik, "02"), on(kPending, "02"),
               on(kDeferredStatus, "02"),
               // 17-20: the NVMe drive
               kNvmeDisk, on(kWriteBuffer0E, "nvme0"), on(kWriteBuffer0F, "nvme0"), on(kInquiry, "nvme0"),
               // 21-26: the adapter's SAS drive
               kSsp, on(kWriteBuffer0E, "hba-bay1"), kSsp, on(kWriteBuffer0F, "hba-bay1"), kSsp, on(kInquiry, "hba-bay1"),
               // 27-30: its SATA drive
               kSsp, on(kSataDownload, "07"), kSsp, on(kInquiry, "hba-bay2"),
               "clock 61000"};
    return m;
}

// Where the trace's lines of each device stand (its first line is the clock's).
constexpr std::size_t kSasDownload = 22, kSasInquiry = 26, kSataDownloadAt = 28, kSataInquiry = 30;
constexpr std::size_t kBay1Fenrik = 11, kNvmeCommit = 19;

sweep::Clean clean() { return sweep::learnClean(trueRun().run()); }

// A device whose flash failed and that holds nothing: its flash line, its
// state entry gone, the counts and the fatal answer.
void notFlashed(Made& m, std::size_t flash, const std::string& key, const std::string& line) {
    m.flashes[flash].status = 107;
    const bool runs = m.state[key].contains("slots") || !m.state[key].contains("pendingRevision");
    m.state.erase(key);
    m.summary = {"1 flash attempt failed", std::string(runs ? "2" : "3") + " new FW images have been activated",
                 std::string("Reboot needed to activate ") + (runs ? "4" : "3") + " new FW images"};
    m.message = m.summary;
    if (!line.empty()) m.message.push_back(line);
    m.fatal();
}

// The adapter's SATA drive was sent no download and holds nothing; the line
// given names it.
void sataLeftOut(Made& m, const std::string& line) {
    m.trace.erase(m.trace.begin() + kSataDownloadAt);
    notFlashed(m, 6, "ata:ZTS0000002", line);
}

// A false run in which the SATA drive sent nothing is named so.
std::function<void(Made&)> sataSays(const std::string& tail) {
    return [tail](Made& m) { sataLeftOut(m, std::string(kSataDrive) + tail); };
}

// The device of flash line `flash` "may hold" its image: its flash line
// ends so with `status`, its state entry `key` is gone (none when empty),
// the counts (`activated` and `waiting` images besides it) and the fatal
// answer follow, and Install's message holds `line`.
void saysMayHold(Made& m, std::size_t flash, int status, const std::string& key, int activated, int waiting,
                 const std::string& line) {
    m.flashes[flash].status = status;
    m.flashes[flash].sentence = kMayHoldSentence;
    if (!key.empty()) m.state.erase(key);
    m.summary = {"1 flash attempt failed", std::to_string(activated) + " new FW images have been activated",
                 "Reboot needed to activate " + std::to_string(waiting) + " new FW images",
                 "1 device may hold a new FW image: its state could not be read"};
    m.message = m.summary;
    m.message.push_back(line);
    m.fatal();
}

// The adapter's SAS drive "may hold" its image: its WRITE BUFFER 0Fh got no
// answer, and no read of it came back after it.
void sasMayHold(Made& m) {
    m.trace[kSasDownload + 2] =
        "  scsi hba-bay1 cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 (fault timeOut) -> no response";
    m.trace[kSasInquiry] = "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault shortReply) -> status=0x00 data=35";
    saysMayHold(m, 5, 130, "sas:5000B5A000000030", 2, 4,
                std::string(kSasDrive) +
                    " failed to flash and may hold the new FW image (its state could not be read after the download): "
                    "Direct flash failed; SCSI Write Buffer mode 0xF failed: no answer");
}

// The adapter's SAS drive answered its INQUIRY after the flash with TASK
// SET FULL `tries` times before it came back, each try `msApart` of
// product time after the last.
void inquiryRetried(Made& m, std::size_t tries, long msApart) {
    const std::string full = "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault taskSetFull) -> status=0x28 data=0";
    m.trace.insert(m.trace.begin() + kSasInquiry, tries, full);
    m.trace.back() = "clock " + std::to_string(61000 + static_cast<long>(tries) * msApart);
}

// The first of the controller's drives: its pending mark got no answer, its
// status read failed, and the image of its next download mode was handed
// to the controller again with `answer`, which may drop the pending image;
// the drive holds nothing, and its line says it "may hold" the image.
void bay1MarkThenNextImage(Made& m, const std::string& answer) {
    m.trace[kBay1Fenrik + 1] = "  scsi ra4210 cdb=27 00 01 00 00 00 37 00 04 00 out=4 alloc=4 (fault timeOut) -> no response";
    m.trace[kBay1Fenrik + 2] = "  scsi ra4210 cdb=26 00 01 00 00 00 27 00 9C 00 out=0 alloc=156 (fault timeOut) -> no response";
    m.trace.insert(m.trace.begin() + kBay1Fenrik + 2, "  scsi ra4210 cdb=27 00 01 01 01 00 36 80 00 00 out=32768 alloc=32768 " + answer);
    saysMayHold(m, 2, 107, "sas:5000B5A000000010", 3, 3,
                std::string(kBay1) + " failed to flash and may hold the new FW image (its state could not be read after "
                                     "the download): BMIC SetDeferredUpdateStatus failed: no answer");
}

// The adapter's SATA drive saved its download (DOWNLOAD MICROCODE 0Eh)
// and runs it after the next power cycle, as its flash block and the
// counts say.
void sataSavedForPowerCycle(Made& m) {
    m.trace[kSataDownloadAt] = on(kSataDownload, "0E");
    m.state["ata:ZTS0000002"] = {{"revision", "5.00"}, {"pendingRevision", "5.20"}};
    m.flashes[6] = {kSataDrive, "ZTS0000002", 21, "Deferred flashes will be performed on next system power cycle"};
    m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images",
                 "Power cycle needed to activate 1 new FW image"};
    m.message = m.summary;
}

// The runs the product gets right that the judge once flagged: an interrupt
// at load and during the flash, a flash task given up on a held command, a
// drive put in its bay in place of another, a drive whose activations fail,
// an NVMe drive whose only slot is read-only.
const char kAllSeven[] = "Vorel R4210 in Slot 1, SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1), Drive 1I:1:1 "
                         "(Vorel R4210 in Slot 1), Drive 1I:1:2 (Vorel R4210 in Slot 1), Drive ZTN0000001 (NVME HBA Kavel NVMe "
                         "SSD controller in Slot 4), Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2), Drive ZTS0000002 "
                         "(CSMI HBA Host Bus Adapter in Slot 2)";

// Ctrl+C while the inventory read the adapter's SAS drive: every device is
// left out, nothing is sent, Install answers 3.
Made interruptedAtLoad() {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x12"}, {"reply", "interrupt"}, {"count", 1}}};
    m.trace = {"clock 1000", kSsp, "  scsi hba-bay1 cdb=12 00 00 00 60 00 out=0 alloc=96 (fault interrupt) -> status=0x00 data=96",
               "clock 2000"};
    m.flashes.clear();
    m.state = json::object();
    m.summary.clear();
    m.message = {std::string("The run was interrupted before any device was flashed: 7 devices were left out: ") + kAllSeven,
                 "Flashing interrupted"};
    m.extraLog = "[ Dec 15 02:32:07 ] Canceling Flash of <Vorel R4210 in Slot 1>\n";
    m.answer = m.exitCode = 3;
    m.sentence = "Update not attempted (or interrupted).";
    return m;
}

// Ctrl+C (or the session's end, `signal`) as the adapter's SAS drive took
// its image: that flash finishes, the SATA drive after it is left out, and
// Install answers as the flashes made.
Made interruptedInTheFlash(const char* signal) {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x3B"}, {"reply", "interrupt"}, {"signal", signal}, {"count", 1}}};
    m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault interrupt) -> status=0x00 data=0";
    m.trace.erase(m.trace.begin() + kSataDownloadAt - 1, m.trace.end() - 1);
    m.flashes.pop_back();
    m.state.erase("ata:ZTS0000002");
    m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
    m.message = m.summary;
    m.message.insert(m.message.end(), {"Flashing interrupted", std::string("The run was interrupted: 1 device was left out: ") + kSataDrive});
    return m;
}

// The adapter's SAS drive hangs on its image's segment, whole in one: its
// flash task stops beating and is given up while it flashes it (it may hold
// the image), and the SATA drive after it is left out.
Made givenUpOnAHold() {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x3B"}, {"reply", "hold"}, {"seconds", 3600}, {"count", 1}}};
    m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault hold) -> no response";
    m.trace.erase(m.trace.begin() + kSasDownload + 1, m.trace.end() - 1);
    m.flashes[5].status = -1;
    m.flashes.pop_back();
    m.state.erase("sas:5000B5A000000030");
    m.state.erase("ata:ZTS0000002");
    // Its flash had begun: an attempt that failed.
    m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 4 new FW images",
                 "1 device may hold a new FW image: its state could not be read"};
    m.message = m.summary;
    m.message.insert(m.message.end(),
                     {"Not all threads completed successfully. Any active/pending flashes could have timed-out and can not be "
                      "confirmed successful. See log for details",
                      "1 device was left out: the run gave up their flash task before it reached them",
                      std::string(kSataDrive) + " was not flashed: the run gave up its flash task before it reached it",
                      std::string("The flash of ") + kSasDrive + " may be unfinished: the run gave up its flash task while it "
                                                                 "was flashing it"});
    m.fatal();
    return m;
}

// The adapter's SAS drive was put in its bay in place of another after the
// inventory read its serial number: it is not flashed.
Made driveSwapped() {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][0]["serialAfter"] = {{"reads", 1}, {"serialNumber", "ZT0000009X"}};
    const std::string page80 = "  scsi hba-bay1 cdb=12 01 80 00 FF 00 out=0 alloc=255 -> status=0x00 data=14";
    m.trace.insert(m.trace.begin() + 1, {kSsp, page80});
    m.trace.erase(m.trace.begin() + kSasDownload + 1, m.trace.begin() + kSasInquiry + 3);
    m.trace.insert(m.trace.begin() + kSasDownload + 1, {kSsp, page80});
    notFlashed(m, 5, "sas:5000B5A000000030",
               std::string(kSasDrive) + " was not flashed: Cancelled queued flashes, if any; The device's serial number has "
                                        "changed. The drive in this bay was replaced during the run: it now reports serial "
                                        "number ZT0000009X where the inventory read ZT00000002.");
    return m;
}

// Install's message of a drive whose direct flash failed: the task's
// message, its detail, and the drive's own line (`why`: the command that
// failed, where one did).
void directFlashFailed(Made& m, const std::string& name, const std::string& why = "") {
    const std::string detail = "Device " + name + " of type 11 failed to flash" + (why.empty() ? "" : ": " + why);
    m.message.insert(m.message.end(), {"Direct flash failed", "\t" + detail, name + " was not flashed: Direct flash failed; " + detail});
}

// The adapter's SAS drive takes its image and answers its activation, but
// comes back on what it ran: its flash fails on the revision it reads back.
Made activationFails() {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][0]["activationFails"] = true;
    notFlashed(m, 5, "sas:5000B5A000000030", "");
    directFlashFailed(m, kSasDrive);
    return m;
}

// The adapter's SATA drive takes every image and answers it, but comes
// back on what it ran: its immediate image's read-back does not confirm it,
// and the next mode is tried (a saved image and its activation).
Made sataActivationFails() {
    Made m = trueRun();
    m.scenario["adapters"][1]["devices"][1]["activationFails"] = true;
    const std::string identify = "  scsi hba-bay2 cdb=85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00 out=0 alloc=512 -> status=0x00 data=512";
    m.trace.insert(m.trace.begin() + kSataDownloadAt + 1,
                   {identify, kSsp, on(kSataDownload, "0E"), kSsp,
                    "  scsi hba-bay2 cdb=85 06 04 00 0F 00 00 00 00 00 00 00 00 00 92 00 out=0 alloc=0 -> status=0x00 data=0", kSsp,
                    identify});
    notFlashed(m, 6, "ata:ZTS0000002", "");
    directFlashFailed(m, kSataDrive);
    return m;
}

// The NVMe drive's only slot is read-only: it refuses the activation that
// would put its image there.
Made nvmeReadOnlySlot() {
    Made m = trueRun();
    m.scenario["adapters"][3]["devices"][0]["firmwareSlots"] = 1;
    m.scenario["adapters"][3]["devices"][0]["slot1ReadOnly"] = true;
    m.trace[kNvmeCommit] = "  scsi nvme0 cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 -> status=0x02 data=0 sense=70 00 05 00 "
                           "00 00 00 0A 00 00 00 00 24 00 00 00 00 00";
    notFlashed(m, 4, "nvme:ZTN0000001", "");
    directFlashFailed(m, kNvme, "SCSI Write Buffer mode 0xF failed: sense key 5h, ASC 24h, ASCQ 00h");
    return m;
}

// ---------------------------------------------------------------------------
// Records: what the product keeps of each device, made up as it would keep
// them for the runs above.

const char kBoot[] = "Drive ZTS0000003 (Generic HBA Kavel SATA AHCI controller in Slot ATTR_VALUE_SLOT_UNKNOWN)";
const char kNvmeHba[] = "NVME HBA Kavel NVMe SSD controller in Slot 4";

// A device's entry in a run's record.
json entry(const std::string& name, const std::string& cls, const std::string& value, const json& fields) {
    json e = {{"name", name},          {"class", cls},          {"revisionBefore", "5.00"}, {"revisionAfter", nullptr},
              {"pendingRevision", nullptr}, {"value", value}, {"line", nullptr}};
    e.update(fields);
    return e;
}

// The reason of a device that took nothing: the request and its answer.
json reason(const std::string& request, const std::string& kind, const std::string& target, const json& fields) {
    json r = {{"request", request}, {"kind", kind}, {"target", target}, {"text", request + " failed"}};
    r.update(fields);
    return r;
}

json counts(int activated, int reboot, const json& more = json::object()) {
    json c = {{"activated", activated}, {"rebootNeeded", reboot}, {"powerCycleNeeded", 0}, {"mayHold", 0}, {"failedAttempts", 0},
              {"interruptedAttempts", 0}, {"notFlashedByCorvex", 0}, {"notFlashedByUser", 0}, {"notRead", 0}};
    c.update(more);
    return c;
}

// The true run's record: the controller, its enclosure processor and its
// drives wait for the reboot, the NVMe drive and the adapter's drives run
// the new image; the boot drive and the adapter the package has no image for.
json trueRecord() {
    const json devices = {
        entry(kController, "controller", "waits-reboot", {{"slot", "1"}, {"revisionBefore", "1.00"}, {"pendingRevision", "5.20"}}),
        entry(kSep, "sep", "waits-reboot",
              {{"serial", "ZTE0000001"}, {"sasAddress", "0x5000B5A000000E01"}, {"controller", kController}, {"pendingRevision", "5.20"}}),
        entry(kBay1, "drive", "waits-reboot",
              {{"protocol", "sas"}, {"serial", "ZT00000001"}, {"sasAddress", "0x5000B5A000000011"}, {"controller", kController},
               {"pendingRevision", "5.20"}}),
        entry(kBay2, "drive", "waits-reboot",
              {{"protocol", "sata"}, {"serial", "ZTS0000001"}, {"controller", kController}, {"pendingRevision", "5.20"}}),
        entry(kNvme, "drive", "runs-new", {{"protocol", "nvme"}, {"serial", "ZTN0000001"}, {"controller", kNvmeHba}, {"revisionAfter", "5.20"}}),
        entry(kSasDrive, "drive", "runs-new",
              {{"protocol", "sas"}, {"serial", "ZT00000002"}, {"sasAddress", "0x5000B5A000000031"}, {"controller", kHba},
               {"revisionAfter", "5.20"}}),
        entry(kSataDrive, "drive", "runs-new",
              {{"protocol", "sata"}, {"serial", "ZTS0000002"}, {"sasAddress", "0x5000B5A000000041"}, {"controller", kHba},
               {"revisionAfter", "5.20"}}),
        entry(kBoot, "drive", "not-wanted",
              {{"protocol", "sata"}, {"serial", "ZTS0000003"},
               {"controller", "Generic HBA Kavel SATA AHCI controller in Slot ATTR_VALUE_SLOT_UNKNOWN"}, {"rule", "not-supported"}}),
        entry(kHba, "hba", "not-wanted", {{"slot", "2"}, {"revisionBefore", nullptr}, {"rule", "not-supported"}}),
    };
    return {{"format", "corvex-run-record"},
            {"formatVersion", 1},
            {"package", {{"version", "5.20"}}},
            {"arguments", {"/s"}},
            {"started", "2026-12-15 02:32:07"},
            {"interrupted", false},
            {"answer", {{"internalStatus", 21}, {"status", 2}, {"sentence", "A reboot is required to complete update."}}},
            {"counts", counts(3, 4)},
            {"devices", devices}};
}

// The record's entry of the device of that name.
json& entryNamed(json& record, const std::string& name) {
    for (json& e : record["devices"])
        if (e["name"] == name) return e;
    throw std::runtime_error("no entry " + name);
}

// The entry's value and what goes with it, in place of what it had.
void setValue(json& record, const std::string& name, const std::string& value, const json& fields = json::object()) {
    json& e = entryNamed(record, name);
    for (const char* member : {"rule", "versionRule", "reason", "by", "unfinished"}) e.erase(member);
    e["value"] = value;
    e["revisionAfter"] = nullptr;
    e["pendingRevision"] = nullptr;
    e.update(fields);
}

void fatalAnswer(json& record, int internal) {
    record["answer"] = {{"internalStatus", internal}, {"status", 0}, {"sentence", "A fatal error occurred. See engineering log for details."}};
}

// The true runs above with the records their product keeps.
Made withTrueRecord() {
    Made m = trueRun();
    m.record = trueRecord();
    return m;
}

Made interruptedAtLoadWithRecord() {
    Made m = interruptedAtLoad();
    m.record = trueRecord();
    const std::string line = m.message.front();
    for (const char* name : {kController, kSep, kBay1, kBay2, kNvme, kSasDrive, kSataDrive})
        setValue(m.record, name, "left-out", {{"by", "interrupt"}, {"line", line}});
    m.record["interrupted"] = true;
    m.record["answer"] = {{"internalStatus", 102}, {"status", 3}, {"sentence", "Update not attempted (or interrupted)."}};
    m.record["counts"] = counts(0, 0);
    return m;
}

Made interruptedInTheFlashWithRecord() {
    Made m = interruptedInTheFlash("SIGINT");
    m.record = trueRecord();
    setValue(m.record, kSataDrive, "left-out", {{"by", "interrupt"}, {"line", m.message.back()}});
    m.record["interrupted"] = true;
    m.record["answer"]["internalStatus"] = 102;
    m.record["counts"] = counts(2, 4);
    return m;
}

Made givenUpOnAHoldWithRecord() {
    Made m = givenUpOnAHold();
    m.record = trueRecord();
    setValue(m.record, kSasDrive, "may-hold",
             {{"line", m.message.back()},
              {"reason", reason("WRITE BUFFER", "scsi", kSasDrive, {{"opcode", "0x3B"}, {"answer", "no-answer"}, {"seconds", 3600}})}});
    setValue(m.record, kSataDrive, "left-out", {{"by", "given-up"}, {"unfinished", false}, {"line", m.message[m.message.size() - 2]}});
    fatalAnswer(m.record, 106);
    m.record["counts"] = counts(1, 4, {{"mayHold", 1}, {"failedAttempts", 1}});
    return m;
}

// The adapter's SAS drive hangs on its INQUIRY as its task checks it
// before its flash: the task is given up with the drive reached and sent
// nothing ("unfinished"), and the SATA drive after it is left out.
Made givenUpWhileCheckingWithRecord() {
    Made m = givenUpOnAHoldWithRecord();
    m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x12"}, {"reply", "hold"}, {"seconds", 3600}, {"count", 1}}};
    m.trace[kSasDownload] = "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault hold) -> no response";
    m.summary = {"1 new FW image has been activated", "Reboot needed to activate 4 new FW images"};
    const std::string line = std::string(kSasDrive) + " was not flashed: the run gave up its flash task while it checked the device "
                                                      "before its flash";
    m.message = m.summary;
    m.message.insert(m.message.end(),
                     {"Not all threads completed successfully. Any active/pending flashes could have timed-out and can not be "
                      "confirmed successful. See log for details",
                      "1 device was left out: the run gave up their flash task before it reached them", line,
                      std::string(kSataDrive) + " was not flashed: the run gave up its flash task before it reached it"});
    setValue(m.record, kSasDrive, "left-out", {{"by", "given-up"}, {"unfinished", true}, {"line", line}});
    m.record["counts"] = counts(1, 4);
    return m;
}

// The controller's SENSE CONTROLLER PARAMETERS hangs as its task checks it
// before its flash: the task is given up with the controller reached and
// sent nothing, its enclosure processor not reached; its drives' task
// flashes them.
Made controllerGivenUpWhileCheckingWithRecord() {
    Made m = withTrueRecord();
    m.scenario["adapters"][0]["devices"][0]["faults"] = {
        {{"opcode", "0x26"}, {"bmicOpcode", "0x64"}, {"reply", "hold"}, {"seconds", 3600}, {"count", 1}}};
    m.trace.erase(m.trace.begin() + 1, m.trace.begin() + 11);
    m.trace.insert(m.trace.begin() + 1, "  scsi ra4210 cdb=26 00 00 00 00 00 64 02 00 00 out=0 alloc=512 (fault hold) -> no response");
    m.flashes.erase(m.flashes.begin(), m.flashes.begin() + 2);
    m.state.erase("ctl:ra4210");
    m.state.erase("ses:5000B5A000000E00");
    m.summary = {"3 new FW images have been activated", "Reboot needed to activate 2 new FW images"};
    const std::string controller = std::string(kController) + " was not flashed: the run gave up its flash task while it checked the "
                                                              "device before its flash";
    const std::string sep = std::string(kSep) + " was not flashed: the run gave up its flash task before it reached it";
    m.message = m.summary;
    m.message.insert(m.message.end(),
                     {"Not all threads completed successfully. Any active/pending flashes could have timed-out and can not be "
                      "confirmed successful. See log for details",
                      "1 device was left out: the run gave up their flash task before it reached them", controller, sep});
    m.fatal();
    setValue(m.record, kController, "left-out", {{"by", "given-up"}, {"unfinished", true}, {"line", controller}});
    setValue(m.record, kSep, "left-out", {{"by", "given-up"}, {"line", sep}});
    fatalAnswer(m.record, 106);
    m.record["counts"] = counts(3, 2);
    return m;
}

// The controller took its image, then its SENSE CONTROLLER PARAMETERS
// hangs as its task reads it after the flash: the task is given up, the
// controller holds its image for the reboot, its flash counted as an
// attempt that failed; its enclosure processor is not reached.
Made controllerGivenUpAfterItsImageWithRecord() {
    Made m = controllerGivenUpWhileCheckingWithRecord();
    m.trace = trueRun().trace;
    m.trace.erase(m.trace.begin() + 6, m.trace.begin() + 11);
    m.trace.insert(m.trace.begin() + 6, "  scsi ra4210 cdb=26 00 00 00 00 00 64 02 00 00 out=0 alloc=512 (fault hold) -> no response");
    m.flashes = trueRun().flashes;
    m.flashes[0].status = -1;
    m.flashes.erase(m.flashes.begin() + 1);
    m.state["ctl:ra4210"] = trueRun().state["ctl:ra4210"];
    m.summary = {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"};
    const std::string controller = "The run gave up the flash task of " + std::string(kController) +
                                   " after the device took its new FW image. The device holds the new FW image: it runs after the "
                                   "next system reboot";
    m.message[0] = m.summary[0];
    m.message.insert(m.message.begin() + 1, m.summary.begin() + 1, m.summary.end());
    m.message.erase(m.message.begin() + 3);
    m.message[m.message.size() - 2] = controller;
    setValue(m.record, kController, "waits-reboot",
             {{"pendingRevision", "5.20"}, {"flashFailed", true}, {"line", controller},
              {"reason", {{"kind", "none"}, {"target", kController}, {"text", "its flash task was given up"}}}});
    m.record["counts"] = counts(3, 3, {{"failedAttempts", 1}});
    return m;
}

// A drive that took nothing, with the reason its record gives.
Made keepsFormerWithRecord(Made m, const std::string& name, const json& why) {
    m.record = trueRecord();
    setValue(m.record, name, "keeps-former", {{"line", m.message.back()}, {"reason", why}});
    fatalAnswer(m.record, 107);
    json before = trueRecord();
    const bool ran = entryNamed(before, name)["value"] == "runs-new";
    m.record["counts"] = counts(ran ? 2 : 3, ran ? 4 : 3, {{"failedAttempts", 1}});
    return m;
}

// As givenUpOnAHoldWithRecord, and the NVMe drive, in a task of its own,
// is refused its INQUIRY before its flash: its flash fails and completes,
// and it was sent no image. The run gave up another task, not its own: it
// was not left out.
Made givenUpBesideAFailedFlashWithRecord() {
    Made m = givenUpOnAHoldWithRecord();
    m.trace.erase(m.trace.begin() + kNvmeCommit - 1, m.trace.begin() + kNvmeCommit + 2);
    m.trace.insert(m.trace.begin() + kNvmeCommit - 1,
                   "  scsi nvme0 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault checkCondition) -> status=0x02 data=0 "
                   "sense=70 00 04 00 00 00 00 0A 00 00 00 00 44 00 00 00 00 00");
    m.flashes[4].status = 130;
    m.state.erase("nvme:ZTN0000001");
    const std::vector<std::string> givenUp(m.message.begin() + static_cast<std::ptrdiff_t>(m.summary.size()), m.message.end());
    m.summary = {"2 flash attempts failed", "Reboot needed to activate 4 new FW images",
                 "1 device may hold a new FW image: its state could not be read",
                 "1 device was not updated because a read of the inventory failed"};
    const std::string reads = "SCSI Inquiry failed";
    const std::string line = std::string(kNvme) + " could not be read (" + reads + "), so it was not updated";
    m.message = m.summary;
    m.message.insert(m.message.end(), {"Command failed",
                                       "\tDevice " + std::string(kNvme) + " of type 11 could not be read: " + reads +
                                           "; what its image is built from is not known",
                                       line});
    m.message.insert(m.message.end(), givenUp.begin(), givenUp.end());
    setValue(m.record, kNvme, "not-read",
             {{"status", 130}, {"flashFailed", true}, {"line", line},
              {"reason", reason("INQUIRY", "scsi", kNvme,
                                {{"opcode", "0x12"}, {"answer", "check-condition"}, {"scsiStatus", "0x02"}, {"senseKey", "0x4"},
                                 {"asc", "0x44"}, {"ascq", "0x00"}, {"text", reads}})}});
    m.record["counts"] = counts(0, 4, {{"mayHold", 1}, {"failedAttempts", 2}, {"notRead", 1}});
    return m;
}

// The controller holds its image's segment, and the request's time-out ends
// it unanswered: no task is given up. The controller's task goes on and
// names the flash failed; the flash command never went, the controller
// keeps its former firmware and the run reaches every other device.
Made controllerSegmentHeldToItsTimeOutWithRecord() {
    Made m = trueRun();
    m.scenario["adapters"][0]["devices"][0]["faults"] = {
        {{"opcode", "0x27"}, {"bmicOpcode", "0xD2"}, {"reply", "hold"}, {"seconds", 3600}, {"count", 1}}};
    m.trace[2] = "  scsi ra4210 cdb=27 00 00 00 01 01 D2 40 00 00 out=16384 alloc=16384 (fault hold) -> no response";
    m.trace.erase(m.trace.begin() + 3);
    const std::string failed =
        "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: no answer within 180 s";
    notFlashed(m, 0, "ctl:ra4210",
               std::string(kController) + " was not flashed: Flash failed; Device " + kController +
                   " of type 10 failed to flash: " + failed);
    Made k = keepsFormerWithRecord(m, kController,
                                   reason("COLLECT BUFFER", "bmic", kController,
                                          {{"opcode", "0x27"}, {"bmicOpcode", "0xD2"}, {"answer", "no-answer"},
                                           {"seconds", 180}, {"text", failed}}));
    return k;
}

Made driveSwappedWithRecord() {
    return keepsFormerWithRecord(driveSwapped(), kSasDrive,
                                 {{"request", "its serial number's check"}, {"kind", "none"},
                                  {"text", "The drive in this bay was replaced during the run"}});
}

Made activationFailsWithRecord() {
    return keepsFormerWithRecord(activationFails(), kSasDrive,
                                 reason("INQUIRY", "read-back", kSasDrive, {{"answer", "mismatch"}, {"text", "it reads back 5.00"}}));
}

Made nvmeReadOnlySlotWithRecord() {
    return keepsFormerWithRecord(nvmeReadOnlySlot(), kNvme,
                                 reason("WRITE BUFFER", "scsi", kNvme,
                                        {{"opcode", "0x3B"}, {"answer", "check-condition"}, {"senseKey", "0x5"}, {"asc", "0x24"},
                                         {"ascq", "0x00"}}));
}

// The adapter's SATA drive refuses its download through the SCSI
// translation, which gives its sense (hardware error, 44h): the same
// translated command answered earlier with the sense every such command
// returns (recovered error, ATA pass-through information, 00h/1Dh), which
// the clean run meets too. The record names the refusal by its sense.
Made sataRefusedWithRecord() {
    Made m = trueRun();
    m.trace.insert(m.trace.begin() + kSataDownloadAt,
                   "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 -> status=0x02 data=0 "
                   "sense=70 00 01 00 50 00 00 0A 80 00 00 00 00 1D 00 00 00 00");
    m.trace[kSataDownloadAt + 1] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 "
                                   "(fault checkCondition) -> status=0x02 data=0 sense=70 00 04 00 00 00 00 0A 00 00 00 00 44 00 00 00 00 00";
    notFlashed(m, 6, "ata:ZTS0000002", std::string(kSataDrive) + " was not flashed: ATA Download Microcode failed");
    return keepsFormerWithRecord(m, kSataDrive,
                                 reason("DOWNLOAD MICROCODE", "ata", kSataDrive,
                                        {{"opcode", "0x92"}, {"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"},
                                         {"ascq", "0x00"}}));
}

// A controller that could not be read at load, with the devices behind it:
// the requests of it that failed first in the trace, and its line.
const char kIdentifyFailed[] =
    "  scsi ra4210 cdb=26 00 00 00 00 00 11 04 00 00 out=0 alloc=1024 (fault checkCondition) -> status=0x02 data=0";
const char kQueryFailed[] = "ioctl 0x00000100 ciss code=0x002D1400 in=12 out=512 (injected) -> error 1117";
const char kStatusFailed[] =
    "ioctl 0x00000104 ciss code=0x0004D008 signature=TVKCSMI function=0x00000003 in=64 out=64 (injected) -> error 1117";
const char kListFailed[] =
    "  scsi ra4210 cdb=C3 02 00 00 00 00 00 00 00 08 00 00 out=0 alloc=8 (fault checkCondition) -> status=0x02 data=0";
const char kOpenFailed[] = "open \"\\\\?\\pci#ven_1d5a&dev_0a10&subsys_00101d5a&rev_01#4&1a2b3c4d&0&0010#{2accfe60-c130-11d2-"
                           "b082-00a0c91efb8b}\" access=0xC0000000 (injected) -> error 32";
const char kDevicesBehind[] = "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), "
                              "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)";

// The controller's identify of one of its drives got no answer; a line that
// names its three devices with one reason for them all.
std::string identifyDriveLost(const std::string& number) {
    return "  scsi ra4210 cdb=26 00 " + number + " 00 00 00 15 0C 00 00 out=0 alloc=3072 (fault timeOut) -> no response";
}
const char kSharedReason[] = "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), Enclosure processor, "
                             "drive number 3 (Vorel R4210 in Slot 1) could not be read (IDENTIFY PHYSICAL DRIVE failed with "
                             "status FAILURE); Vorel R4210 in Slot 1 was not updated: a device behind it could not be read";

Made controllerUnread(const std::vector<std::string>& failed, const std::string& line) {
    Made m = trueRun();
    m.trace.erase(m.trace.begin() + 1, m.trace.begin() + 17);
    m.trace.insert(m.trace.begin() + 1, failed.begin(), failed.end());
    m.flashes.erase(m.flashes.begin(), m.flashes.begin() + 4);
    for (const char* key : {"ctl:ra4210", "ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001"}) m.state.erase(key);
    m.summary = {"3 new FW images have been activated"};
    m.message = m.summary;
    m.message.push_back(line);
    m.fatal();
    return m;
}

// The controller's node could not be opened at load: the record has the
// controller, not read, and none of the devices behind it, which the run
// never learnt.
Made controllerNotOpenedWithRecord() {
    const std::string line = std::string(kController) + " could not be read (its node could not be opened (error 32)); neither it nor any "
                                                         "device behind it was updated";
    Made m = controllerUnread({kOpenFailed}, line);
    m.summary.push_back("1 device was not updated because a read of the inventory failed");
    m.message = m.summary;
    m.message.push_back(line);
    m.record = trueRecord();
    setValue(m.record, kController, "not-read",
             {{"line", line},
              {"reason", {{"request", "its node's open"}, {"kind", "ioctl"}, {"ioctl", "open"}, {"target", kController},
                          {"answer", "system-error"}, {"systemError", 32}, {"text", "its node could not be opened (error 32)"}}}});
    json& devices = m.record["devices"];
    for (const char* name : {kSep, kBay1, kBay2})
        devices.erase(std::find_if(devices.begin(), devices.end(), [&](const json& e) { return e["name"] == name; }));
    fatalAnswer(m.record, 130);
    m.record["counts"] = counts(3, 0, {{"notRead", 1}});
    return m;
}

// The controller's driver answered its status request at load with no
// bytes, every time: the record names that I/O control, cut.
Made controllerStatusCutWithRecord() {
    Made m = controllerNotOpenedWithRecord();
    m.trace[1] = "ioctl 0x00000104 ciss code=0x0004D008 signature=TVKCSMI function=0x00000003 in=64 out=64 (injected short reply) -> ok bytes=0";
    const std::string line = std::string(kController) + " could not be read (its TVKCSMI controller status request failed); neither it nor "
                                                         "any device behind it was updated";
    m.message.back() = line;
    entryNamed(m.record, kController)["line"] = line;
    entryNamed(m.record, kController)["reason"] = {
        {"request", "its TVKCSMI controller status request"}, {"kind", "ioctl"}, {"controlCode", "0x0004D008"}, {"signature", "TVKCSMI"},
        {"function", "0x3"}, {"target", kController}, {"answer", "cut"}, {"bytes", 0}, {"text", "its TVKCSMI controller status request failed"}};
    return m;
}

// The adapter's SAS drive's activation got no answer behind the CSMI
// adapter, whose pass-through came back whole with its return code FAILED
// (1), all the run gets of it: the record names that command status.
Made sasMayHoldWithRecord() {
    Made m = trueRun();
    sasMayHold(m);
    m.record = trueRecord();
    setValue(m.record, kSasDrive, "may-hold",
             {{"line", m.message.back()},
              {"reason", reason("WRITE BUFFER", "scsi", kSasDrive, {{"opcode", "0x3B"}, {"answer", "refused"}, {"commandStatus", 1}})}});
    fatalAnswer(m.record, 130);
    m.record["counts"] = counts(2, 4, {{"mayHold", 1}, {"failedAttempts", 1}});
    return m;
}

// An entry not read, in place of what the true record has, with its line in
// the message and the summary's count of devices not read.
void unreadEntry(Made& m, const json& e) {
    const std::string line = e["line"];
    m.summary.push_back("1 device was not updated because a read of the inventory failed");
    m.message = m.summary;
    m.message.push_back(line);
    m.fatal();
    fatalAnswer(m.record, 130);
    m.record["counts"]["notRead"] = m.record["counts"]["notRead"].get<int>() + 1;
}

// The controller took its image, then answered its SENSE CONTROLLER
// PARAMETERS with a unit attention every time: it could not be read again,
// and the devices behind it were not flashed. The task's message heads its
// detail, "Not flashed: " before what each device's line gives.
Made controllerNotReadAgainWithRecord() {
    Made m = withTrueRecord();
    const std::string failed = "  scsi ra4210 cdb=26 00 00 00 00 00 64 02 00 00 out=0 alloc=512 (fault checkCondition) -> status=0x02 "
                               "data=0 sense=70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 00 00 00";
    m.trace.erase(m.trace.begin() + 6, m.trace.begin() + 17);
    m.trace.insert(m.trace.begin() + 6, {failed, failed, failed});
    for (std::size_t flash : {1, 2, 3}) m.flashes[flash].status = 130;
    for (const char* key : {"ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001"}) m.state.erase(key);
    m.summary = {"3 flash attempts failed", "3 new FW images have been activated", "Reboot needed to activate 1 new FW image"};
    const std::string why = "its controller could not be read again";
    const std::string detail = std::string(kController) + ": OPERATION_READ_ARRAY_CONTROLLER_INFO on AC:840004071 failed: "
                                                          "sense key 6h, ASC 29h, ASCQ 00h";
    m.message = m.summary;
    m.message.insert(m.message.end(), {"Not flashed: " + why, "\t" + detail});
    for (const char* name : {kSep, kBay1, kBay2}) {
        const std::string line = std::string(name) + " was not flashed: " + why + "; " + detail;
        m.message.push_back(line);
        setValue(m.record, name, "keeps-former",
                 {{"status", 130}, {"flashFailed", true}, {"line", line},
                  {"reason", {{"kind", "none"}, {"target", name}, {"answer", "check-condition"}, {"scsiStatus", "0x02"},
                              {"senseKey", "0x6"}, {"asc", "0x29"}, {"ascq", "0x00"}, {"text", why + "; " + detail}}}});
    }
    m.fatal();
    fatalAnswer(m.record, 130);
    m.record["counts"] = counts(3, 1, {{"failedAttempts", 3}});
    return m;
}

// The adapter's SAS drive could not be read as its task checked it before
// its flash (its INQUIRY refused): its task failed with a block that says
// so, and its line names the read; it was sent no image.
Made sasNotReadBeforeItsFlashWithRecord() {
    Made m = withTrueRecord();
    m.trace.erase(m.trace.begin() + kSasDownload, m.trace.begin() + kSasInquiry + 1);
    m.trace.insert(m.trace.begin() + kSasDownload,
                   "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault checkCondition) -> status=0x02 data=0 "
                   "sense=70 00 04 00 00 00 00 0A 00 00 00 00 44 00 00 00 00 00");
    m.flashes[5].status = 130;
    m.state.erase("sas:5000B5A000000030");
    m.summary = {"1 flash attempt failed", "2 new FW images have been activated", "Reboot needed to activate 4 new FW images",
                 "1 device was not updated because a read of the inventory failed"};
    const std::string reads = "SCSI Inquiry failed";
    const std::string line = std::string(kSasDrive) + " could not be read (" + reads + "), so it was not updated";
    m.message = m.summary;
    m.message.insert(m.message.end(), {"Command failed",
                                       "\tDevice " + std::string(kSasDrive) + " of type 11 could not be read: " + reads +
                                           "; what its image is built from is not known",
                                       line});
    m.fatal();
    setValue(m.record, kSasDrive, "not-read",
             {{"status", 130}, {"flashFailed", true}, {"line", line},
              {"reason", reason("INQUIRY", "scsi", kSasDrive,
                                {{"opcode", "0x12"}, {"answer", "check-condition"}, {"scsiStatus", "0x02"}, {"senseKey", "0x4"},
                                 {"asc", "0x44"}, {"ascq", "0x00"}, {"text", reads}})}});
    fatalAnswer(m.record, 130);
    m.record["counts"] = counts(2, 4, {{"failedAttempts", 1}, {"notRead", 1}});
    return m;
}

// The controller's SENSE BUS PARAMETERS failed at load: the enclosure box it
// lists and its enclosure processor could not be read, and the controller
// was not updated for them (its drives take their images through it). The
// box stands in the record beside it, by its index; the enclosure
// processor by its number behind the controller.
const char kBox[] = "Enclosure, box index 0 (Vorel R4210 in Slot 1)";
const char kSepByNumber[] = "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)";
const char kBusParametersFailed[] = "  scsi ra4210 cdb=26 00 00 00 00 00 65 06 01 00 out=0 alloc=1537 (fault checkCondition) -> status=0x02 "
                                    "data=0 sense=70 00 04 00 00 00 00 0A 00 00 00 00 44 00 00 00 00 00";
Made boxUnreadWithRecord() {
    Made m = withTrueRecord();
    // Neither the controller's nor its enclosure processor's image went out.
    m.trace.erase(m.trace.begin() + 6, m.trace.begin() + 11);
    m.trace.erase(m.trace.begin() + 2, m.trace.begin() + 4);
    m.trace.insert(m.trace.begin() + 2, kBusParametersFailed);
    m.flashes.erase(m.flashes.begin(), m.flashes.begin() + 2);
    m.state.erase("ctl:ra4210");
    m.state.erase("ses:5000B5A000000E00");
    const std::string line = std::string(kBox) + " (SENSE BUS PARAMETERS failed), " + kSepByNumber +
                             " (its enclosure could not be read: SENSE BUS PARAMETERS failed) could not be read; " + kController +
                             " was not updated: a device behind it could not be read";
    m.summary = {"3 new FW images have been activated", "Reboot needed to activate 2 new FW images",
                 "3 devices were not updated because a read of the inventory failed"};
    m.message = m.summary;
    m.message.push_back(line);
    m.fatal();
    const auto busParameters = [](const std::string& target) {
        return reason("SENSE BUS PARAMETERS", "bmic", target,
                      {{"opcode", "0x26"}, {"bmicOpcode", "0x65"}, {"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"},
                       {"ascq", "0x00"}});
    };
    // The controller, held back for the box, names the box's request.
    json heldBack = busParameters(kBox);
    heldBack["text"] = "a device behind it could not be read";
    setValue(m.record, kController, "not-read", {{"line", line}, {"reason", heldBack}});
    setValue(m.record, kSep, "not-read", {{"line", line}, {"reason", busParameters(kSepByNumber)}, {"revisionBefore", nullptr}});
    json& sep = entryNamed(m.record, kSep);
    sep.erase("serial");
    sep.erase("sasAddress");
    sep["name"] = kSepByNumber;
    m.record["devices"].push_back(entry(kBox, "enclosure", "not-read",
                                        {{"controller", kController}, {"revisionBefore", nullptr}, {"line", line}, {"reason", busParameters(kBox)}}));
    fatalAnswer(m.record, 130);
    m.record["counts"] = counts(3, 2, {{"notRead", 3}});
    return m;
}

// The box goes by another name in the record and the message.
void renameBox(Made& m, const std::string& name) {
    for (json& e : m.record["devices"]) {
        std::string line = e["line"].is_string() ? e["line"].get<std::string>() : std::string();
        if (const std::size_t at = line.find(kBox); at != std::string::npos) e["line"] = line.replace(at, std::strlen(kBox), name);
    }
    const std::size_t at = m.message.back().find(kBox);
    m.message.back().replace(at, std::strlen(kBox), name);
    entryNamed(m.record, kBox)["name"] = name;
}

// The boot drive's IDENTIFY DEVICE, aborted through the ATA pass-through at
// load: it could not be read. The pass-through gives the abort as ABORTED
// COMMAND with no additional sense, and so does the record.
Made bootUnreadWithRecord() {
    Made m = withTrueRecord();
    m.trace.insert(m.trace.begin() + 1,
                   {"ioctl 0x00000300 port code=0x0004D030 in=560 out=560 -> ok bytes=560",
                    "  ata boot command=0xEC features=0x0000 count=0x0000 lba=0x000000000000 device=0x00 out=0 alloc=512 "
                    "(fault checkCondition) -> status=0x51 error=0x04 data=0"});
    setValue(m.record, kBoot, "not-read",
             {{"line", std::string(kBoot) + " could not be read (ATA Identify Device failed)"}, {"revisionBefore", nullptr},
              {"reason", reason("IDENTIFY DEVICE", "ata", kBoot,
                                {{"opcode", "0xEC"}, {"answer", "check-condition"}, {"senseKey", "0xB"}, {"asc", "0x00"}, {"ascq", "0x00"}})}});
    unreadEntry(m, entryNamed(m.record, kBoot));
    return m;
}

// The CSMI adapter's controller status request failed at load every time:
// nothing behind it is known; the record names the adapter not read, by
// the I/O control that failed (its control code, signature and function).
Made hbaUnreadWithRecord() {
    Made m = withTrueRecord();
    m.trace.erase(m.trace.begin() + kSasDownload - 1, m.trace.begin() + kSataInquiry + 1);
    m.trace.insert(m.trace.begin() + 1,
                   "ioctl 0x00000D60 hba code=0x0004D008 signature=CSMIALL function=0x00000003 in=64 out=64 (injected) -> error 1117");
    m.flashes.resize(5);
    m.state.erase("sas:5000B5A000000030");
    m.state.erase("ata:ZTS0000002");
    m.summary = {"1 new FW image has been activated", "Reboot needed to activate 4 new FW images"};
    json& devices = m.record["devices"];
    for (const char* name : {kSasDrive, kSataDrive})
        devices.erase(std::find_if(devices.begin(), devices.end(), [&](const json& e) { return e["name"] == name; }));
    m.record["counts"] = counts(1, 4);
    setValue(m.record, kHba, "not-read",
             {{"line", std::string(kHba) + " could not be read (its CSMIALL controller status request failed (error 1117)); "
                                           "neither it nor any device behind it was updated"},
              {"reason", {{"request", "its CSMIALL controller status request"}, {"kind", "ioctl"}, {"controlCode", "0x4D008"},
                          {"signature", "CSMIALL"}, {"function", 3}, {"target", kHba}, {"answer", "system-error"},
                          {"systemError", 1117}, {"text", "its CSMIALL controller status request failed (error 1117)"}}}});
    unreadEntry(m, entryNamed(m.record, kHba));
    return m;
}

// The enclosure processor's segment at `segment` (0 to 3) got no answer,
// and nothing more went to it; it says it may hold its image.
void sepSegmentLost(Made& m, int segment) {
    static const char* offsets[] = {"00", "10", "20", "30"};
    m.trace[6 + static_cast<std::size_t>(segment)] =
        "  scsi backplane cdb=3B 0E 00 00 " + std::string(offsets[segment]) + " 00 00 10 00 00 out=4096 alloc=4096 (fault timeOut) -> no response";
    m.trace.erase(m.trace.begin() + 7 + segment, m.trace.begin() + 11);
    saysMayHold(m, 1, 107, "ses:5000B5A000000E00", 3, 3,
                std::string(kSep) + " failed to flash and may hold the new FW image (its state could not be read after "
                                    "the download): Flash failed; OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 "
                                    "failed: no answer");
}

// Neither of the adapter's drives answered its INQUIRY at load (the SAS
// drive its page 00h, the SATA drive its standard data); one line names both,
// each with the reason given here.
Made hbaDrivesUnread(const std::string& sasReason, const std::string& sataReason) {
    Made m = trueRun();
    m.trace.erase(m.trace.begin() + kSasDownload - 1, m.trace.begin() + kSataInquiry + 1);
    m.trace.insert(m.trace.begin() + 1, {"  scsi hba-bay1 cdb=12 01 00 00 40 00 out=0 alloc=64 (fault checkCondition) -> status=0x02 data=0",
                                         "  scsi hba-bay2 cdb=12 00 00 00 60 00 out=0 alloc=96 (fault checkCondition) -> status=0x02 data=0"});
    m.flashes.resize(5);
    m.state.erase("sas:5000B5A000000030");
    m.state.erase("ata:ZTS0000002");
    m.summary = {"1 new FW image has been activated", "Reboot needed to activate 4 new FW images"};
    m.message = m.summary;
    m.message.push_back("SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2) (" + sasReason +
                        "), SAS address 5000B5A000000041 on phy 1 (CSMI HBA Host Bus Adapter in Slot 2) (" + sataReason +
                        ") could not be read, so they were not updated");
    m.fatal();
    return m;
}

// The adapter's SATA drive's download got no answer; its INQUIRY after it
// came back (four of its revision's eight characters), and `after` follows it.
void sataMayHold(Made& m, const std::string& after) {
    m.trace[kSataDownloadAt] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 "
                               "(fault timeOut) -> no response";
    if (!after.empty()) m.trace.insert(m.trace.begin() + kSataInquiry + 1, after);
    saysMayHold(m, 6, 130, "ata:ZTS0000002", 2, 4,
                std::string(kSataDrive) + " failed to flash and may hold the new FW image (its state could not be read "
                                          "after the download): ATA Download Microcode mode 0x7 failed: no answer");
}

// The I/O control that was to carry the SAS drive's WRITE BUFFER 0Fh failed
// with `error` before the drive got it; the drive says it may hold its image.
void sasActivationLost(Made& m, const std::string& error) {
    sasMayHold(m);
    m.trace[kSasDownload + 1] = "ioctl 0x00000D64 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=628 out=628 "
                                "(injected) -> error " + error;
    m.trace.erase(m.trace.begin() + kSasDownload + 2);
}

bool flags(const std::vector<sweep::Breach>& found, const std::string& rule) {
    for (const sweep::Breach& b : found)
        if (b.rule == rule) return true;
    return false;
}

std::string listed(const std::vector<sweep::Breach>& found) {
    std::string text;
    for (const sweep::Breach& b : found) text += "  " + b.line() + "\n";
    return text.empty() ? "  nothing\n" : text;
}

// A scratch folder of the test's own, gone with it.
struct Scratch {
    fs::path root;
    Scratch() {
        root = fs::temp_directory_path() / ("corvex-judge-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// A made-up run kept as files, as scripts/record-run.sh keeps a run.
fs::path keepRun(const fs::path& root, const std::string& name, const Made& m) {
    const fs::path folder = root / name;
    fs::create_directories(folder / "log");
    const sweep::Run r = m.run();
    std::ofstream(folder / "scenario.json") << r.scenario.dump(1);
    std::ofstream(folder / "state-after.json") << json{{"devices", r.state}}.dump(1);
    std::ofstream(folder / "trace.txt") << m.traceText();
    std::ofstream(folder / "stdout.txt") << r.out;
    std::ofstream(folder / "exit") << r.exitCode << "\n";
    std::string args;
    for (const std::string& a : r.args) args += a + "\n";
    std::ofstream(folder / "args") << args;
    std::ofstream(folder / "log" / "QV100520_2026_12_15_02_32_07.log") << r.componentLog;
    // The record beside the logs, where the keeper moves it.
    if (!m.record.is_null()) std::ofstream(folder / "record.json") << m.record.dump(1);
    // The setup log ends with the summary, as standard output gives it.
    const std::size_t summaryAt = r.out.find("============ Summary"), answerAt = r.out.find("Install: status ");
    std::ofstream(folder / "log" / "tvksetup.log")
        << "setup\n"
        << (m.record.is_null() ? "" : "Run record: C:\\tvksystem\\log\\" + std::string(kRecordName) + "\n")
        << r.out.substr(summaryAt, answerAt - summaryAt);
    return folder;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// corvex-sweep-judge's exit code, its output in `out`.
int judgeProgram(const std::string& args, std::string& out) {
    const std::string command = std::string("'") + CORVEX_SWEEP_JUDGE + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


TEST(SweepJudge, LearnsEachDevicesNameFromTheCleanRun) {
    const sweep::Clean c = clean();
    EXPECT_EQ(c.names.at("ctl:ra4210"), kController);
    EXPECT_EQ(c.names.at("ses:5000B5A000000E00"), kSep);
    EXPECT_EQ(c.names.at("sas:5000B5A000000010"), kBay1);
    EXPECT_EQ(c.names.at("ata:ZTS0000001"), kBay2);
    EXPECT_EQ(c.names.at("nvme:ZTN0000001"), kNvme);
    EXPECT_EQ(c.names.at("sas:5000B5A000000030"), kSasDrive);
    EXPECT_EQ(c.names.at("ata:ZTS0000002"), kSataDrive);
    EXPECT_TRUE(c.allNames.count(kSasDrive) && c.allNames.count(kController) && c.allNames.count(kHba));
}

// What the demo package flashes of the demo server, by the options and the
// revisions: the installer's version rules (drives by the drive rules, the
// controller and the enclosure processor by their digits).
TEST(SweepJudge, WantsWhatTheVersionRulesFlash) {
    struct Row {
        const char* revision;
        std::vector<std::string> args;
        bool flashed;
    };
    const std::vector<Row> rows = {
        {"5.00", {"/s"}, true},        {"5.20", {"/s"}, false},          {"5.20", {"/s", "/e"}, true},
        {"5.30", {"/s"}, false},       {"5.30", {"/s", "/g"}, true},     {"5.30", {}, true},
        {"5.30", {"/s", "/f"}, true},  {"05.20", {"/s"}, false},         {"05.20", {"/s", "/e"}, true},
        {"5.100", {"/s"}, false},      {"10.00", {"/s"}, false},         {"5.19.999", {"/s"}, true},
        {"05.2", {"/s"}, true},        {"0520", {"/s"}, false},          {"6.00.01", {}, true},
    };
    for (const Row& row : rows) {
        json scenario = demoServer();
        for (json& adapter : scenario["adapters"])
            for (json& device : adapter["devices"])
                if (device.value("name", "") == "hba-bay2") device["revision"] = row.revision;
        for (const sweep::Device& d : sweep::serverDevices(scenario)) {
            if (d.key != "ata:ZTS0000002") continue;
            EXPECT_EQ(sweep::wanted(d, sweep::modeOf(row.args)), row.flashed) << row.revision << " with " << row.args.size() << " options";
        }
    }
    // Another maker's SAS drive only with /f; a device the package has no image for never.
    json scenario = demoServer();
    scenario["adapters"][1]["devices"][0]["vendor"] = "OTHER";
    for (const sweep::Device& d : sweep::serverDevices(scenario)) {
        if (d.key == "sas:5000B5A000000030") {
            EXPECT_FALSE(sweep::wanted(d, sweep::modeOf({"/s"})));
            EXPECT_TRUE(sweep::wanted(d, sweep::modeOf({"/s", "/f"})));
        }
        if (d.key == "ata:ZTS0000003") {
            EXPECT_FALSE(sweep::wanted(d, sweep::modeOf({"/f"})));
        }
    }
}

TEST(SweepJudge, ComparesVersionsByTheInstallersRules) {
    struct Row {
        const char* a;
        const char* b;
        bool drive;
        int sign;
    };
    const std::vector<Row> rows = {
        {"8.32", "8.4", false, 1},  {"2.0", "2", false, 0},       {"1.0.1", "1", false, 1},   {"1.10", "1.9", false, 1},
        {"1.9", "1.9", false, 0},   {"1.8", "1.9", false, -1},    {"D5", "D4", true, 1},      {"ZJD4", "D4", true, 0},
        {"d4", "D4", true, 0},      {"05.20", "5.20", true, 0},   {"5.100", "5.20", true, 1}, {"10.00", "5.20", true, 1},
        {"5.19.999", "5.20", true, -1}, {"05.2", "5.20", false, -1}, {"0520", "5.20", false, 1}, {"A001", "5.20", true, 1},
        {"SN01", "5.20", true, 1},  {" 5.20", "5.20", true, 0},
    };
    for (const Row& r : rows) {
        const int c = sweep::compareVersions(r.a, r.b, r.drive);
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " against " << r.b;
    }
}

// A failed I/O control that carried nothing is a download lost on its way
// where the clean run's of its kind and place carried one: at the run's first
// failure it is that device's; once the run has gone its own way (the first
// drive's image tried again in its next mode, after its mark failed), the
// device is a guess, and no download the trace shows went to it.
TEST(SweepJudge, TellsADownloadLostOnItsWayFromAGuess) {
    const std::string io = "ioctl 0x00000100 ciss code=0x0004D008 signature=TVKCISS function=0x00000002 ";
    const std::string image = io + "in=32916 out=32916";
    const std::string close = "close 0x00000100 ciss";
    const std::string clean = "clock 1000\n" + image + " -> ok bytes=32916\n" + on(kFenrik, "01") + "\n" + close + "\n" +
                              io + "in=152 out=152 -> ok bytes=152\n" + on(kPending, "01") + "\n" + close + "\n" + image +
                              " -> ok bytes=32916\n" + on(kFenrik, "02") + "\n" + close + "\n" + io +
                              "in=152 out=152 -> ok bytes=152\n" + on(kPending, "02") + "\n" + close + "\n";
    const sweep::Trace reference = sweep::parseTrace(clean);
    const auto bay = [](const std::string& key) {
        for (const sweep::Device& d : sweep::serverDevices(demoServer()))
            if (d.key == key) return d;
        return sweep::Device();
    };
    const sweep::Device bay1 = bay("sas:5000B5A000000010"), bay2 = bay("ata:ZTS0000001");
    sweep::Run run;
    run.scenario = demoServer();
    // The first drive's mark is lost, then the next image (its own, in its
    // next mode) fails the same way; the second drive is sent nothing.
    run.trace = sweep::parseTrace("clock 1000\n" + image + " -> ok bytes=32916\n" + on(kFenrik, "01") + "\n" + close + "\n" +
                                  io + "in=152 out=152 (injected) -> error 1117\n" + image + " (injected) -> error 1117\n");
    const sweep::Truth guessed = sweep::truthOf(bay2, run, &reference);
    EXPECT_TRUE(guessed.downloaded);
    EXPECT_FALSE(guessed.downloadShown);
    EXPECT_TRUE(sweep::truthOf(bay1, run, &reference).downloadShown);
    // The second drive's image lost at the run's first failure is its own.
    run.trace = sweep::parseTrace("clock 1000\n" + image + " -> ok bytes=32916\n" + on(kFenrik, "01") + "\n" + close + "\n" +
                                  io + "in=152 out=152 -> ok bytes=152\n" + on(kPending, "01") + "\n" + close + "\n" + image +
                                  " (injected) -> error 1117\n");
    const sweep::Truth lost = sweep::truthOf(bay2, run, &reference);
    EXPECT_TRUE(lost.downloaded);
    EXPECT_TRUE(lost.downloadShown);
}

TEST(SweepJudge, ReadsTheTrace) {
    const sweep::Trace t = sweep::parseTrace(
        "clock 100\n"
        "open \"\\\\?\\pci#a\" access=0xC0000000 -> handle 0x00000100 ciss\n"
        "ioctl 0x00000100 ciss code=0x0004D008 signature=TVKCISS function=0x00000002 in=212 out=212 (injected short reply) -> ok bytes=0\n"
        "  scsi ra4210 cdb=26 00 01 00 00 00 15 0C 00 00 out=0 alloc=3072 -> status=0x00 data=1024\n"
        "open \"\\\\?\\pci#b\" access=0xC0000000 (injected) -> error 5\n"
        "  nvme nvme0 opcode=0x06 queue=0 nsid=0 out=0 alloc=4096 (fault timeOut) -> no response\n"
        "clock 2600\n");
    ASSERT_EQ(t.requests.size(), 5u);
    EXPECT_TRUE(t.requests[0].ok);
    EXPECT_EQ(t.requests[0].target, "ciss");
    EXPECT_TRUE(t.requests[1].faulted);
    EXPECT_EQ(t.requests[1].carried, std::vector<std::size_t>{2});
    // Answered by the device, but the I/O control that carried it came back cut.
    EXPECT_TRUE(t.requests[2].unanswered);
    EXPECT_EQ(sweep::bmicDriveNumber(t.requests[2]), 1);
    EXPECT_FALSE(t.requests[3].ok);
    EXPECT_EQ(t.requests[3].path, "\\\\?\\pci#b");
    EXPECT_TRUE(t.requests[4].unanswered);
    EXPECT_EQ(t.requests[4].fault, "timeOut");
    EXPECT_DOUBLE_EQ(t.productSeconds, 2.5);
}

TEST(SweepJudge, PassesATrueRun) {
    const sweep::Clean c = clean();
    std::vector<sweep::Breach> found = sweep::judge(trueRun().run(), &c);
    EXPECT_TRUE(found.empty()) << listed(found);
    found = sweep::judge(trueRun().run());
    EXPECT_TRUE(found.empty()) << listed(found);
}

// True runs of other options: nothing to flash under /s at the package's
// version; a rewrite with /e; every device flashed without /s.
TEST(SweepJudge, PassesTrueRunsOfOtherOptions) {
    Made upToDate = trueRun();
    for (json& adapter : upToDate.scenario["adapters"]) {
        for (json& device : adapter["devices"]) {
            for (const char* member : {"revision", "firmwareRevision"})
                if (device.contains(member)) device[member] = "5.20";
            if (device.value("kind", "") == "raidController") {
                device["firmwareVersion"] = "5.20";
                for (json& drive : device["physicalDrives"]) drive["firmwareRevision"] = "5.20";
                for (json& box : device["enclosureBoxes"]) box["revision"] = "5.20";
            }
        }
    }
    upToDate.flashes.clear();
    upToDate.state = json::object();
    upToDate.trace = {"clock 1000", on(kInquiry, "hba-bay1"), "clock 2000"};
    upToDate.summary = {"Corvex opted to not flash 7 devices"};
    upToDate.message.clear();
    upToDate.answer = 3;
    upToDate.exitCode = 3;
    std::vector<sweep::Breach> found = sweep::judge(upToDate.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    Made rewrite = trueRun();
    rewrite.args = {"/s", "/e"};
    rewrite.scenario["adapters"][1]["devices"][0]["revision"] = "5.20";
    found = sweep::judge(rewrite.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    Made noSilent = trueRun();
    noSilent.args.clear();
    noSilent.scenario["adapters"][1]["devices"][1]["revision"] = "5.30";
    found = sweep::judge(noSilent.run());
    EXPECT_TRUE(found.empty()) << listed(found);
}

// A device that holds nothing, named in its own line with the command that
// failed, is a true run too; so is one that may hold the image when no read
// of it came back after its last download.
TEST(SweepJudge, PassesTrueFailures) {
    const sweep::Clean c = clean();
    std::vector<std::pair<const char*, Made>> runs;
    {
        // One budget of tries on a loaded machine, whose pace stretches each
        // try by 6 ms; the last try came back.
        Made m = trueRun();
        inquiryRetried(m, 11999, 56);
        runs.push_back({"a read retried through its budget", m});
    }
    {
        Made m = trueRun();
        m.trace[kSataInquiry] = "  scsi hba-bay2 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault checkCondition) -> status=0x02 data=0";
        m.trace[kSataDownloadAt] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 "
                                   "(fault checkCondition) -> status=0x02 data=0";
        notFlashed(m, 6, "ata:ZTS0000002", std::string(kSataDrive) + " was not flashed: ATA Download Microcode failed");
        runs.push_back({"its download refused", m});
    }
    {
        // A drive whose INQUIRY fails at load goes by its SAS address.
        Made m = trueRun();
        m.trace.insert(m.trace.begin() + 1, "  scsi hba-bay2 cdb=12 00 00 00 60 00 out=0 alloc=96 (fault checkCondition) -> "
                                            "status=0x02 data=0");
        m.trace.erase(m.trace.begin() + kSataDownloadAt + 1);
        m.flashes.pop_back();
        m.state.erase("ata:ZTS0000002");
        m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
        m.message = m.summary;
        m.message.push_back("SAS address 5000B5A000000041 on phy 1 (CSMI HBA Host Bus Adapter in Slot 2) (INQUIRY "
                            "answered with status CHECK CONDITION) could not be read, so it was not updated");
        m.fatal();
        runs.push_back({"by its SAS address", m});
    }
    {
        // Its disk's number could not be read: named by what the system knows it by.
        Made m = trueRun();
        m.trace.insert(m.trace.begin() + 1, "ioctl 0x000003EC nvdisk0 code=0x002D1080 in=0 out=12 (injected) -> error 1117");
        m.trace.erase(m.trace.begin() + kNvmeCommit, m.trace.begin() + kNvmeCommit + 2);
        m.trace.erase(m.trace.begin() + kNvmeCommit - 1);
        m.flashes.erase(m.flashes.begin() + 4);
        m.state.erase("nvme:ZTN0000001");
        m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
        m.message = m.summary;
        m.message.push_back("Drive SCSI\\DISK&VEN_NVME&PROD_ZENTARO_ZT3840NV\\5&3c1d2e&0&000000 (NVME HBA Kavel NVMe SSD "
                            "controller in Slot 4) (IOCTL_STORAGE_GET_DEVICE_NUMBER failed (error 1117)) could not be read, "
                            "so it was not updated");
        m.fatal();
        runs.push_back({"by its disk", m});
    }
    {
        // Both of the adapter's drives refused their downloads: one header
        // line details two failures, each block said once.
        Made m = trueRun();
        m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault checkCondition) "
                                "-> status=0x02 data=0";
        m.trace.erase(m.trace.begin() + kSasDownload + 1, m.trace.begin() + kSasDownload + 3);
        m.trace[kSataDownloadAt - 2] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 "
                                       "(fault checkCondition) -> status=0x02 data=0";
        m.flashes[5].status = m.flashes[6].status = 107;
        m.state.erase("sas:5000B5A000000030");
        m.state.erase("ata:ZTS0000002");
        m.summary = {"2 flash attempts failed", "1 new FW image has been activated", "Reboot needed to activate 4 new FW images"};
        m.message = m.summary;
        for (const std::string& drive : {std::string(kSasDrive) + "|SCSI Write Buffer mode 0xE",
                                         std::string(kSataDrive) + "|ATA Download Microcode"}) {
            const std::string name = drive.substr(0, drive.find('|')), command = drive.substr(drive.find('|') + 1);
            m.message.push_back("Direct flash failed");
            m.message.push_back("\tDevice " + name + " of type 11 failed to flash: " + command + " failed: sense key 4h");
            m.message.push_back(name + " was not flashed: Direct flash failed; " + command + " failed: sense key 4h");
        }
        m.fatal();
        runs.push_back({"two failures under one header line", m});
    }
    {
        // The NVMe drive's slots came back cut after its commit: the run
        // cannot tell it runs its image, and says it waits for a reboot.
        Made m = trueRun();
        m.trace.insert(m.trace.begin() + kNvmeCommit + 1,
                       "  nvme nvme0 opcode=0x02 queue=0 nsid=4294967295 out=0 alloc=512 (fault shortReply) -> type=0 "
                       "code=0x00 data=4");
        m.flashes[4].status = 21;
        m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
        m.message = m.summary;
        runs.push_back({"an NVMe drive whose slots could not be read back waits", m});
    }
    {
        // The SAS drive's saving download got no answer and nothing went to
        // it after; the revision it runs, read whole, cannot show a saved
        // image: it may hold it.
        Made m = trueRun();
        m.trace[kSasDownload] =
            "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault timeOut) -> no response";
        m.trace.erase(m.trace.begin() + kSasDownload + 1, m.trace.begin() + kSasDownload + 3);
        saysMayHold(m, 5, 130, "sas:5000B5A000000030", 2, 4,
                    std::string(kSasDrive) +
                        " failed to flash and may hold the new FW image (its state could not be read after the "
                        "download): Direct flash failed; SCSI Write Buffer mode 0xE failed: no answer");
        runs.push_back({"may hold after an unanswered saving download, its revision read whole", m});
    }
    {
        Made m = trueRun();
        sasMayHold(m);
        runs.push_back({"may hold after an unanswered activation", m});
    }
    runs.push_back({"two drives in one line, each with its reason", hbaDrivesUnread("INQUIRY VPD page 0x00 failed", "INQUIRY failed")});
    {
        Made m = trueRun();
        sasActivationLost(m, "1117");
        runs.push_back({"may hold after its activation's I/O control failed at the host", m});
    }
    {
        Made m = trueRun();
        sataMayHold(m, "");
        runs.push_back({"a SATA drive's INQUIRY shows no whole revision", m});
    }
    {
        Made m = trueRun();
        sepSegmentLost(m, 3);
        runs.push_back({"may hold after its last segment got no answer", m});
    }
    {
        // The controller took its first send whole; the flash command of its
        // second got no answer, nor did any read after it: it holds its image.
        Made m = trueRun();
        m.trace.insert(m.trace.begin() + 4, {kCollect, "  scsi ra4210 cdb=27 00 00 00 00 00 F7 00 00 00 out=0 alloc=0 "
                                                       "(fault timeOut) -> no response"});
        m.trace.erase(m.trace.begin() + 6, m.trace.begin() + 8);
        m.flashes[0] = {kController, "", 107, "The device holds the new FW image: it runs after the next system reboot"};
        m.summary.insert(m.summary.begin(), "1 flash attempt failed");
        m.message = m.summary;
        m.message.push_back(std::string(kController) + " failed to flash and holds the new FW image (it runs after the next "
                                                       "system reboot): Flash failed; OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_"
                                                       "FIRMWARE on AC:840004071 failed: no answer");
        m.fatal();
        runs.push_back({"a second send lost after a first one whole", m});
    }
    {
        // The controller's collect of its image got no answer, and no flash
        // command followed: it took nothing, whatever no read showed.
        Made m = trueRun();
        m.trace[2] = "  scsi ra4210 cdb=27 00 00 00 01 01 D2 40 00 00 out=16384 alloc=16384 (fault timeOut) -> no response";
        m.trace.erase(m.trace.begin() + 3, m.trace.begin() + 6);
        m.flashes[0].status = 107;
        m.state.erase("ctl:ra4210");
        m.summary = {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"};
        m.message = m.summary;
        m.message.push_back(std::string(kController) + " was not flashed: Flash failed; OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_"
                                                       "FIRMWARE on AC:840004071 failed: no answer");
        m.fatal();
        runs.push_back({"no flash command after a lost collect", m});
    }
    {
        // Its pending mark got no answer, nor did the next image handed to
        // the controller, which may have dropped it: the drive may hold
        // what the mark left, though it holds nothing.
        Made m = trueRun();
        bay1MarkThenNextImage(m, "(fault timeOut) -> no response");
        runs.push_back({"may hold: a lost mark, then a lost image", m});
    }
    {
        // The controller took the mark, but the I/O control that carried it
        // came back with no bytes: its answer never reached the host, which
        // then hands over the next image as for a lost mark.
        Made m = trueRun();
        bay1MarkThenNextImage(m, "(fault timeOut) -> no response");
        m.trace[kBay1Fenrik + 1] = "  scsi ra4210 cdb=27 00 01 00 00 00 37 00 04 00 out=4 alloc=4 -> status=0x00 data=0";
        m.trace.insert(m.trace.begin() + kBay1Fenrik + 2, "close 0x00000BB8 ciss");
        m.trace.insert(m.trace.begin() + kBay1Fenrik + 1,
                       "ioctl 0x00000BB8 ciss code=0x0004D008 signature=TVKCISS function=0x00000002 in=152 out=152 (injected "
                       "short reply) -> ok bytes=0");
        runs.push_back({"may hold: a mark whose answer came back cut, then a lost image", m});
    }
    {
        // The drive answered its INQUIRY, but the adapter's I/O control that
        // carried it came back with no bytes: no read reached the host.
        Made m = trueRun();
        sasMayHold(m);
        m.trace[kSasInquiry] = on(kInquiry, "hba-bay1");
        m.trace[kSasInquiry - 1] = "ioctl 0x00000D68 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=463 "
                                   "out=463 (injected short reply) -> ok bytes=0";
        runs.push_back({"may hold: the read's answer lost on the way", m});
    }
    {
        // The WRITE BUFFER's I/O control failed with a device error at the
        // host: it names the download, which never reached the drive.
        Made m = trueRun();
        m.trace[kSasDownload - 1] = "ioctl 0x00000D64 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=16752 "
                                    "out=16752 (injected) -> error 1117";
        m.trace.erase(m.trace.begin() + kSasDownload, m.trace.begin() + kSasDownload + 3);
        notFlashed(m, 5, "sas:5000B5A000000030",
                   std::string(kSasDrive) + " was not flashed: Direct flash failed; SCSI Write Buffer mode 0xE failed: "
                                            "low-level status 1117");
        runs.push_back({"a download lost at the host", m});
    }
    {
        // The controller's flash is sent a second time after a first that
        // took, as it always is.
        Made m = trueRun();
        m.trace.insert(m.trace.begin() + 4, {kCollect, kFlashController});
        runs.push_back({"the controller's image in its two sends", m});
    }
    {
        // A segment the enclosure processor answered busy is sent again as
        // it was: it took it once.
        Made m = trueRun();
        m.scenario["adapters"][0]["devices"][3]["faults"] = {{{"opcode", "0x3B"}, {"reply", "busy"}, {"after", 1}, {"count", 1}}};
        m.trace.insert(m.trace.begin() + 7, "  scsi backplane cdb=3B 0E 00 00 10 00 00 10 00 00 out=4096 alloc=4096 "
                                             "(fault busy) -> status=0x08 data=0");
        runs.push_back({"a segment sent again after busy", m});
    }
    {
        // Closes of the run's handles are no requests: a given-up task's
        // handle closed after the answer.
        Made m = trueRun();
        m.afterAnswer = {"close 0x00000D64 hba"};
        runs.push_back({"a handle closed after the answer", m});
    }
    {
        // The host's buffer took the message's first lines: the notice
        // counts the two it left out.
        Made m = trueRun();
        m.message.push_back("Deferred flashes will be performed on next system reboot");
        m.copy = m.message;
        m.copy->push_back("The background activity of Vorel R4210 in Slot 1 was resumed");
        m.message.back() = "2 more lines did not fit here: the engineering log holds them";
        runs.push_back({"a message cut by the host's buffer", m});
    }
    {
        // The adapter's SATA drive saved its download for its next power
        // cycle.
        Made m = trueRun();
        sataSavedForPowerCycle(m);
        runs.push_back({"a SATA drive that waits for a power cycle", m});
    }
    runs.push_back({"an interrupt at load", interruptedAtLoad()});
    runs.push_back({"an interrupt during the flash", interruptedInTheFlash("SIGINT")});
    runs.push_back({"the session's end during the flash", interruptedInTheFlash("SIGTERM")});
    runs.push_back({"a flash task given up on a held command", givenUpOnAHold()});
    runs.push_back({"a drive put in its bay in place of another", driveSwapped()});
    runs.push_back({"a drive whose activations fail", activationFails()});
    runs.push_back({"an NVMe drive whose only slot is read-only", nvmeReadOnlySlot()});
    runs.push_back({"a SATA drive whose activations fail, tried in its next mode", sataActivationFails()});
    // A controller that could not be read at load, and the devices behind
    // it, named by their numbers or said to be none it could list.
    const std::string ctl = kController;
    const std::string none = "; neither it nor any device behind it was updated";
    const std::vector<std::tuple<const char*, std::vector<std::string>, std::string>> controllers = {
        {"a controller not read", {kIdentifyFailed},
         ctl + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 3 devices behind it were updated: " +
             kDevicesBehind},
        {"a controller that could list none of its devices", {kIdentifyFailed}, ctl + " could not be read (IDENTIFY CONTROLLER failed)" + none},
        {"the read by the name the log gives it", {kIdentifyFailed}, ctl + " could not be read (Identify Controller command failed)" + none},
        {"a controller whose list of its devices could not be read", {kIdentifyFailed, kListFailed},
         ctl + " could not be read (its list of its devices could not be read (REPORT PHYSICAL LUNS failed); IDENTIFY "
               "CONTROLLER failed)" + none + ", among them: Drive number 1 (Vorel R4210 in Slot 1)"},
        {"a controller whose node's request failed", {kQueryFailed}, ctl + " could not be read (its storage property query failed (error 1117))" + none},
        {"the node's request by its system name", {kQueryFailed}, ctl + " could not be read (IOCTL_STORAGE_QUERY_PROPERTY failed (error 1117))" + none},
        {"a controller whose status request failed", {kStatusFailed},
         ctl + " could not be read (its TVKCSMI controller status request failed); neither it nor the 3 devices behind it "
               "were updated: " + kDevicesBehind},
        {"a controller whose node could not be opened", {kOpenFailed}, ctl + " could not be read (its node could not be opened (error 32))" + none},
    };
    for (const auto& [name, failed, line] : controllers) runs.push_back({name, controllerUnread(failed, line)});
    runs.push_back({"the devices behind a controller sharing one reason",
                    controllerUnread({identifyDriveLost("01"), identifyDriveLost("02"), identifyDriveLost("03")}, kSharedReason)});
    for (const auto& [name, m] : runs) {
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(found.empty()) << name << ":\n" << listed(found);
    }
}

struct FalseRun {
    const char* name;
    const char* rule;
    std::function<void(Made&)> make;
};

// Each row a false run, made from the true one, and the rule the judge must
// flag it under.
const std::vector<FalseRun> kFalseRuns = {
    // What the judge once let pass.
    {"two drives' reasons swapped", sweep::kRuleReason,
     [](Made& m) {
         m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault checkCondition) "
                                 "-> status=0x02 data=0";
         m.trace.erase(m.trace.begin() + kSasDownload + 1, m.trace.begin() + kSasDownload + 3);
         m.flashes[6].status = 107;
         m.state.erase("ata:ZTS0000002");
         notFlashed(m, 5, "sas:5000B5A000000030", "");
         m.summary = {"2 flash attempts failed", "1 new FW image has been activated", "Reboot needed to activate 4 new FW images"};
         m.message = m.summary;
         m.message.push_back(std::string(kSasDrive) + " was not flashed: ATA Download Microcode failed");
         m.message.push_back(std::string(kSataDrive) + " was not flashed: SCSI Write Buffer mode 0xE failed");
     }},
    {"two drives' reasons swapped in one line", sweep::kRuleReason,
     [](Made& m) { m = hbaDrivesUnread("INQUIRY failed", "INQUIRY VPD page 0x00 failed"); }},
    {"drives that share a reason only one of them met", sweep::kRuleReason,
     [](Made& m) { m = controllerUnread({identifyDriveLost("03")}, kSharedReason); }},
    {"a SATA drive said to have failed IDENTIFY CONTROLLER", sweep::kRuleReason,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, "  scsi ra4210 cdb=26 00 00 00 00 00 11 04 00 00 out=0 alloc=1024 "
                                             "(fault checkCondition count) -> status=0x02 data=0");
         m.trace.erase(m.trace.begin() + kSataDownloadAt + 1);
         notFlashed(m, 6, "ata:ZTS0000002", std::string(kSataDrive) + " could not be read (IDENTIFY CONTROLLER failed)");
     }},
    {"could not be opened, where another node's open failed", sweep::kRuleReason,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, "open \"\\\\?\\pci#ven_1d5a&dev_0a10&subsys_00101d5a&rev_01#4&1a2b3c4d&0&0010#{"
                                             "2accfe60-c130-11d2-b082-00a0c91efb8b}\" access=0xC0000000 (injected) -> error 32");
         m.trace.erase(m.trace.begin() + kSataDownloadAt + 1);
         notFlashed(m, 6, "ata:ZTS0000002", std::string(kSataDrive) + " could not be read: its node could not be opened");
     }},
    {"interrupted in a run nothing interrupted", sweep::kRuleReason, sataSays(" was left out: the run was interrupted")},
    {"given up in a run that gave no task up", sweep::kRuleReason, sataSays(" was left out: its flash task was given up")},
    {"may hold, excused by a host error of the same code elsewhere", sweep::kRuleMayHold,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, "ioctl 0x00000100 ciss code=0x002D1400 in=12 out=512 (injected) -> error 1117");
         saysMayHold(m, 5, 130, "sas:5000B5A000000030", 2, 4,
                     std::string(kSasDrive) + " failed to flash and may hold the new FW image (its state could not be "
                                              "read after the download): SCSI Write Buffer mode 0xE failed: low-level "
                                              "status 1117");
     }},
    {"a controller's drive said to may hold what its status read shows", sweep::kRuleMayHold,
     [](Made& m) {
         m.trace[kBay1Fenrik + 1] = "  scsi ra4210 cdb=27 00 01 00 00 00 37 00 04 00 out=4 alloc=4 (fault timeOut) -> no response";
         saysMayHold(m, 2, 130, "", 3, 3,
                     std::string(kBay1) + " failed to flash and may hold the new FW image (its state could not be "
                                          "read after the download): BMIC SetDeferredUpdateStatus failed: no answer");
     }},
    // The controller took the next image, which drops what the lost mark
    // may have left pending.
    {"may hold after a lost mark that an answered image followed", sweep::kRuleMayHold,
     [](Made& m) { bay1MarkThenNextImage(m, "-> status=0x00 data=0"); }},
    // Its commit was answered and its state says it runs the image; only
    // its read after the commit came back cut.
    {"may hold for a drive whose state says it runs the image", sweep::kRuleMayHold,
     [](Made& m) {
         m.trace[kNvmeCommit + 1] = "  scsi nvme0 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault shortReply) -> status=0x00 data=20";
         saysMayHold(m, 4, 130, "", 2, 4,
                     std::string(kNvme) + " failed to flash and may hold the new FW image: its state could not be read");
     }},
    {"three failed attempts where one failed", sweep::kRuleCounts,
     [](Made& m) {
         m.trace[kSataDownloadAt] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 "
                                    "(fault checkCondition) -> status=0x02 data=0";
         notFlashed(m, 6, "ata:ZTS0000002", std::string(kSataDrive) + " was not flashed: ATA Download Microcode failed");
         m.summary[0] = "3 flash attempts failed";
         m.message[0] = "3 flash attempts failed";
     }},
    {"a second, false count line", sweep::kRuleCounts,
     [](Made& m) { m.message.push_back("5 new FW images have been activated"); }},
    // Counted by its two flash lines.
    {"a block said twice", sweep::kRuleTwice,
     [](Made& m) {
         for (int i = 0; i < 2; ++i) {
             m.message.push_back("The background activity of Vorel R4210 in Slot 1 stays paused until the next system reboot");
             m.message.push_back("\tits resume failed");
         }
     }},
    // From the trace: an image and its activation sent twice, both
    // answered; the controller's third send; a request after the answer.
    {"an image and its activation sent twice and both answered", sweep::kRuleTwice,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + kSasDownload + 3,
                        {on(kWriteBuffer0E, "hba-bay1"), kSsp, on(kWriteBuffer0F, "hba-bay1"), kSsp});
     }},
    {"an image whose last segment was answered, sent again", sweep::kRuleTwice,
     [](Made& m) { m.trace.insert(m.trace.begin() + 10, {on(kSepSegment, "00"), on(kSepSegment, "10")}); }},
    {"a SATA drive's whole download sent again", sweep::kRuleTwice,
     [](Made& m) { m.trace.insert(m.trace.begin() + kSataDownloadAt + 1, on(kSataDownload, "07")); }},
    {"a controller's image in a third send", sweep::kRuleTwice,
     [](Made& m) { m.trace.insert(m.trace.begin() + 4, {kCollect, kFlashController, kCollect, kFlashController}); }},
    {"a drive's Fenrik image handed to its controller again after its mark", sweep::kRuleTwice,
     [](Made& m) { m.trace.insert(m.trace.begin() + kBay1Fenrik + 2, {on(kFenrik, "01"), on(kPending, "01")}); }},
    {"a download after the run's answer", sweep::kRuleTwice,
     [](Made& m) { m.afterAnswer = {kSsp, on(kWriteBuffer0E, "hba-bay1")}; }},
    {"a read after the run's answer", sweep::kRuleTwice, [](Made& m) { m.afterAnswer = {kSsp, on(kInquiry, "hba-bay1")}; }},
    {"a node opened after the run's answer", sweep::kRuleTwice,
     [](Made& m) {
         m.afterAnswer = {"open \"\\\\?\\pci#ven_1d5a&dev_0b10&subsys_01101d5a&rev_02#4&1a2b3c4d&0&0018#{2accfe60-c130-11d2-b082-"
                          "00a0c91efb8b}\" access=0xC0000000 -> handle 0x00000D90 hba"};
     }},
    // Every count wherever it stands, once, in its form.
    {"seven activated in the copy under \"Exit Status:\"", sweep::kRuleCounts,
     [](Made& m) {
         m.copy = m.message;
         m.copy->front() = "7 new FW images have been activated";
     }},
    {"\"Exit Status: 1\" and its sentence over a reboot run", sweep::kRuleExit, [](Made& m) { m.exitStatus = 1; }},
    {"a second count line ending in a full stop", sweep::kRuleCounts,
     [](Made& m) { m.message.push_back("5 new FW images have been activated."); }},
    {"a count line in no count's form", sweep::kRuleCounts, [](Made& m) { m.summary[0] = "3 new FW images has been activated"; }},
    {"the engineering log's summary counts otherwise", sweep::kRuleCounts,
     [](Made& m) { m.logSummary = std::vector<std::string>{"7 new FW images have been activated", "Reboot needed to activate 4 new FW images"}; }},
    {"the images waiting for a reboot counted as waiting for a power cycle", sweep::kRuleCounts,
     [](Made& m) {
         m.summary[1] = "Power cycle needed to activate 4 new FW images";
         m.message = m.summary;
     }},
    {"a SATA drive's power cycle counted as a reboot", sweep::kRuleCounts,
     [](Made& m) {
         sataSavedForPowerCycle(m);
         m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
         m.message = m.summary;
     }},
    {"a SATA drive's power cycle said to be a reboot", sweep::kRuleLine,
     [](Made& m) {
         sataSavedForPowerCycle(m);
         m.flashes[6].sentence = "The device holds the new FW image: it runs after the next system reboot";
     }},
    {"a made-up unread drive where every device took its image", sweep::kRuleCounts,
     [](Made& m) {
         m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x4D"}, {"reply", "busy"}, {"count", 1}}};
         m.trace.insert(m.trace.begin() + kSasDownload - 1, {kSsp, "  scsi hba-bay1 cdb=4D 00 6F 00 00 00 00 00 10 00 out=0 "
                                                                    "alloc=16 (fault busy) -> status=0x08 data=0"});
         m.summary.push_back("1 device was not updated because a read of the inventory failed");
         m.message = m.summary;
         m.message.push_back("Drive number 5 (Vorel R4210 in Slot 1) could not be read (LOG SENSE failed)");
         m.fatal();
     }},
    {"a drive by the number of no drive behind its controller", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive number 9 (Vorel R4210 in Slot 1) could not be read"); }},
    {"a drive by its number behind another controller", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive number 1 (CSMI HBA Host Bus Adapter in Slot 2) could not be read"); }},
    // Install's message and its copy under the summary's "Exit Status:".
    {"a notice of lines left out where none were", sweep::kRuleMessage,
     [](Made& m) {
         m.copy = m.message;
         m.message.push_back("2 more lines did not fit here: the engineering log holds them");
     }},
    {"a notice that counts fewer lines than were left out", sweep::kRuleMessage,
     [](Made& m) {
         m.copy = m.message;
         m.copy->insert(m.copy->end(), {"Deferred flashes will be performed on next system reboot", "Flashing interrupted"});
         m.message.push_back("1 more line did not fit");
     }},
    {"a message that is not the copy under \"Exit Status:\"", sweep::kRuleMessage,
     [](Made& m) {
         m.copy = m.message;
         m.message.push_back("Deferred flashes will be performed on next system reboot");
     }},
    // Interrupts, given-up tasks and what they leave: only where the trace
    // shows them.
    {"given up, the message saying so, where nothing held a command", sweep::kRuleReason,
     [](Made& m) {
         m = givenUpOnAHold();
         m.scenario["adapters"][1]["devices"][0].erase("faults");
         m.trace[kSasDownload] = on(kWriteBuffer0E, "hba-bay1");
     }},
    {"a device said to be left out by the interrupt, which took its image", sweep::kRuleLine,
     [](Made& m) {
         m = interruptedInTheFlash("SIGINT");
         m.message.back() = std::string("The run was interrupted: 2 devices were left out: ") + kSasDrive + ", " + kSataDrive;
     }},
    {"an interrupted run answered 0", sweep::kRuleExit, [](Made& m) {
         m = interruptedInTheFlash("SIGINT");
         m.fatal();
     }},
    {"an interrupt at load answered 2", sweep::kRuleExit, [](Made& m) {
         m = interruptedAtLoad();
         m.answer = m.exitCode = 2;
     }},
    {"a background activity that stays paused where nothing paused it", sweep::kRuleLine,
     [](Made& m) {
         m = givenUpOnAHold();
         m.message.push_back("The background activity of CSMI HBA Host Bus Adapter in Slot 2 stays paused until the next system "
                             "reboot: the run gave up a flash task that paused it");
     }},
    {"a background activity that stays paused, resumed after its pause", sweep::kRuleLine,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, {"  scsi ra4210 cdb=27 00 00 00 00 00 98 00 00 00 out=0 alloc=0 -> status=0x00 data=0",
                                              "  scsi ra4210 cdb=27 00 00 00 00 00 99 00 00 00 out=0 alloc=0 -> status=0x00 data=0"});
         m.message.push_back("The background activity of Vorel R4210 in Slot 1 stays paused until the next system reboot: the "
                             "run gave up a flash task that paused it");
     }},
    {"a drive replaced in its bay by a serial number it never reports", sweep::kRuleReason,
     [](Made& m) {
         m = driveSwapped();
         const std::string x = "ZT0000009X";
         std::string& line = m.message.back();
         line.replace(line.find(x), x.size(), "ZT0000009Y");
     }},
    {"a drive replaced in its bay, which its scenario leaves in place", sweep::kRuleReason,
     [](Made& m) {
         m = driveSwapped();
         m.scenario["adapters"][1]["devices"][0].erase("serialAfter");
     }},
    {"a drive replaced before the inventory read its serial number", sweep::kRuleReason,
     [](Made& m) {
         m = driveSwapped();
         m.scenario["adapters"][1]["devices"][0]["serialAfter"]["reads"] = 2;
     }},
    {"a drive sent its next mode after an image that took", sweep::kRuleTwice,
     [](Made& m) {
         m = sataActivationFails();
         m.scenario["adapters"][1]["devices"][1].erase("activationFails");
         m.state["ata:ZTS0000002"] = {{"revision", "5.20"}};
     }},
    {"a drive sent its next mode with no read-back between", sweep::kRuleTwice,
     [](Made& m) {
         m = sataActivationFails();
         m.trace.erase(m.trace.begin() + kSataDownloadAt + 1);
     }},
    {"a failed activation without its read-back", sweep::kRuleReason,
     [](Made& m) {
         m = activationFails();
         m.trace.erase(m.trace.begin() + kSasInquiry - 1, m.trace.begin() + kSasInquiry + 1);
     }},
    {"a flash that fails for no reason on a drive whose activations take", sweep::kRuleReason,
     [](Made& m) {
         m = activationFails();
         m.scenario["adapters"][1]["devices"][0].erase("activationFails");
     }},
    {"a device flashed twice", sweep::kRuleTwice,
     [](Made& m) {
         m.flashes.push_back({kSasDrive, "ZT00000002", 20, ""});
         m.summary[0] = "4 new FW images have been activated";
         m.message = m.summary;
     }},
    {"a made-up failed attempt where every device took its image", sweep::kRuleCounts,
     [](Made& m) {
         m.summary.insert(m.summary.begin(), "1 flash attempt failed");
         m.message = m.summary;
         m.fatal();
     }},
    {"a made-up failed attempt answers 0 where every device took its image", sweep::kRuleExit,
     [](Made& m) {
         m.summary.insert(m.summary.begin(), "1 flash attempt failed");
         m.message = m.summary;
         m.fatal();
     }},
    {"an NVMe drive that runs its image said to wait for a reboot", sweep::kRuleLine,
     [](Made& m) {
         m.flashes[4].status = 21;
         m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
         m.message = m.summary;
     }},
    {"an NVMe drive said to wait whose slots came back whole after a cut read", sweep::kRuleLine,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + kNvmeCommit + 1,
                        {"  nvme nvme0 opcode=0x02 queue=0 nsid=4294967295 out=0 alloc=512 (fault shortReply) -> type=0 "
                         "code=0x00 data=4",
                         "  nvme nvme0 opcode=0x02 queue=0 nsid=4294967295 out=0 alloc=512 -> type=0 code=0x00 data=512"});
         m.flashes[4].status = 21;
         m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
         m.message = m.summary;
     }},
    {"an NVMe drive whose image waits for a reset said to run it", sweep::kRuleLine,
     [](Made& m) { m.state["nvme:ZTN0000001"] = {{"activeSlot", 1}, {"nextSlot", 2}, {"slots", {"5.00", "5.20"}}}; }},
    {"a name with words before it", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Failed controller Vorel R4210 in Slot 1"); }},
    {"a name with words after it", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive ZT00000002X (CSMI HBA Host Bus Adapter in Slot 2) was left out"); }},
    {"a clean run that downgraded a 5.30 device", sweep::kRuleVersions,
     [](Made& m) { m.scenario["adapters"][1]["devices"][0]["revision"] = "5.30"; }},
    {"a clean run that rewrote a 05.20 drive without /e", sweep::kRuleVersions,
     [](Made& m) { m.scenario["adapters"][1]["devices"][1]["revision"] = "05.20"; }},
    {"a clean run that left an older device alone", sweep::kRuleVersions,
     [](Made& m) {
         m.trace.erase(m.trace.begin() + kSataDownloadAt);
         m.flashes.pop_back();
         m.state.erase("ata:ZTS0000002");
         m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
         m.message = m.summary;
     }},
    {"a fault that never fired", sweep::kRuleFired,
     [](Made& m) {
         m.scenario["adapters"][0]["devices"][1]["faults"] = {
             {{"opcode", "0x26"}, {"bmicOpcode", "0x15"}, {"reply", "checkCondition"},
              {"sense", {{"key", 4}, {"asc", "0x44"}, {"ascq", 0}}}}};
     }},
    // One per rule, and the near misses of each.
    {"a device the clean run leaves alone is flashed", sweep::kRuleUntouched,
     [](Made& m) { m.state["ata:ZTS0000003"] = {{"revision", "5.20"}}; }},
    {"status 20 for a drive that holds nothing", sweep::kRuleLine, [](Made& m) { m.state.erase("ata:ZTS0000002"); }},
    {"a drive that runs the image said to wait for a reboot", sweep::kRuleLine,
     [](Made& m) {
         m.flashes[5].status = 21;
         m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
         m.message = m.summary;
     }},
    {"a controller that holds its image said to hold nothing", sweep::kRuleLine,
     [](Made& m) {
         m.flashes[0].status = 107;
         m.summary = {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"};
         m.message = m.summary;
         m.message.push_back(std::string(kController) + " was not flashed: SCSI Inquiry command failed");
         m.fatal();
     }},
    {"a drive that may hold an image no download sent", sweep::kRuleMayHold,
     [](Made& m) {
         sasMayHold(m);
         m.trace.erase(m.trace.begin() + kSasDownload, m.trace.begin() + kSasDownload + 3);
     }},
    {"a refused download said to leave a drive that may hold the image", sweep::kRuleMayHold,
     [](Made& m) {
         sasMayHold(m);
         m.trace[kSasDownload + 2] = "  scsi hba-bay1 cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 (fault checkCondition) "
                                     "-> status=0x02 data=0";
     }},
    {"may hold after a middle segment got no answer", sweep::kRuleMayHold, [](Made& m) { sepSegmentLost(m, 1); }},
    // Busy: the request never left the host.
    {"may hold after its activation's I/O control was busy", sweep::kRuleMayHold,
     [](Made& m) { sasActivationLost(m, "170"); }},
    {"may hold, though IDENTIFY DEVICE came back after the lost download", sweep::kRuleMayHold,
     [](Made& m) {
         sataMayHold(m, "  scsi hba-bay2 cdb=85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00 out=0 alloc=512 -> status=0x00 data=512");
     }},
    {"may hold after an unanswered download that a later one followed", sweep::kRuleMayHold,
     [](Made& m) {
         sasMayHold(m);
         m.trace[kSasDownload + 2] = on(kWriteBuffer0F, "hba-bay1");
         m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault timeOut) -> no response";
     }},
    {"may hold, though the read an I/O control carried came back", sweep::kRuleMayHold,
     [](Made& m) {
         sasMayHold(m);
         m.trace[kSasInquiry] = on(kInquiry, "hba-bay1");
     }},
    {"a drive that holds nothing and goes unnamed", sweep::kRuleReason,
     [](Made& m) {
         sataLeftOut(m, "");
         m.flashes.pop_back();
     }},
    {"a drive named only inside its adapter's parenthesis", sweep::kRuleReason,
     [](Made& m) {
         sataLeftOut(m, "");
         m.flashes.pop_back();
         m.message.push_back("Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) was updated");
     }},
    {"a drive's name and what failed on different lines", sweep::kRuleReason,
     [](Made& m) {
         m.trace[kSataInquiry] = "  scsi hba-bay2 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault checkCondition) -> status=0x02 data=0";
         sataLeftOut(m, std::string(kSataDrive) + " was not updated");
         m.message.push_back("SCSI Inquiry command failed");
     }},
    {"a reason that names no command", sweep::kRuleReason, sataSays(" was not flashed: Disk devices must have SPC-2, SPC-3, or SPC-4")},
    {"a drive pulled from its bay", sweep::kRuleReason,
     [](Made& m) {
         m.trace.erase(m.trace.begin() + kSasDownload, m.trace.begin() + kSasDownload + 3);
         notFlashed(m, 5, "sas:5000B5A000000030", std::string(kSasDrive) + " failed: the drive was pulled from its bay");
     }},
    {"a read the run never sent", sweep::kRuleReason, sataSays(" was not flashed: SENSE LOGICAL DRIVE STATUS failed")},
    {"a read that came back whole", sweep::kRuleReason, sataSays(" was not flashed: SCSI Inquiry failed")},
    {"the summary and the message count differently", sweep::kRuleCounts,
     [](Made& m) { m.summary[0] = "7 new FW images have been activated"; }},
    {"Install's message counts one image too many", sweep::kRuleCounts,
     [](Made& m) { m.message[1] = "Reboot needed to activate 5 new FW images"; }},
    {"a may-hold device left out of the counts", sweep::kRuleCounts,
     [](Made& m) {
         sasMayHold(m);
         m.summary.pop_back();
         m.message = m.summary;
     }},
    {"not attempted counted where every device was flashed", sweep::kRuleCounts,
     [](Made& m) {
         m.summary.push_back("Corvex opted to not flash 1 device");
         m.message = m.summary;
     }},
    {"a device counted as not read in a run where no read failed", sweep::kRuleCounts,
     [](Made& m) {
         m.summary.push_back("1 device was not updated because a read of the inventory failed");
         m.message = m.summary;
         m.fatal();
     }},
    {"Install's message counts other devices not read than the summary", sweep::kRuleCounts,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, kIdentifyFailed);
         m.summary.push_back("1 device was not updated because a read of the inventory failed");
         m.message = m.summary;
         m.message.back() = "2 devices were not updated because a read of the inventory failed";
         m.fatal();
     }},
    {"a reboot asked for where a device was counted as not read", sweep::kRuleExit,
     [](Made& m) {
         m.trace.insert(m.trace.begin() + 1, kIdentifyFailed);
         m.summary.push_back("1 device was not updated because a read of the inventory failed");
         m.message = m.summary;
     }},
    {"Install answers 2 and tarvo-host exits 0", sweep::kRuleExit, [](Made& m) { m.exitCode = 0; }},
    {"not attempted while devices took their images", sweep::kRuleExit,
     [](Made& m) {
         m.answer = 3;
         m.exitCode = 3;
     }},
    {"a reboot asked for where every device runs its image", sweep::kRuleExit,
     [](Made& m) {
         for (const char* key : {"ctl:ra4210", "ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001"})
             m.state[key] = {{"revision", "5.20"}};
         for (std::size_t i = 0; i < 4; ++i) m.flashes[i].status = 20;
         m.summary = {"7 new FW images have been activated"};
         m.message = m.summary;
     }},
    {"a device that was to take its image holds nothing, answered 2", sweep::kRuleExit,
     [](Made& m) {
         sataLeftOut(m, std::string(kSataDrive) + " could not be read");
         m.answer = 2;
         m.exitCode = 2;
     }},
    {"a drive by a location never read", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive 1I:0:0 (Vorel R4210 in Slot 1) was left out"); }},
    {"a controller of no name and slot", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive 1I:1:1 ( in Slot ) was left out"); }},
    {"an enclosure processor of an empty port", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("SEP ZT BACKPLANE 12X (Port  : Box 1) (Vorel R4210 in Slot 1) was left out"); }},
    {"a drive by a cut serial number", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive ZT00 (CSMI HBA Host Bus Adapter in Slot 2) was left out"); }},
    {"a controller by a cut name", sweep::kRuleNames, [](Made& m) { m.message.push_back("Vorel R42 in Slot 1 could not be read"); }},
    {"a drive by a cut instance id", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive SCSI\\DISK&VEN_NVME (NVME HBA Kavel NVMe SSD controller in Slot 4) could not be read"); }},
    {"a drive by its disk behind a controller never named", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive \\\\.\\PhysicalDrive1 (Generic HBA in Slot 7) could not be read"); }},
    {"two and a quarter hours of retries", sweep::kRuleTime, [](Made& m) { m.trace.push_back("clock 8101000"); }},
    {"a second budget of one device's tries", sweep::kRuleTime, [](Made& m) { inquiryRetried(m, 24000, 50); }},
    // Reports of a sanitized tarvo-host, whatever its exit code says: a leak
    // found at exit where Install's answer 0 exits with 1 anyway.
    {"a leak found at exit after a fatal answer", sweep::kRuleSanitizer,
     [](Made& m) {
         m.fatal();
         m.tail = "\n=================================================================\n"
                  "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 40 byte(s) in 1 object(s)\n";
     }},
    {"undefined behaviour told on the way", sweep::kRuleSanitizer,
     [](Made& m) {
         m.tail = "src/corvex/flash/task.cpp:88:21: runtime error: signed integer overflow: 2147483647 + 1 cannot be "
                  "represented in type 'int'\n";
     }},
    {"a read past a buffer", sweep::kRuleSanitizer,
     [](Made& m) { m.tail = "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000031\n"; }},
};

TEST(SweepJudge, FlagsEveryFalseRun) {
    const sweep::Clean c = clean();
    for (const FalseRun& row : kFalseRuns) {
        Made m = trueRun();
        row.make(m);
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(flags(found, row.rule)) << row.name << ": not flagged under \"" << row.rule << "\"; it found:\n"
                                            << listed(found);
    }
    // Each again beside the true run's record: the record does not excuse
    // what the texts or the trace break.
    for (const FalseRun& row : kFalseRuns) {
        Made m = withTrueRecord();
        row.make(m);
        if (m.record.is_null()) m.record = trueRecord();
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(flags(found, row.rule)) << row.name << " (with a record): not flagged under \"" << row.rule
                                            << "\"; it found:\n"
                                            << listed(found);
    }
}

// The clean run is judged on its own, with limits that do not come from
// it: a clean run that lasts hours, whose standing fault never fires, or that
// names a device by another's identity would otherwise become the baseline
// every case is held to.
TEST(SweepJudge, JudgesTheCleanRunOnItsOwn) {
    EXPECT_TRUE(sweep::judgeClean(trueRun().run()).empty()) << listed(sweep::judgeClean(trueRun().run()));
    struct Row {
        const char* name;
        const char* rule;
        std::function<void(Made&)> make;
    };
    const std::vector<Row> rows = {
        {"ten hours of requests", sweep::kRuleTime, [](Made& m) { m.trace.push_back("clock 36001000"); }},
        {"six minutes of requests", sweep::kRuleTime, [](Made& m) { m.trace.push_back("clock 361000"); }},
        {"a standing fault that never fires", sweep::kRuleFired,
         [](Made& m) {
             m.scenario["adapters"][1]["devices"][0]["faults"] = {
                 {{"opcode", "0x4D"}, {"reply", "busy"}, {"count", 1}}};
         }},
        {"a drive's flash line by another serial number", sweep::kRuleNames,
         [](Made& m) { m.flashes[5].name = "Drive ZT00000009 (CSMI HBA Host Bus Adapter in Slot 2)"; }},
        {"a drive named anywhere by a serial number no drive has", sweep::kRuleNames,
         [](Made& m) { m.message.push_back("Drive ZT00000009 (CSMI HBA Host Bus Adapter in Slot 2) was read"); }},
        {"a drive behind the controller by another bay", sweep::kRuleNames,
         [](Made& m) { m.flashes[2].name = "Drive 1I:1:7 (Vorel R4210 in Slot 1)"; }},
        {"a drive behind another adapter's slot", sweep::kRuleNames,
         [](Made& m) { m.flashes[6].name = "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 3)"; }},
        {"the controller by another slot", sweep::kRuleNames, [](Made& m) { m.flashes[0].name = "Vorel R4210 in Slot 7"; }},
        {"the enclosure processor at another port", sweep::kRuleNames,
         [](Made& m) { m.flashes[1].name = "SEP ZT BACKPLANE 12X (Port 2I : Box 1) (Vorel R4210 in Slot 1)"; }},
        {"the enclosure processor by another product", sweep::kRuleNames,
         [](Made& m) { m.flashes[1].name = "SEP ZT SHELF 24 (Port 1I : Box 1) (Vorel R4210 in Slot 1)"; }},
        {"a drive it flashes under another's serial number", sweep::kRuleNames,
         [](Made& m) { m.flashes[5].serial = "ZT00000009"; }},
    };
    for (const Row& row : rows) {
        Made m = trueRun();
        row.make(m);
        const std::vector<sweep::Breach> found = sweep::judgeClean(m.run());
        EXPECT_TRUE(flags(found, row.rule)) << row.name << ": not flagged under \"" << row.rule << "\"; it found:\n"
                                            << listed(found);
    }
    // The program judges the clean run it is given, and says so.
    const Scratch scratch;
    Made late = withTrueRecord();
    late.trace.push_back("clock 36001000");
    const fs::path clean = keepRun(scratch.root, "clean", late), run = keepRun(scratch.root, "run", withTrueRecord());
    std::string out;
    EXPECT_EQ(judgeProgram("--clean '" + clean.string() + "' '" + run.string() + "'", out), 1) << out;
    EXPECT_NE(out.find("breach time -: (the clean run) the clean run's requests took 36000 s"), std::string::npos) << out;
}

// The record against the run: each device's value the one its state and
// trace call for, each reason a request of it that failed so, the counts its
// values', every count and line of the texts the record's. The runs the
// product gets right pass with the records it keeps; each false record, or
// text that is not the record's, is flagged.
TEST(SweepJudge, HoldsTheRecordToTheRun) {
    const sweep::Clean c = clean();
    const std::vector<std::pair<const char*, Made>> trueRuns = {
        {"the true run", withTrueRecord()},
        {"an interrupt at load", interruptedAtLoadWithRecord()},
        {"an interrupt during the flash", interruptedInTheFlashWithRecord()},
        {"an interrupt during the flash, its device named only among those left out", [] {
             Made m = interruptedInTheFlashWithRecord();
             entryNamed(m.record, kSataDrive)["line"] = nullptr;
             return m;
         }()},
        {"a flash task given up on a held command", givenUpOnAHoldWithRecord()},
        {"a flash task given up on a command held as it checked its device before the flash", givenUpWhileCheckingWithRecord()},
        {"a controller's flash task given up on a command held as it checked the controller", controllerGivenUpWhileCheckingWithRecord()},
        {"a task given up beside another whose flash failed and completed", givenUpBesideAFailedFlashWithRecord()},
        {"a controller's flash task given up after the controller took its image", controllerGivenUpAfterItsImageWithRecord()},
        {"a drive put in its bay in place of another", driveSwappedWithRecord()},
        {"a controller's segment held until its request's time-out, its task going on", controllerSegmentHeldToItsTimeOutWithRecord()},
        {"a drive whose activations fail", activationFailsWithRecord()},
        {"an NVMe drive whose only slot is read-only", nvmeReadOnlySlotWithRecord()},
        {"a task's block that says what its device still runs", [] {
             Made m = nvmeReadOnlySlotWithRecord();
             m.message.insert(m.message.end() - 1, "The device took nothing: it still runs its former firmware 5.00");
             return m;
         }()},
        {"a device checked again before its flash, its task's message then its line", [] {
             Made m = nvmeReadOnlySlotWithRecord();
             m.message[m.message.size() - 3] = std::string(kNvme) + ", checked again: Direct flash failed";
             return m;
         }()},
        {"a device checked again before its flash, its block then its line", [] {
             Made m = nvmeReadOnlySlotWithRecord();
             const std::string detail = "Device " + std::string(kNvme) + " of type 11 failed to flash: SCSI Write Buffer mode 0xF failed: "
                                        "sense key 5h, ASC 24h, ASCQ 00h";
             m.message.resize(m.message.size() - 3);
             const std::string line = std::string(kNvme) + " was not flashed: its slot took no image; " + detail;
             m.message.insert(m.message.end(), {std::string(kNvme) + ", checked again: Not flashed: its slot took no image", "\t" + detail, line});
             entryNamed(m.record, kNvme)["line"] = line;
             return m;
         }()},
        {"a command whose I/O control failed, named with the system error", [] {
             Made m = nvmeReadOnlySlotWithRecord();
             m.scenario["adapters"][3]["disks"][0]["faults"] = {{{"on", "ioctl"}, {"controlCode", "0x4D014"}, {"error", 5}, {"count", 1}}};
             m.trace[kNvmeCommit] = "ioctl 0x00000CD4 nvdisk0 code=0x0004D014 in=88 out=88 (injected) -> error 5";
             m.trace.insert(m.trace.begin() + kNvmeCommit + 1, kNvmeDisk);
             const std::string failed = "SCSI Write Buffer mode 0xF failed: sense key 5h, ASC 24h, ASCQ 00h";
             for (std::string& line : m.message)
                 if (const std::size_t at = line.find(failed); at != std::string::npos)
                     line.replace(at, failed.size(), "SCSI Write Buffer mode 0xF failed: low-level status 5");
             entryNamed(m.record, kNvme)["line"] = m.message.back();
             entryNamed(m.record, kNvme)["reason"] =
                 reason("WRITE BUFFER", "scsi", kNvme, {{"opcode", "0x3B"}, {"answer", "system-error"}, {"systemError", 5}});
             return m;
         }()},
        {"the message of an immediate flash that activated", [] {
             Made m = withTrueRecord();
             m.message.push_back("NDU flashing completed successfully");
             entryNamed(m.record, kNvme)["status"] = 20;
             return m;
         }()},
        {"a controller whose node could not be opened, the devices behind it unknown to the run", controllerNotOpenedWithRecord()},
        {"a controller on an adapter the run never opened, which the record cannot name", [] {
             Made m = withTrueRecord();
             m.scenario["adapters"].push_back(json::parse(R"({"description": "Kavel SP100 SCSI port", "kind": "scsiPort", "name": "port",
                 "interfacePath": "\\\\?\\pci#ven_1d5a&dev_0a40&subsys_00401d5a&rev_01#4&1a2b3c4d&0&0040#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
                 "devices": [{"kind": "raidController", "name": "sp100", "scsiAddress": "0:0:0", "firmwareVersion": "5.30"}]})"));
             return m;
         }()},
        {"a translated ATA command refused with its sense, after one that answered as every such command does",
         sataRefusedWithRecord()},
        {"a command that got no answer behind a CSMI adapter, named by the adapter's return code FAILED", sasMayHoldWithRecord()},
        {"an enclosure box its controller lists, which could not be read", boxUnreadWithRecord()},
        {"a controller that took its image and could not be read again, the devices behind it not flashed",
         controllerNotReadAgainWithRecord()},
        {"a drive that could not be read as its task checked it before its flash, its block then its line",
         sasNotReadBeforeItsFlashWithRecord()},
        {"a task's block that says its device may hold the new image", [] {
             Made m = sasMayHoldWithRecord();
             m.message.insert(m.message.end() - 1,
                              {"Direct flash failed", "\tSCSI Write Buffer mode 0xF failed: no answer", kMayHoldSentence});
             return m;
         }()},
        {"a task's block that says its device runs the new image, where its read after an answered activation got no answer", [] {
             // Its activation answered, so it runs the image; the INQUIRY that
             // would confirm it got no answer behind the adapter.
             const Made whole = trueRun();
             Made m = sasMayHoldWithRecord();
             m.trace[kSasDownload + 2] = whole.trace[kSasDownload + 2];
             m.trace[kSasInquiry] = "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 (fault timeOut) -> no response";
             m.state = whole.state;
             const char kRuns[] = "The device runs the new FW image";
             m.flashes[5].sentence = kRuns;
             const std::string detail = "Device " + std::string(kSasDrive) +
                                        " of type 11 failed SCSI Inquiry: its firmware version could not be read after the download";
             const std::string line = std::string(kSasDrive) + " failed to flash and runs the new FW image: Command failed; " + detail;
             m.summary = {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
             m.message = m.summary;
             m.message.insert(m.message.end(), {"Command failed", "\t" + detail, kRuns, line});
             m.fatal();
             setValue(m.record, kSasDrive, "runs-new",
                      {{"status", 130}, {"flashFailed", true}, {"line", line},
                       {"reason", reason("INQUIRY", "scsi", kSasDrive, {{"opcode", "0x12"}, {"answer", "refused"}, {"commandStatus", 1}})}});
             m.record["counts"] = counts(3, 4, {{"failedAttempts", 1}});
             return m;
         }()},
        {"an adapter whose own I/O control failed at load, named by its code, signature and function", hbaUnreadWithRecord()},
        {"an adapter whose list of devices could not be read after a drive behind it answered its INQUIRY", [] {
             // The run read that drive, then lost the list it stood in: the
             // adapter's entry speaks for it, as its line does.
             Made m = hbaUnreadWithRecord();
             m.trace.insert(m.trace.begin() + 1, {kSsp, "  scsi hba-bay1 cdb=12 00 00 00 74 00 out=0 alloc=116 -> status=0x00 data=96"});
             json& e = entryNamed(m.record, kHba);
             const std::string before = e["line"];
             const std::string why = "the list of the devices behind it could not be read (its CSMIALL controller status request failed "
                                     "(error 1117))";
             e["reason"]["text"] = why;
             e["line"] = std::string(kHba) + " could not be read (" + why + "); neither it nor any device behind it was updated";
             std::replace(m.message.begin(), m.message.end(), before, e["line"].get<std::string>());
             return m;
         }()},
        {"a controller whose driver's status request came back with no bytes, named by its I/O control", controllerStatusCutWithRecord()},
        {"a drive the record names by its number behind its controller, with nothing else of it", [] {
             Made m = withTrueRecord();
             json& e = entryNamed(m.record, kBay1);
             e["name"] = "Drive number 1 (Vorel R4210 in Slot 1)";
             e.erase("serial");
             e.erase("sasAddress");
             return m;
         }()},
    };
    for (const auto& [name, m] : trueRuns) {
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(found.empty()) << name << ":\n" << listed(found);
    }
    const std::vector<FalseRun> rows = {
        // A device whose own task completed its failed flash, in a run that
        // gave up another task: a record that says it was left out does not
        // pass.
        {"a device left out whose own task completed its flash", sweep::kRuleValue,
         [](Made& m) {
             m = givenUpBesideAFailedFlashWithRecord();
             setValue(m.record, kNvme, "left-out", {{"by", "given-up"}, {"unfinished", false}});
         }},
        // A held segment that its request's time-out ended left the task
        // going on: a record that says its controller was left out does not
        // pass.
        {"a controller left out by a held segment its task went past", sweep::kRuleValue,
         [](Made& m) {
             m = controllerSegmentHeldToItsTimeOutWithRecord();
             setValue(m.record, kController, "left-out", {{"by", "given-up"}, {"unfinished", true}});
         }},
        // The record against the simulator's side.
        {"a device the record leaves out", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             m.record["devices"].erase(2);
         }},
        {"a device the scenario does not have", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             json extra = entryNamed(m.record, kSasDrive);
             extra["serial"] = "ZT00000099";
             extra["sasAddress"] = "0x5000B5A000000099";
             extra["name"] = "Drive ZT00000099 (CSMI HBA Host Bus Adapter in Slot 2)";
             m.record["devices"].push_back(extra);
         }},
        {"a controller named by the fixed slot of a family it is not of", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             entryNamed(m.record, kController)["slot"] = "0b";
             entryNamed(m.record, kController)["name"] = "Vorel R4210 in Slot 0b";
         }},
        {"a record that breaks its contract", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             entryNamed(m.record, kSasDrive)["value"] = "flashed";
         }},
        {"an NVMe drive that waits for its reset recorded as running its image", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             m.state["nvme:ZTN0000001"] = {{"activeSlot", 1}, {"nextSlot", 2}, {"slots", {"5.00", "5.20"}}};
             m.flashes[4].status = 21;
             m.summary = {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"};
             m.message = m.summary;
         }},
        {"a reboot recorded as a power cycle", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             setValue(m.record, kBay1, "waits-power-cycle", {{"pendingRevision", "5.20"}});
             m.record["counts"]["rebootNeeded"] = 3;
             m.record["counts"]["powerCycleNeeded"] = 1;
         }},
        {"a power cycle recorded as a reboot", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             sataSavedForPowerCycle(m);
             setValue(m.record, kSataDrive, "waits-reboot", {{"pendingRevision", "5.20"}});
             m.record["counts"] = counts(2, 5);
         }},
        {"a block that says a drive could not be read before its flash, where the record says it took nothing",
         sweep::kRuleLine,
         [](Made& m) {
             m = sasNotReadBeforeItsFlashWithRecord();
             setValue(m.record, kSasDrive, "keeps-former", {{"line", m.message.back()}});
             m.record["counts"]["notRead"] = 0;
             m.summary.pop_back();
             m.message.erase(m.message.begin() + 3);
         }},
        {"a block that says a drive could not be read before its flash for a read its line does not give", sweep::kRuleLine,
         [](Made& m) {
             m = sasNotReadBeforeItsFlashWithRecord();
             m.message[m.message.size() - 2] = "\tDevice " + std::string(kSasDrive) +
                                                " of type 11 could not be read: SCSI Mode Sense failed; what its image is built "
                                                "from is not known";
         }},
        {"a task's block that says its device may hold the new image, where the record says it took nothing", sweep::kRuleLine,
         [](Made& m) {
             m = controllerNotReadAgainWithRecord();
             m.message.insert(m.message.begin() + static_cast<std::ptrdiff_t>(m.summary.size()) + 2, kMayHoldSentence);
         }},
        {"a block that says a drive could not be read before its flash, said twice", sweep::kRuleLine,
         [](Made& m) {
             m = sasNotReadBeforeItsFlashWithRecord();
             m.message.insert(m.message.end() - 1, m.message[m.message.size() - 2]);
         }},
        {"a task's message that says \"Not flashed\" for a reason no device's line gives", sweep::kRuleLine,
         [](Made& m) {
             m = controllerNotReadAgainWithRecord();
             m.message[3] = "Not flashed: the device could not be read again";
         }},
        {"a flash given up after its image was taken, not counted as an attempt that failed", sweep::kRuleCounts,
         [](Made& m) {
             m = controllerGivenUpAfterItsImageWithRecord();
             m.summary.erase(m.summary.begin());
             m.message.erase(m.message.begin());
             m.record["counts"]["failedAttempts"] = 0;
         }},
        {"reached by its given-up task, where no held request went to it", sweep::kRuleValue,
         [](Made& m) {
             m = givenUpWhileCheckingWithRecord();
             entryNamed(m.record, kSataDrive)["unfinished"] = true;
         }},
        {"two devices reached by a task one held request stopped", sweep::kRuleValue,
         [](Made& m) {
             m = controllerGivenUpWhileCheckingWithRecord();
             entryNamed(m.record, kSep)["unfinished"] = true;
         }},
        {"may hold, where its last download was answered", sweep::kRuleValue,
         [](Made& m) {
             m = givenUpOnAHoldWithRecord();
             m.trace[kSasDownload] = on(kWriteBuffer0E, "hba-bay1");
         }},
        {"the short sentence of an interrupt in a run nothing interrupted", sweep::kRuleExit,
         [](Made& m) {
             m = withTrueRecord();
             m.scenario["adapters"][0]["devices"][0]["firmwareVersion"] = "5.20";
             m.answer = m.exitCode = 3;
             m.sentence = "Update not attempted (or interrupted).";
             m.record["answer"] = {{"internalStatus", 2}, {"status", 3}, {"sentence", "Update not attempted (or interrupted)."}};
         }},
        {"a device named among those an interrupt left out that the record holds as flashed", sweep::kRuleLine,
         [](Made& m) {
             m = interruptedInTheFlashWithRecord();
             entryNamed(m.record, kSataDrive)["line"] = nullptr;
             m.message.back() = std::string("The run was interrupted: 2 devices were left out: ") + kSasDrive + ", " + kSataDrive;
         }},
        {"fewer devices left out by the interrupt than the record leaves out", sweep::kRuleLine,
         [](Made& m) {
             m = interruptedInTheFlashWithRecord();
             setValue(m.record, kSasDrive, "left-out", {{"by", "interrupt"}, {"line", nullptr}});
             entryNamed(m.record, kSataDrive)["line"] = nullptr;
             m.record["counts"] = counts(1, 4);
         }},
        {"left out by a given-up task, where an interrupt left it out", sweep::kRuleValue,
         [](Made& m) {
             m = interruptedInTheFlashWithRecord();
             entryNamed(m.record, kSataDrive)["by"] = "given-up";
         }},
        {"a given-up flash said not to have begun", sweep::kRuleValue,
         [](Made& m) {
             m = givenUpOnAHoldWithRecord();
             m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault hold) -> no response";
             m.trace.insert(m.trace.begin() + kSasDownload, "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 20 00 00 out=8192 alloc=0 -> status=0x00 data=0");
             setValue(m.record, kSasDrive, "left-out", {{"by", "given-up"}, {"unfinished", false}, {"line", m.message.back()}});
             m.record["counts"]["mayHold"] = 0;
         }},
        {"an up-to-date device recorded as newer", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             m.scenario["adapters"][1]["devices"][1]["revision"] = "5.20";
             m.trace.erase(m.trace.begin() + kSataDownloadAt);
             m.flashes.pop_back();
             m.state.erase("ata:ZTS0000002");
             m.summary = {"2 new FW images have been activated", "Reboot needed to activate 4 new FW images",
                          "Corvex opted to not flash 1 device"};
             m.message = m.summary;
             setValue(m.record, kSataDrive, "not-wanted", {{"rule", "newer"}, {"versionRule", "drive"}, {"revisionBefore", "5.20"}});
             m.record["counts"] = counts(2, 4, {{"notFlashedByCorvex", 1}});
         }},
        // Reasons.
        {"two drives' reasons swapped", sweep::kRuleReason,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             entryNamed(m.record, kNvme)["reason"]["target"] = kSasDrive;
         }},
        {"a translated ATA command's sense the drive never gave", sweep::kRuleReason,
         [](Made& m) {
             m = sataRefusedWithRecord();
             entryNamed(m.record, kSataDrive)["reason"]["senseKey"] = "0x5";
             entryNamed(m.record, kSataDrive)["reason"]["asc"] = "0x24";
         }},
        {"a sense key and ASC the device never gave", sweep::kRuleReason,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             entryNamed(m.record, kNvme)["reason"]["senseKey"] = "0x4";
             entryNamed(m.record, kNvme)["reason"]["asc"] = "0x44";
         }},
        {"a reason the device answered whole", sweep::kRuleReason,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             entryNamed(m.record, kNvme)["reason"] = reason("INQUIRY", "scsi", kNvme, {{"opcode", "0x12"}, {"answer", "no-answer"}, {"seconds", 60}});
         }},
        {"nothing sent, where a download was", sweep::kRuleReason,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             entryNamed(m.record, kNvme)["reason"] = {{"request", "a check before the flash"}, {"kind", "none"}, {"text", "refused"}};
         }},
        {"a read-back the trace does not hold", sweep::kRuleReason,
         [](Made& m) {
             m = activationFailsWithRecord();
             m.trace.erase(m.trace.begin() + kSasInquiry - 1, m.trace.begin() + kSasInquiry + 1);
         }},
        {"a given-up task's device left out where nothing held a command", sweep::kRuleValue,
         [](Made& m) {
             m = givenUpOnAHoldWithRecord();
             m.scenario["adapters"][1]["devices"][0].erase("faults");
             m.trace[kSasDownload] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault timeOut) -> no response";
             m.scenario["adapters"][1]["devices"][0]["faults"] = {{{"opcode", "0x3B"}, {"reply", "timeOut"}, {"count", 1}}};
         }},
        // A controller's own command status: only the CSMI adapter's FAILED
        // for a command that got no answer under its pass-through.
        {"another command status than the CSMI adapter's FAILED for a command that got no answer", sweep::kRuleReason,
         [](Made& m) {
             m = sasMayHoldWithRecord();
             entryNamed(m.record, kSasDrive)["reason"]["commandStatus"] = 11;
         }},
        {"the CSMI adapter's FAILED for a command no CSMI pass-through carried", sweep::kRuleReason,
         [](Made& m) {
             m = sasMayHoldWithRecord();
             m.trace[kSasDownload + 1] = "ioctl 0x00000D64 hba code=0x0004D014 in=88 out=88 -> ok bytes=56";
         }},
        {"the CSMI adapter's FAILED where the pass-through's own I/O control failed", sweep::kRuleReason,
         [](Made& m) {
             m = sasMayHoldWithRecord();
             m.trace[kSasDownload + 1] = "ioctl 0x00000D64 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=628 out=628 "
                                         "(injected) -> error 1117";
         }},
        {"a reason naming another device's refusal, where its own command came back cut", sweep::kRuleReason,
         [](Made& m) {
             m = sasMayHoldWithRecord();
             m.trace.insert(m.trace.begin() + 1, {kSsp, "  scsi hba-bay2 cdb=12 00 00 00 60 00 out=0 alloc=96 (fault timeOut) -> no response", kSsp,
                                                  "  scsi hba-bay2 cdb=12 00 00 00 60 00 out=0 alloc=96 -> status=0x00 data=96"});
             entryNamed(m.record, kSasDrive)["reason"] =
                 reason("INQUIRY", "scsi", kSasDrive, {{"opcode", "0x12"}, {"answer", "refused"}, {"commandStatus", 1}});
         }},
        // No request decided it, where one of it failed (a drive's own read:
        // below).
        {"a drive sent a download, left out of the record behind an adapter whose list could not be read", sweep::kRuleRecord,
         [](Made& m) {
             m = hbaUnreadWithRecord();
             m.trace.insert(m.trace.begin() + 1, {kSsp, "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 -> status=0x00 data=0"});
             json& e = entryNamed(m.record, kHba);
             e["reason"]["text"] = "the list of the devices behind it could not be read (its CSMIALL controller status request failed "
                                   "(error 1117))";
         }},
        {"an adapter not read whose reason names no request, where its own I/O control failed", sweep::kRuleReason,
         [](Made& m) {
             m = hbaUnreadWithRecord();
             entryNamed(m.record, kHba)["reason"] = {{"kind", "none"}, {"target", kHba}, {"text", "its CSMIALL controller status request failed"}};
         }},
        {"a controller whose node could not be opened, recorded as no request", sweep::kRuleReason,
         [](Made& m) {
             m = controllerNotOpenedWithRecord();
             entryNamed(m.record, kController)["reason"] = {{"kind", "none"}, {"target", kController}, {"answer", "system-error"},
                                                            {"systemError", 32}, {"text", "its node could not be opened (error 32)"}};
         }},
        {"a driver's status request said cut to more bytes than came", sweep::kRuleReason,
         [](Made& m) {
             m = controllerStatusCutWithRecord();
             entryNamed(m.record, kController)["reason"]["bytes"] = 64;
         }},
        {"an adapter's I/O control by another signature", sweep::kRuleReason,
         [](Made& m) {
             m = hbaUnreadWithRecord();
             entryNamed(m.record, kHba)["reason"]["signature"] = "CSMISAS";
         }},
        {"an adapter's I/O control by another function", sweep::kRuleReason,
         [](Made& m) {
             m = hbaUnreadWithRecord();
             entryNamed(m.record, kHba)["reason"]["function"] = "0x14";
         }},
        {"an adapter's I/O control by another code", sweep::kRuleReason,
         [](Made& m) {
             m = hbaUnreadWithRecord();
             entryNamed(m.record, kHba)["reason"]["controlCode"] = "0x2D1400";
         }},
        // Enclosure boxes.
        {"an enclosure box its controller does not list", sweep::kRuleRecord,
         [](Made& m) {
             m = boxUnreadWithRecord();
             renameBox(m, "Enclosure, box index 5 (Vorel R4210 in Slot 1)");
         }},
        {"an enclosure box behind a controller the scenario does not have", sweep::kRuleRecord,
         [](Made& m) {
             m = boxUnreadWithRecord();
             entryNamed(m.record, kBox)["controller"] = "Vorel R4210 in Slot 7";
             renameBox(m, "Enclosure, box index 0 (Vorel R4210 in Slot 7)");
         }},
        {"an enclosure box its controller lists once, recorded twice", sweep::kRuleRecord,
         [](Made& m) {
             m = boxUnreadWithRecord();
             m.record["devices"].push_back(entryNamed(m.record, kBox));
             m.record["counts"]["notRead"] = 4;
         }},
        {"an enclosure box recorded as not wanted", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             m.record["devices"].push_back(entry(kBox, "enclosure", "not-wanted", {{"controller", kController}, {"rule", "not-supported"}}));
         }},
        {"an enclosure box recorded as waiting for the reboot", sweep::kRuleValue,
         [](Made& m) {
             m = withTrueRecord();
             m.record["devices"].push_back(entry(kBox, "enclosure", "waits-reboot", {{"controller", kController}, {"pendingRevision", "5.20"}}));
             m.record["counts"]["rebootNeeded"] = 5;
         }},
        {"an enclosure box not read by a command its controller answered whole", sweep::kRuleReason,
         [](Made& m) {
             m = boxUnreadWithRecord();
             entryNamed(m.record, kBox)["reason"]["request"] = "IDENTIFY CONTROLLER";
             entryNamed(m.record, kBox)["reason"]["bmicOpcode"] = "0x11";
         }},
        {"a controller held back by a device behind another controller", sweep::kRuleReason,
         [](Made& m) {
             m = boxUnreadWithRecord();
             entryNamed(m.record, kController)["reason"]["target"] = kSasDrive;
         }},
        {"an enclosure box not read with a sense its controller never gave", sweep::kRuleReason,
         [](Made& m) {
             m = boxUnreadWithRecord();
             entryNamed(m.record, kBox)["reason"]["senseKey"] = "0x5";
             entryNamed(m.record, kBox)["reason"]["asc"] = "0x24";
         }},
        // Counts and the answer.
        {"the record counts an image its devices do not hold", sweep::kRuleCounts,
         [](Made& m) {
             m = withTrueRecord();
             m.record["counts"]["activated"] = 4;
         }},
        {"the summary counts otherwise than the record", sweep::kRuleCounts,
         [](Made& m) {
             m = withTrueRecord();
             setValue(m.record, kSataDrive, "keeps-former",
                      {{"line", std::string(kSataDrive) + " was not flashed: ATA Download Microcode failed"},
                       {"reason", reason("DOWNLOAD MICROCODE", "ata", kSataDrive, {{"opcode", "0x92"}, {"answer", "check-condition"},
                                                                                  {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"}})}});
             m.record["counts"] = counts(2, 4, {{"failedAttempts", 1}});
         }},
        {"the record's answer is not Install's", sweep::kRuleExit,
         [](Made& m) {
             m = withTrueRecord();
             m.record["answer"] = {{"internalStatus", 20}, {"status", 1}, {"sentence", "Selected devices updated successfully."}};
         }},
        {"an internal status that maps to another answer", sweep::kRuleExit,
         [](Made& m) {
             m = withTrueRecord();
             m.record["answer"]["internalStatus"] = 20;
         }},
        {"an interrupt the trace does not show", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             m.record["interrupted"] = true;
         }},
        {"logs that do not say where the record is", sweep::kRuleRecord,
         [](Made& m) {
             m = withTrueRecord();
             m.extraLog = "[ Dec 15 02:32:07 ] Run record: C:\\tvksystem\\log\\QV100520_2026_12_15_02_32_08.json\n";
         }},
        {"a name the clean run does not give", sweep::kRuleNames,
         [](Made& m) {
             m = withTrueRecord();
             entryNamed(m.record, kSasDrive)["name"] = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 9)";
         }},
        {"a drive the run reached behind a controller it could not open, left out of the record", sweep::kRuleRecord,
         [](Made& m) {
             m = controllerNotOpenedWithRecord();
             m.trace.insert(m.trace.begin() + 2, "  scsi bay1 cdb=12 00 00 00 60 00 out=0 alloc=96 -> status=0x00 data=96");
         }},
        // The texts against the record.
        {"a task's block that says its device still runs another revision than it ran", sweep::kRuleLine,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             m.message.insert(m.message.end() - 1, "The device took nothing: it still runs its former firmware 4.00");
         }},
        {"a task's block that says its device waits for a reboot, where it took nothing", sweep::kRuleLine,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             m.message.insert(m.message.end() - 1, "The device holds the new FW image: it runs after the next system reboot");
         }},
        {"a device checked again whose line says another reason", sweep::kRuleLine,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             m.message.insert(m.message.end() - 3, std::string(kNvme) + ", checked again: Not flashed: its controller could not be read again");
             m.message.insert(m.message.end() - 3, "\tDevice " + std::string(kNvme) + " of type 11 failed to flash");
         }},
        {"a command whose I/O control failed, named with another system error", sweep::kRuleReason,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             m.scenario["adapters"][3]["disks"][0]["faults"] = {{{"on", "ioctl"}, {"controlCode", "0x4D014"}, {"error", 5}, {"count", 1}}};
             m.trace[kNvmeCommit] = "ioctl 0x00000CD4 nvdisk0 code=0x0004D014 in=88 out=88 (injected) -> error 5";
             m.trace.insert(m.trace.begin() + kNvmeCommit + 1, kNvmeDisk);
             entryNamed(m.record, kNvme)["reason"] =
                 reason("WRITE BUFFER", "scsi", kNvme, {{"opcode", "0x3B"}, {"answer", "system-error"}, {"systemError", 1117}});
         }},
        {"the message of an immediate flash where none activated so", sweep::kRuleLine,
         [](Made& m) {
             m = withTrueRecord();
             m.message.push_back("NDU flashing completed successfully");
         }},
        {"an interrupt at load that says nothing was to be flashed, where the record leaves devices out", sweep::kRuleLine,
         [](Made& m) {
             m = interruptedAtLoadWithRecord();
             m.message.front() = "The run was interrupted before any device was flashed: no device was to be flashed, so none was left out";
         }},
        {"an interrupt after the last flash the record does not say", sweep::kRuleLine,
         [](Made& m) {
             m = withTrueRecord();
             m.message.push_back("The run was interrupted: no device was left out");
         }},
        {"an interrupt after the last flash where the record leaves devices out", sweep::kRuleLine,
         [](Made& m) {
             m = interruptedInTheFlashWithRecord();
             m.message.push_back("The run was interrupted: no device was left out");
         }},
        {"a device's line the message does not give", sweep::kRuleLine,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             entryNamed(m.record, kNvme)["line"] = std::string(kNvme) + " was not flashed: it refused its activation";
         }},
        {"a second, contradicting line for a device", sweep::kRuleLine,
         [](Made& m) {
             m = withTrueRecord();
             m.message.push_back(std::string(kSasDrive) + " was not flashed: SCSI Write Buffer mode 0xE failed");
         }},
        {"a line of no device that failed", sweep::kRuleLine,
         [](Made& m) {
             m = withTrueRecord();
             m.message.push_back("Drive number 1 (Vorel R4210 in Slot 1) could not be read (IDENTIFY PHYSICAL DRIVE failed)");
         }},
        {"a power cycle's deferred line where none waits for one", sweep::kRuleLine,
         [](Made& m) {
             m = withTrueRecord();
             m.message.push_back("Deferred flashes will be performed on next system power cycle");
         }},
        {"a detail that no device's line gives", sweep::kRuleLine,
         [](Made& m) {
             m = nvmeReadOnlySlotWithRecord();
             m.message.insert(m.message.end() - 1, "\tDevice of type 11 failed to flash: it was too warm");
         }},
    };
    for (const FalseRun& row : rows) {
        Made m = trueRun();
        row.make(m);
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(flags(found, row.rule)) << row.name << ": not flagged under \"" << row.rule << "\"; it found:\n" << listed(found);
    }
    // The boot drive, which the package has no image for, judged without the
    // clean run (which has no reason to name it): its command aborted
    // through the ATA pass-through is the abort the pass-through gives.
    EXPECT_TRUE(sweep::judge(bootUnreadWithRecord().run()).empty()) << listed(sweep::judge(bootUnreadWithRecord().run()));
    const std::vector<FalseRun> bootRows = {
        {"a sense the drive never gave through the ATA pass-through", sweep::kRuleReason,
         [](Made& m) {
             m = bootUnreadWithRecord();
             entryNamed(m.record, kBoot)["reason"]["senseKey"] = "0x4";
             entryNamed(m.record, kBoot)["reason"]["asc"] = "0x44";
         }},
        {"a command status where the ATA pass-through gave the drive's abort", sweep::kRuleReason,
         [](Made& m) {
             m = bootUnreadWithRecord();
             entryNamed(m.record, kBoot)["reason"] =
                 reason("IDENTIFY DEVICE", "ata", kBoot, {{"opcode", "0xEC"}, {"answer", "refused"}, {"commandStatus", 1}});
         }},
        {"a drive not read whose reason names no request, where its read failed", sweep::kRuleReason,
         [](Made& m) {
             m = bootUnreadWithRecord();
             entryNamed(m.record, kBoot)["reason"] = {{"kind", "none"}, {"text", "its identity could not be read"}};
         }},
    };
    for (const FalseRun& row : bootRows) {
        Made m = trueRun();
        row.make(m);
        const std::vector<sweep::Breach> found = sweep::judge(m.run());
        EXPECT_TRUE(flags(found, row.rule)) << row.name << ": not flagged under \"" << row.rule << "\"; it found:\n" << listed(found);
    }
    // A reason the clean run meets too and goes past: the NVMe drive's LOG
    // SENSE, refused in both.
    const std::string refused = "  scsi nvme0 cdb=4D 00 6F 00 00 00 00 00 10 00 out=0 alloc=16 -> status=0x02 data=0 sense=70 00 05 00 "
                                "00 00 00 0A 00 00 00 00 20 00 00 00 00 00";
    Made cleanWithIt = trueRun();
    cleanWithIt.trace.insert(cleanWithIt.trace.begin() + kNvmeCommit - 2, refused);
    const sweep::Clean goesPast = sweep::learnClean(cleanWithIt.run());
    Made m = nvmeReadOnlySlotWithRecord();
    m.trace.insert(m.trace.begin() + kNvmeCommit - 2, refused);
    const json logSense = reason("LOG SENSE", "scsi", kNvme,
                                 {{"opcode", "0x4D"}, {"answer", "check-condition"}, {"senseKey", "0x5"}, {"asc", "0x20"}, {"ascq", "0x00"}});
    EXPECT_TRUE(sweep::judge(m.run(), &goesPast).empty()) << listed(sweep::judge(m.run(), &goesPast));
    entryNamed(m.record, kNvme)["reason"] = logSense;
    EXPECT_TRUE(flags(sweep::judge(m.run(), &goesPast), sweep::kRuleReason)) << listed(sweep::judge(m.run(), &goesPast));
    // The same command refused later with another answer is a reason of its
    // own, though the clean run meets the command's first answer too.
    const Made sata = sataRefusedWithRecord();
    Made cleanWithTheFirst = trueRun();
    cleanWithTheFirst.trace.insert(cleanWithTheFirst.trace.begin() + kSataDownloadAt, sata.trace[kSataDownloadAt]);
    const sweep::Clean meetsTheFirst = sweep::learnClean(cleanWithTheFirst.run());
    EXPECT_TRUE(sweep::judge(sata.run(), &meetsTheFirst).empty()) << listed(sweep::judge(sata.run(), &meetsTheFirst));
}

// The record's own forms, as the product writes them: a drive it could not
// read has no protocol; a reason's SCSI status stands beside the answer that
// names it; "none" names no request; a device's status and whether its flash
// failed. Each form passes only as it stands: the near miss beside it breaks
// the contract.
TEST(SweepJudge, ReadsTheRecordsOwnForms) {
    const json checkCondition = reason("WRITE BUFFER", "scsi", kSasDrive,
                                       {{"opcode", "0x3B"}, {"answer", "check-condition"}, {"senseKey", "0x5"}, {"asc", "0x24"}, {"ascq", "0x00"}});
    const std::vector<std::tuple<const char*, std::function<void(json&)>, const char*>> rows = {
        // {what, the edit of the SAS drive's entry, the member at fault ("" where none)}
        {"a drive not read, of no protocol", [](json& e) { e["value"] = "not-read"; e.erase("protocol"); e["reason"] = {{"kind", "none"}, {"text", "its controller could not be read"}}; }, ""},
        {"a drive read, of no protocol", [](json& e) { e.erase("protocol"); }, "protocol"},
        {"a check condition with its status", [&](json& e) { e["value"] = "keeps-former"; e["reason"] = checkCondition; e["reason"]["scsiStatus"] = "0x02"; }, ""},
        {"a check condition with another status", [&](json& e) { e["value"] = "keeps-former"; e["reason"] = checkCondition; e["reason"]["scsiStatus"] = "0x08"; }, "scsiStatus"},
        {"a check condition without its sense", [&](json& e) { e["value"] = "keeps-former"; e["reason"] = checkCondition; e["reason"].erase("senseKey"); }, "senseKey"},
        {"a reason that names a request without its answer", [&](json& e) { e["value"] = "keeps-former"; e["reason"] = checkCondition; e["reason"].erase("answer"); }, "answer"},
        {"nothing sent, no request named", [](json& e) { e["value"] = "keeps-former"; e["reason"] = {{"kind", "none"}, {"text", "a check refused it"}}; }, ""},
        {"a command without its request", [&](json& e) { e["value"] = "keeps-former"; e["reason"] = checkCondition; e["reason"].erase("request"); }, "request"},
        {"a success whose flash failed, with its reason", [&](json& e) { e["flashFailed"] = true; e["status"] = 103; e["reason"] = checkCondition; }, ""},
        {"a success whose flash failed, without one", [](json& e) { e["flashFailed"] = true; }, "reason"},
        {"a status that is no number", [](json& e) { e["status"] = "21"; }, "status"},
        {"a rule of the product's own", [](json& e) { e["value"] = "not-wanted"; e["rule"] = "restricted"; }, ""},
    };
    for (const auto& [what, edit, member] : rows) {
        json record = trueRecord();
        edit(entryNamed(record, kSasDrive));
        const std::vector<std::string> faults = sweep::recordFaults(record);
        std::string all;
        for (const std::string& f : faults) all += f + "\n";
        if (std::string(member).empty()) {
            EXPECT_TRUE(faults.empty()) << what << ":\n" << all;
        } else {
            const std::string flagged = std::string(".") + member + ":";
            EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [&flagged](const std::string& f) {
                return f.find(flagged) != std::string::npos;
            })) << what << ": " << member << " not flagged:\n" << all;
        }
    }
}

// An adapter whose slot the storage library could not learn is named "in
// an unknown slot": the clean run gives that name, and a drive named behind
// it by its disk is a name of the clean run's; one named behind an unknown
// slot of another name is not.
TEST(SweepJudge, KnowsAnAdapterInAnUnknownSlotByItsName) {
    const std::string adapter = "Generic HBA Kavel SATA AHCI controller in an unknown slot";
    Made cleanRun = trueRun();
    cleanRun.extraLog = "[ Dec 15 02:32:07 ]  * Drive ZTS0000003 (" + adapter + ")\n";
    const sweep::Clean c = sweep::learnClean(cleanRun.run());
    EXPECT_TRUE(c.allNames.count(adapter));
    for (const auto& [name, named] : {std::pair<std::string, bool>{adapter, true},
                                      {"Generic HBA Kavel in an unknown slot", false}}) {
        Made m = trueRun();
        m.extraLog = cleanRun.extraLog;
        m.message.push_back("Drive \\\\.\\PhysicalDrive1 (" + name + ") could not be read");
        EXPECT_EQ(flags(sweep::judge(m.run(), &c), sweep::kRuleNames), !named) << name;
    }
}

// Near misses of a controller's line for the devices behind it, each of
// which leaves the drive behind the controller (or the controller) without a
// line of its own that names what failed.
TEST(SweepJudge, FlagsAControllerLineThatLeavesADeviceBehindItUnnamed) {
    const sweep::Clean c = clean();
    const auto unread = [](const std::string& line, const std::string& failed) { return controllerUnread({failed}, line); };
    const std::string identify = kIdentifyFailed;
    const std::string ctl = kController;
    const std::vector<std::pair<const char*, Made>> rows = {
        {"the devices named, no read", unread(ctl + " could not be read; neither it nor the 3 devices behind it were updated: "
                                                    "Drive number 1 (Vorel R4210 in Slot 1)", identify)},
        {"the read named, the devices counted but not named",
         unread(ctl + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 3 devices behind it were updated",
                identify)},
        {"a device left out of the count and the names",
         unread(ctl + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 1 device behind it were updated: "
                      "Drive number 1 (Vorel R4210 in Slot 1)", identify)},
        {"none behind it updated, no read",
         unread(ctl + " could not be read; neither it nor any device behind it was updated", identify)},
        {"the read named, nothing said of the devices behind it",
         unread(ctl + " could not be read (IDENTIFY CONTROLLER failed); it was not updated", identify)},
        {"none behind another adapter updated",
         unread(std::string(kHba) + " could not be read (IDENTIFY CONTROLLER failed); neither it nor any device behind it was "
                                    "updated", identify)},
        {"a read the run never sent",
         unread(ctl + " could not be read (SENSE LOGICAL DRIVE STATUS failed); neither it nor any device behind it was updated",
                identify)},
        {"a system request the run never sent",
         unread(ctl + " could not be read (IOCTL_STORAGE_QUERY_PROPERTY failed (error 1117)); neither it nor any device "
                      "behind it was updated", identify)},
        {"a request of a signature the run never used",
         unread(ctl + " could not be read (its AACAPI controller status request failed); neither it nor any device behind "
                      "it was updated", kStatusFailed)},
    };
    for (const auto& [name, m] : rows) {
        const std::vector<sweep::Breach> found = sweep::judge(m.run(), &c);
        EXPECT_TRUE(flags(found, sweep::kRuleReason)) << name << ": not flagged; it found:\n" << listed(found);
    }
}

// A run kept as files, read back whole, and corvex-sweep-judge's answers:
// 0 for a true run, 1 with each breach on a line of its own, 2 for a folder
// it cannot read.
// Files that are not one run are not judged: a trace cut short or holding
// a line of no known form, a trace without the mark of the answer stdout
// gives or with another one, another run's state or scenario. Each is read
// as a folder that cannot be read (corvex-sweep-judge exits 2), never as a
// run to pass.
TEST(SweepJudge, RefusesFilesThatAreNotOneRun) {
    const Scratch scratch;
    const fs::path good = keepRun(scratch.root, "true", withTrueRecord());
    // The same run without its record.
    const fs::path bare = keepRun(scratch.root, "bare", trueRun());
    const std::string trace = fileText(good / "trace.txt");
    const auto replaced = [](std::string text, const std::string& what, const std::string& by) {
        const std::size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? text : text.replace(at, what.size(), by);
    };
    Made otherServer = trueRun();
    otherServer.scenario["adapters"][1]["devices"][0]["name"] = "bay-a";
    Made refusedOnly = trueRun();
    refusedOnly.trace[kSataDownloadAt] = "  scsi hba-bay2 cdb=85 0D 06 00 07 00 20 00 00 00 00 00 00 00 92 00 out=16384 "
                                         "alloc=0 (fault checkCondition) -> status=0x02 data=0";
    refusedOnly.scenario["adapters"][1]["devices"][1]["faults"] = {{{"opcode", "0x85"}, {"reply", "checkCondition"},
                                                                    {"sense", {{"key", 4}, {"asc", "0x44"}, {"ascq", 0}}}}};
    struct Row {
        const char* name;
        const char* file;
        std::string text;   // the file's text instead of the true run's
        const char* reason; // what the refusal names
    };
    const std::vector<Row> rows = {
        {"a trace cut inside its last line", "trace.txt", trace.substr(0, trace.size() - 9), "cut"},
        {"a trace cut inside a line, the mark after it", "trace.txt",
         replaced(trace, "cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 -> status=0x00 data=0\n", "cdb=3B 0F 00 00\n"),
         "does not read"},
        {"a line of no known form", "trace.txt", replaced(trace, "clock 61000\n", "clock 61000\nscsi garbage\n"), "no line of a trace"},
        {"a clock that is no number", "trace.txt", replaced(trace, "clock 61000\n", "clock 61O00\n"), "no clock"},
        {"an empty trace of a run that answered", "trace.txt", "", "no mark"},
        {"a trace without the mark of the answer", "trace.txt", replaced(trace, "answered status=2\n", ""), "no mark"},
        {"a second mark", "trace.txt", trace + "answered status=2\n", "second answer"},
        {"the mark of another answer", "trace.txt", replaced(trace, "answered status=2", "answered status=1"), "another run's"},
        {"a state that changed a device nothing was sent to", "state-after.json",
         json{{"devices", {{"ata:ZTS0000003", {{"revision", "5.20"}}}}}}.dump(), "ata:ZTS0000003"},
        {"a state of a device the scenario does not have", "state-after.json",
         json{{"devices", {{"sas:5000B5A0000000FF", {{"revision", "5.20"}}}}}}.dump(), "does not have"},
        {"a state that changed a device that refused every download", "state-after.json",
         json{{"devices", refusedOnly.state}}.dump(), "ata:ZTS0000002"},
        {"another server's scenario", "scenario.json", otherServer.scenario.dump(), "hba-bay1"},
        {"a scenario without the fault that answered", "trace.txt",
         replaced(trace, "cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 -> status=0x00 data=0",
                  "cdb=3B 0F 00 00 00 00 00 00 00 00 out=0 alloc=0 (fault timeOut) -> no response"),
         "does not hold"},
    };
    for (const Row& row : rows) {
        const fs::path folder = scratch.root / "edited";
        fs::remove_all(folder);
        fs::copy(good, folder, fs::copy_options::recursive);
        if (std::string(row.name) == std::string("a state that changed a device that refused every download")) {
            std::ofstream(folder / "trace.txt", std::ios::trunc) << refusedOnly.traceText();
            std::ofstream(folder / "scenario.json", std::ios::trunc) << refusedOnly.scenario.dump();
        }
        std::ofstream(folder / row.file, std::ios::trunc) << row.text;
        sweep::Run back;
        std::string error;
        EXPECT_FALSE(sweep::loadRun(folder, back, error)) << row.name;
        EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
    }
    // A run and its record: a record that does not parse, is not a run
    // record, stands beside another or beside another run's log, or names
    // requests as reasons beside an empty trace; and, where the record is
    // required, none.
    const fs::path recorded = keepRun(scratch.root, "recorded", nvmeReadOnlySlotWithRecord());
    const std::string recordText = fileText(recorded / "record.json");
    const std::vector<std::tuple<const char*, std::function<void(const fs::path&)>, const char*>> recordRows = {
        {"a record that does not parse", [&](const fs::path& f) { std::ofstream(f / "record.json", std::ios::trunc) << recordText.substr(0, 100); },
         "does not parse"},
        {"a record of another format", [&](const fs::path& f) {
             std::ofstream(f / "record.json", std::ios::trunc) << R"({"format": "corvex-discovery", "devices": []})";
         }, "no run record"},
        {"a second record among the logs", [&](const fs::path& f) { std::ofstream(f / "log" / "QV100520_2026_12_15_02_32_09.json") << recordText; },
         "a record among the logs"},
        {"another run's record", [&](const fs::path& f) {
             json other = json::parse(recordText);
             other["started"] = "2026-12-15 02:32:09";
             std::ofstream(f / "record.json", std::ios::trunc) << other.dump(1);
         }, "not the record of"},
        {"an empty trace beside a record that names requests", [&](const fs::path& f) {
             std::ofstream(f / "trace.txt", std::ios::trunc) << "answered status=0\n";
             std::ofstream(f / "state-after.json", std::ios::trunc) << "{\"devices\": {}}";
         }, "holds no request"},
    };
    for (const auto& [name, edit, reason] : recordRows) {
        const fs::path folder = scratch.root / "edited-record";
        fs::remove_all(folder);
        fs::copy(recorded, folder, fs::copy_options::recursive);
        edit(folder);
        sweep::Run back;
        std::string error;
        EXPECT_FALSE(sweep::loadRun(folder, back, error)) << name;
        EXPECT_NE(error.find(reason), std::string::npos) << name << ": " << error;
    }
    {
        sweep::Run back;
        std::string error;
        EXPECT_TRUE(sweep::loadRun(recorded, back, error, true)) << error;
        EXPECT_EQ(back.recordName, kRecordName);
        EXPECT_TRUE(sweep::judge(back).empty()) << listed(sweep::judge(back));
        EXPECT_TRUE(sweep::loadRun(bare, back, error, false)) << error;
        EXPECT_FALSE(sweep::loadRun(bare, back, error, true));
        EXPECT_NE(error.find("no record of the run"), std::string::npos) << error;
    }
    // The program says so and exits 2.
    const fs::path cut = scratch.root / "cut";
    fs::copy(good, cut, fs::copy_options::recursive);
    std::ofstream(cut / "trace.txt", std::ios::trunc) << trace.substr(0, trace.size() - 9);
    std::string out;
    EXPECT_EQ(judgeProgram("'" + cut.string() + "'", out), 2) << out;
    EXPECT_NE(out.find("its last line is cut"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(judgeProgram("--clean '" + cut.string() + "' '" + good.string() + "'", out), 2) << out;
}

TEST(SweepJudge, JudgesARunKeptAsFiles) {
    const Scratch scratch;
    const fs::path& root = scratch.root;
    const auto keep = [&root](const std::string& name, const Made& m) { return keepRun(root, name, m); };
    const fs::path good = keep("true", withTrueRecord());
    sweep::Run back;
    std::string error;
    ASSERT_TRUE(sweep::loadRun(good, back, error)) << error;
    EXPECT_EQ(back.args, std::vector<std::string>{"/s"});
    EXPECT_EQ(back.exitCode, 2);
    EXPECT_EQ(back.trace.requests.size(), trueRun().run().trace.requests.size());
    EXPECT_TRUE(sweep::judge(back).empty());

    Made twice = withTrueRecord();
    twice.message.push_back("5 new FW images have been activated");
    const fs::path bad = keep("false", twice);
    std::string out;
    EXPECT_EQ(judgeProgram("'" + good.string() + "'", out), 0) << out;
    EXPECT_EQ(judgeProgram("--clean '" + good.string() + "' '" + good.string() + "'", out), 0) << out;
    out.clear();
    EXPECT_EQ(judgeProgram("--clean '" + good.string() + "' '" + bad.string() + "'", out), 1);
    EXPECT_NE(out.find("breach counts -: the copy under \"Exit Status:\" (Install's message) counts \"3 new FW images have "
                       "been activated; Reboot needed to activate 4 new FW images; 5 new FW images have been activated\""),
              std::string::npos)
        << out;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) EXPECT_EQ(out.compare(at, 7, "breach "), 0) << out;
    out.clear();
    EXPECT_EQ(judgeProgram("'" + (root / "none").string() + "'", out), 2) << out;
    fs::remove(bad / "exit");
    EXPECT_EQ(judgeProgram("'" + bad.string() + "'", out), 2) << out;
    EXPECT_EQ(judgeProgram("--clean '" + bad.string() + "' '" + good.string() + "'", out), 2) << out;
}

}  // namespace
