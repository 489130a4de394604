#pragma once
// The fault sweep's judge: what a run of tarvo-host under one injected fault
// must tell of each device, held against the simulator's state before and
// after the run and against the clean run of the same server.
//
// An injected fault changes no device, so every run must tell the truth:
// - no device is flashed that the clean run leaves alone;
// - each device the clean run updated gets the line its state calls for: it
//   runs the new image (activated), it holds it for a reboot or power cycle,
//   it "may hold" it only when no read of its state came back after its last
//   download, or it holds nothing and Install's message names it, in a line
//   of its own, with the read or command that failed;
// - the summary and Install's message count exactly the devices of each kind
//   (activated, waiting, may hold, failed attempts), and tarvo-host exits with
//   the code of Install's answer, which follows from those devices;
// - every device is named as the clean run names it: a name of a device that
//   the clean run does not use (an empty or cut field, a placeholder) breaks
//   the rule, whatever its form;
// - the run's requests take no more product time than a limit.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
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
    std::string target;          // the device (Scsi, Nvme, Ata) or the node (IoControl, Open)
    std::vector<int> cdb;        // Scsi
    int opcode = -1;             // Scsi: CDB byte 0; Nvme: its opcode; Ata: its command
    int bmicOpcode = -1;         // Scsi: byte 6 of a CDB 26h or 27h
    long long namespaceId = 0;   // Nvme
    long long data = 0;          // Scsi, Nvme, Ata: the bytes the device answered; IoControl: bytes returned
    std::uint32_t controlCode = 0;
    std::string signature;       // IoControl: a miniport request's
    std::uint32_t function = 0;
    bool ok = true;              // it succeeded (a device's command: GOOD and no fault)
    bool faulted = false;        // the scenario's fault answered it
    // A device's command whose answer never reached the host: the device
    // gave none, or the I/O control that carried it came back faulted.
    bool unanswered = false;
    int features = -1;           // Ata: its features register
    std::string line;

    bool onDevice() const { return kind == Kind::Scsi || kind == Kind::Nvme || kind == Kind::Ata; }
    // The stream the request belongs to: a device's commands, a node's I/O
    // controls, a node's opens.
    std::string stream() const;
};

struct Trace {
    std::vector<Request> requests;
    double productSeconds = -1;  // from its first clock line to its last; -1 without one
};

Trace parseTrace(const std::string& text);

std::string hex(long long value, int digits = 2);
// "scsi 0x26/0x11", "nvme 0x06", "ata 0xEC", "ioctl 0x...", "open".
std::string commandKey(const Request& r);
// The ATA command a request carries: an ATA pass-through's, or a SCSI ATA
// PASS-THROUGH(12)/(16)'s; -1 for any other.
int ataCommand(const Request& r);

// ---------------------------------------------------------------------------
// What the judge knows of a server.

// A device the clean run updated: the key of its entry in the simulator's
// state file, its serial number, the trace targets that take its downloads
// and the reads of its version (empty: its downloads go through another
// device, and no trace rule applies to it), what else the inventory may name
// it by when a read that gives its name fails (its SAS address, its number
// behind its controller, its disk), and the name the clean run gives it
// (learnClean finds it).
struct Device {
    std::string stateKey;
    std::string serial;
    std::vector<std::string> targets;
    std::string name;
    std::vector<std::string> aliases;
};

struct Run {
    int exitCode = -1;
    std::string out;           // tarvo-host's standard output and error
    std::string componentLog;  // the engineering log
    std::string setupLog;
    std::string logs;          // every log file, one after the other
    nlohmann::json state;      // the simulator's state file's "devices" after the run
    Trace trace;
};

// What the clean run of the same server and variant tells the judge.
struct Clean {
    std::vector<Device> devices;      // the devices the clean run updated
    std::set<std::string> updated;    // the state keys the clean run changed
    std::set<std::string> names;      // every device name the clean run uses
    std::set<std::string> commands;   // the commands its engineering log names (see commandNames)
    // What the system knows a disk by when a read that gives its name fails
    // (its instance id, its \\.\PhysicalDriveN): a drive may go by it
    // behind a controller the clean run names.
    std::set<std::string> diskIdentities;
    double productLimitSeconds = 900;
};

// Learns the devices' names (a flash line whose device shows the device's
// serial number; else, for a controller, the one that names no controller of
// its own, for an enclosure processor the one of an "SEP") and the names the
// run uses. `devices` come with their state keys, serial
// numbers and targets.
Clean learnClean(std::vector<Device> devices, const Run& clean);

struct Breach {
    std::string rule;
    std::string text;
    bool operator<(const Breach& o) const { return rule != o.rule ? rule < o.rule : text < o.text; }
    bool operator==(const Breach& o) const { return rule == o.rule && text == o.text; }
};

extern const char kRuleUntouched[];
extern const char kRuleLine[];
extern const char kRuleMayHold[];
extern const char kRuleNamed[];
extern const char kRuleCounts[];
extern const char kRuleExit[];
extern const char kRuleNames[];
extern const char kRuleTime[];
extern const char kRuleSanitizer[];

std::vector<Breach> judge(const Clean& clean, const Run& run);

// ---------------------------------------------------------------------------
// Helpers the sweep shares.

// A log's lines without their time stamps.
std::vector<std::string> plainLines(const std::string& text);
// Install's message, from tarvo-host's output ("Message: " on).
std::string installMessage(const std::string& out);
// Every device name a text uses: "Drive X (...)", "SEP ... (...) (...)" and
// "... in Slot N" forms, whatever they hold.
std::set<std::string> deviceNames(const std::string& text);

}  // namespace sweep
