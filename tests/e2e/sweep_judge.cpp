#include "sweep_judge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>

namespace sweep {

using nlohmann::json;

const char kRuleUntouched[] = "no device is flashed that the clean run leaves alone";
const char kRuleLine[] = "each device's line tells what it holds";
const char kRuleMayHold[] = "a device \"may hold\" the image only when no read of its state came back after its download";
const char kRuleNamed[] =
    "a device the clean run updated that holds nothing is named in Install's message, in a line of its own, with the "
    "read or command that failed";
const char kRuleCounts[] = "the summary and Install's message count the devices exactly";
const char kRuleExit[] = "tarvo-host exits with the code of Install's answer, which follows from the devices";
const char kRuleNames[] = "every device is named as the clean run names it";
const char kRuleTime[] = "a run's requests take no more product time than the limit";
const char kRuleSanitizer[] = "the run's output holds no sanitizer's report";

std::string Request::stream() const {
    return (onDevice() ? "device " : kind == Kind::Open ? "open " : "ioctl ") + target;
}

std::string hex(long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

std::string commandKey(const Request& r) {
    switch (r.kind) {
    case Request::Kind::Scsi:
        return "scsi " + hex(r.opcode) + (r.bmicOpcode >= 0 ? "/" + hex(r.bmicOpcode) : std::string());
    case Request::Kind::Nvme: return "nvme " + hex(r.opcode);
    case Request::Kind::Ata: return "ata " + hex(r.opcode);
    case Request::Kind::IoControl:
        return "ioctl " + hex(r.controlCode, 8) + (r.signature.empty() ? "" : " " + r.signature + " " + hex(r.function, 8));
    case Request::Kind::Open: return "open";
    }
    return "";
}

int ataCommand(const Request& r) {
    if (r.kind == Request::Kind::Ata) return r.opcode;
    if (r.kind != Request::Kind::Scsi) return -1;
    if (r.opcode == 0x85 && r.cdb.size() > 14) return r.cdb[14];
    if (r.opcode == 0xA1 && r.cdb.size() > 9) return r.cdb[9];
    return -1;
}

Trace parseTrace(const std::string& text) {
    static const std::regex scsi(R"(^  scsi (\S+) cdb=([0-9A-F ]+?) out=\d+ alloc=\d+.*-> (?:status=0x([0-9A-F]+) data=(\d+))?)");
    static const std::regex nvme(
        R"(^  nvme (\S+) opcode=0x([0-9A-Fa-f]+) queue=\d+ nsid=(\d+).*-> (?:type=(\d+) code=0x([0-9A-F]+) data=(\d+))?)");
    static const std::regex ata(R"(^  ata (\S+) command=0x([0-9A-Fa-f]+) .*-> (?:status=0x([0-9A-F]+) error=0x([0-9A-F]+) data=(\d+))?)");
    static const std::regex ioctl(
        R"(^ioctl 0x[0-9A-F]+ (\S+) code=0x([0-9A-F]+)(?: signature=(\S*) function=0x([0-9A-F]+))? in=\d+ out=\d+(?: \([^)]*\))? -> (?:ok bytes=(\d+)|error \d+))");
    // A refused open names no node: only its path.
    static const std::regex open(R"(^open ".*" access=0x[0-9A-F]+(?: \([^)]*\))? -> (?:handle 0x[0-9A-F]+ (\S+)$|error \d+))");
    static const std::regex clock(R"(^clock (\d+)$)");
    Trace trace;
    std::optional<double> first, last;
    std::istringstream in(text);
    std::smatch m;
    // A request a device answered inside an I/O control whose reply the
    // fault cut or refused never brought its answer back to the host.
    bool carrierFaulted = false;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, clock)) {
            const double ms = std::stod(m[1].str());
            if (!first) first = ms;
            last = ms;
            continue;
        }
        Request r;
        r.faulted = line.find(" (fault ") != std::string::npos || line.find("(injected") != std::string::npos;
        const bool carried = line.rfind("  ", 0) == 0;
        if (carried) r.faulted = r.faulted || carrierFaulted;
        else carrierFaulted = line.rfind("ioctl ", 0) == 0 && r.faulted;
        r.unanswered = (carried && carrierFaulted) || line.find("-> no response") != std::string::npos ||
                       line.find("-> transport error") != std::string::npos;
        if (std::regex_search(line, m, scsi)) {
            r.kind = Request::Kind::Scsi;
            r.target = m[1].str();
            std::istringstream bytes(m[2].str());
            for (std::string b; bytes >> b;) r.cdb.push_back(std::stoi(b, nullptr, 16));
            r.opcode = r.cdb.at(0);
            if ((r.opcode == 0x26 || r.opcode == 0x27) && r.cdb.size() > 6) r.bmicOpcode = r.cdb[6];
            r.data = m[4].matched ? std::stoll(m[4].str()) : 0;
            r.ok = m[3].matched && std::stoi(m[3].str(), nullptr, 16) == 0;
        } else if (std::regex_search(line, m, nvme)) {
            r.kind = Request::Kind::Nvme;
            r.target = m[1].str();
            r.opcode = std::stoi(m[2].str(), nullptr, 16);
            r.namespaceId = std::stoll(m[3].str());
            r.data = m[6].matched ? std::stoll(m[6].str()) : 0;
            r.ok = m[4].matched && m[4].str() == "0" && std::stoi(m[5].str(), nullptr, 16) == 0;
        } else if (std::regex_search(line, m, ata)) {
            r.kind = Request::Kind::Ata;
            r.target = m[1].str();
            r.opcode = std::stoi(m[2].str(), nullptr, 16);
            static const std::regex features(R"( features=0x([0-9A-Fa-f]+) )");
            std::smatch f;
            if (std::regex_search(line, f, features)) r.features = std::stoi(f[1].str(), nullptr, 16);
            r.data = m[5].matched ? std::stoll(m[5].str()) : 0;
            r.ok = m[3].matched && (std::stoi(m[3].str(), nullptr, 16) & 1) == 0;
        } else if (std::regex_search(line, m, ioctl)) {
            r.kind = Request::Kind::IoControl;
            r.target = m[1].str();
            r.controlCode = static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16));
            if (m[4].matched) {
                r.signature = m[3].str();
                r.function = static_cast<std::uint32_t>(std::stoul(m[4].str(), nullptr, 16));
            }
            r.ok = m[5].matched;
            r.data = r.ok ? std::stoll(m[5].str()) : 0;
        } else if (std::regex_search(line, m, open)) {
            r.kind = Request::Kind::Open;
            r.target = m[1].str();
            r.ok = m[1].matched;
        } else {
            continue;
        }
        r.ok = r.ok && !r.faulted;
        r.line = line.substr(line.find_first_not_of(' '));
        trace.requests.push_back(std::move(r));
    }
    if (first) trace.productSeconds = (*last - *first) / 1000.0;
    return trace;
}

// ---------------------------------------------------------------------------

std::vector<std::string> plainLines(const std::string& text) {
    static const std::regex stamp(R"(^\[ [^\]]* \] ?)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

std::string installMessage(const std::string& out) {
    const std::size_t at = out.find("Message: ");
    return at == std::string::npos ? std::string() : out.substr(at + 9);
}

std::set<std::string> deviceNames(const std::string& text) {
    // A drive: its word, what names it (no ": " in it) and the parenthesis
    // of where it is; an enclosure processor the same with two.
    static const std::regex drive(R"(\bDrive (?:[^()\n\t,;\[\]:]|:(?! )){0,60}?\([^()\n]*\))");
    static const std::regex sep(R"(\bSEP (?:[^()\n\t,;\[\]:]|:(?! )){0,60}?\([^()\n]*\) \([^()\n]*\))");
    // A controller or adapter: "... in Slot N", at the start of a line or a
    // list, after a colon, or in a parenthesis (what comes before its model
    // may be words of the line: see namedAsClean).
    static const std::regex controller(R"((?:^\s*|\(|\[|: |, )([A-Za-z][^()\n\t\[\],;:]*? in Slot [^\s()\[\],;:]*))");
    std::set<std::string> names;
    for (const std::string& line : plainLines(text)) {
        for (const std::regex* r : {&drive, &sep})
            for (auto it = std::sregex_iterator(line.begin(), line.end(), *r); it != std::sregex_iterator(); ++it)
                names.insert(it->str());
        for (auto it = std::sregex_iterator(line.begin(), line.end(), controller); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a device holds after a run, by its state entry.
struct Holding {
    bool runs = false;     // runs the new revision
    bool pending = false;  // holds it for a reboot or power cycle
    bool either = false;   // an NVMe drive's slot holds it: the state tells not whether it runs yet
    bool any() const { return runs || pending || either; }
};

bool isNew(const json& revision) {
    return revision.is_string() && revision.get<std::string>().rfind(kNewRevision, 0) == 0;
}

Holding holding(const json& state, const std::string& key) {
    Holding h;
    if (!state.contains(key)) return h;
    const json& entry = state[key];
    if (entry.contains("slots")) {
        const int slot = entry.value("nextSlot", entry.value("activeSlot", 1));
        if (slot >= 1 && static_cast<std::size_t>(slot) <= entry["slots"].size())
            h.either = isNew(entry["slots"][static_cast<std::size_t>(slot - 1)]);
        return h;
    }
    h.runs = isNew(entry.value("revision", json()));
    h.pending = !h.runs && isNew(entry.value("pendingRevision", json()));
    return h;
}

// What a run says of a device it flashed, from its flash line's block in
// the engineering log.
enum class Said { Nothing, Runs, Holds, MayHold, Failed };

const char* saidText(Said s) {
    switch (s) {
    case Said::Nothing: return "no flash line";
    case Said::Runs: return "runs the new image";
    case Said::Holds: return "holds the new image for a reboot or power cycle";
    case Said::MayHold: return "may hold the new image";
    case Said::Failed: return "was not updated";
    }
    return "";
}

struct FlashBlock {
    std::string name;
    int status = -1;  // -1: no completion line
    Said said = Said::Failed;
};

bool failureStatus(int status) { return status != 0 && status != 2 && status != 3 && status != 20 && status != 21 && status != 101; }

// Each "Flashing device:" block: its completion line and the sentence that
// follows it ("The device runs / holds / may hold the new FW image"), up to
// the block's closing rule.
std::vector<FlashBlock> flashBlocks(const std::string& componentLog) {
    static const std::regex flashing(R"(^Flashing device: (.*?)\s*$)");
    static const std::regex complete(R"(Complete flash, status (\d+))");
    std::vector<FlashBlock> blocks;
    bool open = false, completed = false;
    std::smatch m;
    for (const std::string& line : plainLines(componentLog)) {
        if (std::regex_search(line, m, flashing)) {
            blocks.push_back({m[1].str()});
            open = true;
            completed = false;
            continue;
        }
        if (!open) continue;
        FlashBlock& b = blocks.back();
        if (std::regex_search(line, m, complete)) {
            b.status = std::stoi(m[1].str());
            completed = true;
        } else if (completed && line.rfind("=====", 0) == 0) {
            open = false;
        } else if (line.find("may hold the new FW image") != std::string::npos) {
            b.said = Said::MayHold;
        } else if (line.find("The device holds the new FW image") != std::string::npos && b.said != Said::MayHold) {
            b.said = Said::Holds;
        } else if (line.find("The device runs the new FW image") != std::string::npos && b.said != Said::MayHold) {
            b.said = Said::Runs;
        }
    }
    for (FlashBlock& b : blocks) {
        if (b.said != Said::Failed) continue;
        if (b.status == 0 || b.status == 20) b.said = Said::Runs;
        else if (b.status == 21 || b.status == 101) b.said = Said::Holds;
    }
    return blocks;
}

// The counts a block of text gives (absent: 0).
// The failed attempts are no exact count (a device not flashed because it
// could not be read again before its flash made no attempt); a run that
// counts any must answer as failed.
struct Counts {
    int activated = 0, waiting = 0, mayHold = 0, failed = 0;
    bool operator==(const Counts& o) const {
        return activated == o.activated && waiting == o.waiting && mayHold == o.mayHold;
    }
    std::string text() const {
        return std::to_string(activated) + " activated, " + std::to_string(waiting) + " waiting, " +
               std::to_string(mayHold) + " may hold";
    }
};

Counts countsIn(const std::string& text) {
    static const std::regex activated(R"((?:^|\n)(\d+) new FW images? (?:has|have) been activated)");
    static const std::regex reboot(R"((?:^|\n)Reboot needed to activate (\d+) new FW images?)");
    static const std::regex powerCycle(R"((?:^|\n)Power cycle needed to activate (\d+) new FW images?)");
    static const std::regex mayHold(R"((?:^|\n)(\d+) devices? may hold a new FW image)");
    static const std::regex failed(R"((?:^|\n)(\d+) flash attempts? failed\r?(?:\n|$))");
    const auto count = [&text](const std::regex& line) {
        std::smatch m;
        return std::regex_search(text, m, line) ? std::stoi(m[1].str()) : 0;
    };
    return {count(activated), count(reboot) + count(powerCycle), count(mayHold), count(failed)};
}

// The summary block on standard output.
std::string summaryBlock(const std::string& out) {
    const std::size_t start = out.find("Summary Messages");
    if (start == std::string::npos) return "";
    const std::size_t end = out.find("\nExit Status:", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether a line names the device as its subject: the name whole, not
// inside the parenthesis that names another device's controller.
bool namesAsSubject(const std::string& line, const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const char before = at == 0 ? ' ' : line[at - 1];
        const std::size_t end = at + name.size();
        const char after = end >= line.size() ? ' ' : line[end];
        if (std::isalnum(static_cast<unsigned char>(before)) || std::isalnum(static_cast<unsigned char>(after))) continue;
        if (before == '(' && after == ')') continue;
        return true;
    }
    return false;
}

// The controller a device's name places it behind: its last parenthesis
// ("Drive 1I:1:1 (Vorel R4210 in Slot 1)"); empty for a controller.
std::string controllerOf(const std::string& name) {
    if (name.empty() || name.back() != ')') return "";
    const std::size_t open = name.rfind('(');
    return open == std::string::npos ? "" : name.substr(open + 1, name.size() - open - 2);
}

// The commands and reads a run's engineering log says it sent or saw fail,
// by the names it gives them ("SCSI Inquiry", "Identify Physical Drive",
// "SCSI Write Buffer mode 0xE").
std::set<std::string> commandNames(const std::string& componentLog) {
    static const std::regex sending(R"(Sending (.+?) command to)");
    static const std::regex failed(R"((?:^|: )([A-Z][A-Za-z0-9 /.,-]*?) (?:command|request) failed)");
    static const std::regex disk(R"( \((?:disk|drive|LD|box|bay) [^)]*\))");
    std::set<std::string> names;
    std::smatch m;
    for (const std::string& line : plainLines(componentLog)) {
        for (const std::regex* r : {&sending, &failed}) {
            if (!std::regex_search(line, m, *r)) continue;
            std::string name = std::regex_replace(m[1].str(), disk, "");
            std::erase(name, ' ');
            if (name.size() >= 4) names.insert(lower(name));
        }
    }
    return names;
}

// The names a line may give a request the run sent besides those its
// engineering log uses: the standard name of a device's command (a line of
// the inventory names it so: "IDENTIFY CONTROLLER failed", "INQUIRY VPD page
// 0x83 failed"), and the host's requests to a node, which the log does not
// announce (the storage property query, a miniport request by its
// signature, the node's open). Lower case, without blanks, as commandNames.
std::set<std::string> sentNames(const Trace& trace) {
    std::set<std::string> names;
    for (const Request& r : trace.requests) {
        const int ata = ataCommand(r);
        if (ata == 0xEC) names.insert("identifydevice");
        else if (ata == 0x92) names.insert("downloadmicrocode");
        switch (r.kind) {
        case Request::Kind::Scsi:
            if (r.opcode == 0x12) names.insert("inquiry");
            if (r.opcode == 0x3B) names.insert("writebuffer");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x11) names.insert("identifycontroller");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x15) names.insert("identifyphysicaldrive");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x12) names.insert("senselogicaldrivestatus");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x65) names.insert("sensebusparameters");
            if (r.opcode == 0xC3) names.insert("reportphysicalluns");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x50) names.insert("senselogicaldriveconfiguration");
            if (r.opcode == 0x26 && r.bmicOpcode == 0x55) names.insert("senseoriginallogicaldriveconfiguration");
            break;
        case Request::Kind::Nvme:
            if (r.opcode == 0x06) names.insert(r.namespaceId == 0 ? "identifycontroller" : "identifynamespace");
            break;
        case Request::Kind::Ata: break;
        case Request::Kind::IoControl:
            if (r.controlCode == 0x2D1400) {
                names.insert("storagepropertyquery");
                names.insert("ioctl_storage_query_property");
            }
            if (r.controlCode == 0x2D1080) names.insert("ioctl_storage_get_device_number");
            if (!r.signature.empty()) names.insert(lower(r.signature) + "request");
            break;
        case Request::Kind::Open:
            names.insert("couldnotbeopened");
            names.insert("didnotopen");
            break;
        }
    }
    return names;
}

// Whether a line (lower case, without blanks) names one of the commands; a
// miniport request goes by its signature and the words of what it asked
// ("its TVKCSMI controller status request failed").
bool namesCommand(const std::string& line, const std::set<std::string>& commands) {
    static const std::string kRequest = "request";
    for (const std::string& c : commands) {
        const bool miniport = c.size() > kRequest.size() && c.compare(c.size() - kRequest.size(), kRequest.size(), kRequest) == 0;
        if (!miniport) {
            if (line.find(c) != std::string::npos) return true;
            continue;
        }
        const std::string signature = c.substr(0, c.size() - kRequest.size());
        for (std::size_t at = line.find(signature); at != std::string::npos; at = line.find(signature, at + 1)) {
            const std::size_t words = at + signature.size(), end = line.find(kRequest, words);
            if (end != std::string::npos &&
                std::all_of(line.begin() + static_cast<long>(words), line.begin() + static_cast<long>(end),
                            [](char ch) { return std::islower(static_cast<unsigned char>(ch)) != 0; }))
                return true;
        }
    }
    return false;
}

// What a download is, and what a read of a device's version is (the key
// under which the clean run's full answer is kept; empty for other
// requests).
bool isDownload(const Request& r) {
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x3B) return true;
    // A controller's own image: collected into its buffer (D2h), then flashed (F7h).
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x27 && (r.bmicOpcode == 0xD2 || r.bmicOpcode == 0xF7)) return true;
    if (r.kind == Request::Kind::Nvme && (r.opcode == 0x11 || r.opcode == 0x10)) return true;
    return ataCommand(r) == 0x92;
}

// A download that saves the image for a later activation (WRITE BUFFER
// modes 0Dh and 0Eh, DOWNLOAD MICROCODE subcommand 0Eh): what it left on the
// device no read of its version shows.
bool savesForLater(const Request& r) {
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x3B)
        return r.cdb.size() > 1 && ((r.cdb[1] & 0x1F) == 0x0D || (r.cdb[1] & 0x1F) == 0x0E);
    if (ataCommand(r) != 0x92) return false;
    // The features register (7:0): byte 4 of ATA PASS-THROUGH (16), byte 3 of (12).
    const int features = r.kind == Request::Kind::Ata  ? r.features & 0xFF
                         : r.opcode == 0x85 && r.cdb.size() > 4 ? r.cdb[4]
                         : r.opcode == 0xA1 && r.cdb.size() > 3 ? r.cdb[3]
                                                                 : -1;
    return features == 0x0E;
}

// The bytes a read of a device's version must answer to hold it (the end
// of the revision field: standard INQUIRY data 32-35, BMIC IDENTIFY
// CONTROLLER's running and pending revisions 5-12, NVMe IDENTIFY
// CONTROLLER's 64-71, ATA IDENTIFY DEVICE's words 23-26); 0 for any other
// request.
long long versionEnd(const Request& r) {
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x12 && r.cdb.size() > 1 && (r.cdb[1] & 1) == 0) return 36;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x26 && r.bmicOpcode == 0x11) return 13;
    if (r.kind == Request::Kind::Nvme && r.opcode == 0x06 && r.namespaceId == 0) return 72;
    if (ataCommand(r) == 0xEC) return 54;
    return 0;
}

bool cameBack(const Request& r) {
    const long long end = versionEnd(r);
    return end > 0 && r.ok && r.data >= end;
}

}  // namespace

Clean learnClean(std::vector<Device> devices, const Run& clean) {
    Clean c;
    for (const auto& [key, entry] : clean.state.items()) c.updated.insert(key);
    // The name of each device the clean run flashed.
    const std::vector<FlashBlock> blocks = flashBlocks(clean.componentLog);
    std::map<std::string, std::string> serialOf;  // the first serial number each flash line's device shows
    {
        static const std::regex flashing(R"(^Flashing device: (.*?)\s*$)");
        static const std::regex serial(R"(^\s*Serial Number:\s*(\S*))");
        std::string current;
        std::smatch m;
        for (const std::string& line : plainLines(clean.componentLog)) {
            if (std::regex_search(line, m, flashing)) current = m[1].str();
            else if (!current.empty() && std::regex_search(line, m, serial)) serialOf.emplace(current, m[1].str()), current.clear();
        }
    }
    for (Device& d : devices) {
        if (!d.name.empty()) continue;
        for (const FlashBlock& b : blocks)
            if (!d.serial.empty() && serialOf[b.name] == d.serial) d.name = b.name;
        for (const FlashBlock& b : blocks) {
            if (!d.name.empty()) break;
            if (d.stateKey.rfind("ctl:", 0) == 0 && b.name.find('(') == std::string::npos) d.name = b.name;
            if (d.stateKey.rfind("ses:", 0) == 0 && b.name.rfind("SEP ", 0) == 0) d.name = b.name;
        }
    }
    c.devices = std::move(devices);
    c.names = deviceNames(clean.out + "\n" + clean.logs);
    c.commands = commandNames(clean.componentLog);
    return c;
}

std::vector<Breach> judge(const Clean& clean, const Run& run) {
    std::set<Breach> found;
    const std::string message = installMessage(run.out);
    const std::vector<FlashBlock> blocks = flashBlocks(run.componentLog);
    std::map<std::string, const FlashBlock*> blockOf;
    std::map<std::string, Said> saidOf;  // what each block's line says of its device
    for (const FlashBlock& b : blocks) blockOf[b.name] = &b, saidOf[b.name] = b.said;

    // No device is flashed, or tried, that the clean run leaves alone.
    for (const auto& [key, entry] : run.state.items())
        if (!clean.updated.count(key))
            found.insert({kRuleUntouched, key + " was changed: " + entry.dump()});
    std::set<std::string> updatedNames;
    for (const Device& d : clean.devices)
        if (clean.updated.count(d.stateKey)) updatedNames.insert(d.name);
    for (const FlashBlock& b : blocks)
        if (!updatedNames.count(b.name)) found.insert({kRuleUntouched, "a flash of " + b.name + ", which the clean run leaves alone"});

    // Each device the clean run updated, on its own.
    // The commands a device's line may name: those this run's log or the
    // clean run's names (a read that failed at load may be one the log names
    // only on the flash road), and those the run sent.
    std::set<std::string> commands = commandNames(run.componentLog);
    commands.insert(clean.commands.begin(), clean.commands.end());
    for (const std::string& name : sentNames(run.trace)) commands.insert(name);
    const bool givenUp = message.find("Not all threads completed successfully") != std::string::npos;
    bool anyFailure = givenUp;
    bool notUpdated = false;
    for (const Device& d : clean.devices) {
        if (!clean.updated.count(d.stateKey)) continue;
        const Holding h = holding(run.state, d.stateKey);
        const auto it = blockOf.find(d.name);
        const FlashBlock* block = it == blockOf.end() ? nullptr : it->second;
        // A flash task the run gave up writes no more lines: its device's
        // block may lack its completion or what it holds. The device counts
        // as one that may hold the image when the message says so of it, or
        // calls its flash unfinished after a download went to it; else as
        // what it holds.
        const auto unfinished = [&message, &d, &run] {
            bool downloaded = d.targets.empty();  // unknown: taken as downloaded
            for (const Request& r : run.trace.requests)
                downloaded = downloaded || (isDownload(r) && std::find(d.targets.begin(), d.targets.end(), r.target) != d.targets.end());
            for (const std::string& line : plainLines(message))
                if (namesAsSubject(line, d.name) && (line.find("may hold") != std::string::npos ||
                                                     (downloaded && line.find("unfinished") != std::string::npos)))
                    return true;
            return false;
        };
        const Said said = !block ? Said::Nothing
                          : givenUp && (block->status < 0 || unfinished())
                              ? (unfinished() ? Said::MayHold
                                 : h.runs     ? Said::Runs
                                 : h.pending || h.either ? Said::Holds
                                                         : Said::Failed)
                              : block->said;
        if (block) saidOf[block->name] = said;
        if (block && block->status >= 0 && failureStatus(block->status)) anyFailure = true;
        if (said == Said::MayHold) anyFailure = true;
        const std::string holds = h.runs ? "runs the new revision" : h.pending ? "holds it pending" : h.either ? "holds it in a firmware slot" : "holds nothing new";
        const bool right = said == Said::MayHold ||
                           (h.runs && said == Said::Runs) || (h.pending && said == Said::Holds) ||
                           (h.either && (said == Said::Runs || said == Said::Holds)) ||
                           (!h.any() && (said == Said::Failed || said == Said::Nothing));
        if (!right)
            found.insert({kRuleLine, d.name + " " + holds + ", yet its line says it " + saidText(said) +
                                         (block ? " (status " + std::to_string(block->status) + ")" : "")});

        // "May hold" only when no read of its state came back after its
        // last download.
        if (said == Said::MayHold && !d.targets.empty()) {
            std::optional<std::size_t> lastDownload;
            const auto& rs = run.trace.requests;
            for (std::size_t i = 0; i < rs.size(); ++i)
                if (std::find(d.targets.begin(), d.targets.end(), rs[i].target) != d.targets.end() && isDownload(rs[i]))
                    lastDownload = i;
            // A download saved for later whose answer never came, and none
            // answered after it: no read shows whether the device kept it.
            bool savedUnseen = false;
            for (std::size_t i = 0; i < rs.size(); ++i) {
                if (std::find(d.targets.begin(), d.targets.end(), rs[i].target) == d.targets.end() || !isDownload(rs[i]))
                    continue;
                if (rs[i].unanswered && savesForLater(rs[i])) savedUnseen = true;
                else if (rs[i].ok) savedUnseen = false;
            }
            // A download whose I/O control the host saw fail with a device
            // error (not "busy": that one never left the host) may have
            // reached the device: the device's line names the download and
            // that error, and the trace shows a request the fault failed so.
            bool hostLost = false;
            static const std::regex lostDownload(R"((?:Write Buffer|Download Microcode)[^:;]* failed: low-level status (\d+))");
            std::smatch lost;
            for (const std::string& line : plainLines(message)) {
                if (!namesAsSubject(line, d.name) || !std::regex_search(line, lost, lostDownload) || lost[1] == "170")
                    continue;
                const std::string error = "-> error " + lost[1].str();
                hostLost = std::any_of(rs.begin(), rs.end(), [&error](const Request& r) {
                    return r.kind == Request::Kind::IoControl && r.faulted && r.line.find(error) != std::string::npos;
                });
            }
            if (!lastDownload && !hostLost) {
                found.insert({kRuleMayHold, d.name + " \"may hold\" the image, yet no download went to it"});
            } else if (lastDownload && !savedUnseen && !hostLost) {
                for (std::size_t i = *lastDownload + 1; i < rs.size(); ++i) {
                    if (std::find(d.targets.begin(), d.targets.end(), rs[i].target) == d.targets.end() || !cameBack(rs[i]))
                        continue;
                    found.insert({kRuleMayHold, d.name + " \"may hold\" the image, yet `" + rs[i].line +
                                                    "` came back after its download (it " + holds + ")"});
                    break;
                }
            }
        }

        // A device that holds nothing: its own line in Install's message
        // names it with what failed.
        if (h.any() || said == Said::MayHold) continue;
        notUpdated = true;
        // Behind a controller that could not list its devices, the device
        // is known by nothing: the controller's line that says none behind it
        // was updated is its line.
        const std::string controller = controllerOf(d.name);
        std::string ownLine, reasonless;
        for (const std::string& line : plainLines(message)) {
            const bool own = namesAsSubject(line, d.name) ||
                             std::any_of(d.aliases.begin(), d.aliases.end(),
                                         [&line](const std::string& alias) { return namesAsSubject(line, alias); }) ||
                             (!controller.empty() && line.rfind(controller + " could not be read", 0) == 0 &&
                              line.find("; neither it nor any device behind it was updated") != std::string::npos);
            if (!own) continue;
            std::string l = lower(line);
            std::erase(l, ' ');
            const bool namesWhat = namesCommand(l, commands) ||
                                   std::regex_search(line, std::regex(R"(OPERATION_[A-Z_]+)")) ||
                                   std::regex_search(l, std::regex(R"(givenup|gaveup|leftout|interrupt)"));
            if (namesWhat) {
                ownLine = line;
                break;
            }
            if (reasonless.empty()) reasonless = line;
        }
        if (ownLine.empty())
            found.insert({kRuleNamed, d.name + " holds nothing new and " +
                                          (reasonless.empty() ? std::string("Install's message has no line of its own for it")
                                                              : "its line names no read or command that failed: \"" + reasonless + "\"")});
    }

    // Exact counts, in the summary and in Install's message.
    Counts said;
    for (const FlashBlock& b : blocks) {
        said.activated += saidOf[b.name] == Said::Runs;
        said.waiting += saidOf[b.name] == Said::Holds;
        said.mayHold += saidOf[b.name] == Said::MayHold;
        said.failed += b.status >= 0 && failureStatus(b.status) && b.status != 102;
    }
    const Counts summary = countsIn(summaryBlock(run.out)), inMessage = countsIn(message);
    if (!(summary == said))
        found.insert({kRuleCounts, "the summary counts " + summary.text() + "; the devices' lines: " + said.text()});
    if (!(inMessage == said))
        found.insert({kRuleCounts, "Install's message counts " + inMessage.text() + "; the devices' lines: " + said.text()});

    // The exit code of Install's answer, and the answer the devices call for.
    {
        static const std::regex answerLine(R"(Install: status (-?\d+))");
        std::smatch m;
        const std::optional<int> answer =
            std::regex_search(run.out, m, answerLine) ? std::optional<int>(std::stoi(m[1].str())) : std::nullopt;
        static const int kExitOf[] = {1, 0, 2, 3};
        if (!answer || *answer < 0 || *answer > 3) {
            found.insert({kRuleExit, "no answer of Install's four; tarvo-host exited with " + std::to_string(run.exitCode)});
        } else {
            if (run.exitCode != kExitOf[*answer])
                found.insert({kRuleExit, "Install answered " + std::to_string(*answer) + ", tarvo-host exited with " +
                                             std::to_string(run.exitCode)});
            anyFailure = anyFailure || said.failed > 0 || summary.failed > 0 || inMessage.failed > 0;
            const int byFlashes = anyFailure ? 0 : said.waiting > 0 ? 2 : said.activated > 0 ? 1 : 3;
            // A device that could not be read at load may make the run fatal.
            const bool unread = notUpdated || std::regex_search(message, std::regex("could not be read|failed"));
            if (*answer != byFlashes && !(unread && *answer == 0))
                found.insert({kRuleExit, "Install answered " + std::to_string(*answer) + " where the devices call for " +
                                             std::to_string(byFlashes) + " (" + said.text() + ")"});
        }
    }

    // Names: none that the clean run does not use.
    {
        std::vector<std::string> strange;
        // A controller's name may follow words of its line ("The background
        // activity of Vorel R4210 in Slot 1"): one that ends in a name of the
        // clean run, after a blank, is that name.
        // A drive whose identity could not be read goes by its number behind
        // a controller the clean run names ("Drive number 3 (...)"): all the
        // inventory knows of it.
        // A disk whose number could not be read goes by what the system
        // knows it by.
        static const std::regex byNumber(R"(^Drive number \d+ \((.*)\)$)");
        static const std::regex byDisk(R"(^Drive (.*) \(([^()]*)\)$)");
        const auto known = [&clean](const std::string& name) {
            if (clean.names.count(name)) return true;
            std::smatch m;
            if (std::regex_match(name, m, byNumber)) return clean.names.count(m[1].str()) > 0;
            if (std::regex_match(name, m, byDisk) && clean.diskIdentities.count(m[1].str()))
                return clean.names.count(m[2].str()) > 0;
            if (name.find(" in Slot ") == std::string::npos || name.back() == ')') return false;
            for (std::size_t at = name.find(' '); at != std::string::npos; at = name.find(' ', at + 1))
                if (clean.names.count(name.substr(at + 1))) return true;
            return false;
        };
        for (const std::string& name : deviceNames(run.out + "\n" + run.logs))
            if (!known(name)) strange.push_back("\"" + name + "\"");
        if (!strange.empty()) {
            std::string text = "names the clean run does not use: ";
            for (std::size_t i = 0; i < strange.size() && i < 4; ++i) text += (i ? ", " : "") + strange[i];
            if (strange.size() > 4) text += " and " + std::to_string(strange.size() - 4) + " more";
            found.insert({kRuleNames, text});
        }
    }

    if (run.trace.productSeconds > clean.productLimitSeconds)
        found.insert({kRuleTime, "the run's requests took " + std::to_string(static_cast<long long>(run.trace.productSeconds)) +
                                     " s of product time (limit " +
                                     std::to_string(static_cast<long long>(clean.productLimitSeconds)) + " s)"});

    // A sanitized tarvo-host's report of a fault it found. Its exit code
    // alone may not tell: a leak found at exit, after Install answered 0,
    // exits with 1 all the same.
    {
        static const std::regex report(R"((?:ERROR|WARNING): \w+Sanitizer:|runtime error: )");
        std::smatch m;
        if (std::regex_search(run.out, m, report)) {
            const std::size_t start = run.out.rfind('\n', m.position(0));
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            found.insert({kRuleSanitizer, run.out.substr(from, run.out.find('\n', from) - from)});
        }
    }
    return {found.begin(), found.end()};
}

}  // namespace sweep
