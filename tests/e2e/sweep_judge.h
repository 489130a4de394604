#pragma once
// The fault sweep's judge: what a run of tarvo-host must tell of each device,
// held against the simulated server alone - its scenario (faults included),
// its state file after the run and its trace of what each device was sent
// and answered - and, when one is given, against the clean run of the same
// server, variant and mode.
//
// The judge reads nothing of the library: it decides one expected value per
// device from the simulator's side (what the device holds by the state file,
// and whether a read of it came back after its last download by the trace),
// then reads the run's outputs (its standard output, Install's message and
// the engineering log) only to compare them with those values:
// - version rules: under /s every older device the package updates takes the
//   image and nothing equal (without /e) or newer (without /g) is flashed;
//   without /s every device the package updates is flashed; a run without
//   faults takes every image it wants;
// - each device the run was to flash gets the line its value calls for: it
//   runs the new image (activated), holds it for a reboot or a power cycle
//   (waiting), "may hold" it (only when its own last download got no answer
//   and no read of it came back after it), runs a third revision, or holds
//   nothing and has a line of its own in Install's message whose reason is a
//   read or command of that device (or of the controller or node it stands
//   behind) that failed, came back cut or got no answer;
// - every count (activated, waiting, failed attempts, may hold, not
//   attempted) stands once in the summary and once in Install's message and
//   equals the devices' values; no device is flashed twice;
// - the answer and the exit code follow from the devices' values alone;
// - with a clean run: no device is flashed that it leaves alone, every device
//   is named exactly as it names it, and the run's requests take no more
//   product time than a limit beyond it;
// - a fault the scenario holds fires; a sanitizer's report is a breach;
// - where the run kept its record: each device's value in it is the one the
//   state and the trace call for, each reason a request of that device (or
//   of what it stands behind) this run failed so, the counts its values',
//   and every count, answer and line of the texts the record's.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sweep {

// The revision every image of the demo package carries.
inline constexpr char kNewRevision[] = "5.20";

// ---------------------------------------------------------------------------
// A traced run: one request per line (CORVEX_SIM_TRACE), with the product's
// clock (CORVEX_SIM_TRACE_CLOCK).

struct Request {
    enum class Kind { Scsi, Nvme, Ata, IoControl, Open };
    Kind kind = Kind::Scsi;
    std::string target;          // the device (Scsi, Nvme, Ata) or the node (IoControl, an Open that opened)
    std::string path;            // Open: the path it asked for
    std::vector<int> cdb;        // Scsi
    int opcode = -1;             // Scsi: CDB byte 0; Nvme: its opcode; Ata: its command
    int bmicOpcode = -1;         // Scsi: byte 6 of a CDB 26h or 27h
    long long namespaceId = 0;   // Nvme
    long long data = 0;          // Scsi, Nvme, Ata: the bytes the device answered; IoControl: bytes returned
    std::uint32_t controlCode = 0;
    std::string signature;       // IoControl: a miniport request's
    std::uint32_t function = 0;
    bool ok = true;              // it succeeded (a device's command: GOOD and no fault)
    int error = 0;               // IoControl, Open: the system error it failed with; a device's command: its transport error
    // What the device answered: Scsi its status, Nvme its status code type
    // and code (type << 8 | code), Ata its status register; -1: no answer.
    int status = -1;
    std::vector<int> sense;      // Scsi: the sense bytes it came back with
    int ataError = -1;           // Ata: its error register
    bool faulted = false;        // the scenario's fault answered it
    std::string fault;           // the fault's reply, as the trace names it ("timeOut", "interrupt" ...)
    // A device's command whose answer never reached the host: the device
    // gave none, or the I/O control that carried it came back faulted.
    bool unanswered = false;
    int features = -1;           // Ata: its features register
    long long count = -1, lba = -1;  // Ata: its count and LBA registers
    // IoControl: the device commands it carried (their indexes in the
    // trace); Scsi, Nvme, Ata: the I/O control that carried it, or -1.
    std::vector<std::size_t> carried;
    long long carrier = -1;
    std::string line;

    bool onDevice() const { return kind == Kind::Scsi || kind == Kind::Nvme || kind == Kind::Ata; }
    // A request that failed, came back cut or got no answer: a reason a
    // line may give.
    bool failed() const { return !ok || unanswered; }
    // The stream the request belongs to: a device's commands, a node's I/O
    // controls, a node's opens.
    std::string stream() const;
};

struct Trace {
    static constexpr std::size_t kNotAnswered = static_cast<std::size_t>(-1);
    std::vector<Request> requests;
    double productSeconds = -1;  // from its first clock line to its last; -1 without one
    // Where tarvo-host marked Install's answer ("answered status=N"): the
    // number of requests before the mark, and the status; kNotAnswered
    // without a mark.
    std::size_t answeredAt = kNotAnswered;
    int answer = -1;
    // The first thing of the text that does not read as a trace (a line cut
    // short, one of no known form, a second mark), with its line; empty
    // when it reads whole.
    std::string unreadable;
};

// Reads a trace; what does not read is said in Trace::unreadable, and the
// rest is read all the same.
Trace parseTrace(const std::string& text);

std::string hex(long long value, int digits = 2);
// "scsi 0x26/0x11", "nvme 0x06", "ata 0xEC", "ioctl 0x...", "open".
std::string commandKey(const Request& r);
// The ATA command a request carries: an ATA pass-through's, or a SCSI ATA
// PASS-THROUGH(12)/(16)'s; -1 for any other.
int ataCommand(const Request& r);
// The drive number a controller's command about one drive names (CDB byte
// 2, its high byte in byte 9); -1 for a command that names none.
int bmicDriveNumber(const Request& r);

// ---------------------------------------------------------------------------
// The installer's version rules: a drive's revision by the drive rules
// (letters first, each its own value, then the runs of digits; a leading
// "ZJ" dropped), any other device's by its runs of digits; two versions
// compare as numbers in a common radix. Negative: older than the other.
int compareVersions(const std::string& version, const std::string& other, bool driveRules);

// ---------------------------------------------------------------------------
// A run kept as files (scripts/record-run.sh writes one; the sweep keeps each
// case so):
//   scenario.json     the server as the run started, faults included
//   state-after.json  the simulator's state file after the run (absent: no device changed)
//   trace.txt         the simulator's trace
//   stdout.txt        tarvo-host's standard output (and error), Install's message with it
//   exit              tarvo-host's exit code, as text
//   args              its arguments, one a line
//   log/              the engineering log folder (its logs)
//   record.json       the run's record, kept beside log/ (the product writes
//                     it beside its engineering log; the keeper moves it out)

struct Run {
    nlohmann::json scenario;
    nlohmann::json state;      // the state file's "devices"
    Trace trace;
    std::string out;
    int exitCode = -1;
    std::vector<std::string> args;
    std::string componentLog;  // the engineering log
    std::string setupLog;
    std::string logs;          // every log file, one after the other
    // The run's record (record.json); null where the folder holds none.
    nlohmann::json record;
    // The name the product gave it: its engineering log's with ".json" for
    // ".log" (where the run claimed no engineering log, the name the setup
    // log says); "" where the folder holds no record.
    std::string recordName;
};

// Whether a run folder must hold its run's record to be read: every run that
// calls Install keeps one.
inline constexpr bool kRecordRequired = true;

// The record's contract ("corvex-run-record", format 1): what of it does not
// follow it, each as "<member>: <what>"; none for a record that does.
std::vector<std::string> recordFaults(const nlohmann::json& record);

// Reads a run folder; false (with the reason) when it cannot be read whole
// or is not one run (see brokenRun): among it a record that does not parse,
// is not a run record, is not the one the engineering log names, or stands
// beside another; and, with `requireRecord`, a folder without one.
bool loadRun(const std::filesystem::path& folder, Run& run, std::string& error, bool requireRecord = kRecordRequired);
// Why the files of a run are not one run, or "" when they are: a trace
// without the mark of the answer stdout gives (cut, or another run's), a
// trace that names a device or node the scenario does not have or a fault
// it does not hold, a state that changed a device no request of the trace
// could have changed.
std::string brokenRun(const Run& run);

// The options a run was given (before "--").
struct Mode {
    bool silent = false, rewrite = false, downgrade = false, force = false;
};
Mode modeOf(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// The server, from its scenario: each device that keeps firmware in the
// simulator's state file.

enum class Class { Controller, SasDrive, SataDrive, Enclosure, NvmeDrive };

struct Device {
    std::string key;             // its entry in the state file ("sas:5000B5A000000010")
    Class kind = Class::SasDrive;
    std::string target;          // the trace name of its own commands
    std::string controller;      // the RAID controller it stands behind (trace name), if any
    int number = -1;             // its drive number behind that controller
    std::string adapter;         // the adapter's node
    std::set<std::string> disks; // the disk nodes that stand for it
    std::set<std::string> nodes; // the adapter and disk nodes its requests cross
    std::set<std::string> behind;  // a controller: the trace names of the devices behind it
    // A controller: what its scenario lists behind it, each as "#N" (a drive
    // or other device of number N, its physical LUNs and drives) or "box N"
    // (an enclosure box of that index): what the run may name when it cannot
    // read the controller.
    std::set<std::string> listed;
    std::string serial;
    std::string model;           // its product or model text
    std::string slot;            // its adapter's slot ("": one the storage library cannot learn)
    std::string bay;             // a drive behind a RAID controller: its port, box and bay ("1I:1:1")
    std::string port, box;       // an enclosure processor: the port and box its controller reports it at
    std::string sasAddress;      // the SAS address its adapter reaches it at
    std::string revision;        // as the run started
    bool updated = false;        // the demo package holds an image for it
    bool reachable = true;       // its adapter finds it (in its topology, behind its controller, on a disk)
    bool maker = true;           // the maker's (a SAS drive of another vendor is not)
    // An NVMe drive: its deferred image's activation (WRITE BUFFER 0Fh) runs
    // the image at once.
    bool activatesAtOnce = false;
    // What the run may name it by when a read that gives its name fails:
    // its SAS address and logical unit name, its number behind its
    // controller, its disk.
    std::vector<std::string> aliases;
    std::string name;            // as the run names it (learned from a run's logs)
    // The members of its scenario entry that keep its flash from taking as
    // the package's image would ("activationFails", "serialAfter",
    // "takesRevision" ...): its own fault, which no fault entry fires.
    std::set<std::string> quirks;
    nlohmann::json entry;        // its scenario entry
    // A copy of a template of the SAS topology: its trace names are the
    // template's and a number ("bay.17"), its state key unknown.
    bool copy = false;
};

std::vector<Device> serverDevices(const nlohmann::json& scenario);

// The slots of the scenario's adapters as the record gives them
// ("ATTR_VALUE_SLOT_UNKNOWN" for one the storage library cannot learn).
std::set<std::string> adapterSlots(const nlohmann::json& scenario);
// The nodes of the scenario's adapters by those slots (several adapters
// may share the unknown one).
std::map<std::string, std::set<std::string>> adapterNodesBySlot(const nlohmann::json& scenario);

// Whether the run's options have the installer flash the device.
bool wanted(const Device& d, const Mode& mode);

// ---------------------------------------------------------------------------
// What a device holds after a run, decided once, from the simulator's side.

enum class Holds {
    Nothing,  // nothing new (or it was not to be flashed)
    Runs,     // runs the new image
    Waits,    // holds it for the next reboot
    WaitsPowerCycle,  // holds it for the next power cycle (a SATA drive's own saved download)
    MayHold,  // its last download got no answer and no read of it came back after it
    Third,    // runs a revision that is neither its former one nor the package's
    LeftOut,  // was sent nothing: an interrupt, or a flash task the run gave up, left it out
};
const char* holdsText(Holds h);

struct Truth {
    Holds holds = Holds::Nothing;
    bool downloaded = false;     // a download went to it
    // One of them the trace shows going to it: not only failed I/O controls
    // that carried nothing, placed where the clean run's took a download of
    // it after the run had gone its own way.
    bool downloadShown = false;
    long long firstDownload = -1;  // the trace's index of its first download
    bool roadFailed = false;     // one of its downloads, or a read of it after the first, failed
    std::string revision;        // Third: what it runs
};

// One place says what a download is: a request that hands a device its image
// or a piece of it, or activates it (WRITE BUFFER's download modes, DOWNLOAD
// MICROCODE, NVMe FIRMWARE IMAGE DOWNLOAD and COMMIT, a controller's own
// image (D2h, F7h), a drive's image handed to its controller (36h, and 37h
// after it)).
bool isDownload(const Request& r, const Device& d);
// A request the device's state answers from: a read of its version, its
// pending image or its download status that came back whole enough to hold
// them.
bool readsState(const Request& r, const Device& d);

// A device that took a whole image (its flash command, pending mark, commit
// or activation, or the piece that ends its image, answered) and was then
// sent the first piece of another: where the image took and where the next
// one began, in the trace's requests. A controller's flash is sent twice by
// design (its second send after a first that took); a third is a reflash.
// A device that kept its former firmware (`keptFormer`, by its state after
// the run) and was read back between the two was tried in its next mode
// after a read-back that did not confirm the first. `reference`, the clean
// run's trace where there is one, tells where an image ends.
struct Reflash {
    std::size_t took = 0, again = 0;
};
std::vector<Reflash> reflashesOf(const Device& d, const Trace& trace, const Trace* reference = nullptr, bool keptFormer = false);

// The replies of a device that carry its serial number, as the simulator
// counts them for a drive put in its bay in place of another (serialAfter):
// a SAS drive's unit serial number page, a SATA drive's IDENTIFY DEVICE and
// its translation's page 80h, an NVMe drive's Identify Controller.
long long serialReplies(const Trace& trace, const Device& d);

// `reference`, the clean run's trace where there is one, tells how far each
// of the device's images reaches (where its last piece ends).
Truth truthOf(const Device& d, const Run& run, const Trace* reference = nullptr);
// Every device's, in their order.
std::vector<Truth> truthsOf(const std::vector<Device>& devices, const Run& run, const Trace* reference = nullptr);

// ---------------------------------------------------------------------------
// The judgement.

// The time rule's numbers, in one place.
struct TimeLimits {
    // A clean run retries nothing: its requests take at most this much
    // product time, whatever its server (the largest of the sweep's takes
    // about 30 s, the same on a slow or loaded machine).
    double cleanSeconds = 300;
    // A run's requests may take one command's whole retry budget (a device
    // that answers TASK SET FULL throughout: 12,000 answers 50 ms apart, ten
    // minutes) and a minute for what the run does after it, beyond the clean
    // run's product time: never a second budget of one device.
    double marginSeconds = 660;
    // And one more whole budget, with its minute, for each other device a
    // fault answered.
    double budgetSeconds = 660;
    // And 15 ms for each request beyond the clean run's: between a retry's
    // waits the product's clock goes at the real pace, which a loaded
    // machine stretches (about 6 ms a try on two busy cores). A second
    // budget of one device, its tries 50 ms apart, stays past the limit.
    double requestSeconds = 0.015;
};
inline constexpr TimeLimits kTimeLimits{};

// What a clean run of the same server, variant and mode tells the judge.
struct Clean {
    std::map<std::string, std::string> names;  // by state key: the name the clean run gives each device
    std::set<std::string> allNames;            // every device name the clean run uses
    std::set<std::string> changed;             // the state keys it changed
    nlohmann::json scenario;                   // its scenario (its own faults are not the case's)
    Trace trace;
    double productSeconds = -1;
};
Clean learnClean(const Run& clean);

struct Breach {
    std::string rule;    // a short word (see kRules)
    std::string device;  // the device's name (its state key when it has none), "-" for the run
    std::string text;
    bool operator<(const Breach& o) const {
        return rule != o.rule ? rule < o.rule : device != o.device ? device < o.device : text < o.text;
    }
    bool operator==(const Breach& o) const { return rule == o.rule && device == o.device && text == o.text; }
    std::string line() const { return "breach " + rule + " " + device + ": " + text; }
};

// The rules, by their short words.
extern const char kRuleVersions[];   // the version rules of the run's options
extern const char kRuleUntouched[];  // nothing flashed that the clean run leaves alone
extern const char kRuleTwice[];      // no device flashed twice, no line said twice
extern const char kRuleLine[];       // each device's line tells what it holds
extern const char kRuleMayHold[];    // "may hold" only where no read came back after a lost download
extern const char kRuleReason[];     // a device that holds nothing is named with its own failed read or command
extern const char kRuleCounts[];     // every count equals the devices' values
extern const char kRuleExit[];       // the answer and exit code the devices call for
extern const char kRuleMessage[];    // Install's message is the summary's copy of it
extern const char kRuleNames[];      // names exactly as the clean run gives them
extern const char kRuleTime[];       // no more product time than the clean run's and a budget
extern const char kRuleFired[];      // the scenario's faults fire
extern const char kRuleSanitizer[];  // no sanitizer's report
extern const char kRuleRecord[];     // the record follows its contract, holds each device once, and the texts are its
extern const char kRuleValue[];      // each device's value in the record is the one the state and the trace call for
// Each rule's word and what it holds, for the help and the README.
const std::vector<std::pair<const char*, const char*>>& ruleTexts();

std::vector<Breach> judge(const Run& run, const Clean* clean = nullptr);
// A clean run judged on its own, with limits that do not come from it: all
// that judge() finds against its scenario alone (its own faults fire among
// it), each device it flashes named by its own identity (a drive by its
// serial number, its bay or its SAS address, a controller by its adapter's
// slot, an enclosure processor by its product, port and box; a drive's name
// anywhere by a serial number the scenario gives), and its requests within
// kTimeLimits.cleanSeconds of product time.
std::vector<Breach> judgeClean(const Run& clean);

// ---------------------------------------------------------------------------
// Helpers the sweep shares.

// A log's lines without their time stamps.
std::vector<std::string> plainLines(const std::string& text);
// Install's message, from tarvo-host's output ("Message: " on).
std::string installMessage(const std::string& out);

}  // namespace sweep
