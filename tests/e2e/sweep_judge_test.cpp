// The fault sweep's judge against made-up runs: a true run it must pass, and
// a table of false ones, each of which it must flag under the rule it
// breaks. No tarvo-host runs: the runs are the texts, states and traces a
// run of tarvo-host would leave.
#include "sweep_judge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const char kController[] = "Vorel R4210 in Slot 1";
const char kSasDrive[] = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)";
const char kSataDrive[] = "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)";

// One device's flash as the engineering log tells it.
struct Flash {
    std::string name;
    std::string serial;
    int status;
    std::string sentence;  // what follows the completion line, if anything
};

// A made-up run: its flashes, summary lines, Install's answer and message,
// exit code, the devices' state after it and its trace.
struct Made {
    std::vector<Flash> flashes;
    std::vector<std::string> summary;
    int answer = 2;
    std::vector<std::string> message;  // after the status's sentence
    int exitCode = 2;
    json state;
    std::vector<std::string> trace;
    std::string extraLog;  // more of the engineering log (commands sent)
    std::string tail;      // what the process wrote after Install's message

    sweep::Run run() const {
        sweep::Run r;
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
};

const char kInquiry[] = "  scsi %s cdb=12 00 00 00 60 00 out=0 alloc=96 -> status=0x00 data=96";
const char kWriteBuffer[] = "  scsi %s cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 -> status=0x00 data=0";

// The adapter's I/O control that was to carry the SAS drive's WRITE BUFFER,
// failed by the fault with a device error; and the drive's line for it.
const char kLostWriteBuffer[] = "ioctl 0x00000D64 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=16752 "
                                "out=16752 (fault device error) -> error 1117";
const char kSasMayHoldFor1117[] =
    " failed to flash and may hold the new FW image (its state could not be read after the download): Direct flash "
    "failed; Device Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to flash: SCSI Write "
    "Buffer mode 0xE failed: low-level status 1117";

std::string on(const char* format, const std::string& target) {
    char line[200];
    std::snprintf(line, sizeof line, format, target.c_str());
    return line;
}

// The true run: the controller takes its image for the next reboot, both
// drives run theirs.
Made trueRun() {
    Made m;
    m.flashes = {{kController, "", 21, ""}, {kSasDrive, "ZT00000002", 20, ""}, {kSataDrive, "ZTS0000002", 20, ""}};
    m.summary = {"2 new FW images have been activated", "Reboot needed to activate 1 new FW image"};
    m.message = {"2 new FW images have been activated", "Reboot needed to activate 1 new FW image"};
    m.state = {{"ctl:ra4210", {{"revision", "1.00"}, {"pendingRevision", "5.20"}}},
               {"sas:5000B5A000000030", {{"revision", "5.20"}}},
               {"ata:ZTS0000002", {{"revision", "5.20"}}}};
    m.trace = {"clock 1000",
               on(kInquiry, "hba-bay1"),
               on(kWriteBuffer, "hba-bay1"),
               on(kInquiry, "hba-bay1"),
               on(kInquiry, "hba-bay2"),
               "  scsi hba-bay2 cdb=85 0D 06 00 0E 00 00 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 -> status=0x00 data=0",
               on(kInquiry, "hba-bay2"),
               "clock 61000"};
    return m;
}

sweep::Clean clean() {
    Made run = trueRun();
    run.extraLog = "[ Dec 15 02:32:07 ] 1: Sending Identify Controller command to device HBA:2\n";
    std::vector<sweep::Device> devices = {{"ctl:ra4210", "", {"ra4210"}, "", {}},
                                          {"sas:5000B5A000000030", "ZT00000002", {"hba-bay1"}, "", {"5000B5A000000031"}},
                                          {"ata:ZTS0000002", "ZTS0000002", {"hba-bay2"}, "",
                                           {"5000B5A000000041", "SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SATA\\5&2b3c4d5e&0&000000"}}};
    sweep::Clean c = sweep::learnClean(devices, run.run());
    c.productLimitSeconds = 660;
    c.diskIdentities = {"SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SATA\\5&2b3c4d5e&0&000000", "\\\\.\\PhysicalDrive1"};
    return c;
}

// The SATA drive "may hold" the image after its DOWNLOAD MICROCODE of the
// given subcommand (two hex digits) got no answer; its INQUIRY after it
// came back.
void sataMayHoldAfterUnansweredDownload(Made& m, const std::string& subcommand) {
    m.flashes[2] = {kSataDrive, "ZTS0000002", 107,
                    "The device may hold the new FW image: its state could not be read after the download"};
    m.state.erase("ata:ZTS0000002");
    m.trace[5] = "  scsi hba-bay2 cdb=85 0D 06 00 " + subcommand +
                 " 00 00 00 00 00 00 00 00 00 92 00 out=16384 alloc=0 (fault timeOut) -> no response";
    m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 1 new FW image",
                 "1 device may hold a new FW image: their state could not be read"};
    m.message = m.summary;
    m.answer = 0;
    m.exitCode = 1;
}

bool flags(const std::vector<sweep::Breach>& found, const std::string& rule) {
    for (const sweep::Breach& b : found)
        if (b.rule == rule) return true;
    return false;
}

std::string listed(const std::vector<sweep::Breach>& found) {
    std::string text;
    for (const sweep::Breach& b : found) text += "  [" + b.rule + "] " + b.text + "\n";
    return text.empty() ? "  nothing\n" : text;
}

TEST(SweepJudge, LearnsEachDevicesNameFromTheCleanRun) {
    const sweep::Clean c = clean();
    ASSERT_EQ(c.devices.size(), 3u);
    EXPECT_EQ(c.devices[0].name, kController);
    EXPECT_EQ(c.devices[1].name, kSasDrive);
    EXPECT_EQ(c.devices[2].name, kSataDrive);
    EXPECT_TRUE(c.names.count(kSasDrive) && c.names.count(kController) && c.names.count("CSMI HBA Host Bus Adapter in Slot 2"));
}

TEST(SweepJudge, PassesATrueRun) {
    const std::vector<sweep::Breach> found = sweep::judge(clean(), trueRun().run());
    EXPECT_TRUE(found.empty()) << listed(found);
}

// A drive that holds nothing, named in its own line with the command that
// failed, is a true run too; so is one that may hold the image when no read
// of it came back after its download.
TEST(SweepJudge, PassesTrueFailures) {
    Made notFlashed = trueRun();
    notFlashed.flashes[2] = {kSataDrive, "ZTS0000002", 107, ""};
    notFlashed.state.erase("ata:ZTS0000002");
    notFlashed.summary = {"1 flash attempt failed", "1 new FW image has been activated",
                          "Reboot needed to activate 1 new FW image"};
    notFlashed.message = notFlashed.summary;
    notFlashed.message.push_back(std::string(kSataDrive) + " was not flashed: SCSI Inquiry command failed");
    notFlashed.answer = 0;
    notFlashed.exitCode = 1;
    std::vector<sweep::Breach> found = sweep::judge(clean(), notFlashed.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // A drive whose INQUIRY fails at load goes by its SAS address.
    Made byAddress = trueRun();
    byAddress.flashes.pop_back();
    byAddress.state.erase("ata:ZTS0000002");
    byAddress.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
    byAddress.message = byAddress.summary;
    byAddress.message.push_back("SAS address 5000B5A000000041 on phy 1 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (SCSI Inquiry failed), so it was not updated");
    byAddress.answer = 0;
    byAddress.exitCode = 1;
    found = sweep::judge(clean(), byAddress.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // A disk whose number could not be read, by what the system knows it by.
    for (const char* disk : {"SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SATA\\5&2b3c4d5e&0&000000", "\\\\.\\PhysicalDrive1"}) {
        Made byDisk = trueRun();
        byDisk.message.push_back(std::string("Drive ") + disk + " (CSMI HBA Host Bus Adapter in Slot 2) could not be read");
        found = sweep::judge(clean(), byDisk.run());
        EXPECT_TRUE(found.empty()) << listed(found);
    }

    Made unread = trueRun();
    unread.flashes[1] = {kSasDrive, "ZT00000002", 130, "The device may hold the new FW image: its state could not be read after the download"};
    unread.state.erase("sas:5000B5A000000030");
    unread.trace[3] = "  scsi hba-bay1 cdb=12 00 00 00 60 00 out=0 alloc=96 (fault shortReply) -> status=0x00 data=35";
    unread.summary = {"1 flash attempt failed", "1 new FW image has been activated",
                      "Reboot needed to activate 1 new FW image", "1 device may hold a new FW image: their state could not be read"};
    unread.message = unread.summary;
    unread.answer = 0;
    unread.exitCode = 1;
    found = sweep::judge(clean(), unread.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // The drive answered its INQUIRY, but the adapter's I/O control that
    // carried it came back with no bytes: no read reached the host.
    Made carriedAnswerLost = unread;
    carriedAnswerLost.trace[3] = on(kInquiry, "hba-bay1");
    carriedAnswerLost.trace.insert(carriedAnswerLost.trace.begin() + 3,
                                   "ioctl 0x00000D68 hba code=0x0004D008 signature=CSMISAS function=0x00000018 in=463 "
                                   "out=463 (injected short reply) -> ok bytes=0");
    found = sweep::judge(clean(), carriedAnswerLost.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // The SAS drive's WRITE BUFFER never reached it: the adapter's I/O
    // control that was to carry it failed with a device error, which does
    // not tell whether the drive took it.
    Made hostLost = unread;
    hostLost.trace.erase(hostLost.trace.begin() + 2, hostLost.trace.begin() + 4);
    hostLost.trace.insert(hostLost.trace.begin() + 2, kLostWriteBuffer);
    hostLost.message.push_back(std::string(kSasDrive) + kSasMayHoldFor1117);
    found = sweep::judge(clean(), hostLost.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // The SATA drive's disk number could not be read: it is named by what
    // the system knows it by, with the host's request that failed.
    Made numberUnread = trueRun();
    numberUnread.flashes.pop_back();
    numberUnread.state.erase("ata:ZTS0000002");
    numberUnread.trace.insert(numberUnread.trace.begin() + 4,
                              "ioctl 0x000003EC disk1 code=0x002D1080 in=0 out=12 (fault device error) -> error 1117");
    numberUnread.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
    numberUnread.message = numberUnread.summary;
    numberUnread.message.push_back("Drive SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SATA\\5&2b3c4d5e&0&000000 (CSMI HBA Host "
                                   "Bus Adapter in Slot 2) (IOCTL_STORAGE_GET_DEVICE_NUMBER failed (error 1117)) could "
                                   "not be read, so it was not updated");
    numberUnread.answer = 0;
    numberUnread.exitCode = 1;
    found = sweep::judge(clean(), numberUnread.run());
    EXPECT_TRUE(found.empty()) << listed(found);

    // The SATA drive's download of mode 0Eh (saved for its next power
    // cycle) got no answer: its INQUIRY after it cannot show whether it kept
    // the image.
    Made savedUnseen = trueRun();
    sataMayHoldAfterUnansweredDownload(savedUnseen, "0E");
    found = sweep::judge(clean(), savedUnseen.run());
    EXPECT_TRUE(found.empty()) << listed(found);
}

struct FalseRun {
    const char* name;
    const char* rule;
    std::function<void(Made&)> make;
};

// Each row a false run, made from the true one, and the rule the judge must
// flag it under.
const std::vector<FalseRun> kFalseRuns = {
    // A drive may hold the image by its line, whose WRITE BUFFER failed at
    // the host with a device error, yet no I/O control of the run failed so
    // (and none carried a download to it).
    {"may hold through a host error the run never met", sweep::kRuleMayHold,
     [](Made& m) {
         m.flashes[1] = {kSasDrive, "ZT00000002", 130,
                         "The device may hold the new FW image: its state could not be read after the download"};
         m.state.erase("sas:5000B5A000000030");
         m.trace.erase(m.trace.begin() + 2, m.trace.begin() + 4);
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated",
                      "Reboot needed to activate 1 new FW image",
                      "1 device may hold a new FW image: their state could not be read"};
         m.message = m.summary;
         m.message.push_back(std::string(kSasDrive) + kSasMayHoldFor1117);
         m.answer = 0;
         m.exitCode = 1;
     }},
    // A drive may hold the image, yet its unanswered download was of a mode
    // that runs the image once it completes (07h): its INQUIRY after it came
    // back, and shows it took nothing.
    {"may hold after an unanswered download that activates at once", sweep::kRuleMayHold,
     [](Made& m) { sataMayHoldAfterUnansweredDownload(m, "07"); }},
    // (a) Every device runs the new revision, yet the run says each may
    // hold it, though its reads came back after the download.
    {"every device may hold what it runs", sweep::kRuleMayHold,
     [](Made& m) {
         for (Flash& f : m.flashes) f.sentence = "The device may hold the new FW image: its state could not be read after the download";
         m.state["ctl:ra4210"] = {{"revision", "5.20"}};
         m.summary = {"3 devices may hold a new FW image: their state could not be read"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    // A drive may hold the image, yet the I/O control that carried its
    // INQUIRY after the download came back whole.
    {"may hold, though the read an I/O control carried came back", sweep::kRuleMayHold,
     [](Made& m) {
         m.flashes[1].sentence = "The device may hold the new FW image: its state could not be read after the download";
         m.trace.insert(m.trace.begin() + 3, "ioctl 0x00000D68 hba code=0x0004D008 signature=CSMISAS "
                                             "function=0x00000018 in=463 out=463 -> ok bytes=463");
         m.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image",
                      "1 device may hold a new FW image: their state could not be read"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    // (b) A drive holds nothing and is given a reason that names no
    // command; the failed attempt stands elsewhere in the message; exit 0.
    {"a false reason, the failure elsewhere", sweep::kRuleNamed,
     [](Made& m) {
         m.flashes[2] = {kSataDrive, "ZTS0000002", 107, ""};
         m.state.erase("ata:ZTS0000002");
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.message.push_back(std::string(kSataDrive) + " was not flashed: Disk devices must have SPC-2, SPC-3, or SPC-4");
         m.answer = 1;
         m.exitCode = 0;
     }},
    {"a failed attempt with exit 0", sweep::kRuleExit,
     [](Made& m) {
         m.flashes[2] = {kSataDrive, "ZTS0000002", 107, ""};
         m.state.erase("ata:ZTS0000002");
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.message.push_back(std::string(kSataDrive) + " was not flashed: SCSI Inquiry command failed");
         m.answer = 1;
         m.exitCode = 0;
     }},
    // (c) The summary and Install's message count differently.
    {"the summary counts 7 activated, the message 1", sweep::kRuleCounts,
     [](Made& m) { m.summary[0] = "7 new FW images have been activated"; }},
    // (d) A change no injected fault can make, under status 107.
    {"a drive pulled from its bay", sweep::kRuleNamed,
     [](Made& m) {
         m.flashes[1] = {kSasDrive, "ZT00000002", 107, ""};
         m.state.erase("sas:5000B5A000000030");
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.message.push_back(std::string(kSasDrive) + " failed: the drive was pulled from its bay");
         m.answer = 0;
         m.exitCode = 1;
     }},
    // One per rule.
    {"a device the clean run leaves alone is flashed", sweep::kRuleUntouched,
     [](Made& m) { m.state["ata:ZTS0000003"] = {{"revision", "5.20"}}; }},
    {"a device the clean run leaves alone gets a flash line", sweep::kRuleUntouched,
     [](Made& m) {
         m.flashes.push_back({"Drive ZTS0000003 (Kavel SATA AHCI controller in Slot 0)", "ZTS0000003", 107, ""});
         m.summary.insert(m.summary.begin(), "1 flash attempt failed");
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"status 20 for a drive that holds nothing", sweep::kRuleLine,
     [](Made& m) { m.state.erase("ata:ZTS0000002"); }},
    {"a drive that runs the image said to wait for a reboot", sweep::kRuleLine,
     [](Made& m) {
         m.flashes[1].status = 21;
         m.summary = {"1 new FW image has been activated", "Reboot needed to activate 2 new FW images"};
         m.message = m.summary;
     }},
    {"a controller that holds its image said to hold nothing", sweep::kRuleLine,
     [](Made& m) {
         m.flashes[0].status = 107;
         m.summary = {"1 flash attempt failed", "2 new FW images have been activated"};
         m.message = m.summary;
         m.message.push_back(std::string(kController) + " was not flashed: SCSI Inquiry command failed");
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"a drive that may hold an image no download sent", sweep::kRuleMayHold,
     [](Made& m) {
         m.flashes[1] = {kSasDrive, "ZT00000002", 130, "The device may hold the new FW image: its state could not be read after the download"};
         m.state.erase("sas:5000B5A000000030");
         m.trace = {on(kInquiry, "hba-bay1")};
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated",
                      "Reboot needed to activate 1 new FW image", "1 device may hold a new FW image: its state could not be read"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    // Its only download refused, the drive answered its INQUIRY again.
    {"a refused download said to leave a drive that may hold the image", sweep::kRuleMayHold,
     [](Made& m) {
         m.flashes[1] = {kSasDrive, "ZT00000002", 107, "The device may hold the new FW image: its state could not be read after the download"};
         m.state.erase("sas:5000B5A000000030");
         m.trace[2] = "  scsi hba-bay1 cdb=3B 0E 00 00 00 00 00 40 00 00 out=16384 alloc=0 (fault checkCondition) -> status=0x02 data=0";
         m.trace[3] = "  scsi hba-bay1 cdb=12 00 00 00 5F 00 out=0 alloc=95 -> status=0x00 data=95";
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated",
                      "Reboot needed to activate 1 new FW image", "1 device may hold a new FW image: its state could not be read"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"a drive that holds nothing and goes unnamed", sweep::kRuleNamed,
     [](Made& m) {
         m.flashes.pop_back();
         m.state.erase("ata:ZTS0000002");
         m.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    // The adapter named as not read stands for no drive behind it.
    {"a drive named only inside its adapter's parenthesis", sweep::kRuleNamed,
     [](Made& m) {
         m.flashes.pop_back();
         m.state.erase("ata:ZTS0000002");
         m.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.message.push_back("CSMI HBA Host Bus Adapter in Slot 2 could not be read (SCSI Inquiry failed); neither it nor the 2 devices behind it were updated");
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"a drive's name and what failed on different lines", sweep::kRuleNamed,
     [](Made& m) {
         m.flashes.pop_back();
         m.state.erase("ata:ZTS0000002");
         m.summary = {"1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.message.push_back(std::string(kSataDrive) + " was not updated");
         m.message.push_back("SCSI Inquiry command failed");
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"Install's message counts one image too many", sweep::kRuleCounts,
     [](Made& m) { m.message[1] = "Reboot needed to activate 2 new FW images"; }},
    {"a may-hold device left out of the counts", sweep::kRuleCounts,
     [](Made& m) {
         m.flashes[1] = {kSasDrive, "ZT00000002", 130, "The device may hold the new FW image: its state could not be read after the download"};
         m.state.erase("sas:5000B5A000000030");
         m.trace.erase(m.trace.begin() + 3);
         m.summary = {"1 flash attempt failed", "1 new FW image has been activated", "Reboot needed to activate 1 new FW image"};
         m.message = m.summary;
         m.answer = 0;
         m.exitCode = 1;
     }},
    {"Install answers 2 and tarvo-host exits 0", sweep::kRuleExit, [](Made& m) { m.exitCode = 0; }},
    {"not attempted while devices took their images", sweep::kRuleExit,
     [](Made& m) {
         m.answer = 3;
         m.exitCode = 3;
     }},
    {"a reboot asked for where every device runs its image", sweep::kRuleExit,
     [](Made& m) {
         m.flashes[0].status = 20;
         m.state["ctl:ra4210"] = {{"revision", "5.20"}};
         m.summary = {"3 new FW images have been activated"};
         m.message = m.summary;
     }},
    {"a drive by a location never read", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive 1I:0:0 (Vorel R4210 in Slot 1) was left out"); }},
    {"a controller of no name and slot", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive 1I:1:1 ( in Slot ) was left out"); }},
    {"an enclosure processor of an empty port", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("SEP ZT BACKPLANE 12X (Port  : Box 1) (Vorel R4210 in Slot 1) was left out"); }},
    {"a drive by a cut serial number", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive ZT00 (CSMI HBA Host Bus Adapter in Slot 2) was left out"); }},
    {"a controller by a cut name", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Vorel R42 in Slot 1 could not be read"); }},
    {"a drive by a cut instance id", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive SCSI\\DISK&VEN_ZENTARO (CSMI HBA Host Bus Adapter in Slot 2) could not be read"); }},
    {"a drive by its disk behind a controller never named", sweep::kRuleNames,
     [](Made& m) { m.message.push_back("Drive \\\\.\\PhysicalDrive1 (Generic HBA in Slot 7) could not be read"); }},
    {"two and a quarter hours of retries", sweep::kRuleTime, [](Made& m) { m.trace.push_back("clock 8101000"); }},
    // Reports of a sanitized tarvo-host, whatever its exit code says: a leak
    // found at exit where Install's answer 0 exits with 1 anyway.
    {"a leak found at exit after a fatal answer", sweep::kRuleSanitizer,
     [](Made& m) {
         m.answer = 0;
         m.exitCode = 1;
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

// A controller that could not be read at load, with a drive behind it that
// the clean run updates: each device is named in a line of its own - the
// controller's line naming it, or, where the controller could list none,
// saying none behind it was updated - with the read that failed.
const char kDriveBehind[] = "Drive 1I:1:2 (Vorel R4210 in Slot 1)";
const char kIdentifyFailed[] =
    "  scsi ra4210 cdb=26 00 00 00 00 00 11 04 00 00 out=0 alloc=1024 (fault checkCondition) -> status=0x02 data=0";
const char kPropertyQueryFailed[] = "ioctl 0x00000100 ciss code=0x002D1400 in=12 out=512 (injected) -> error 1117";
const char kStatusRequestFailed[] =
    "ioctl 0x00000104 ciss code=0x0004D008 signature=TVKCSMI function=0x00000003 in=64 out=64 (injected) -> error 1117";
const char kDevicesBehind[] = "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), "
                              "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)";

sweep::Clean cleanWithADriveBehind() {
    sweep::Clean c = clean();
    c.devices.push_back({"ata:ZTS0000001", "ZTS0000001", {"bay2"}, kDriveBehind, {"Drive number 2"}});
    c.updated.insert("ata:ZTS0000001");
    return c;
}

Made unreadController(const std::string& line, const std::string& failed = kIdentifyFailed) {
    Made m = trueRun();
    m.flashes.erase(m.flashes.begin());
    m.state.erase("ctl:ra4210");
    m.summary = {"2 new FW images have been activated"};
    m.message = m.summary;
    m.message.push_back(line);
    m.answer = 0;
    m.exitCode = 1;
    m.trace.insert(m.trace.begin() + 1, failed);
    return m;
}

TEST(SweepJudge, PassesAControllerNotReadWithTheDevicesBehindIt) {
    const sweep::Clean c = cleanWithADriveBehind();
    const std::vector<Made> runs = {
        // The read by its standard name, the devices behind it by their numbers.
        unreadController(std::string(kController) + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 3 "
                         "devices behind it were updated: " + kDevicesBehind),
        // A read the run's log names only on the flash road, which the clean run took.
        unreadController(std::string(kController) + " could not be read (Identify Controller command failed); neither it nor "
                         "the 3 devices behind it were updated: " + kDevicesBehind, "clock 2000"),
        // A controller that could list none of its devices.
        unreadController(std::string(kController) + " could not be read (IDENTIFY CONTROLLER failed); neither it nor any "
                         "device behind it was updated"),
        // A controller whose list of its devices could not be read names
        // those it knows, and says none behind it was updated.
        unreadController(std::string(kController) + " could not be read (its list of its devices could not be read "
                         "(REPORT PHYSICAL LUNS failed); IDENTIFY CONTROLLER failed); neither it nor any device behind it was updated, among them: "
                         "Drive number 1 (Vorel R4210 in Slot 1)"),
        // The host's requests to the controller's node.
        unreadController(std::string(kController) + " could not be read (its storage property query failed (error 1117)); "
                         "neither it nor any device behind it was updated", kPropertyQueryFailed),
        unreadController(std::string(kController) + " could not be read (its TVKCSMI controller status request failed); "
                         "neither it nor the 3 devices behind it were updated: " + kDevicesBehind, kStatusRequestFailed),
        unreadController(std::string(kController) + " could not be read (IOCTL_STORAGE_QUERY_PROPERTY failed (error "
                         "1117)); neither it nor any device behind it was updated", kPropertyQueryFailed),
    };
    for (const Made& m : runs) {
        const std::vector<sweep::Breach> found = sweep::judge(c, m.run());
        EXPECT_TRUE(found.empty()) << m.message.back() << "\n" << listed(found);
    }
}

// Near misses of the forms above, each of which leaves the drive behind the
// controller (or the controller) without its own line naming what failed.
TEST(SweepJudge, FlagsAControllerLineThatLeavesADeviceBehindItUnnamed) {
    const sweep::Clean c = cleanWithADriveBehind();
    const std::string ctl = kController;
    const std::vector<std::pair<const char*, Made>> rows = {
        {"the devices named, no read",
         unreadController(ctl + " could not be read; neither it nor the 3 devices behind it were updated: " + kDevicesBehind)},
        {"the read named, the devices counted but not named",
         unreadController(ctl + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 3 devices behind it were "
                                "updated")},
        {"the read named, nothing said of the devices behind it",
         unreadController(ctl + " could not be read (IDENTIFY CONTROLLER failed); it was not updated")},
        {"a device left out of the count and the names",
         unreadController(ctl + " could not be read (IDENTIFY CONTROLLER failed); neither it nor the 1 device behind it were "
                                "updated: Drive number 1 (Vorel R4210 in Slot 1)")},
        {"none behind it updated, no read",
         unreadController(ctl + " could not be read; neither it nor any device behind it was updated")},
        {"none behind another controller updated",
         unreadController("CSMI HBA Host Bus Adapter in Slot 2 could not be read (IDENTIFY CONTROLLER failed); neither it nor "
                          "any device behind it was updated")},
        {"a read the run never sent",
         unreadController(ctl + " could not be read (SENSE LOGICAL DRIVE STATUS failed); neither it nor the 3 devices behind "
                                "it were updated: " + kDevicesBehind)},
        {"a system request the run never sent",
         unreadController(ctl + " could not be read (IOCTL_STORAGE_QUERY_PROPERTY failed (error 1117)); neither it nor any "
                                "device behind it was updated")},
        {"a request of a signature the run never used",
         unreadController(ctl + " could not be read (its AACAPI controller status request failed); neither it nor the 3 "
                                "devices behind it were updated: " + kDevicesBehind, kStatusRequestFailed)},
    };
    for (const auto& [name, m] : rows) {
        const std::vector<sweep::Breach> found = sweep::judge(c, m.run());
        EXPECT_TRUE(flags(found, sweep::kRuleNamed)) << name << ": not flagged under \"" << sweep::kRuleNamed
                                                     << "\"; it found:\n" << listed(found);
    }
}

TEST(SweepJudge, FlagsEveryFalseRun) {
    const sweep::Clean c = clean();
    for (const FalseRun& row : kFalseRuns) {
        Made m = trueRun();
        row.make(m);
        const std::vector<sweep::Breach> found = sweep::judge(c, m.run());
        EXPECT_TRUE(flags(found, row.rule)) << row.name << ": not flagged under \"" << row.rule << "\"; it found:\n"
                                            << listed(found);
    }
}

}  // namespace
