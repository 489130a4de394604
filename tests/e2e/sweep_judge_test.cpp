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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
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
    int status;
    std::string sentence;  // what follows the completion line, if anything
};

// A made-up run of the demo server: its options, flashes, summary lines,
// Install's answer and message, exit code, the devices' state after it and
// its trace.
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
    std::string extraLog;  // more of the engineering log
    std::string tail;      // what the process wrote after Install's message

    sweep::Run run() const {
        sweep::Run r;
        r.scenario = scenario;
        r.args = args;
        r.exitCode = exitCode;
        std::string log = "[ Dec 15 02:32:07 ] 1: Sending SCSI Inquiry command to device HBA:1\n" + extraLog;
        for (const Flash& f : flashes) {
            log += "[ Dec 15 02:32:07 ] Flashing device: " + f.name + "\n";
            log += "[ Dec 15 02:32:07 ] \tSerial Number:    " + f.serial + "\n";
            log += "[ Dec 15 02:32:07 ] Dec 15 02:32:07 Complete flash, status " + std::to_string(f.status) + "\n";
            if (!f.sentence.empty()) log += "[ Dec 15 02:32:07 ] " + f.sentence + "\n";
            log += "[ Dec 15 02:32:07 ] ===========================================================\n";
        }
        r.componentLog = log;
        r.logs = log;
        std::string summaryText;
        for (const std::string& line : summary) summaryText += line + "\n";
        static const char* sentences[] = {"A fatal error occurred. See engineering log for details.",
                                          "Selected devices updated successfully.",
                                          "A reboot is required to complete update.",
                                          "Update not attempted (or interrupted)."};
        r.out = "============ Summary ============\nCorvex Finished\n\nSummary Messages\n================\n" + summaryText +
                "\nExit Status: " + std::to_string(answer) + "\n" + sentences[answer] + "\n" + summaryText +
                "Install: status " + std::to_string(answer) + "\nMessage: " + sentences[answer] + "\n";
        for (const std::string& line : message) r.out += line + "\n";
        r.out += tail;
        r.state = state;
        std::string traceText;
        for (const std::string& line : trace) traceText += line + "\n";
        r.trace = sweep::parseTrace(traceText);
        return r;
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
TEST(SweepJudge, JudgesARunKeptAsFiles) {
    const fs::path root = fs::temp_directory_path() / ("corvex-judge-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                      "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&root)));
    fs::remove_all(root);
    const auto keep = [&root](const std::string& name, const Made& m) {
        const fs::path folder = root / name;
        fs::create_directories(folder / "log");
        const sweep::Run r = m.run();
        std::ofstream(folder / "scenario.json") << r.scenario.dump(1);
        std::ofstream(folder / "state-after.json") << json{{"devices", r.state}}.dump(1);
        std::string trace;
        for (const std::string& line : m.trace) trace += line + "\n";
        std::ofstream(folder / "trace.txt") << trace;
        std::ofstream(folder / "stdout.txt") << r.out;
        std::ofstream(folder / "exit") << r.exitCode << "\n";
        std::string args;
        for (const std::string& a : r.args) args += a + "\n";
        std::ofstream(folder / "args") << args;
        std::ofstream(folder / "log" / "QV100520_2026_12_15_02_32_07.log") << r.componentLog;
        std::ofstream(folder / "log" / "tvksetup.log") << "setup\n";
        return folder;
    };
    const fs::path good = keep("true", trueRun());
    sweep::Run back;
    std::string error;
    ASSERT_TRUE(sweep::loadRun(good, back, error)) << error;
    EXPECT_EQ(back.args, std::vector<std::string>{"/s"});
    EXPECT_EQ(back.exitCode, 2);
    EXPECT_EQ(back.trace.requests.size(), trueRun().run().trace.requests.size());
    EXPECT_TRUE(sweep::judge(back).empty());

    Made twice = trueRun();
    twice.message.push_back("5 new FW images have been activated");
    const fs::path bad = keep("false", twice);
    const auto judgeProgram = [](const std::string& args, std::string& out) {
        const std::string command = std::string("'") + CORVEX_SWEEP_JUDGE + "' " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(judgeProgram("'" + good.string() + "'", out), 0) << out;
    EXPECT_EQ(judgeProgram("--clean '" + good.string() + "' '" + good.string() + "'", out), 0) << out;
    out.clear();
    EXPECT_EQ(judgeProgram("--clean '" + good.string() + "' '" + bad.string() + "'", out), 1);
    EXPECT_NE(out.find("breach counts -: Install's message counts the activated 2 times"), std::string::npos) << out;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) EXPECT_EQ(out.compare(at, 7, "breach "), 0) << out;
    out.clear();
    EXPECT_EQ(judgeProgram("'" + (root / "none").string() + "'", out), 2) << out;
    fs::remove(bad / "exit");
    EXPECT_EQ(judgeProgram("'" + bad.string() + "'", out), 2) << out;
    EXPECT_EQ(judgeProgram("--clean '" + bad.string() + "' '" + good.string() + "'", out), 2) << out;
    fs::remove_all(root);
}

}  // namespace
