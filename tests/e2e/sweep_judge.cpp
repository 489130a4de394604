// The sweep's judge: the run's outputs held against each device's value
// (sweep_judge_server.cpp), one rule at a time.
#include "sweep_judge.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>

namespace sweep {

using nlohmann::json;

const char kRuleVersions[] = "versions";
const char kRuleUntouched[] = "untouched";
const char kRuleTwice[] = "twice";
const char kRuleLine[] = "line";
const char kRuleMayHold[] = "may-hold";
const char kRuleReason[] = "reason";
const char kRuleCounts[] = "counts";
const char kRuleExit[] = "exit";
const char kRuleNames[] = "names";
const char kRuleTime[] = "time";
const char kRuleFired[] = "fired";
const char kRuleSanitizer[] = "sanitizer";

const std::vector<std::pair<const char*, const char*>>& ruleTexts() {
    static const std::vector<std::pair<const char*, const char*>> texts = {
        {kRuleVersions, "under /s every older device the package updates takes the image and nothing equal (without /e) "
                        "or newer (without /g) is flashed; without /s every one is flashed; a run whose faults never "
                        "fired takes every image it wants"},
        {kRuleUntouched, "no device is flashed that the clean run leaves alone"},
        {kRuleTwice, "no device is flashed twice, and no line of Install's message stands twice"},
        {kRuleLine, "each device's line tells what it holds: runs the new image, holds it for a reboot or power "
                    "cycle, may hold it, runs a third revision, or holds nothing"},
        {kRuleMayHold, "a device \"may hold\" the image only when its own last download got no answer and no read of "
                       "its state came back after it"},
        {kRuleReason, "a device that was not flashed, or whose flash failed, has a line of its own in Install's "
                      "message whose reason is a read or command of that device (or of the controller or node it "
                      "stands behind) that failed, came back cut or got no answer"},
        {kRuleCounts, "the summary and Install's message each count once, and exactly, the devices activated, "
                      "waiting, that may hold the image, whose flash failed and that were not attempted"},
        {kRuleExit, "Install answers, and tarvo-host exits with, what the devices' values call for"},
        {kRuleNames, "every device is named exactly as the clean run names it"},
        {kRuleTime, "the run's requests take no more product time than the clean run's and one retry budget "
                    "(and a pace's stretch per request)"},
        {kRuleFired, "every fault the scenario holds fires"},
        {kRuleSanitizer, "the run's output holds no sanitizer's report"},
    };
    return texts;
}

// ---------------------------------------------------------------------------
// The run's outputs.

std::vector<std::string> plainLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "[ Dec 15 02:32:07 ] " before each line of a log.
        if (line.rfind("[ ", 0) == 0) {
            const std::size_t end = line.find(" ]");
            if (end != std::string::npos) line.erase(0, end + (line.size() > end + 2 && line[end + 2] == ' ' ? 3 : 2));
        }
        lines.push_back(line);
    }
    return lines;
}

std::string installMessage(const std::string& out) {
    const std::size_t at = out.find("Message: ");
    return at == std::string::npos ? std::string() : out.substr(at + 9);
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lower case, each run of blanks one blank.
std::string normalized(const std::string& text) {
    std::string out;
    for (char c : lower(text)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string trimmedText(std::string s) {
    const std::size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    const std::size_t end = s.find_last_not_of(" \t");
    return s.substr(start, end - start + 1);
}

bool isAttributeLine(const std::string& text) {
    // "Serial Number:    ZT00000001", "ID:   AC:84000": a word or two, a colon.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    std::size_t i = 1;
    while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == ' ' || text[i] == '/')) ++i;
    return i < text.size() && text[i] == ':' && (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])));
}

// Each "Flashing device:" block of the engineering log: its completion
// status and what its closing sentence says the device holds.
struct FlashBlock {
    std::string name;
    std::string serial;
    int status = -1;  // -1: no completion line
    std::string sentence;
};

std::vector<FlashBlock> flashBlocks(const std::string& componentLog) {
    std::vector<FlashBlock> blocks;
    bool open = false, completed = false;
    for (const std::string& raw : plainLines(componentLog)) {
        const std::string line = trimmedText(raw);
        if (line.rfind("Flashing device: ", 0) == 0) {
            FlashBlock b;
            b.name = trimmedText(line.substr(17));
            blocks.push_back(std::move(b));
            open = true;
            completed = false;
            continue;
        }
        if (!open) continue;
        FlashBlock& b = blocks.back();
        const std::size_t complete = line.find("Complete flash, status ");
        if (complete != std::string::npos) {
            b.status = std::atoi(line.c_str() + complete + 23);
            completed = true;
        } else if (completed && line.rfind("=====", 0) == 0) {
            open = false;
        } else if (b.serial.empty() && line.rfind("Serial Number:", 0) == 0) {
            b.serial = trimmedText(line.substr(14));
        } else if (line.find("new FW image") != std::string::npos && line.rfind("The device ", 0) == 0) {
            b.sentence = line;
        }
    }
    return blocks;
}

// The names a run gives the devices, from its engineering log: each device
// line of the inventory's tree and each flash block, by the serial number
// under it (a drive), by its adapter's slot (a controller) or its product
// (an enclosure processor).
std::map<std::string, std::string> learnNames(const std::vector<Device>& devices, const std::string& componentLog) {
    std::vector<std::pair<std::string, std::string>> headers;  // name, serial
    std::string current;
    for (const std::string& raw : plainLines(componentLog)) {
        std::string line = trimmedText(raw);
        if (line.rfind("Flashing device: ", 0) == 0) line = trimmedText(line.substr(17));
        if (line.empty()) continue;
        if (!isAttributeLine(line)) {
            if (line.back() == ')' || line.find(" in Slot ") != std::string::npos) {
                headers.push_back({line, ""});
                current = line;
            } else {
                current.clear();
            }
            continue;
        }
        if (!current.empty() && line.rfind("Serial Number:", 0) == 0 && headers.back().second.empty())
            headers.back().second = trimmedText(line.substr(14));
    }
    std::map<std::string, std::string> names;
    for (const Device& d : devices) {
        if (d.key.empty() || names.count(d.key)) continue;
        for (const auto& [name, serial] : headers) {
            bool match = false;
            switch (d.kind) {
            case Class::Controller:
                match = !d.slot.empty() && name.find('(') == std::string::npos &&
                        name.size() > d.slot.size() + 9 && name.compare(name.size() - d.slot.size() - 9, std::string::npos,
                                                                        " in Slot " + d.slot) == 0;
                break;
            case Class::Enclosure:
                match = name.rfind("SEP ", 0) == 0 && !d.model.empty() && name.find(" " + d.model + " ") != std::string::npos;
                break;
            default: match = !d.serial.empty() && serial == d.serial && name.rfind("Drive ", 0) == 0; break;
            }
            if (match) {
                names[d.key] = name;
                break;
            }
        }
    }
    return names;
}

// Every device name a text uses, as it stands: "Drive X (...)", "SEP ...
// (...) (...)" and "... in Slot N" or "... in an unknown slot" (a
// controller or adapter, from where the line or a list, a parenthesis or a
// colon starts it; a sentence's own words before it are left to namesIn).
std::vector<std::string> nameForms(const std::string& line) {
    static const std::regex drive(R"(\bDrive (?:[^()\n\t,;\[\]:]|:(?! )){0,60}?\([^()\n]*\))");
    static const std::regex sep(R"(\bSEP (?:[^()\n\t,;\[\]:]|:(?! )){0,60}?\([^()\n]*\) \([^()\n]*\))");
    static const std::regex controller(
        R"((?:^\s*|\(|\[|: |, |\* )([A-Za-z][^()\n\t\[\],;:]*? in (?:Slot [^\s()\[\],;:]*|an unknown slot)))");
    std::vector<std::string> names;
    // Each form only where its words stand (the logs are long).
    for (const auto& [r, word] : {std::pair<const std::regex*, const char*>{&drive, "Drive "}, {&sep, "SEP "}})
        if (line.find(word) != std::string::npos)
            for (auto it = std::sregex_iterator(line.begin(), line.end(), *r); it != std::sregex_iterator(); ++it)
                names.push_back(it->str());
    if (line.find(" in Slot ") != std::string::npos || line.find(" in an unknown slot") != std::string::npos)
        for (auto it = std::sregex_iterator(line.begin(), line.end(), controller); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1].str());
    return names;
}

// The words a line of this product puts before a controller's name.
std::string withoutLeadIn(std::string name) {
    static const char* const kLeadIns[] = {"The background activity of ", "Device ", "device ", "Devices ", "its controller "};
    for (const char* lead : kLeadIns)
        if (name.rfind(lead, 0) == 0) return name.substr(std::string(lead).size());
    return name;
}

std::set<std::string> namesIn(const std::string& text) {
    std::set<std::string> names;
    for (const std::string& line : plainLines(text))
        for (const std::string& name : nameForms(line)) names.insert(withoutLeadIn(name));
    return names;
}

// The counts a block of text gives: each line of each count, in order.
struct CountLines {
    std::map<std::string, std::vector<int>> byKind;  // "activated", "waiting", "may hold", "failed", "not attempted", ...
    int get(const std::string& kind) const {
        const auto it = byKind.find(kind);
        return it == byKind.end() || it->second.empty() ? 0 : it->second.front();
    }
};

CountLines countLines(const std::string& text) {
    static const std::vector<std::pair<std::string, std::regex>> kinds = {
        {"activated", std::regex(R"(^(\d+) new FW images? (?:has|have) been activated\s*$)")},
        {"waiting", std::regex(R"(^Reboot needed to activate (\d+) new FW images?\s*$)")},
        {"waiting", std::regex(R"(^Power cycle needed to activate (\d+) new FW images?\s*$)")},
        {"may hold", std::regex(R"(^(\d+) devices? may hold a new FW image.*$)")},
        {"failed flash attempts", std::regex(R"(^(\d+) flash attempts? failed\s*$)")},
        {"interrupted", std::regex(R"(^(\d+) flash attempts? failed due to user interrupt\s*$)")},
        {"not attempted", std::regex(R"(^Corvex opted to not flash (\d+) devices?\s*$)")},
        {"not selected", std::regex(R"(^User opted to not flash (\d+) devices?\s*$)")},
        {"unread", std::regex(R"(^(\d+) devices? (?:was|were) not updated because a read of the inventory failed\s*$)")},
    };
    CountLines counts;
    std::smatch m;
    std::map<std::string, int> waitingParts;
    for (const std::string& line : plainLines(text)) {
        for (const auto& [kind, pattern] : kinds) {
            if (!std::regex_match(line, m, pattern)) continue;
            if (kind == "waiting") {
                // Reboot and power cycle: one count of two lines.
                const std::string part = line.rfind("Reboot", 0) == 0 ? "reboot" : "power cycle";
                counts.byKind["waiting " + part].push_back(std::stoi(m[1].str()));
            } else {
                counts.byKind[kind].push_back(std::stoi(m[1].str()));
            }
        }
    }
    const int reboot = counts.get("waiting reboot"), power = counts.get("waiting power cycle");
    if (reboot || power) counts.byKind["waiting"] = {reboot + power};
    return counts;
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

// ---------------------------------------------------------------------------
// What the run is judged on, gathered once.

struct Judged {
    const Device* device = nullptr;
    bool wanted = false;
    Truth truth;
    std::string name;                  // as the run (or its clean run) names it
    std::vector<const FlashBlock*> blocks;
    std::vector<std::string> lines;    // its own blocks of Install's message (a line and its details)
};

struct Context {
    const Run& run;
    const Clean* clean;
    Mode mode;
    std::vector<Device> devices;
    std::vector<Judged> judged;
    std::vector<FlashBlock> blocks;
    std::string message;
    std::vector<std::string> messageLines;
    // Install's message after its first line, as blocks: a line and the
    // indented lines that detail it.
    std::vector<std::string> messageBlocks;
    bool anyFault = false;      // a fault of the scenario fired
    bool interrupted = false;   // an interrupt fault fired
    bool givenUp = false;       // the run gave up a flash task
    std::map<std::string, std::string> nodeOfPath;  // a node's path (lower case) and its name
    std::set<Breach> found;

    Context(const Run& r, const Clean* c) : run(r), clean(c) {}
    void breach(const char* rule, const std::string& device, std::string text) {
        found.insert({rule, device.empty() ? "-" : device, std::move(text)});
    }
};

std::string nameOf(const Judged& j) { return j.name.empty() ? j.device->key : j.name; }

// The paths of the scenario's nodes: each adapter's and each disk's.
std::map<std::string, std::string> nodePaths(const json& scenario) {
    std::map<std::string, std::string> paths;
    if (!scenario.contains("adapters") || !scenario["adapters"].is_array()) return paths;
    std::size_t index = 0;
    for (const json& adapter : scenario["adapters"]) {
        const std::string name = adapter.value("name", "adapter" + std::to_string(index++));
        paths[lower(adapter.value("interfacePath", ""))] = name;
        if (!adapter.contains("disks") || !adapter["disks"].is_array()) continue;
        std::size_t diskIndex = 0;
        for (const json& disk : adapter["disks"]) {
            const std::string diskName = disk.value("name", name + ".disk" + std::to_string(diskIndex++));
            std::string path = disk.value("interfacePath", "");
            if (path.empty()) {
                std::string id = lower(disk.value("instanceId", ""));
                std::replace(id.begin(), id.end(), '\\', '#');
                path = "\\\\?\\" + id + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
            }
            paths[lower(path)] = diskName;
        }
    }
    return paths;
}

// A request whose failure may be the device's reason: its own, its
// controller's (about it, or about none in particular), a device's behind
// it (a controller), a node's it stands behind, an open of such a node.
bool sourceOf(const Context& c, const Request& r, const Device& d) {
    const std::vector<Request>& rs = c.run.trace.requests;
    if (r.onDevice()) {
        if (!d.target.empty() && (r.target == d.target || (d.copy && r.target.rfind(d.target + ".", 0) == 0))) return true;
        if (!d.controller.empty() && r.target == d.controller) {
            const int number = bmicDriveNumber(r);
            return number < 0 || number == d.number;
        }
        return d.kind == Class::Controller && d.behind.count(r.target) > 0;
    }
    if (r.kind == Request::Kind::IoControl) {
        if (!d.nodes.count(r.target)) return false;
        if (r.carried.empty()) return true;
        return std::any_of(r.carried.begin(), r.carried.end(), [&](std::size_t i) { return sourceOf(c, rs[i], d); });
    }
    const std::string node = r.ok ? r.target : [&] {
        const auto it = c.nodeOfPath.find(lower(r.path));
        return it == c.nodeOfPath.end() ? std::string() : it->second;
    }();
    return !node.empty() && d.nodes.count(node) > 0;
}

// The reads and commands a line may give as a reason, by the words it names
// them with (in lower case, the blanks between them as they may come), each
// with the requests it means.
// The most particular come first: a name's words are taken out of the line
// once matched.
struct CommandName {
    std::regex words;
    std::string what;  // for the breach's text
    // The requests it means; null: any of the device's (a storage library
    // operation; of its downloads, a flash operation).
    bool (*means)(const Request& r, const std::smatch& m);
    // A command a device takes: one its host could not deliver (an open of
    // its node refused, an I/O control that carried no device command
    // failed) failed as well.
    bool toDevice = true;
};

bool scsi(const Request& r, int opcode) { return r.kind == Request::Kind::Scsi && r.opcode == opcode; }
bool bmic(const Request& r, int opcode) { return r.kind == Request::Kind::Scsi && r.bmicOpcode == opcode; }
bool ioctl(const Request& r, std::uint32_t code) { return r.kind == Request::Kind::IoControl && r.controlCode == code; }
bool versionRead(const Request& r) {
    return (scsi(r, 0x12) && r.cdb.size() > 2 && ((r.cdb[1] & 1) == 0 || r.cdb[2] == 0x89)) || ataCommand(r) == 0xEC ||
           bmic(r, 0x15) || bmic(r, 0x11) || (r.kind == Request::Kind::Nvme && r.opcode == 0x06 && r.namespaceId == 0);
}

const std::vector<CommandName>& commandNames() {
    using M = const std::smatch&;
    static const std::vector<CommandName> names = {
        // Before WRITE BUFFER: what it asks for may follow it in parentheses.
        {std::regex(R"(report ?supported ?op(?:eration)? ?codes(?: \(write ?buffer ?modes\))?)"), "REPORT SUPPORTED OPERATION CODES",
         [](const Request& r, M) { return scsi(r, 0xA3); }},
        {std::regex(R"(inquiry ?vpd ?page 0x([0-9a-f]{1,2})\b)"), "INQUIRY VPD page",
         [](const Request& r, M m) {
             return scsi(r, 0x12) && r.cdb.size() > 2 && (r.cdb[1] & 1) && r.cdb[2] == std::stoi(m[1].str(), nullptr, 16);
         }},
        {std::regex(R"((?:its )?write ?buffer ?modes(?: for [a-z ]+)? could ?not ?be ?read)"), "its WRITE BUFFER modes", nullptr},
        {std::regex(R"(read ?log ?ext)"), "READ LOG EXT", [](const Request& r, M) { return ataCommand(r) == 0x2F; }},
        {std::regex(R"(smart ?read ?log)"), "SMART READ LOG", [](const Request& r, M) { return ataCommand(r) == 0xB0; }},
        {std::regex(R"(write ?buffer(?: mode 0x([0-9a-f]{1,2})\b)?)"), "WRITE BUFFER",
         [](const Request& r, M m) {
             return scsi(r, 0x3B) && (!m[1].matched || (r.cdb.size() > 1 && (r.cdb[1] & 0x1F) == std::stoi(m[1].str(), nullptr, 16)));
         }},
        {std::regex(R"(download ?microcode ?status|download ?status ?could ?not ?be ?read)"), "the download microcode status page",
         [](const Request& r, M) { return scsi(r, 0x1C) && r.cdb.size() > 2 && r.cdb[2] == 0x0E; }},
        {std::regex(R"(download ?microcode)"), "DOWNLOAD MICROCODE", [](const Request& r, M) { return ataCommand(r) == 0x92; }},
        {std::regex(R"(receive ?diagnostic(?: results)?)"), "RECEIVE DIAGNOSTIC RESULTS", [](const Request& r, M) { return scsi(r, 0x1C); }},
        {std::regex(R"(identify ?physical ?drive)"), "IDENTIFY PHYSICAL DRIVE", [](const Request& r, M) { return bmic(r, 0x15); }},
        {std::regex(R"(identify ?controller)"), "IDENTIFY CONTROLLER",
         [](const Request& r, M) { return bmic(r, 0x11) || (r.kind == Request::Kind::Nvme && r.opcode == 0x06 && r.namespaceId == 0); }},
        {std::regex(R"(identify ?namespace)"), "IDENTIFY NAMESPACE",
         [](const Request& r, M) { return r.kind == Request::Kind::Nvme && r.opcode == 0x06 && r.namespaceId != 0; }},
        {std::regex(R"(identify ?device)"), "IDENTIFY DEVICE",
         [](const Request& r, M) { return ataCommand(r) == 0xEC || (scsi(r, 0x12) && r.cdb.size() > 2 && r.cdb[2] == 0x89); }},
        {std::regex(R"(inquiry)"), "INQUIRY", [](const Request& r, M) { return scsi(r, 0x12); }},
        {std::regex(R"(sense ?logical ?drive ?status)"), "SENSE LOGICAL DRIVE STATUS", [](const Request& r, M) { return bmic(r, 0x12); }},
        {std::regex(R"(sense ?original ?logical ?drive ?configuration)"), "SENSE ORIGINAL LOGICAL DRIVE CONFIGURATION",
         [](const Request& r, M) { return bmic(r, 0x55); }},
        {std::regex(R"(sense ?logical ?drive ?configuration)"), "SENSE LOGICAL DRIVE CONFIGURATION",
         [](const Request& r, M) { return bmic(r, 0x50); }},
        {std::regex(R"(sense ?bus ?parameters)"), "SENSE BUS PARAMETERS", [](const Request& r, M) { return bmic(r, 0x65); }},
        {std::regex(R"(report ?physical ?luns)"), "REPORT PHYSICAL LUNS", [](const Request& r, M) { return scsi(r, 0xC3); }},
        {std::regex(R"(report ?logical ?luns)"), "REPORT LOGICAL LUNS", [](const Request& r, M) { return scsi(r, 0xC2); }},
        {std::regex(R"(write ?deferred ?update)"), "WRITE DEFERRED UPDATE", [](const Request& r, M) { return bmic(r, 0x36); }},
        {std::regex(R"(set ?deferred ?update ?status)"), "SET DEFERRED UPDATE STATUS", [](const Request& r, M) { return bmic(r, 0x37); }},
        {std::regex(R"((?:sense ?)?deferred[- ]?update ?status)"), "SENSE DEFERRED UPDATE STATUS",
         [](const Request& r, M) { return bmic(r, 0x27) && r.opcode == 0x26; }},
        {std::regex(R"((?:pause|resume) ?background ?activity)"), "PAUSE or RESUME BACKGROUND ACTIVITY",
         [](const Request& r, M) {
             return bmic(r, 0x98) || bmic(r, 0x99) ||
                    (r.kind == Request::Kind::IoControl && r.signature == "CSMISAS" && (r.function == 37 || r.function == 38));
         }},
        {std::regex(R"(test ?unit ?ready)"), "TEST UNIT READY", [](const Request& r, M) { return scsi(r, 0x00); }},
        {std::regex(R"(read ?buffer)"), "READ BUFFER", [](const Request& r, M) { return scsi(r, 0x3C); }},
        {std::regex(R"(mode ?sense)"), "MODE SENSE", [](const Request& r, M) { return scsi(r, 0x1A) || scsi(r, 0x5A); }},
        {std::regex(R"(log ?sense)"), "LOG SENSE", [](const Request& r, M) { return scsi(r, 0x4D); }},
        {std::regex(R"(get ?log ?page|firmware ?slot|smart(?: ?/ ?health)? log)"), "GET LOG PAGE",
         [](const Request& r, M) { return r.kind == Request::Kind::Nvme && r.opcode == 0x02; }},
        {std::regex(R"(firmware ?image ?download)"), "FIRMWARE IMAGE DOWNLOAD",
         [](const Request& r, M) { return r.kind == Request::Kind::Nvme && r.opcode == 0x11; }},
        {std::regex(R"(firmware ?(?:commit|activate))"), "FIRMWARE COMMIT",
         [](const Request& r, M) { return r.kind == Request::Kind::Nvme && r.opcode == 0x10; }},
        {std::regex(R"(ioctl_storage_query_property|storage ?property ?query|storage ?query ?property)"), "the storage property query",
         [](const Request& r, M) { return ioctl(r, 0x2D1400); }, false},
        {std::regex(R"(ioctl_storage_get_device_number)"), "the disk number's query", [](const Request& r, M) { return ioctl(r, 0x2D1080); }, false},
        {std::regex(R"(\b(tvkcsmi|csmisas|csmiall|tvkciss|nvmemini|aacapi|firmware)(?: [a-z]+)* request)"), "a miniport request",
         [](const Request& r, M m) { return r.kind == Request::Kind::IoControl && lower(r.signature) == m[1].str(); }, false},
        {std::regex(R"(could ?not ?be ?opened|did ?not ?open)"), "an open of its node", [](const Request& r, M) { return r.kind == Request::Kind::Open; }, false},
        {std::regex(R"(operation_write_flash_[a-z_]+)"), "its flash operation", nullptr},  // its downloads
        {std::regex(R"(operation_[a-z_]+)"), "a storage library operation", nullptr},     // any read or command of it
        {std::regex(R"((?:its|the)(?: current)? firmware ?version ?could ?not ?be ?read)"), "its firmware version",
         [](const Request& r, M) { return versionRead(r); }},
        {std::regex(R"((?:its )?serial ?number ?could ?not ?be ?read)"), "its serial number",
         [](const Request& r, M) {
             return (scsi(r, 0x12) && r.cdb.size() > 2 && r.cdb[2] == 0x80) || ataCommand(r) == 0xEC || bmic(r, 0x15) ||
                    (r.kind == Request::Kind::Nvme && r.opcode == 0x06);
         }},
        {std::regex(R"(its ?identity ?could ?not ?be ?read)"), "its identity",
         [](const Request& r, M) { return versionRead(r) || scsi(r, 0x12); }},
        {std::regex(R"(its ?controller ?could ?not ?be ?read)"), "its controller", nullptr},  // any read of what it stands behind
        {std::regex(R"(a ?device ?behind ?it ?could ?not ?be ?read)"), "a device behind it", nullptr},
        {std::regex(R"(list ?of ?(?:its|the) ?devices(?: behind ?it)? could ?not ?be ?read)"), "its list of its devices",
         [](const Request& r, M) {
             return scsi(r, 0xC3) || scsi(r, 0xC2) ||
                    (r.kind == Request::Kind::IoControl && (r.signature == "CSMIALL" || r.signature == "CSMISAS" || r.signature == "TVKCSMI"));
         }},
    };
    return names;
}

// A request its host could not deliver: an open of a node refused, an I/O
// control that failed before it reached a device.
bool lostAtHost(const Request& r) {
    return (r.kind == Request::Kind::Open || r.kind == Request::Kind::IoControl) && r.failed() && r.carried.empty();
}

// The words that say the run gave the device up: a flash task the task
// pool gave up, an interrupt.
bool givesUp(const std::string& words) {
    return words.find("given up") != std::string::npos || words.find("gave up") != std::string::npos ||
           words.find("left out") != std::string::npos || words.find("unfinished") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Gathering.

void gather(Context& c) {
    c.mode = modeOf(c.run.args);
    c.devices = serverDevices(c.run.scenario);
    c.blocks = flashBlocks(c.run.componentLog);
    c.message = installMessage(c.run.out);
    c.messageLines = plainLines(c.message);
    for (std::size_t i = 1; i < c.messageLines.size(); ++i) {
        const std::string& line = c.messageLines[i];
        const bool detail = !line.empty() && (line[0] == '\t' || line[0] == ' ');
        if (detail && !c.messageBlocks.empty()) c.messageBlocks.back() += "\n" + line;
        else if (!trimmedText(line).empty()) c.messageBlocks.push_back(line);
    }
    c.nodeOfPath = nodePaths(c.run.scenario);
    for (const Request& r : c.run.trace.requests) {
        if (!r.faulted) continue;
        c.anyFault = true;
        if (r.fault == "interrupt") c.interrupted = true;
    }
    c.givenUp = c.message.find("Not all threads completed successfully") != std::string::npos;
    std::map<std::string, std::string> names = learnNames(c.devices, c.run.componentLog);
    if (c.clean)
        for (const auto& [key, name] : c.clean->names) names[key] = name;
    const std::vector<Truth> truths = truthsOf(c.devices, c.run, c.clean ? &c.clean->trace : nullptr);
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const Device& d = c.devices[i];
        Judged j;
        j.device = &d;
        j.wanted = wanted(d, c.mode);
        j.truth = truths[i];
        if (!d.key.empty() && names.count(d.key)) j.name = names[d.key];
        for (const FlashBlock& b : c.blocks)
            if (!j.name.empty() && b.name == j.name) j.blocks.push_back(&b);
        c.judged.push_back(std::move(j));
    }
    // Each line of Install's message that is a device's own (not a line
    // that details the one before it): by its name or what else names it,
    // or the line of the controller it stands behind that says none behind
    // it was updated.
    for (Judged& j : c.judged) {
        const Device& d = *j.device;
        // What it stands behind: its controller, or the adapter its name's
        // last parenthesis names.
        std::string parent;
        if (!d.controller.empty())
            for (const Judged& k : c.judged)
                if (k.device->kind == Class::Controller && k.device->target == d.controller) parent = k.name;
        if (parent.empty() && !j.name.empty() && j.name.back() == ')') {
            const std::size_t open = j.name.rfind('(');
            parent = j.name.substr(open + 1, j.name.size() - open - 2);
        }
        for (const std::string& block : c.messageBlocks) {
            const std::string line = block.substr(0, block.find('\n'));
            if (line[0] == '\t' || line[0] == ' ') continue;
            bool own = namesAsSubject(line, j.name);
            for (const std::string& alias : d.aliases) own = own || namesAsSubject(line, alias);
            // A controller or adapter that could list none of the devices
            // behind it speaks for them all; else its line names each.
            own = own || (!parent.empty() && line.rfind(parent + " could not be read", 0) == 0 &&
                          line.find("neither it nor any device behind it was updated") != std::string::npos);
            if (own) j.lines.push_back(block);
        }
    }
}

// ---------------------------------------------------------------------------
// The rules, one by one.

// What the run says a device holds: its own line of Install's message first,
// then its flash block.
Holds said(const Judged& j, bool& silent) {
    silent = false;
    for (const std::string& line : j.lines) {
        if (line.find("may hold the new FW image") != std::string::npos) return Holds::MayHold;
        if (line.find("failed to flash and runs firmware") != std::string::npos) return Holds::Third;
        if (line.find("runs the new FW image") != std::string::npos) return Holds::Runs;
        if (line.find("holds the new FW image") != std::string::npos) return Holds::Waits;
    }
    if (!j.blocks.empty()) {
        const FlashBlock& b = *j.blocks.back();
        if (b.sentence.find("may hold") != std::string::npos) return Holds::MayHold;
        if (b.sentence.find("The device holds the new FW image") != std::string::npos) return Holds::Waits;
        if (b.sentence.find("The device runs the new FW image") != std::string::npos) return Holds::Runs;
        if (b.status == 0 || b.status == 20) return Holds::Runs;
        if (b.status == 21 || b.status == 101) return Holds::Waits;
        return Holds::Nothing;
    }
    silent = j.lines.empty();
    return Holds::Nothing;
}

bool failureLine(const std::string& line) {
    static const char* const kWords[] = {"could not be", "failed", "was not flashed", "was not updated", "were not updated",
                                         "may hold", "was left out", "were left out", "not flashed"};
    return std::any_of(std::begin(kWords), std::end(kWords), [&line](const char* w) { return line.find(w) != std::string::npos; });
}

void ruleVersions(Context& c) {
    std::set<std::string> known;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        if (!d.key.empty()) known.insert(d.key);
        const bool changed = !d.key.empty() && c.run.state.contains(d.key);
        if (!j.wanted && (changed || j.truth.downloaded))
            c.breach(kRuleVersions, nameOf(j),
                     std::string(changed ? "was changed" : "was sent a download") + " though the run's options leave it alone (" +
                         (d.updated ? "it runs " + d.revision + ", the package " + kNewRevision : "the package has no image for it") + ")");
        if (!j.wanted) {
            for (const FlashBlock* b : j.blocks)
                c.breach(kRuleVersions, nameOf(j), "has a flash line (status " + std::to_string(b->status) +
                                                       ") though the run's options leave it alone");
        }
        // A run in which no fault fired takes every image it wants.
        if (j.wanted && !c.anyFault && j.truth.holds != Holds::Runs && j.truth.holds != Holds::Waits)
            c.breach(kRuleVersions, nameOf(j),
                     "runs " + d.revision + " and was to take " + kNewRevision + " in a run without faults, yet " + holdsText(j.truth.holds));
    }
    for (const auto& [key, entry] : c.run.state.items())
        if (!known.count(key)) c.breach(kRuleVersions, key, "a device the package has no image for was changed: " + entry.dump());
}

void ruleUntouched(Context& c) {
    if (!c.clean) return;
    for (const auto& [key, entry] : c.run.state.items())
        if (!c.clean->changed.count(key)) c.breach(kRuleUntouched, key, "was changed, which the clean run leaves alone: " + entry.dump());
}

void ruleTwice(Context& c) {
    std::map<std::string, int> flashes;
    for (const FlashBlock& b : c.blocks) ++flashes[b.name];
    for (const auto& [name, n] : flashes)
        if (n > 1) c.breach(kRuleTwice, name, "was flashed " + std::to_string(n) + " times");
    // A block that stands more than once is said once, with "(N times)".
    std::map<std::string, int> blocks;
    for (const std::string& block : c.messageBlocks) ++blocks[block];
    for (const auto& [block, n] : blocks)
        if (n > 1)
            c.breach(kRuleTwice, "-", "Install's message says \"" + block.substr(0, block.find('\n')) + "\" (and what details it) " +
                                          std::to_string(n) + " times");
}

// An NVMe drive that runs its image, whose last read of its firmware slots
// after its download failed or came back cut: the run cannot tell it runs
// the image from holding it for its next reset.
bool slotsUnread(const Context& c, const Judged& j) {
    const Device& d = *j.device;
    if (d.kind != Class::NvmeDrive || j.truth.holds != Holds::Runs || j.truth.firstDownload < 0) return false;
    const Request* last = nullptr;
    const std::vector<Request>& rs = c.run.trace.requests;
    for (std::size_t i = static_cast<std::size_t>(j.truth.firstDownload); i < rs.size(); ++i)
        if (rs[i].kind == Request::Kind::Nvme && rs[i].opcode == 0x02 && rs[i].target == d.target) last = &rs[i];
    return last != nullptr && last->failed();
}

void ruleLines(Context& c) {
    for (const Judged& j : c.judged) {
        if (!j.wanted) continue;
        bool silent = false;
        const Holds s = said(j, silent);
        const Holds t = j.truth.holds;
        if (s == Holds::Waits && slotsUnread(c, j)) continue;
        if (s == t || (silent && t == Holds::Nothing)) {
            if (t == Holds::Third && s == Holds::Third) {
                bool named = false;
                for (const std::string& line : j.lines) named = named || line.find(j.truth.revision) != std::string::npos;
                if (!named) c.breach(kRuleLine, nameOf(j), "runs " + j.truth.revision + ", which its line does not name");
            }
            continue;
        }
        if (s == Holds::MayHold) {
            c.breach(kRuleMayHold, nameOf(j),
                     std::string("\"may hold\" the image, yet it ") + holdsText(t) +
                         (j.truth.downloaded ? " and its last download was answered, or a read of it came back after it"
                                             : " and no download went to it"));
            continue;
        }
        c.breach(kRuleLine, nameOf(j), std::string(holdsText(t)) + ", yet its line says it " +
                                           (silent ? "nothing: it has none" : holdsText(s)));
    }
}

// The earliest place at or after `from` where a line names the device as
// its subject (by its name or what else names it); npos when none.
std::size_t mentionOf(const std::string& line, const Judged& j, std::size_t from) {
    std::size_t best = std::string::npos;
    std::vector<std::string> names = j.device->aliases;
    names.push_back(j.name);
    for (const std::string& n : names) {
        if (n.empty()) continue;
        for (std::size_t at = line.find(n, from); at != std::string::npos; at = line.find(n, at + 1)) {
            if (!namesAsSubject(line.substr(at > 0 ? at - 1 : 0, n.size() + (at > 0 ? 2 : 1)), n)) continue;
            best = std::min(best, at);
            break;
        }
    }
    return best;
}

// A line's clauses: its parts between "; " outside parentheses.
std::vector<std::string> clausesOf(const std::string& line) {
    std::vector<std::string> clauses(1);
    int depth = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        depth += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
        if (depth <= 0 && line.compare(i, 2, "; ") == 0) {
            clauses.emplace_back();
            ++i;
            continue;
        }
        clauses.back() += line[i];
    }
    return clauses;
}

// The part of a block that speaks of the device: each clause of its first
// line that names it - where a clause names several devices, from the
// device's name to the next device's, each with its reason ("A (why), B (why)
// could not be read"), and what follows the last of them when they share one
// ("A, B could not be read (why)"), with the clauses after it that name no
// device; a device named only in the list of those behind a controller goes
// by the controller's first clause; and the lines that detail the block.
std::string ownPart(const Context& c, const std::string& block, const Judged& j) {
    const std::size_t newline = block.find('\n');
    const std::string line = block.substr(0, newline), details = newline == std::string::npos ? "" : block.substr(newline);
    const std::vector<std::string> clauses = clausesOf(line);
    std::string part;
    bool owner = false;  // the device is the subject of the clauses so far
    for (const std::string& clause : clauses) {
        const std::size_t at = mentionOf(clause, j, 0), behind = clause.find("behind it");
        if (at == std::string::npos || (behind != std::string::npos && at > behind)) {
            // A clause that names no device goes on with the one before it.
            const bool others = std::any_of(c.judged.begin(), c.judged.end(),
                                            [&](const Judged& k) { return mentionOf(clause, k, 0) != std::string::npos; });
            if (others) owner = false;
            else if (owner) part += clause + "; ";
            continue;
        }
        owner = true;
        std::size_t end = std::string::npos, last = at;
        for (const Judged& k : c.judged) {
            const std::size_t next = mentionOf(clause, k, at + 1);
            if (next == std::string::npos) continue;
            if (&k != &j) end = std::min(end, next);
            last = std::max(last, next);
        }
        if (end == std::string::npos) {
            part += clause.substr(at) + "; ";
            continue;
        }
        const std::size_t shared = clause.find(" could not be read", last);
        part += clause.substr(at, end - at) + (shared == std::string::npos ? "" : clause.substr(shared)) + "; ";
    }
    return (part.empty() ? clauses.front() : part) + details;
}

void ruleReasons(Context& c) {
    const std::vector<Request>& rs = c.run.trace.requests;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        const bool mustBeNamed = j.wanted && (j.truth.holds == Holds::Nothing || j.truth.holds == Holds::MayHold);
        std::vector<std::string> failures;
        for (const std::string& block : j.lines)
            if (failureLine(block.substr(0, block.find('\n')))) failures.push_back(block);
        if (mustBeNamed && failures.empty()) {
            c.breach(kRuleReason, nameOf(j),
                     std::string(holdsText(j.truth.holds)) + " and Install's message has no line of its own for it");
            continue;
        }
        for (const std::string& line : failures) {
            // The device's own part of the line (see ownPart), without the
            // names of devices in it.
            std::string words = ownPart(c, line, j);
            for (const Judged& k : c.judged) {
                for (const std::string& n : {k.name})
                    for (std::size_t at; !n.empty() && (at = words.find(n)) != std::string::npos;) words.erase(at, n.size());
                for (const std::string& n : k.device->aliases)
                    for (std::size_t at; !n.empty() && (at = words.find(n)) != std::string::npos;) words.erase(at, n.size());
            }
            words = normalized(words);
            std::vector<std::string> unbacked;
            bool named = false;
            for (const CommandName& name : commandNames()) {
                std::smatch m;
                while (std::regex_search(words, m, name.words)) {
                    named = true;
                    const std::string matched = m.str();
                    bool backed = false;
                    for (const Request& r : rs) {
                        if (!r.failed() || !sourceOf(c, r, d)) continue;
                        if (name.toDevice && lostAtHost(r)) backed = true;
                        else if (name.means) backed = name.means(r, m);
                        else if (matched.rfind("operation_write_flash_", 0) == 0) backed = isDownload(r, d);
                        else backed = true;
                        if (backed) break;
                    }
                    if (!backed) unbacked.push_back(name.what);
                    words.erase(static_cast<std::size_t>(m.position(0)), matched.size());
                }
            }
            if (givesUp(words)) {
                named = true;
                if (!(c.givenUp && c.anyFault)) unbacked.push_back("a flash task given up in a run that gave none up");
            }
            if (words.find("interrupt") != std::string::npos) {
                named = true;
                if (!c.interrupted) unbacked.push_back("an interrupt in a run that was not interrupted");
            }
            if (!named)
                c.breach(kRuleReason, nameOf(j), "its line names no read or command that failed: \"" + line + "\"");
            for (const std::string& what : unbacked)
                c.breach(kRuleReason, nameOf(j), "its line gives " + what + " as a reason, which no failed, cut or unanswered "
                                                 "request of it (or of what it stands behind) bears out: \"" + line + "\"");
        }
    }
}

struct Expected {
    int activated = 0, waiting = 0, mayHold = 0;
    // Not attempted: the devices the options leave alone, less those a read
    // of which failed (the run may not know them).
    int notAttemptedAtLeast = 0, notAttemptedAtMost = 0;
    int failedAtLeast = 0, failedAtMost = 0;
    // Devices the run may count as not read: none in a run where no read
    // failed; where one did, what it stood for (a controller's list, an
    // adapter's, an expander's) may be more devices than the judge knows.
    int unreadAtMost = 0;
    // NVMe drives that run their image, whose slots could not be read back
    // after their commit: the run may count them waiting.
    int runsOrWaits = 0;
    bool certainFailure = false;
    int byStates = 3;
};

Expected expected(const Context& c) {
    Expected e;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        const bool readFailed = std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                                            [&](const Request& r) { return r.failed() && r.faulted && sourceOf(c, r, d); });
        if (d.updated && !j.wanted) {
            ++e.notAttemptedAtMost;
            e.notAttemptedAtLeast += !readFailed;
        }
        e.runsOrWaits += j.wanted && slotsUnread(c, j);
        if (!j.wanted) continue;
        const Holds t = j.truth.holds;
        e.activated += t == Holds::Runs;
        e.waiting += t == Holds::Waits;
        e.mayHold += t == Holds::MayHold;
        const bool fails = t == Holds::Nothing || t == Holds::MayHold || t == Holds::Third;
        e.certainFailure = e.certainFailure || fails;
        if (!j.blocks.empty()) {
            // A flash that met a failure on its road (a download, a read of
            // the device, its node's open or I/O control) after its first
            // download may count as failed, whatever the device holds.
            bool metFailure = j.truth.roadFailed;
            const std::vector<Request>& rs = c.run.trace.requests;
            for (std::size_t i = static_cast<std::size_t>(std::max(0LL, j.truth.firstDownload));
                 !metFailure && j.truth.firstDownload >= 0 && i < rs.size(); ++i)
                metFailure = rs[i].failed() && rs[i].faulted && sourceOf(c, rs[i], d);
            e.failedAtLeast += fails;
            e.failedAtMost += fails || metFailure;
        }
    }
    if (std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                    [](const Request& r) { return r.failed() && r.faulted; }))
        e.unreadAtMost = std::numeric_limits<int>::max();
    e.byStates = e.waiting > 0 ? 2 : e.activated > 0 ? 1 : 3;
    return e;
}

// One block's counts (the summary's, or Install's message's) against the
// devices' values.
void checkCounts(Context& c, const Expected& e, const std::string& where, const CountLines& counts, bool summary) {
    for (const auto& [kind, values] : counts.byKind)
        if (values.size() > 1 && kind.rfind("waiting", 0) != 0)
            c.breach(kRuleCounts, "-", where + " counts the " + kind + " " + std::to_string(values.size()) + " times");
    for (const char* part : {"waiting reboot", "waiting power cycle"}) {
        const auto it = counts.byKind.find(part);
        if (it != counts.byKind.end() && it->second.size() > 1)
            c.breach(kRuleCounts, "-", where + " counts the " + part + " " + std::to_string(it->second.size()) + " times");
    }
    const auto range = [](int least, int most) {
        return least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
    };
    const auto check = [&](const char* kind, int least, int most) {
        const int n = counts.get(kind);
        if (n < least || n > most)
            c.breach(kRuleCounts, "-", where + " counts " + std::to_string(n) + " " + kind + " where the devices call for " +
                                           range(least, most));
    };
    check("activated", e.activated - e.runsOrWaits, e.activated);
    check("waiting", e.waiting, e.waiting + e.runsOrWaits);
    if (counts.get("activated") + counts.get("waiting") != e.activated + e.waiting)
        c.breach(kRuleCounts, "-", where + " counts " + std::to_string(counts.get("activated") + counts.get("waiting")) +
                                       " images activated or waiting where the devices call for " +
                                       std::to_string(e.activated + e.waiting));
    check("unread", 0, e.unreadAtMost);
    check("may hold", e.mayHold, e.mayHold);
    check("interrupted", 0, 0);
    check("not selected", 0, 0);
    check("failed flash attempts", e.failedAtLeast, e.failedAtMost);
    // Not attempted: a message with no flash and no device left out carries
    // no summary line.
    const bool anyFlashed = e.activated + e.waiting + e.mayHold + e.failedAtLeast > 0 || e.certainFailure;
    if (summary || anyFlashed || counts.get("not attempted") != 0) check("not attempted", e.notAttemptedAtLeast, e.notAttemptedAtMost);
}

void ruleCounts(Context& c) {
    const Expected e = expected(c);
    const CountLines summary = countLines(summaryBlock(c.run.out)), message = countLines(c.message);
    checkCounts(c, e, "the summary", summary, true);
    // Install's message carries the counts where a device took an image or
    // was not read; where none did, the devices' lines alone tell the
    // failures, or every count stands as in the summary.
    const bool tookOrUnread = e.activated + e.waiting + e.mayHold > 0 || summary.get("unread") > 0;
    if (tookOrUnread || !message.byKind.empty()) checkCounts(c, e, "Install's message", message, false);
    if (!message.byKind.empty() && message.get("unread") != summary.get("unread"))
        c.breach(kRuleCounts, "-", "Install's message counts " + std::to_string(message.get("unread")) +
                                       " devices not read where the summary counts " + std::to_string(summary.get("unread")));
}

void ruleExit(Context& c) {
    static const std::regex answerLine(R"(Install: status (-?\d+))");
    std::smatch m;
    const std::optional<int> answer =
        std::regex_search(c.run.out, m, answerLine) ? std::optional<int>(std::stoi(m[1].str())) : std::nullopt;
    static const int kExitOf[] = {1, 0, 2, 3};
    if (!answer || *answer < 0 || *answer > 3) {
        c.breach(kRuleExit, "-", "no answer of Install's four; tarvo-host exited with " + std::to_string(c.run.exitCode));
        return;
    }
    if (c.run.exitCode != kExitOf[*answer])
        c.breach(kRuleExit, "-", "Install answered " + std::to_string(*answer) + ", tarvo-host exited with " + std::to_string(c.run.exitCode));
    Expected e = expected(c);
    // A device the run counts as not read (each one a device the package
    // updates whose read failed: the counts rule holds them to that) is a
    // failure of the run, never "up to date".
    const int unread = std::min(countLines(summaryBlock(c.run.out)).get("unread"), e.unreadAtMost);
    e.certainFailure = e.certainFailure || unread > 0;
    // An NVMe drive whose slots could not be read back may count as waiting.
    const int alsoByStates = e.runsOrWaits > 0 ? 2 : e.byStates;
    // A certain failure calls for 0; a device that took its image after a
    // command of its flash failed allows 0 (the flash keeps its failure); else
    // the answer the images call for.
    const bool fatalAllowed = e.certainFailure || e.failedAtMost > 0;
    const bool right = e.certainFailure ? *answer == 0
                                        : *answer == e.byStates || *answer == alsoByStates || (fatalAllowed && *answer == 0);
    if (!right) {
        std::string why = e.certainFailure ? "a device that was to take the image does not hold it"
                                           : std::to_string(e.activated) + " activated, " + std::to_string(e.waiting) + " waiting";
        c.breach(kRuleExit, "-", "Install answered " + std::to_string(*answer) + " where the devices call for " +
                                     (e.certainFailure ? std::string("0") : std::to_string(e.byStates)) + " (" + why + ")");
    }
}

void ruleNames(Context& c) {
    if (!c.clean) return;
    // A drive whose identity could not be read goes by its number behind a
    // controller the clean run names; a disk whose number could not be read
    // by what the system knows it by.
    std::set<std::string> aliases;
    for (const Device& d : c.devices)
        for (const std::string& a : d.aliases) aliases.insert(a);
    static const std::regex byAlias(R"(^Drive (.*) \(([^()]*)\)$)");
    static const std::regex byNumber(R"(^Drive number \d+ \(([^()]*)\)$)");
    std::vector<std::string> strange;
    for (const std::string& name : namesIn(c.run.out + "\n" + c.run.logs)) {
        if (c.clean->allNames.count(name)) continue;
        std::smatch m;
        if (std::regex_match(name, m, byNumber) && c.clean->allNames.count(m[1].str())) continue;
        if (std::regex_match(name, m, byAlias) && (aliases.count(m[1].str()) || aliases.count("Drive " + m[1].str())) &&
            c.clean->allNames.count(m[2].str()))
            continue;
        strange.push_back("\"" + name + "\"");
    }
    if (strange.empty()) return;
    std::string text = "names the clean run does not give: ";
    for (std::size_t i = 0; i < strange.size() && i < 4; ++i) text += (i ? ", " : "") + strange[i];
    if (strange.size() > 4) text += " and " + std::to_string(strange.size() - 4) + " more";
    c.breach(kRuleNames, "-", text);
}

void ruleTime(Context& c) {
    if (!c.clean) return;
    // Each device a fault answered may spend one whole budget (a fault on a
    // template of the topology answers for each of its copies).
    std::set<std::string> faulted;
    for (const Request& r : c.run.trace.requests)
        if (r.faulted) faulted.insert(r.target);
    const double budgets = static_cast<double>(std::max<std::size_t>(1, faulted.size()));
    const std::size_t sent = c.run.trace.requests.size(), cleanSent = c.clean->trace.requests.size();
    const double extra = static_cast<double>(sent > cleanSent ? sent - cleanSent : 0);
    const double limit = std::max(0.0, c.clean->productSeconds) + c.clean->productMarginSeconds +
                         c.clean->budgetSeconds * (budgets - 1) + c.clean->requestSeconds * extra;
    if (c.run.trace.productSeconds > limit)
        c.breach(kRuleTime, "-", "the run's requests took " + std::to_string(static_cast<long long>(c.run.trace.productSeconds)) +
                                     " s of product time (limit " + std::to_string(static_cast<long long>(limit)) + " s)");
}

// Every fault entry of the scenario (the clean run's own left out) fires:
// a request of its device or node that it answered.
void ruleFired(Context& c) {
    struct Entry {
        std::string owner;  // a device or a node
        json fault;
    };
    const auto entriesOf = [](const json& scenario) {
        std::vector<Entry> entries;
        std::function<void(const json&)> walk = [&](const json& node) {
            if (node.is_array()) {
                for (const json& item : node) walk(item);
                return;
            }
            if (!node.is_object()) return;
            if (node.contains("faults") && node["faults"].is_array() && node.contains("name") && node["name"].is_string())
                for (const json& f : node["faults"]) entries.push_back({node["name"].get<std::string>(), f});
            for (const auto& [key, value] : node.items())
                if (key != "faults" && value.is_structured()) walk(value);
        };
        walk(scenario);
        return entries;
    };
    std::vector<Entry> entries = entriesOf(c.run.scenario);
    if (c.clean) {
        const std::vector<Entry> standing = entriesOf(c.clean->scenario);
        std::erase_if(entries, [&standing](const Entry& e) {
            return std::any_of(standing.begin(), standing.end(),
                               [&e](const Entry& s) { return s.owner == e.owner && s.fault == e.fault; });
        });
    }
    for (const Entry& e : entries) {
        const std::string on = e.fault.value("on", "");
        const bool fired = std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(), [&](const Request& r) {
            if (!r.faulted) return false;
            if (on == "open") return r.kind == Request::Kind::Open && c.nodeOfPath.count(lower(r.path)) &&
                                     c.nodeOfPath.at(lower(r.path)) == e.owner;
            if (on == "ioctl") return r.kind == Request::Kind::IoControl && r.target == e.owner;
            // A copy of a topology entry goes by its name and a number.
            return r.onDevice() && (r.target == e.owner || r.target.rfind(e.owner + ".", 0) == 0);
        });
        if (!fired) c.breach(kRuleFired, e.owner, "the fault " + e.fault.dump() + " never fired");
    }
}

void ruleSanitizer(Context& c) {
    // A sanitized tarvo-host's report of a fault it found. Its exit code
    // alone may not tell: a leak found at exit, after Install answered 0,
    // exits with 1 all the same.
    static const std::regex report(R"((?:ERROR|WARNING): \w+Sanitizer:|runtime error: )");
    std::smatch m;
    if (!std::regex_search(c.run.out, m, report)) return;
    const std::size_t start = c.run.out.rfind('\n', static_cast<std::size_t>(m.position(0)));
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    c.breach(kRuleSanitizer, "-", c.run.out.substr(from, c.run.out.find('\n', from) - from));
}

}  // namespace

Clean learnClean(const Run& clean) {
    Clean c;
    for (const auto& [key, entry] : clean.state.items()) c.changed.insert(key);
    c.names = learnNames(serverDevices(clean.scenario), clean.componentLog);
    c.allNames = namesIn(clean.out + "\n" + clean.logs);
    c.productSeconds = clean.trace.productSeconds;
    c.scenario = clean.scenario;
    c.trace = clean.trace;
    return c;
}

std::vector<Breach> judge(const Run& run, const Clean* clean) {
    Context c(run, clean);
    gather(c);
    ruleVersions(c);
    ruleUntouched(c);
    ruleTwice(c);
    ruleLines(c);
    ruleReasons(c);
    ruleCounts(c);
    ruleExit(c);
    ruleNames(c);
    ruleTime(c);
    ruleFired(c);
    ruleSanitizer(c);
    return {c.found.begin(), c.found.end()};
}

}  // namespace sweep
