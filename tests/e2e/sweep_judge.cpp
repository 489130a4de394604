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
const char kRuleMessage[] = "message";
const char kRuleNames[] = "names";
const char kRuleTime[] = "time";
const char kRuleFired[] = "fired";
const char kRuleSanitizer[] = "sanitizer";
const char kRuleRecord[] = "record";
const char kRuleValue[] = "value";

const std::vector<std::pair<const char*, const char*>>& ruleTexts() {
    static const std::vector<std::pair<const char*, const char*>> texts = {
        {kRuleVersions, "under /s every older device the package updates takes the image and nothing equal (without /e) "
                        "or newer (without /g) is flashed; without /s every one is flashed; a run whose faults never "
                        "fired takes every image it wants"},
        {kRuleUntouched, "no device is flashed that the clean run leaves alone"},
        {kRuleTwice, "no device that took a whole image is sent another (but the controller's designed second send), no "
                     "request goes to a device or node after Install answered, no device has two flash lines, and no "
                     "line of Install's message stands twice"},
        {kRuleLine, "each device's line tells what it holds: runs the new image, holds it for a reboot or power "
                    "cycle, may hold it, runs a third revision, or holds nothing"},
        {kRuleMayHold, "a device \"may hold\" the image only when its own last download got no answer and no read of "
                       "its state came back after it"},
        {kRuleReason, "a device that was not flashed, or whose flash failed, has a line of its own in Install's "
                      "message whose reason is a read or command of that device (or of the controller or node it "
                      "stands behind) that failed, came back cut or got no answer"},
        {kRuleCounts, "every count stands once, in its form, wherever it stands (the summary, the copy of Install's "
                      "message under \"Exit Status:\", the engineering log's and the setup log's summaries), and equals "
                      "the devices' values: images activated, waiting for a reboot, for a power cycle, that may be held, "
                      "failed and interrupted attempts, devices not attempted, not selected, not read"},
        {kRuleExit, "Install answers, and tarvo-host exits with, what the devices' values call for; its sentence heads "
                    "Install's message and follows the summary's \"Exit Status: N\", N its answer"},
        {kRuleMessage, "Install's message is the copy under the summary's \"Exit Status:\", whole or cut with a notice "
                       "that counts the lines left out"},
        {kRuleNames, "every device is named exactly as the clean run names it"},
        {kRuleTime, "the run's requests take no more product time than the clean run's and one retry budget "
                    "(and a pace's stretch per request)"},
        {kRuleFired, "every fault the scenario holds fires"},
        {kRuleSanitizer, "the run's output holds no sanitizer's report"},
        {kRuleRecord, "the run's record follows its contract, holds each device of the scenario once and nothing else, "
                      "gives each device that failed a line, says the interrupt the trace shows, and the logs say where it is"},
        {kRuleValue, "each device's value in the record is the one its state and trace call for (a reboot and a power "
                     "cycle apart; left out by what the trace shows, unfinished where its flash had begun), or one a fact "
                     "of that device allows"},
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
    bool powerCycle = false;  // it says its flash runs after the next power cycle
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
        if (line.find("next system power cycle") != std::string::npos) b.powerCycle = true;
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
            if (line.back() == ')' || line.find(" in Slot ") != std::string::npos || line.find(" in an unknown slot") != std::string::npos) {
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
        R"((?:^\s*|\(|\[|<|: |, |\* )([A-Za-z][^()\n\t\[\],;:<>]*? in (?:Slot [^\s()\[\],;:<>]*|an unknown slot)))");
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
    static const char* const kLeadIns[] = {"The background activity of ", "The run gave up the flash task of ", "Device ", "device ",
                                           "Devices ", "its controller "};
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

// The counts a block of text gives: each line of each count, in order, and
// the lines that read as a count but not in its form.
struct CountLines {
    // "activated", "reboot", "power cycle", "may hold", "failed flash
    // attempts", "interrupted", "not attempted", "not selected", "unread".
    std::map<std::string, std::vector<int>> byKind;
    std::vector<std::string> lines;  // the count lines, in order
    std::vector<std::string> odd;    // lines that read as a count but stand in no count's form
    int get(const std::string& kind) const {
        const auto it = byKind.find(kind);
        return it == byKind.end() || it->second.empty() ? 0 : it->second.front();
    }
};

// A count's line as the run writes it: the singular where n is 1.
std::string countLine(const std::string& kind, int n) {
    const bool one = n == 1;
    const std::string N = std::to_string(n);
    if (kind == "activated") return N + (one ? " new FW image has been activated" : " new FW images have been activated");
    if (kind == "reboot") return "Reboot needed to activate " + N + (one ? " new FW image" : " new FW images");
    if (kind == "power cycle") return "Power cycle needed to activate " + N + (one ? " new FW image" : " new FW images");
    if (kind == "may hold")
        return N + (one ? " device may hold a new FW image: its state could not be read"
                        : " devices may hold a new FW image: their state could not be read");
    if (kind == "failed flash attempts") return N + (one ? " flash attempt failed" : " flash attempts failed");
    if (kind == "interrupted") return N + (one ? " flash attempt failed" : " flash attempts failed") + " due to user interrupt";
    if (kind == "not attempted") return "Corvex opted to not flash " + N + (one ? " device" : " devices");
    if (kind == "not selected") return "User opted to not flash " + N + (one ? " device" : " devices");
    if (kind == "unread")
        return N + (one ? " device was not updated" : " devices were not updated") + " because a read of the inventory failed";
    return "";
}

CountLines countLines(const std::vector<std::string>& lines) {
    // What reads as a count, wherever it stands in a line; the first that
    // matches names the kind.
    static const std::vector<std::pair<std::string, std::regex>> kinds = {
        {"activated", std::regex(R"((\d+) new FW images? \w+ been activated)", std::regex::icase)},
        {"reboot", std::regex(R"(reboot needed to activate (\d+))", std::regex::icase)},
        {"power cycle", std::regex(R"(power cycle needed to activate (\d+))", std::regex::icase)},
        {"may hold", std::regex(R"((\d+) devices? may hold a new FW image)", std::regex::icase)},
        {"interrupted", std::regex(R"((\d+) flash attempts? failed due to user interrupt)", std::regex::icase)},
        {"failed flash attempts", std::regex(R"((\d+) flash attempts? failed)", std::regex::icase)},
        {"not attempted", std::regex(R"(Corvex opted to not flash (\d+))", std::regex::icase)},
        {"not selected", std::regex(R"(User opted to not flash (\d+))", std::regex::icase)},
        {"unread", std::regex(R"((\d+) devices? (?:was|were) not updated because a read of the inventory failed)", std::regex::icase)},
    };
    CountLines counts;
    std::smatch m;
    for (const std::string& line : lines) {
        for (const auto& [kind, pattern] : kinds) {
            if (!std::regex_search(line, m, pattern)) continue;
            int n = -1;
            try {
                n = std::stoi(m[1].str());
            } catch (...) {
            }
            if (n < 0 || line != countLine(kind, n)) {
                counts.odd.push_back(line);
            } else {
                counts.byKind[kind].push_back(n);
                counts.lines.push_back(line);
            }
            break;
        }
    }
    return counts;
}


// The sentences of Install's four answers.
const char* const kSentences[] = {
    "A fatal error occurred. See engineering log for details.", "Selected devices updated successfully.",
    "A reboot is required to complete update.",
    "Update not attempted (or interrupted). All selected devices are either up-to-date or have newer versions installed."};

// A summary block: its banner ("============ Summary ============", "Corvex
// Finished"), where there are any the summary's lines ("Summary Messages",
// its rule, the lines, a blank line), "Exit Status: N", the status's sentence
// and the copy of Install's message's lines after it.
struct Summary {
    bool found = false;
    std::vector<std::string> lines;    // the block whole
    std::vector<std::string> summary;  // between the rule and the blank line
    std::string status;                // the N of "Exit Status: N", as written
    std::string sentence;
    std::vector<std::string> copy;     // after the sentence
};

// The summary block of `lines` from the first banner (the last one when
// `last`) to their end.
Summary summaryIn(const std::vector<std::string>& lines, bool last) {
    static const std::string kBanner = "============ Summary ============";
    Summary s;
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == kBanner && (last || start == lines.size())) start = i;
    if (start == lines.size()) return s;
    s.found = true;
    s.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end());
    while (!s.lines.empty() && s.lines.back().empty()) s.lines.pop_back();
    std::size_t i = 1;
    while (i < s.lines.size() && s.lines[i].rfind("Exit Status: ", 0) != 0 && s.lines[i] != "Summary Messages") ++i;
    if (i < s.lines.size() && s.lines[i] == "Summary Messages")
        for (i += 2; i < s.lines.size() && !s.lines[i].empty(); ++i) s.summary.push_back(s.lines[i]);
    while (i < s.lines.size() && s.lines[i].rfind("Exit Status: ", 0) != 0) ++i;
    if (i < s.lines.size()) s.status = s.lines[i].substr(13);
    if (i + 1 < s.lines.size()) s.sentence = s.lines[i + 1];
    for (i += 2; i < s.lines.size(); ++i) s.copy.push_back(s.lines[i]);
    return s;
}

// The summary tarvo-host printed: standard output up to Install's answer.
Summary summaryOnOutput(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : plainLines(out)) {
        if (line.rfind("Install: status ", 0) == 0) break;
        lines.push_back(line);
    }
    return summaryIn(lines, false);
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
    bool held = false;          // a fault held a command (the task that sent it stops beating)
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

// Whether the device's last download got no answer.
bool lastDownloadUnanswered(const Trace& trace, const Device& d) {
    const Request* last = nullptr;
    for (const Request& r : trace.requests)
        if (isDownload(r, d)) last = &r;
    return last && last->unanswered;
}

// Whether a read of the device's state came back whole after its last download.
bool readBackAfterLastDownload(const Trace& trace, const Device& d) {
    std::size_t last = trace.requests.size();
    for (std::size_t i = 0; i < trace.requests.size(); ++i)
        if (isDownload(trace.requests[i], d)) last = i;
    if (last == trace.requests.size()) return false;
    for (std::size_t i = last + 1; i < trace.requests.size(); ++i)
        if (readsState(trace.requests[i], d)) return true;
    return false;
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
        if (r.fault == "hold") c.held = true;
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
        // A device the run was to flash and sent nothing, in a run an
        // interrupt cut short or whose flash task a held command stopped:
        // left out. So is one whose flash the held command stopped, its
        // last download unanswered, that holds nothing new (its flash may be
        // unfinished). A held command that its request's time-out ended,
        // in a run that gave up no task, stopped nothing: its task went on;
        // so did the task of a device whose own flash the log shows
        // completed.
        const bool completed = std::any_of(j.blocks.begin(), j.blocks.end(),
                                           [](const FlashBlock* b) { return b->status >= 0; });
        const bool stoppedByAHold = c.held && c.givenUp && !completed;
        if (j.wanted && j.truth.holds == Holds::Nothing && (c.interrupted || stoppedByAHold) &&
            (!j.truth.downloaded || (stoppedByAHold && lastDownloadUnanswered(c.run.trace, d))))
            j.truth.holds = Holds::LeftOut;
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
        // Its flash task given up while it flashed it: left out, unfinished
        // (whether it may hold the image the counts tell).
        if (line.find("may be unfinished") != std::string::npos) return Holds::LeftOut;
        if (line.find("left out") != std::string::npos ||
            line.find("gave up its flash task before it reached") != std::string::npos ||
            line.find("gave up its flash task while it checked the device before its flash") != std::string::npos)
            return Holds::LeftOut;
        if (line.find("failed to flash and runs firmware") != std::string::npos) return Holds::Third;
        if (line.find("runs the new FW image") != std::string::npos) return Holds::Runs;
        if (const std::size_t at = line.find("holds the new FW image"); at != std::string::npos)
            return line.find("power cycle", at) != std::string::npos ? Holds::WaitsPowerCycle : Holds::Waits;
    }
    if (!j.blocks.empty()) {
        const FlashBlock& b = *j.blocks.back();
        if (b.sentence.find("may hold") != std::string::npos) return Holds::MayHold;
        const Holds waits = b.powerCycle || b.sentence.find("power cycle") != std::string::npos ? Holds::WaitsPowerCycle : Holds::Waits;
        if (b.sentence.find("The device holds the new FW image") != std::string::npos) return waits;
        if (b.sentence.find("The device runs the new FW image") != std::string::npos) return Holds::Runs;
        if (b.status == 0 || b.status == 20) return Holds::Runs;
        if (b.status == 21 || b.status == 101) return waits;
        return Holds::Nothing;
    }
    silent = j.lines.empty();
    return Holds::Nothing;
}

bool failureLine(const std::string& line) {
    static const char* const kWords[] = {"could not be", "failed", "was not flashed", "was not updated", "were not updated",
                                         "may hold", "was left out", "were left out", "not flashed", "may be unfinished"};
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
        // A run in which no fault fired takes every image it wants, but for
        // a device of its own fault: one its scenario makes refuse or undo
        // its image (a quirk), or one that refused a download itself.
        const bool ownFault = !d.quirks.empty() || std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(), [&](const Request& r) {
            return isDownload(r, d) && r.failed();
        });
        if (j.wanted && !c.anyFault && !ownFault && j.truth.holds != Holds::Runs && j.truth.holds != Holds::Waits &&
            j.truth.holds != Holds::WaitsPowerCycle)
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
    // From the trace: a device that took a whole image and was sent
    // another, and any request after Install answered.
    const std::vector<Request>& rs = c.run.trace.requests;
    for (const Judged& j : c.judged)
        for (const Reflash& f : reflashesOf(*j.device, c.run.trace, c.clean ? &c.clean->trace : nullptr,
                                            j.truth.holds == Holds::Nothing || j.truth.holds == Holds::LeftOut))
            c.breach(kRuleTwice, nameOf(j), "took a whole image (`" + rs[f.took].line + "`) and was sent another (`" +
                                                rs[f.again].line + "`)");
    for (std::size_t i = c.run.trace.answeredAt; i < rs.size(); ++i) {
        std::string who = rs[i].target.empty() ? rs[i].path : rs[i].target;
        for (const Judged& j : c.judged)
            if (!j.device->target.empty() && rs[i].target == j.device->target) who = nameOf(j);
        c.breach(kRuleTwice, who, "was sent `" + rs[i].line + "` after Install answered");
    }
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
        // A flash given up while it went on "may be unfinished": whether the
        // device may hold the image, the counts say.
        const bool unfinished = s == Holds::LeftOut && t == Holds::MayHold &&
                                std::any_of(j.lines.begin(), j.lines.end(), [](const std::string& line) {
                                    return line.find("may be unfinished") != std::string::npos;
                                });
        if (s == t || (silent && t == Holds::Nothing) || unfinished) {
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

// "The background activity of X stays paused until the next system reboot":
// only where the trace shows X's background activity paused (a controller's
// PAUSE BACKGROUND ACTIVITY, an adapter's CSMI pause, answered) and not
// resumed after its last pause.
void rulePaused(Context& c) {
    static const std::regex paused(R"(^The background activity of (.+) stays paused until the next system reboot\b.*)");
    for (const std::string& block : c.messageBlocks) {
        std::smatch m;
        const std::string line = block.substr(0, block.find('\n'));
        if (!std::regex_match(line, m, paused)) continue;
        const std::string who = m[1].str();
        // Its requests: a controller's own, or an adapter's node's.
        std::string target, node;
        for (const Judged& j : c.judged) {
            if (j.device->kind == Class::Controller && j.name == who) target = j.device->target;
            if (!j.name.empty() && j.name.size() > who.size() + 2 &&
                j.name.compare(j.name.size() - who.size() - 2, std::string::npos, "(" + who + ")") == 0)
                node = j.device->adapter;
        }
        bool pausedNow = false, known = false;
        for (const Request& r : c.run.trace.requests) {
            // A pause that got no answer may have paused it.
            const bool ok = !r.failed() || (r.unanswered && (r.bmicOpcode == 0x98 || r.function == 37));
            if (!target.empty() && r.onDevice() && r.target == target && (r.bmicOpcode == 0x98 || r.bmicOpcode == 0x99)) {
                known = true;
                if (ok) pausedNow = r.bmicOpcode == 0x98;
            } else if (!node.empty() && r.kind == Request::Kind::IoControl && r.target == node && r.signature == "CSMISAS" &&
                       (r.function == 37 || r.function == 38)) {
                known = true;
                if (ok) pausedNow = r.function == 37;
            }
        }
        if (!pausedNow)
            c.breach(kRuleLine, who, std::string("Install's message says its background activity stays paused, which ") +
                                         (known ? "the trace shows resumed after its last pause" : "no request of the trace paused"));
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
        // The words before the first device the clause names speak of every
        // device it names ("The run was interrupted: 2 devices were left
        // out: A, B").
        std::size_t first = at;
        for (const Judged& k : c.judged) first = std::min(first, mentionOf(clause, k, 0));
        const std::string head = clause.substr(0, first);
        std::size_t end = std::string::npos, last = at;
        for (const Judged& k : c.judged) {
            const std::size_t next = mentionOf(clause, k, at + 1);
            if (next == std::string::npos) continue;
            if (&k != &j) end = std::min(end, next);
            last = std::max(last, next);
        }
        if (end == std::string::npos) {
            part += head + clause.substr(at) + "; ";
            continue;
        }
        const std::size_t shared = clause.find(" could not be read", last);
        part += head + clause.substr(at, end - at) + (shared == std::string::npos ? "" : clause.substr(shared)) + "; ";
    }
    return (part.empty() ? clauses.front() : part) + details;
}

void ruleReasons(Context& c) {
    const std::vector<Request>& rs = c.run.trace.requests;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        const bool mustBeNamed = j.wanted && (j.truth.holds == Holds::Nothing || j.truth.holds == Holds::MayHold ||
                                              j.truth.holds == Holds::LeftOut);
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
                if (!(c.givenUp && c.held) && !c.interrupted) unbacked.push_back("a flash task given up in a run that gave none up");
            }
            // A drive put in its bay in place of another (its scenario's
            // serialAfter): the serial number it reports now, after the
            // replies that carried its own.
            static const std::regex replaced(R"(it now reports serial number (\S+) where the inventory read (\S+?)\.?(?:;|$))");
            std::smatch swap;
            if (words.find("serial number has changed") != std::string::npos || words.find("was replaced") != std::string::npos) {
                named = true;
                const std::string raw = ownPart(c, line, j);
                const json after = d.entry.value("serialAfter", json());
                if (!after.is_object() || !std::regex_search(raw, swap, replaced) ||
                    swap[1].str() != after.value("serialNumber", "") || swap[2].str() != d.serial ||
                    serialReplies(c.run.trace, d) <= after.value("reads", 0LL))
                    unbacked.push_back("a drive replaced in its bay, which its scenario does not replace so, or not before "
                                       "these replies");
            }
            // A device whose activations fail (its scenario's
            // activationFails), read back whole after its last download on
            // what it ran: that read is its reason, which the line need not
            // name.
            if (!named && d.quirks.count("activationFails") && j.truth.downloaded && readBackAfterLastDownload(c.run.trace, d))
                named = true;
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
    int activated = 0, reboot = 0, powerCycle = 0, mayHold = 0;
    // Not attempted: the devices the options leave alone, less those a read
    // of which failed (the run may not know them).
    int notAttemptedAtLeast = 0, notAttemptedAtMost = 0;
    int failedAtLeast = 0, failedAtMost = 0;
    // Devices the run may count as not read: each device a fault answered a
    // read or command of (its own, or of what it stands behind).
    int unreadAtMost = 0;
    // NVMe drives that run their image, whose slots could not be read back
    // after their commit: the run may count them waiting for the reboot.
    int runsOrWaits = 0;
    int interruptedAtMost = 0;
    bool certainFailure = false;
    int byStates = 3;
    int waiting() const { return reboot + powerCycle; }
};

Expected expected(const Context& c) {
    Expected e;
    std::set<std::string> unread, taken;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        const bool readFailed = std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                                            [&](const Request& r) { return r.failed() && r.faulted && sourceOf(c, r, d); });
        // Not one that was sent its image; a controller that could not be
        // read, with all its scenario lists behind it.
        if (readFailed && !j.truth.downloaded) {
            unread.insert(d.controller.empty() || d.number < 0 ? d.target + "/" + std::to_string(&j - c.judged.data())
                                                               : d.controller + "#" + std::to_string(d.number));
            for (const std::string& behind : d.listed) unread.insert(d.target + behind);
        }
        if (j.truth.downloaded && !d.controller.empty() && d.number >= 0) taken.insert(d.controller + "#" + std::to_string(d.number));
        if (d.updated && !j.wanted) {
            ++e.notAttemptedAtMost;
            e.notAttemptedAtLeast += !readFailed;
        }
        e.runsOrWaits += j.wanted && slotsUnread(c, j);
        if (!j.wanted) continue;
        const Holds t = j.truth.holds;
        e.activated += t == Holds::Runs;
        e.reboot += t == Holds::Waits;
        e.powerCycle += t == Holds::WaitsPowerCycle;
        e.mayHold += t == Holds::MayHold;
        const bool fails = t == Holds::Nothing || t == Holds::MayHold || t == Holds::Third;
        e.certainFailure = e.certainFailure || fails;
        // An interrupt may cut a flash once begun: counted apart.
        e.interruptedAtMost += c.interrupted && j.truth.downloaded && t != Holds::Runs && t != Holds::Waits &&
                               t != Holds::WaitsPowerCycle;
        // A flash its task was given up in never completed: once begun, an
        // attempt that failed, whatever its device holds (certainly begun
        // where a download went to it; its task may have been checking it
        // before its flash).
        if (c.givenUp && !j.blocks.empty() && j.blocks.back()->status < 0) {
            e.failedAtLeast += j.truth.downloaded;
            e.failedAtMost += 1;
        }
        if (!j.blocks.empty() && j.blocks.back()->status >= 0) {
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
    for (const std::string& t : taken) unread.erase(t);
    e.unreadAtMost = static_cast<int>(unread.size());
    e.byStates = e.waiting() > 0 ? 2 : e.activated > 0 ? 1 : 3;
    return e;
}

// The summary's counts against the devices' values.
void checkCounts(Context& c, const Expected& e, const std::string& where, const CountLines& counts) {
    for (const auto& [kind, values] : counts.byKind)
        if (values.size() > 1) c.breach(kRuleCounts, "-", where + " counts the " + kind + " " + std::to_string(values.size()) + " times");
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
    check("reboot", e.reboot, e.reboot + e.runsOrWaits);
    check("power cycle", e.powerCycle, e.powerCycle);
    if (counts.get("activated") + counts.get("reboot") != e.activated + e.reboot)
        c.breach(kRuleCounts, "-", where + " counts " + std::to_string(counts.get("activated") + counts.get("reboot")) +
                                       " images activated or waiting for the reboot where the devices call for " +
                                       std::to_string(e.activated + e.reboot));
    check("unread", 0, e.unreadAtMost);
    check("may hold", e.mayHold, e.mayHold);
    check("interrupted", 0, e.interruptedAtMost);
    check("not selected", 0, 0);
    check("failed flash attempts", e.failedAtLeast, e.failedAtMost);
    check("not attempted", e.notAttemptedAtLeast, e.notAttemptedAtMost);
}

// Every count wherever it stands: the summary on standard output (against
// the devices' values), the copy of Install's message under its "Exit
// Status:" (its count lines the summary's, or none where no device took an
// image or was not read), Install's message (that copy), and the engineering
// log's and the setup log's summary blocks (the one on standard output, line
// for line). A line that reads as a count in none of the counts' forms is a
// count too.
void ruleCounts(Context& c) {
    const Expected e = expected(c);
    const Summary out = summaryOnOutput(c.run.out);
    if (!out.found) {
        c.breach(kRuleCounts, "-", "standard output holds no summary");
        return;
    }
    const CountLines summary = countLines(out.summary), copy = countLines(out.copy);
    checkCounts(c, e, "the summary", summary);
    for (const auto& [where, counts] : {std::pair<const char*, const CountLines*>{"the summary", &summary},
                                        {"the copy under \"Exit Status:\"", &copy}})
        for (const std::string& line : counts->odd)
            c.breach(kRuleCounts, "-", std::string(where) + " holds \"" + line + "\", which reads as a count in no count's form");
    const bool tookOrUnread = e.activated + e.waiting() + e.mayHold > 0 || summary.get("unread") > 0;
    if (copy.lines != summary.lines && (tookOrUnread || !copy.lines.empty())) {
        std::string text;
        for (const std::string& line : copy.lines) text += (text.empty() ? "" : "; ") + line;
        c.breach(kRuleCounts, "-", "the copy under \"Exit Status:\" (Install's message) counts \"" + text +
                                       "\", which is not the summary's count lines");
    }
    // The logs' summaries are standard output's, line for line.
    for (const auto& [where, log] : {std::pair<const char*, const std::string*>{"the engineering log", &c.run.componentLog},
                                     {"the setup log", &c.run.setupLog}}) {
        if (log->empty()) continue;
        const Summary s = summaryIn(plainLines(*log), true);
        if (!s.found) {
            c.breach(kRuleCounts, "-", std::string(where) + " holds no summary");
        } else if (s.lines != out.lines) {
            std::size_t i = 0;
            while (i < s.lines.size() && i < out.lines.size() && s.lines[i] == out.lines[i]) ++i;
            c.breach(kRuleCounts, "-", std::string(where) + "'s summary differs from standard output's at its line " +
                                           std::to_string(i + 1) + ": \"" + (i < s.lines.size() ? s.lines[i] : "") +
                                           "\" where standard output has \"" + (i < out.lines.size() ? out.lines[i] : "") + "\"");
        }
    }
}

// The sentence of Install's answer. An answer of 3 says "Update not
// attempted (or interrupted)." alone where not every device is up to date:
// an interrupt left the devices out (the record says the run was
// interrupted; without a record, an interrupt fault fired), or a device's
// version was read blank.
std::string sentenceOf(const Context& c, int answer) {
    if (answer != 3) return kSentences[answer];
    bool alone = c.run.record.is_null() ? c.interrupted : c.run.record.value("interrupted", false);
    if (c.run.record.is_object() && c.run.record.contains("devices") && c.run.record["devices"].is_array())
        for (const json& e : c.run.record["devices"])
            alone = alone || (e.is_object() && e.value("rule", json()) == "blank-revision");
    return alone ? "Update not attempted (or interrupted)." : kSentences[3];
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
    // The answer's sentence heads Install's message; the summary's "Exit
    // Status: N" is the answer, its sentence after it.
    const std::string sentence = sentenceOf(c, *answer);
    if (c.messageLines.empty() || c.messageLines.front() != sentence)
        c.breach(kRuleExit, "-", "Install's message does not begin with the sentence of its answer " + std::to_string(*answer) +
                                     " (\"" + sentence + "\")");
    const Summary summary = summaryOnOutput(c.run.out);
    if (summary.found && (summary.status != std::to_string(*answer) || summary.sentence != sentence))
        c.breach(kRuleExit, "-", "the summary says \"Exit Status: " + summary.status + "\" and \"" + summary.sentence +
                                     "\" where Install answered " + std::to_string(*answer));
    Expected e = expected(c);
    // A device the run counts as not read (the counts rule holds that count
    // to the devices whose read failed) is a failure of the run, never "up
    // to date".
    const int unread = countLines(summary.summary).get("unread");
    e.certainFailure = e.certainFailure || unread > 0;
    // An NVMe drive whose slots could not be read back may count as waiting.
    const int alsoByStates = e.runsOrWaits > 0 ? 2 : e.byStates;
    // A certain failure calls for 0; a device that took its image after a
    // command of its flash failed allows 0 (the flash keeps its failure); else
    // the answer the images call for.
    // A run that gave up a flash task a held command stopped fails whole (the
    // task pool's status).
    e.certainFailure = e.certainFailure || (c.givenUp && c.held);
    const bool fatalAllowed = e.certainFailure || e.failedAtMost > 0;
    const bool right = e.certainFailure ? *answer == 0
                                        : *answer == e.byStates || *answer == alsoByStates || (fatalAllowed && *answer == 0);
    if (!right) {
        std::string why = e.certainFailure ? "a device that was to take the image does not hold it"
                                           : std::to_string(e.activated) + " activated, " + std::to_string(e.waiting()) + " waiting";
        c.breach(kRuleExit, "-", "Install answered " + std::to_string(*answer) + " where the devices call for " +
                                     (e.certainFailure ? std::string("0") : std::to_string(e.byStates)) + " (" + why + ")");
    }
}

// Install's message is the copy under the summary's "Exit Status:", whole,
// or cut where the host's buffer ended: then its last line says how many
// lines were left out ("N more lines did not fit ...", "N more"), and that
// many were.
void ruleMessage(Context& c) {
    const Summary summary = summaryOnOutput(c.run.out);
    if (!summary.found || c.messageLines.empty()) return;
    std::vector<std::string> whole = {summary.sentence};
    whole.insert(whole.end(), summary.copy.begin(), summary.copy.end());
    std::vector<std::string> message = c.messageLines;
    while (!message.empty() && message.back().empty()) message.pop_back();
    if (message == whole) return;
    static const std::regex notice(R"(^(\d+) more(?: lines? did not fit.*)?$)");
    std::smatch m;
    if (!message.empty() && std::regex_match(message.back(), m, notice)) {
        const std::size_t kept = message.size() - 1;
        const bool prefix = kept <= whole.size() && std::equal(message.begin(), message.end() - 1, whole.begin());
        const std::size_t said = std::stoul(m[1].str()), left = whole.size() - std::min(kept, whole.size());
        if (prefix && said == left) return;
        c.breach(kRuleMessage, "-", "Install's message says \"" + message.back() + "\" where " + std::to_string(left) +
                                        " of the summary's copy of it " + (left == 1 ? "was" : "were") + " left out" +
                                        (prefix ? "" : ", and the lines it kept are not the copy's"));
        return;
    }
    std::size_t i = 0;
    while (i < message.size() && i < whole.size() && message[i] == whole[i]) ++i;
    c.breach(kRuleMessage, "-", "Install's message is not the copy under the summary's \"Exit Status:\": at its line " +
                                    std::to_string(i + 1) + " it has \"" + (i < message.size() ? message[i] : "") +
                                    "\" where the copy has \"" + (i < whole.size() ? whole[i] : "") + "\"");
}

void ruleNames(Context& c) {
    if (!c.clean) return;
    // A drive whose identity could not be read goes by its number behind its
    // controller, by its SAS address behind its adapter, a disk whose number
    // could not be read by what the system knows it by: each what names that
    // device, behind what it stands behind (where the clean run names that).
    std::set<std::pair<std::string, std::string>> aliases;  // the alias, and the parent it stands behind ("": any the clean run names)
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        std::string parent;
        if (!d.controller.empty()) {
            for (const Judged& k : c.judged)
                if (k.device->kind == Class::Controller && k.device->target == d.controller) parent = k.name;
        } else if (!j.name.empty() && j.name.back() == ')') {
            const std::size_t open = j.name.rfind('(');
            parent = j.name.substr(open + 1, j.name.size() - open - 2);
        }
        for (const std::string& a : d.aliases) aliases.insert({a.rfind("Drive ", 0) == 0 ? a.substr(6) : a, parent});
        // What a controller lists behind it, by number.
        for (const std::string& behind : d.listed)
            if (behind[0] == '#') aliases.insert({"number " + behind.substr(1), j.name});
    }
    static const std::regex byAlias(R"(^Drive (.*) \(([^()]*)\)$)");
    std::vector<std::string> strange;
    for (const std::string& name : namesIn(c.run.out + "\n" + c.run.logs)) {
        if (c.clean->allNames.count(name)) continue;
        std::smatch m;
        if (std::regex_match(name, m, byAlias) && c.clean->allNames.count(m[2].str()) &&
            (aliases.count({m[1].str(), m[2].str()}) || aliases.count({m[1].str(), ""})))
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
    const double limit = std::max(0.0, c.clean->productSeconds) + kTimeLimits.marginSeconds +
                         kTimeLimits.budgetSeconds * (budgets - 1) + kTimeLimits.requestSeconds * extra;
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

// ---------------------------------------------------------------------------
// The record: what the run keeps of each device, held against the
// simulator's side device by device, and every text held to it.

// A hexadecimal text as its digits in upper case, without "0x".
std::string hexDigits(std::string text) {
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text.erase(0, 2);
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// A number a record gives as hexadecimal text; -1 where it is none.
long long hexNumber(const json& v) {
    if (!v.is_string()) return -1;
    try {
        return std::stoll(hexDigits(v.get<std::string>()), nullptr, 16);
    } catch (...) {
        return -1;
    }
}

// Whether the record's entry is the device: by its class, and its serial
// number, SAS address or slot.
bool entryOf(const json& e, const Device& d) {
    const std::string cls = e.value("class", "");
    const std::string serial = e.value("serial", ""), sas = hexDigits(e.value("sasAddress", ""));
    switch (d.kind) {
    case Class::Controller: return cls == "controller" && e.value("slot", "") == (d.slot.empty() ? "ATTR_VALUE_SLOT_UNKNOWN" : d.slot);
    case Class::Enclosure:
        return cls == "sep" && ((!serial.empty() && serial == d.serial) || (!sas.empty() && sas == d.sasAddress) ||
                                (!d.key.empty() && sas == hexDigits(d.key.substr(4))));
    default: break;
    }
    const char* protocol = d.kind == Class::SasDrive ? "sas" : d.kind == Class::SataDrive ? "sata" : "nvme";
    return cls == "drive" && e.value("protocol", "") == protocol &&
           ((!serial.empty() && serial == d.serial) || (!sas.empty() && sas == d.sasAddress));
}

// Whether the words before what a device stands behind are what the run
// names it by where it could not identify it: its number behind its
// controller, the SAS address its adapter reaches it at (or its logical
// unit's name), its disk.
bool namedByAlias(const std::string& head, const Device& d) {
    static const std::regex number(R"(^(?:Drive|Tape drive|Enclosure processor, drive) number (\d+)$)");
    static const std::regex address(R"(^(?:SAS address|Drive at SAS address) ([0-9A-Fa-f]{16})\b.*$)");
    static const std::regex disk(R"(^(?:NVMe drive|Drive) (.+)$)");
    std::smatch m;
    if (std::regex_match(head, m, number)) return d.number >= 0 && m[1].str() == std::to_string(d.number);
    if (std::regex_match(head, m, address)) {
        const std::string a = hexDigits(m[1].str());
        return a == hexDigits(d.sasAddress) ||
               ((d.key.rfind("sas:", 0) == 0 || d.key.rfind("ses:", 0) == 0) && a == hexDigits(d.key.substr(4)));
    }
    if (std::regex_match(head, m, disk))
        return !d.disks.empty() && std::find(d.aliases.begin(), d.aliases.end(), m[1].str()) != d.aliases.end();
    return false;
}

// A failed, cut or unanswered request a fault of the scenario made, of the
// device or of what it stands behind.
bool readFailed(const Context& c, const Device& d) {
    return std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                       [&](const Request& r) { return r.failed() && r.faulted && sourceOf(c, r, d); });
}

// The values the record may give a device, and the fact each one beyond the
// value the simulator's side calls for rests on.
struct Allowed {
    std::map<std::string, std::string> values;  // value, the fact it rests on ("" for the one called for)
    std::string rule;                           // not-wanted: the rule the options decide by ("" when any)
    std::string by;                             // left-out: interrupt or given-up
    bool unfinished = false;                    // left-out: its flash had begun
    // left-out: its task had reached it, sent no image yet (a held request
    // of the run went to it, or to what it stands behind): "unfinished" may
    // say so.
    bool reached = false;
};

// A request of the run that the scenario held went to the device, or to
// what it stands behind.
bool heldAt(const Context& c, const Device& d) {
    return std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                       [&](const Request& r) { return r.faulted && r.fault == "hold" && sourceOf(c, r, d); });
}

Allowed allowedOf(const Context& c, const Judged& j) {
    Allowed a;
    const Device& d = *j.device;
    const bool failedRead = readFailed(c, d);
    if (!j.wanted) {
        a.values["not-wanted"] = "";
        if (!d.updated) {
            a.rule = "not-supported";
        } else if (!d.maker && !c.mode.force) {
            a.rule = "other-maker";
        } else {
            const int cmp = compareVersions(trimmedText(d.revision), kNewRevision, d.kind != Class::Controller && d.kind != Class::Enclosure);
            a.rule = cmp == 0 ? "up-to-date" : "newer";
        }
        if (failedRead && !j.truth.downloaded) a.values["not-read"] = "a fault failed a read of it, or of what it stands behind";
        return a;
    }
    switch (j.truth.holds) {
    case Holds::Runs:
        a.values["runs-new"] = "";
        if (slotsUnread(c, j)) a.values["waits-reboot"] = "its firmware slots came back cut or failed after its commit";
        break;
    case Holds::Waits: a.values["waits-reboot"] = ""; break;
    case Holds::WaitsPowerCycle: a.values["waits-power-cycle"] = ""; break;
    case Holds::MayHold: a.values["may-hold"] = ""; break;
    case Holds::Third: a.values["runs-other"] = ""; break;
    case Holds::LeftOut:
        a.values["left-out"] = "";
        a.by = c.interrupted ? "interrupt" : "given-up";
        a.unfinished = j.truth.downloaded;
        a.reached = !c.interrupted && !j.truth.downloaded && heldAt(c, d);
        break;
    case Holds::Nothing:
        a.values["keeps-former"] = "";
        if (failedRead && !j.truth.downloaded) a.values["not-read"] = "a fault failed a read of it, or of what it stands behind";
        break;
    }
    return a;
}

// A number a record gives as a number or as hexadecimal text; -1 where it
// is neither.
long long numberOrHex(const json& v) { return v.is_number_integer() ? v.get<long long>() : hexNumber(v); }

// A device's command that got no answer under a CSMI SAS pass-through whose
// I/O control came back whole: the adapter's return code, FAILED (1), is
// all the run gets of it, and the only command status the trace shows.
bool failedBehindCsmi(const Request& r, const std::vector<Request>& rs) {
    if (!r.unanswered || r.kind != Request::Kind::Scsi || r.carrier < 0 || static_cast<std::size_t>(r.carrier) >= rs.size()) return false;
    const Request& io = rs[static_cast<std::size_t>(r.carrier)];
    return io.ok && io.signature == "CSMISAS";
}

// Whether a request is the one a record's reason names, answered as it
// says: its kind and command, and its answer. `rs` is the trace's requests
// (the I/O control that carried it tells what the run got of it).
std::string reasonMismatch(const json& reason, const Request& r, const std::vector<Request>& rs) {
    const std::string kind = reason.value("kind", "");
    // A device's command whose I/O control (or the open of its node)
    // failed as such never reached the device: the record names the
    // command with the system error that stopped it.
    if ((r.kind == Request::Kind::IoControl || r.kind == Request::Kind::Open) && reason.value("answer", "") == "system-error" &&
        (kind == "scsi" || kind == "bmic" || kind == "ata" || kind == "nvme")) {
        const json code = reason.value("systemError", json());
        return code.is_number() && code.get<long long>() == r.error ? "" : "system error " + std::to_string(r.error);
    }
    const long long opcode = hexNumber(reason.value("opcode", json()));
    if (kind == "scsi") {
        if (r.kind != Request::Kind::Scsi || r.bmicOpcode >= 0 || r.opcode != opcode) return "another command";
    } else if (kind == "bmic") {
        if (r.kind != Request::Kind::Scsi || r.bmicOpcode != hexNumber(reason.value("bmicOpcode", json())) ||
            (opcode >= 0 && r.opcode != opcode))
            return "another command";
    } else if (kind == "ata") {
        if (ataCommand(r) != opcode) return "another command";
    } else if (kind == "nvme") {
        if (r.kind != Request::Kind::Nvme || r.opcode != opcode) return "another command";
    } else if (kind == "ioctl" || kind == "csmi") {
        if (r.kind != Request::Kind::IoControl && r.kind != Request::Kind::Open) return "no I/O control";
        if (kind == "csmi" && r.signature.rfind("CSMI", 0) != 0 && r.signature != "TVKCSMI") return "no CSMI request";
        const json io = reason.value("ioctl", json());
        static const std::map<std::string, std::uint32_t> kNames = {
            {"IOCTL_STORAGE_QUERY_PROPERTY", 0x2D1400}, {"IOCTL_STORAGE_GET_DEVICE_NUMBER", 0x2D1080},
            {"IOCTL_SCSI_MINIPORT", 0x4D008},           {"IOCTL_SCSI_PASS_THROUGH_DIRECT", 0x4D014},
            {"IOCTL_ATA_PASS_THROUGH_DIRECT", 0x4D030}, {"IOCTL_SCSI_MINIPORT_NVME", 0xE0002000}};
        // An I/O control that failed as such may be named by its code, and
        // a miniport request by its signature and function too.
        const json code = reason.value("controlCode", json());
        if (kind == "ioctl" && !code.is_null()) {
            if (r.kind != Request::Kind::IoControl || numberOrHex(code) != static_cast<long long>(r.controlCode)) return "another I/O control";
            const json signature = reason.value("signature", json()), function = reason.value("function", json());
            if (signature.is_string() && signature.get<std::string>() != r.signature) return "another miniport request";
            if (!function.is_null() && numberOrHex(function) != static_cast<long long>(r.function)) return "another miniport request";
        } else if (kind == "ioctl" && io.is_string()) {
            const std::string name = io.get<std::string>();
            const auto it = kNames.find(name);
            const long long code = it != kNames.end() ? it->second : hexNumber(io);
            if (r.kind == Request::Kind::Open ? name != "open" && name != "CreateFile" : static_cast<long long>(r.controlCode) != code)
                return "another I/O control";
        } else if (kind == "ioctl" && io.is_number() && static_cast<long long>(r.controlCode) != io.get<long long>()) {
            return "another I/O control";
        }
    } else {
        return "no request";
    }
    const std::string answer = reason.value("answer", "");
    if (answer == "no-answer") return r.unanswered ? "" : "an answer";
    if (answer == "cut") {
        // The command's own reply, or the I/O control that carried it (a
        // controller's pass-through record cut short): the bytes that came.
        const auto cut = [](const Request& q) {
            return (q.faulted && q.fault == "shortReply") || q.line.find("(injected short reply)") != std::string::npos;
        };
        const bool carried = r.onDevice() && r.carrier >= 0 && static_cast<std::size_t>(r.carrier) < rs.size() &&
                             cut(rs[static_cast<std::size_t>(r.carrier)]);
        if (!cut(r) && !carried) return "a reply that came whole";
        const Request& came = cut(r) ? r : rs[static_cast<std::size_t>(r.carrier)];
        const json bytes = reason.value("bytes", json());
        return bytes.is_number() && bytes.get<long long>() != came.data ? "a reply cut to " + std::to_string(came.data) + " bytes" : "";
    }
    if (answer == "system-error") {
        const json code = reason.value("systemError", json());
        if (r.onDevice() ? r.error == 0 : r.ok) return "no system error";
        return code.is_number() && code.get<long long>() != r.error ? "system error " + std::to_string(r.error) : "";
    }
    // A controller's own command status: the trace shows one only for a
    // command that got no answer behind a CSMI adapter (FAILED, 1).
    if (answer == "refused") {
        if (!failedBehindCsmi(r, rs))
            return r.unanswered ? "no answer" : r.ok ? "a command that completed" : "an answer of its own, no command status";
        return numberOrHex(reason.value("commandStatus", json())) == 1 ? "" : "the CSMI return code FAILED (1)";
    }
    if (r.unanswered) return "no answer";
    if (r.kind == Request::Kind::Nvme) {
        if (answer != "nvme-status") return "an NVMe status";
        return hexNumber(reason.value("nvmeStatus", json())) == r.status ? "" : "status " + hex(r.status, 4);
    }
    if (r.kind == Request::Kind::Ata) {
        // Through the ATA pass-through a command the drive aborted (ERR in
        // its status, ABRT in its error register) reads as ABORTED COMMAND
        // with no additional sense, all the run gets of it.
        const bool aborted = r.status >= 0 && (r.status & 1) && r.ataError >= 0 && (r.ataError & 0x04);
        if (answer != "check-condition") return aborted ? "an aborted command" : r.ok ? "a command that completed" : "an answer of its own";
        if (!aborted) return r.ok ? "a command that completed" : "an error register without ABRT";
        if (hexNumber(reason.value("senseKey", json())) != 0x0B || hexNumber(reason.value("asc", json())) != 0 ||
            hexNumber(reason.value("ascq", json())) != 0)
            return "an aborted command: sense key 0xB, ASC 0x00, ASCQ 0x00";
        return "";
    }
    if (ataCommand(r) >= 0 && answer == "check-condition" && !reason.contains("senseKey")) {
        // Through the SCSI translation an aborted command reads as a check
        // condition; with its sense kept, the sense is compared as any
        // check condition's.
        return r.ok ? "a command that completed" : "";
    }
    const std::map<std::string, int> statuses = {{"busy", 0x08}, {"task-set-full", 0x28}, {"reservation-conflict", 0x18}};
    if (statuses.count(answer)) return r.status == statuses.at(answer) ? "" : "status " + hex(r.status);
    if (answer == "scsi-status") return hexNumber(reason.value("scsiStatus", json())) == r.status ? "" : "status " + hex(r.status);
    if (answer == "check-condition") {
        if (r.status != 2 || r.sense.size() < 3) return "status " + hex(std::max(r.status, 0)) + " without sense";
        // Fixed format (70h, 71h) or descriptor format (72h, 73h).
        const bool fixed = (r.sense[0] & 0x7E) == 0x70;
        const int key = (fixed ? r.sense[2] : r.sense[1]) & 0x0F;
        const int asc = fixed ? (r.sense.size() > 12 ? r.sense[12] : -1) : r.sense[2];
        const int ascq = fixed ? (r.sense.size() > 13 ? r.sense[13] : -1) : (r.sense.size() > 3 ? r.sense[3] : -1);
        if (key != hexNumber(reason.value("senseKey", json())) || asc != hexNumber(reason.value("asc", json())) ||
            ascq != hexNumber(reason.value("ascq", json())))
            return "sense key " + hex(key, 1) + ", ASC " + hex(asc) + ", ASCQ " + hex(ascq);
        return "";
    }
    return "an answer the record does not give";
}

// The line of a request without its handle, to find it in another run.
std::string requestText(const Request& r) {
    static const std::regex handle(R"(0x[0-9A-F]{8} )");
    return std::regex_replace(r.line, handle, "");
}

// The record against the simulator's side: one entry per device, its value
// the one called for (or one an allowance of that device's rests on), its
// reason a request of that device (or of what it stands behind) this run
// failed, cut or left unanswered, answered as it says, that the clean run
// does not also meet and go past.
void ruleRecordValues(Context& c) {
    const json& record = c.run.record;
    for (const std::string& fault : recordFaults(record)) c.breach(kRuleRecord, "-", "the record does not follow its contract: " + fault);
    if (!record.is_object() || !record.contains("devices") || !record["devices"].is_array()) return;
    const json& entries = record["devices"];
    std::vector<bool> used(entries.size(), false);
    std::map<std::string, std::size_t> byName;  // the record's names of its entries
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].is_object() && entries[i].value("name", json()).is_string()) byName[entries[i]["name"].get<std::string>()] = i;
    std::map<const Judged*, std::size_t> matched;
    for (const Judged& j : c.judged) {
        const Device& d = *j.device;
        if (!d.reachable) continue;
        std::size_t found = entries.size();
        for (std::size_t i = 0; i < entries.size() && found == entries.size(); ++i)
            if (!used[i] && entries[i].is_object() && entryOf(entries[i], d)) found = i;
        if (found == entries.size()) continue;
        used[found] = true;
        matched[&j] = found;
    }
    // A device the run could not identify stands under what else names it,
    // behind its own adapter: its number behind its controller, the SAS
    // address its adapter reaches it at, its disk; a copy of a template the
    // scenario repeats, under any such name on its adapter.
    for (const bool copies : {false, true})
        for (const Judged& j : c.judged) {
            const Device& d = *j.device;
            if (!d.reachable || matched.count(&j) || d.kind == Class::Controller || d.copy != copies) continue;
            const std::string slot = d.slot.empty() ? std::string(" in an unknown slot") : " in Slot " + d.slot;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (used[i] || !entries[i].is_object()) continue;
                const json& e = entries[i];
                const std::string cls = e.value("class", ""), name = e.value("name", ""), parent = e.value("controller", "");
                if ((cls != "drive" && cls != "sep") || parent.size() < slot.size() ||
                    parent.compare(parent.size() - slot.size(), slot.size(), slot) != 0)
                    continue;
                const std::string tail = " (" + parent + ")";
                if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) continue;
                if (!copies && !namedByAlias(name.substr(0, name.size() - tail.size()), d)) continue;
                if (copies && !e.value("serial", "").empty()) continue;
                used[i] = true;
                matched[&j] = i;
                break;
            }
        }
    // A device no request of the run reached, behind a controller or
    // adapter the record says could not be read (the record names that in
    // its place) or behind an adapter no request of the run reached, is one
    // the run could not know. So is one no download reached behind one whose
    // list of devices the record says could not be read: what the run read
    // of it before the list failed named nothing it kept.
    const auto unknowable = [&](const Judged& j) {
        const Device& d = *j.device;
        const std::string slot = d.slot.empty() ? "ATTR_VALUE_SLOT_UNKNOWN" : d.slot;
        bool adapterUnread = false, listUnread = false;
        for (const json& e : entries) {
            const std::string cls = e.is_object() ? e.value("class", "") : "";
            if ((cls != "controller" && cls != "hba") || e.value("slot", "") != slot || e.value("value", "") != "not-read") continue;
            adapterUnread = true;
            const json reason = e.value("reason", json::object());
            listUnread = listUnread || (reason.is_object() && reason.value("text", "").rfind(
                                                                  "the list of the devices behind it could not be read", 0) == 0);
        }
        if (listUnread && !j.truth.downloaded) return true;
        const auto reached = [&](const std::string& node) {
            return !node.empty() && std::any_of(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                                                [&](const Request& r) { return r.target == node; });
        };
        const bool itself = reached(d.target) || std::any_of(d.disks.begin(), d.disks.end(), reached);
        // Nor one on an adapter the run never opened: nothing of the run
        // went near it.
        return !itself && (adapterUnread || (!d.adapter.empty() && !reached(d.adapter)));
    };
    for (const Judged& j : c.judged)
        if (j.device->reachable && !matched.count(&j) && !unknowable(j))
            c.breach(kRuleRecord, nameOf(j), "the record has no entry for it");
    const std::vector<Request>& rs = c.run.trace.requests;
    // A request the clean run meets too and goes past: no reason of this run.
    const auto metByClean = [&c](const Request& r) {
        if (!c.clean) return false;
        const std::string text = requestText(r);
        return std::any_of(c.clean->trace.requests.begin(), c.clean->trace.requests.end(),
                           [&text](const Request& q) { return q.failed() && requestText(q) == text; });
    };
    const auto cutReply = [](const Request& r) {
        return (r.faulted && r.fault == "shortReply") || r.line.find("(injected short reply)") != std::string::npos;
    };
    // The first request of `source` (a device, or what it stands behind)
    // that failed, came cut or got no answer in this run, and that the clean
    // run does not also meet and go past (without a clean run: one a fault
    // answered).
    const auto failedOf = [&](const Device& source) -> const Request* {
        for (const Request& r : rs)
            if ((r.failed() || cutReply(r)) && sourceOf(c, r, source) && (c.clean || r.faulted) && !metByClean(r)) return &r;
        return nullptr;
    };
    // A reason of kind "none" says nothing was sent; for a device not read
    // that holds only where no request of it (or of what it stands behind)
    // failed.
    const auto noneOverFailure = [&](const std::string& name, const json& reason, const Device& source) {
        if (const Request* r = failedOf(source))
            c.breach(kRuleReason, name, "the record says no request decided it (none: \"" + reason.value("text", std::string()) + "\"), yet `" +
                                            r->line + "` failed, came cut or got no answer");
    };
    // The request a reason names: one of `source` (the device, or what it
    // stands behind, a read made there) that failed so in this run, and not
    // one the clean run meets too and goes past; it went to the entry itself
    // or what it stands behind.
    // A device the record lists behind the entry `name` (its controller).
    const auto standsBehind = [&c](const std::string& device, const std::string& name) {
        const json& devices = c.run.record.value("devices", json::array());
        return std::any_of(devices.begin(), devices.end(), [&](const json& e) {
            return e.is_object() && e.value("name", "") == device && e.value("controller", "") == name;
        });
    };
    const auto holdReason = [&](const std::string& name, const std::string& parent, const json& reason, const Device& source) {
        const std::string target = reason.value("target", "");
        // A controller held back for a device behind it that could not be
        // read names that device's request.
        if (target != name && target != parent && !standsBehind(target, name)) {
            c.breach(kRuleReason, name, "the record's reason went to " + target + ", neither it nor what it stands behind");
            return;
        }
        std::string nearest;
        const Request* found = nullptr;
        const Request* alsoClean = nullptr;
        for (const Request& r : rs) {
            if (!sourceOf(c, r, source)) continue;
            if (!r.failed() && !cutReply(r)) continue;
            const std::string why = reasonMismatch(reason, r, rs);
            if (why.empty()) {
                if (!metByClean(r)) {
                    found = &r;
                    break;
                }
                if (!alsoClean) alsoClean = &r;
                continue;
            }
            if (why != "another command" && why != "another I/O control" && nearest.empty()) nearest = "`" + r.line + "` came back with " + why;
        }
        if (!found && alsoClean) {
            c.breach(kRuleReason, name, "the record's reason `" + alsoClean->line + "` is one the clean run meets too, and goes past");
            return;
        }
        if (!found)
            c.breach(kRuleReason, name, "the record's reason (" + reason.value("request", std::string()) + ", " + reason.value("answer", std::string()) +
                                            ") is no request of it, or of what it stands behind, that failed, came cut or got no answer so" +
                                            (nearest.empty() ? std::string() : ": " + nearest));
    };
    // An entry beyond the scenario's devices that could not be read, its
    // reason held to the requests of `source`, what it stands behind.
    const auto holdUnreadReason = [&](const json& e, const std::string& name, const Device& source) {
        if (e.value("value", "") != "not-read" || !e.contains("reason") || !e["reason"].is_object()) return;
        const json& reason = e["reason"];
        const std::string kind = reason.value("kind", "");
        if (kind == "none") noneOverFailure(name, reason, source);
        else if (kind != "image" && kind != "read-back") holdReason(name, e.value("controller", ""), reason, source);
    };

    // What stands in the record beyond the scenario's devices: adapters (by
    // their slots), and drives or enclosure processors a controller lists
    // behind it (by number) without a device of their own, and enclosure
    // boxes it lists (by their index).
    const std::set<std::string> slots = adapterSlots(c.run.scenario);
    const std::map<std::string, std::set<std::string>> adapterNodes = adapterNodesBySlot(c.run.scenario);
    struct Listed {
        const Device* controller = nullptr;
        std::size_t numbers = 0;    // the numbers it lists beyond its devices
        std::set<std::string> boxes;  // the enclosure boxes it lists ("box N")
    };
    std::map<std::string, Listed> spare;  // by the controller's name in the record
    for (const Judged& j : c.judged) {
        if (j.device->kind != Class::Controller || !matched.count(&j)) continue;
        std::size_t devicesBehind = 0, numbers = 0;
        for (const Judged& k : c.judged) devicesBehind += k.device->controller == j.device->target && k.device->number >= 0;
        Listed& l = spare[entries[matched[&j]].value("name", "")];
        l.controller = j.device;
        for (const std::string& behind : j.device->listed) {
            if (behind.rfind("box ", 0) == 0) l.boxes.insert(behind);
            else ++numbers;
        }
        l.numbers = numbers > devicesBehind ? numbers - devicesBehind : 0;
    }
    static const std::regex boxName(R"(^Enclosure, box index (\d+) \()");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (used[i] || !entries[i].is_object()) continue;
        const json& e = entries[i];
        const std::string cls = e.value("class", ""), name = e.value("name", ""), value = e.value("value", "");
        if (cls == "hba" && slots.count(e.value("slot", ""))) {
            if (value != "not-wanted" && value != "not-read")
                c.breach(kRuleValue, name, "an adapter the package has no image for " + e.value("value", std::string("has no value")));
            // The adapter stands for its nodes' I/O controls and opens.
            Device adapter;
            adapter.kind = Class::Controller;
            const auto nodes = adapterNodes.find(e.value("slot", ""));
            if (nodes != adapterNodes.end()) adapter.nodes = nodes->second;
            holdUnreadReason(e, name, adapter);
            continue;
        }
        const auto it = spare.find(e.value("controller", ""));
        if (cls == "enclosure" && it != spare.end()) {
            std::smatch m;
            const auto box = std::regex_search(name, m, boxName) ? it->second.boxes.find("box " + m[1].str()) : it->second.boxes.end();
            if (box == it->second.boxes.end()) {
                c.breach(kRuleRecord, name, "the record names an enclosure box its controller does not list");
                continue;
            }
            it->second.boxes.erase(box);
            // A box the record names only where it could not be read.
            if (value != "not-read")
                c.breach(kRuleValue, name, "an enclosure box its controller lists, recorded " + e.value("value", std::string("without a value")) +
                                               " where only a box that could not be read is recorded");
            holdUnreadReason(e, name, *it->second.controller);
            continue;
        }
        if ((cls == "drive" || cls == "sep") && it != spare.end() && it->second.numbers > 0) {
            --it->second.numbers;
            if (value != "not-wanted" && value != "not-read")
                c.breach(kRuleValue, name, "a device its controller lists, which the package has no image for, " + e.value("value", std::string("has no value")));
            holdUnreadReason(e, name, *it->second.controller);
            continue;
        }
        c.breach(kRuleRecord, name, "the record names a device the scenario does not have");
    }

    // Devices whose task had reached them when it was given up, none sent an
    // image: a held request stops one task, at one device.
    int reachedUnsent = 0;
    for (const auto& [jp, index] : matched) {
        const Judged& j = *jp;
        const Device& d = *j.device;
        const json& e = entries[index];
        const std::string name = e.value("name", nameOf(j));
        const std::string value = e.value("value", "");
        const Allowed allowed = allowedOf(c, j);
        // Its name, as the clean run gives it.
        // Its name, as the clean run gives it; or, where the run could not
        // identify it, what else names it behind what it stands behind.
        const std::string parent = e.value("controller", ""), tail = " (" + parent + ")";
        const bool byAlias = !parent.empty() && name.size() > tail.size() &&
                             name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
                             namedByAlias(name.substr(0, name.size() - tail.size()), d);
        if (c.clean && c.clean->names.count(d.key) && name != c.clean->names.at(d.key) && !byAlias)
            c.breach(kRuleNames, name, "the record names it so where the clean run names it " + c.clean->names.at(d.key));
        if (!allowed.values.count(value)) {
            std::string called;
            for (const auto& [v, fact] : allowed.values) called += (called.empty() ? "" : " or ") + v;
            c.breach(kRuleValue, name, "the record says " + value + " where its state and trace call for " + called +
                                           " (it " + holdsText(j.truth.holds) + ")");
            continue;
        }
        if (value == "not-wanted" && !allowed.rule.empty() && e.value("rule", "") != allowed.rule)
            c.breach(kRuleValue, name, "the record leaves it alone by the rule " + e.value("rule", std::string("(none)")) +
                                           " where the run's options and its revision " + d.revision + " call for " + allowed.rule);
        if (value == "left-out") {
            if (e.value("by", "") != allowed.by)
                c.breach(kRuleValue, name, "left out by " + e.value("by", std::string("(none)")) + " where the trace shows " +
                                               (allowed.by == "interrupt" ? "an interrupt" : "a held command"));
            const bool unfinished = e.value("unfinished", false);
            if (unfinished && allowed.reached) {
                ++reachedUnsent;
            } else if (unfinished != allowed.unfinished) {
                c.breach(kRuleValue, name, std::string(allowed.unfinished ? "its flash had begun, " : "no flash of it had begun, ") +
                                               "which the record's \"unfinished\" does not say");
            }
        }
        // What it holds, as the record says it.
        const json pending = e.value("pendingRevision", json()), after = e.value("revisionAfter", json());
        if ((value == "waits-reboot" || value == "waits-power-cycle") && !(pending.is_string() && trimmedText(pending.get<std::string>()) == kNewRevision))
            c.breach(kRuleValue, name, "it waits with the new image, yet the record's pendingRevision is " + pending.dump());
        if (value == "runs-new" && after.is_string() && trimmedText(after.get<std::string>()) != kNewRevision)
            c.breach(kRuleValue, name, "it runs the new image, yet the record read back " + after.dump());
        if (value == "runs-other") {
            const bool named = (after.is_string() && after.get<std::string>() == j.truth.revision) ||
                               (pending.is_string() && pending.get<std::string>() == j.truth.revision);
            if (!named) c.breach(kRuleValue, name, "it runs " + j.truth.revision + ", which the record's revisions do not name");
        }
        const bool failure = value == "not-read" || value == "keeps-former" || value == "may-hold" || value == "runs-other" ||
                             value == "left-out";
        // A device an interrupt left out is named in the run's line of the
        // devices left out (the lines rule holds that line to the record).
        const bool namedAmongLeftOut = value == "left-out" && e.value("by", "") == "interrupt";
        if (failure && !namedAmongLeftOut && !e.value("line", json()).is_string())
            c.breach(kRuleRecord, name, "it " + value + ", and the record gives it no line");
        if (!e.contains("reason") || !e["reason"].is_object()) continue;
        const json& reason = e["reason"];
        const std::string kind = reason.value("kind", "");
        // A flash its task was given up in: the pool's giving up decided it,
        // no request.
        const bool givenUpFlash = c.givenUp && !j.blocks.empty() && j.blocks.back()->status < 0;
        if (kind == "none" && givenUpFlash && reason.value("text", "") == "its flash task was given up") continue;
        if (kind == "none" || kind == "image") {
            if (j.truth.downloadShown)
                c.breach(kRuleReason, name, "the record says nothing was sent to it (" + kind + "), yet the trace sent it `" +
                                                rs[static_cast<std::size_t>(j.truth.firstDownload)].line + "`");
            else if (kind == "none" && value == "not-read")
                noneOverFailure(name, reason, d);
            continue;
        }
        if (kind == "read-back") {
            const std::string target = reason.value("target", "");
            if (target != name && target != parent)
                c.breach(kRuleReason, name, "the record's reason went to " + target + ", neither it nor what it stands behind");
            else if (!j.truth.downloaded || !readBackAfterLastDownload(c.run.trace, d))
                c.breach(kRuleReason, name, "the record's reason is a read-back, which the trace does not hold after a download of it");
            continue;
        }
        holdReason(name, parent, reason, d);
    }
    const long held = std::count_if(c.run.trace.requests.begin(), c.run.trace.requests.end(),
                                    [](const Request& r) { return r.faulted && r.fault == "hold"; });
    if (reachedUnsent > held)
        c.breach(kRuleValue, "-", "the record says " + std::to_string(reachedUnsent) +
                                      " devices sent no image were unfinished, where the trace holds " + std::to_string(held) +
                                      " held requests, each of which stops one task at one device");
}

// The record's counts are its devices' values; every count of the texts is
// the record's, the answer and the exit code its answer's.
void ruleRecordCounts(Context& c) {
    const json& record = c.run.record;
    if (!record.is_object() || !record.contains("devices") || !record["devices"].is_array() || !record.contains("counts") ||
        !record["counts"].is_object())
        return;
    std::map<std::string, int> values;
    int interruptedBegun = 0;
    for (const json& e : record["devices"]) {
        if (!e.is_object()) continue;
        const std::string v = e.value("value", ""), rule = e.value("rule", "");
        ++values[v == "not-wanted" ? "not-wanted " + rule : v];
        interruptedBegun += v == "left-out" && e.value("by", "") == "interrupt" && e.value("unfinished", false);
    }
    const json& counts = record["counts"];
    const auto get = [&counts](const char* name) { return counts.value(name, -1); };
    int corvex = 0;
    for (const auto& [v, n] : values)
        if (v.rfind("not-wanted ", 0) == 0 && v != "not-wanted not-supported" && v != "not-wanted not-selected") corvex += n;
    const std::vector<std::tuple<const char*, int, const char*>> exact = {
        {"activated", values["runs-new"], "runs-new"},
        {"rebootNeeded", values["waits-reboot"], "waits-reboot"},
        {"powerCycleNeeded", values["waits-power-cycle"], "waits-power-cycle"},
        {"mayHold", values["may-hold"], "may-hold"},
        {"notRead", values["not-read"], "not-read"},
        {"notFlashedByUser", values["not-wanted not-selected"], "not-wanted by not-selected"},
        {"notFlashedByCorvex", corvex, "not-wanted by another rule than not-supported or not-selected"},
    };
    for (const auto& [count, n, what] : exact)
        if (get(count) != n)
            c.breach(kRuleCounts, "-", std::string("the record counts ") + std::to_string(get(count)) + " " + count + " where " +
                                           std::to_string(n) + " of its devices are " + what);
    // Failed attempts: at least its devices that hold nothing new or a third
    // revision after a download, and at most those and the ones whose flash
    // met a failure.
    const Expected e = expected(c);
    if (get("failedAttempts") < e.failedAtLeast || get("failedAttempts") > e.failedAtMost)
        c.breach(kRuleCounts, "-", "the record counts " + std::to_string(get("failedAttempts")) + " failedAttempts where the devices call for " +
                                       std::to_string(e.failedAtLeast) + " to " + std::to_string(e.failedAtMost));
    if (get("interruptedAttempts") != interruptedBegun)
        c.breach(kRuleCounts, "-", "the record counts " + std::to_string(get("interruptedAttempts")) + " interruptedAttempts where " +
                                       std::to_string(interruptedBegun) + " of its devices an interrupt left out once their flash had begun");
    // Every count of the summary is the record's (none for a count of 0).
    const Summary out = summaryOnOutput(c.run.out);
    const CountLines lines = countLines(out.summary);
    const std::vector<std::pair<const char*, const char*>> kinds = {
        {"activated", "activated"}, {"rebootNeeded", "reboot"}, {"powerCycleNeeded", "power cycle"}, {"mayHold", "may hold"},
        {"failedAttempts", "failed flash attempts"}, {"interruptedAttempts", "interrupted"}, {"notFlashedByCorvex", "not attempted"},
        {"notFlashedByUser", "not selected"}, {"notRead", "unread"}};
    for (const auto& [count, kind] : kinds)
        if (lines.get(kind) != std::max(0, get(count)) || (get(count) > 0 && !lines.byKind.count(kind)))
            c.breach(kRuleCounts, "-", std::string("the summary counts ") + std::to_string(lines.get(kind)) + " " + kind + " where the record counts " +
                                           std::to_string(get(count)) + " " + count);
    // The answer.
    const json answer = record.value("answer", json());
    static const std::regex answerLine(R"(Install: status (-?\d+))");
    std::smatch m;
    if (answer.is_object() && std::regex_search(c.run.out, m, answerLine)) {
        const int status = std::stoi(m[1].str());
        if (answer.value("status", -1) != status)
            c.breach(kRuleExit, "-", "Install answered " + m[1].str() + " where the record's answer is " + answer.value("status", json()).dump());
        if (status >= 0 && status <= 3 && answer.value("sentence", "") != sentenceOf(c, status))
            c.breach(kRuleExit, "-", "the record's sentence \"" + answer.value("sentence", std::string()) + "\" is not its answer's");
        // The internal status maps to the answer.
        const int internal = answer.value("internalStatus", -1);
        const std::map<int, std::set<int>> mapped = {{0, {1}}, {20, {1}}, {21, {2}}, {101, {2}}, {2, {3}}, {3, {3}}, {102, {1, 2, 3}}};
        const auto it = mapped.find(internal);
        if ((it != mapped.end() && !it->second.count(status)) || (it == mapped.end() && status != 0))
            c.breach(kRuleExit, "-", "the record's internal status " + std::to_string(internal) + " does not map to the answer " + m[1].str());
    }
    if (record.value("interrupted", false) != c.interrupted)
        c.breach(kRuleRecord, "-", std::string("the record says the run was ") + (c.interrupted ? "not " : "") +
                                       "interrupted, which the trace's faults " + (c.interrupted ? "interrupted" : "did not interrupt"));
    // Where the record is, as the logs say.
    for (const auto& [where, log] : {std::pair<const char*, const std::string*>{"the engineering log", &c.run.componentLog},
                                     {"the setup log", &c.run.setupLog}}) {
        if (log->empty()) continue;
        static const std::regex said(R"(Run record: (.*))");
        std::smatch r;
        std::string text = *log;
        if (!std::regex_search(text, r, said)) {
            c.breach(kRuleRecord, "-", std::string(where) + " does not say where the run's record is");
            continue;
        }
        std::string path = r[1].str();
        while (!path.empty() && (path.back() == '\r' || path.back() == ' ')) path.pop_back();
        const std::size_t slash = path.find_last_of("/\\");
        if (path.substr(slash == std::string::npos ? 0 : slash + 1) != c.run.recordName)
            c.breach(kRuleRecord, "-", std::string(where) + " says the record is " + path + ", not " + c.run.recordName);
    }
}

// Every line of Install's message maps to the record: the status's
// sentence, its count lines, its devices' lines (and the lines that detail
// a task's message whose failure a device's line gives), and the run's own
// lines where the record calls for them; every device's line stands there.
void ruleRecordLines(Context& c) {
    const json& record = c.run.record;
    if (!record.is_object() || !record.contains("devices") || !record["devices"].is_array()) return;
    const Summary out = summaryOnOutput(c.run.out);
    // The whole message: Install's, or where the host's buffer cut it, the
    // summary's copy of it.
    std::vector<std::string> message = {out.sentence};
    message.insert(message.end(), out.copy.begin(), out.copy.end());
    if (!out.found) message = c.messageLines;
    std::set<std::string> deviceLines;
    std::vector<std::string> leftOutByInterrupt;  // the names, in the record's order
    int waitsReboot = 0, waitsPowerCycle = 0, givenUpBefore = 0, givenUp = 0, interrupted = 0;
    for (const json& e : record["devices"]) {
        if (!e.is_object()) continue;
        if (e.value("line", json()).is_string()) deviceLines.insert(e["line"].get<std::string>());
        const std::string v = e.value("value", "");
        waitsReboot += v == "waits-reboot";
        waitsPowerCycle += v == "waits-power-cycle";
        givenUp += v == "left-out" && e.value("by", "") == "given-up";
        givenUpBefore += v == "left-out" && e.value("by", "") == "given-up" && !e.value("unfinished", false);
        interrupted += v == "left-out" && e.value("by", "") == "interrupt";
        if (v == "left-out" && e.value("by", "") == "interrupt") leftOutByInterrupt.push_back(e.value("name", ""));
    }
    const std::set<std::string> counts = [&] {
        const CountLines lines = countLines(out.summary);
        return std::set<std::string>(lines.lines.begin(), lines.lines.end());
    }();
    const auto runLine = [&](const std::string& line) -> std::string {
        // "" where the record calls for it; else why not.
        if (line == "Deferred flashes will be performed on next system reboot") return waitsReboot > 0 ? "" : "no device waits for a reboot";
        if (line == "Deferred flashes will be performed on next system power cycle")
            return waitsPowerCycle > 0 ? "" : "no device waits for a power cycle";
        if (line == "Flashing interrupted") return interrupted > 0 || record.value("interrupted", false) ? "" : "no device was left out by an interrupt";
        if (line.rfind("Not all threads completed successfully", 0) == 0) return givenUp > 0 || c.held ? "" : "no flash task was given up";
        static const std::regex before(R"(^(\d+) devices? (?:was|were) left out: the run gave up their flash task before it reached them$)");
        std::smatch m;
        // The devices an interrupt left out, each named once, as the record
        // leaves them out (before any flash: every device the record has,
        // none flashed).
        static const std::regex interruptedLine(R"(^The run was interrupted( before any device was flashed)?: (\d+) devices? (?:was|were) left out: (.*)$)");
        if (std::regex_match(line, m, interruptedLine)) {
            std::set<std::string> named;
            for (const std::string& n : leftOutByInterrupt)
                if (m[3].str().find(n) != std::string::npos) named.insert(n);
            if (std::stoul(m[2].str()) != leftOutByInterrupt.size() || named.size() != leftOutByInterrupt.size())
                return "the record leaves " + std::to_string(leftOutByInterrupt.size()) + " out by the interrupt, not those";
            std::string rest = m[3].str();
            for (const std::string& n : leftOutByInterrupt)
                if (const std::size_t at = rest.find(n); at != std::string::npos) rest.erase(at, n.size());
            for (char ch : rest)
                if (ch != ',' && ch != ' ') return "it names a device the record does not leave out by the interrupt";
            if (m[1].matched && std::any_of(record["devices"].begin(), record["devices"].end(), [](const json& e) {
                    const std::string v = e.value("value", "");
                    return v == "runs-new" || v == "waits-reboot" || v == "waits-power-cycle" || v == "may-hold" || v == "runs-other";
                }))
                return "the record holds a device the run flashed";
            return "";
        }
        // An interrupt at load where nothing was to be flashed: the record
        // says the run was interrupted, leaves none out, and has no device
        // it wanted to flash.
        if (line == "The run was interrupted before any device was flashed: no device was to be flashed, so none was left out") {
            if (!record.value("interrupted", false)) return "the record says the run was not interrupted";
            if (!leftOutByInterrupt.empty()) return "the record leaves " + std::to_string(leftOutByInterrupt.size()) + " out by the interrupt";
            const bool wanted = std::any_of(record["devices"].begin(), record["devices"].end(), [](const json& e) {
                const std::string v = e.value("value", "");
                return v != "not-wanted" && v != "not-read";
            });
            return wanted ? "the record holds a device the run wanted to flash" : "";
        }
        // An interrupt that came once the last flash had begun (in the
        // reads after it): the record says the run was interrupted and
        // leaves none out by it.
        if (line == "The run was interrupted: no device was left out") {
            if (!record.value("interrupted", false)) return "the record says the run was not interrupted";
            if (!leftOutByInterrupt.empty()) return "the record leaves " + std::to_string(leftOutByInterrupt.size()) + " out by the interrupt";
            return "";
        }
        if (std::regex_match(line, m, before))
            return std::stoi(m[1].str()) == givenUpBefore ? "" : "the record leaves " + std::to_string(givenUpBefore) + " out so";
        // The message of an immediate flash that activated, where a
        // device's flash ended so.
        if (line == "NDU flashing completed successfully")
            return std::any_of(record["devices"].begin(), record["devices"].end(), [](const json& e) {
                       return e.value("value", "") == "runs-new" && e.value("status", json()) == json(20);
                   })
                       ? ""
                       : "no device's flash activated at once (status 20)";
        if (line.rfind("The background activity of ", 0) == 0) return "";  // rulePaused holds it to the trace
        if (line.rfind("Not every log line could be written", 0) == 0) return "";
        if (line.rfind("Cancelled queued flashes, if any", 0) == 0) return "";
        return "no line of the record";
    };
    // The entry whose line holds a task's message and its first detail
    // ("HEAD; DETAIL"); for a message that says "Not flashed: WHY" itself,
    // or a device checked again before its flash ("NAME, checked again:
    // [Not flashed: ]WHY" over "DETAIL"), the entry whose line is "NAME was
    // not flashed: WHY; DETAIL"; for a failed command whose detail says its
    // device could not be read before its flash ("Device NAME of type N
    // could not be read: READS; what its image is built from is not
    // known"), the entry of that name the record holds as not read on the
    // flash road, whose line is "NAME could not be read (READS), so it was
    // not updated".
    const auto entryOfBlock = [&](const std::string& head, const std::string& detail) -> const json* {
        static const std::regex checkedAgain(R"(^(.*), checked again: (?:Not flashed: )?(.*)$)");
        static const std::regex notFlashed(R"(^Not flashed: (.*)$)");
        static const std::regex unreadBeforeFlash(
            R"(^Device (.*) of type \d+ could not be read: (.*); what its image is built from is not known$)");
        std::smatch m, unread;
        const bool again = std::regex_match(head, m, checkedAgain);
        const bool said = !again && std::regex_match(head, m, notFlashed);
        const bool notRead = head == "Command failed" && std::regex_match(detail, unread, unreadBeforeFlash);
        for (const json& e : record["devices"]) {
            if (!e.is_object() || !e.value("line", json()).is_string()) continue;
            const std::string l = e["line"].get<std::string>();
            if (notRead) {
                if (e.value("name", "") == unread[1].str() && e.value("value", "") == "not-read" &&
                    e.value("flashFailed", false) && l == unread[1].str() + " could not be read (" + unread[2].str() + "), so it was not updated")
                    return &e;
                continue;
            }
            const std::string name = again ? m[1].str() : e.value("name", "");
            if (again || said ? e.value("name", "") == name && l == name + " was not flashed: " + m[again ? 2 : 1].str() + "; " + detail
                              : l.find(head + "; " + detail) != std::string::npos)
                return &e;
        }
        return nullptr;
    };
    const json* blockEntry = nullptr;  // the entry the task's block just read names
    std::string blockDetail;           // and the detail that named it
    for (std::size_t i = 1; i < message.size(); ++i) {
        const std::string& line = message[i];
        if (line.empty()) continue;
        // What a task's block says its device now holds, as the record's
        // value of that device has it.
        if (blockEntry && line[0] != '\t' && line[0] != ' ') {
            const json& e = *blockEntry;
            blockEntry = nullptr;
            const std::string held = e.value("value", "");
            static const std::regex tookNothing(R"(^The device took nothing: it still runs its former firmware (.*)$)");
            std::smatch m;
            // The sentences a block ends with, each the phrase of one value.
            static const struct {
                const char* sentence;
                const char* value;
                const char* says;
            } kHeld[] = {
                {"The device holds the new FW image: it runs after the next system reboot", "waits-reboot", "it waits for a reboot"},
                {"The device holds the new FW image: it runs after the next system power cycle", "waits-power-cycle",
                 "it waits for a power cycle"},
                {"The device runs the new FW image", "runs-new", "it runs the new image"},
                {"The device may hold the new FW image: its state could not be read after the download", "may-hold",
                 "it may hold the new image"},
            };
            const auto sentence = std::find_if(std::begin(kHeld), std::end(kHeld), [&](const auto& h) { return line == h.sentence; });
            if (sentence != std::end(kHeld)) {
                if (held != sentence->value)
                    c.breach(kRuleLine, e.value("name", "-"),
                             std::string("Install's message says ") + sentence->says + ", where the record says " + held);
                continue;
            }
            if (std::regex_match(line, m, tookNothing)) {
                if (held != "keeps-former" || e.value("revisionBefore", json()) != json(m[1].str()))
                    c.breach(kRuleLine, e.value("name", "-"), "Install's message says it still runs " + m[1].str() + ", where the record says " +
                                                                  held + " from " + e.value("revisionBefore", json()).dump());
                continue;
            }
        }
        if (counts.count(line) || deviceLines.count(line)) continue;
        // A line that details the one before it, as a device's line gives them.
        if (line[0] == '\t' || line[0] == ' ') {
            const std::string detail = trimmedText(line);
            const std::string head = message[i - 1][0] == '\t' || message[i - 1][0] == ' ' ? "" : message[i - 1];
            // The detail that named the block's entry stands once, under it.
            if (!blockDetail.empty() && detail == blockDetail) {
                blockDetail.clear();
                continue;
            }
            const bool told = std::any_of(deviceLines.begin(), deviceLines.end(), [&](const std::string& d) {
                return d.find(detail) != std::string::npos;
            });
            if (told) continue;
            c.breach(kRuleLine, "-", "Install's message details \"" + detail + "\", which no device's line in the record gives" +
                                         (head.empty() ? "" : " (under \"" + head + "\")"));
            continue;
        }
        // A task's message whose details follow it, as a device's line gives it.
        const json* heads = i + 1 < message.size() && message[i + 1].rfind("\t", 0) == 0 ? entryOfBlock(line, trimmedText(message[i + 1])) : nullptr;
        if (heads) {
            blockEntry = heads;
            blockDetail = trimmedText(message[i + 1]);
            continue;
        }
        const std::string why = runLine(line);
        if (!why.empty()) c.breach(kRuleLine, "-", "Install's message says \"" + line + "\": " + why);
    }
    // Every device's line stands in the message.
    const std::set<std::string> said(message.begin(), message.end());
    for (const json& e : record["devices"])
        if (e.is_object() && e.value("line", json()).is_string() && !said.count(e["line"].get<std::string>()))
            c.breach(kRuleLine, e.value("name", std::string("-")), "its line in the record, \"" + e["line"].get<std::string>() +
                                                                       "\", stands nowhere in Install's message");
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

namespace {

// Why a name is not the device's own ("" when it is): the parenthesis that
// names what it stands behind ends with its adapter's slot; a drive goes by
// its serial number, its bay or its SAS address, an enclosure processor by
// its product (and, behind a RAID controller, the port and box it reports).
std::string notItsOwn(const Device& d, const std::string& name) {
    // One whose slot the storage library cannot learn stands in an unknown slot.
    const std::string slot = d.slot.empty() ? std::string(" in an unknown slot") : " in Slot " + d.slot;
    const auto endsWith = [&name](const std::string& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (d.kind == Class::Controller)
        return endsWith(slot) && name.find('(') == std::string::npos ? "" : "a controller goes by its adapter's slot (" + slot + ")";
    if (!endsWith(slot + ")")) return "what it stands behind is not its adapter's, of" + slot;
    if (d.kind == Class::Enclosure) {
        static const std::regex sep(R"(^SEP (.*?) *\(Port (.*) : Box (.*)\) \(.*\)$)");
        std::smatch m;
        if (!std::regex_match(name, m, sep)) return "an enclosure processor goes by its product, port and box";
        std::string model = d.model;
        while (!model.empty() && model.back() == ' ') model.pop_back();
        if (m[1].str() != model) return "its product is " + model;
        if (!d.controller.empty() && (m[2].str() != d.port || m[3].str() != d.box))
            return "its controller reports it at port " + d.port + ", box " + d.box;
        return "";
    }
    static const std::regex drive(R"(^Drive (.*) \([^()]*\)$)");
    std::smatch m;
    if (!std::regex_match(name, m, drive)) return "a drive goes by \"Drive\", its identity and what it stands behind";
    const std::string who = m[1].str();
    if ((!d.serial.empty() && who == d.serial) || (!d.bay.empty() && who == d.bay) ||
        (!d.sasAddress.empty() && who == "at SAS address " + d.sasAddress))
        return "";
    return "it goes by its serial number " + d.serial + (d.bay.empty() ? "" : ", its bay " + d.bay) +
           (d.sasAddress.empty() ? "" : " or its SAS address " + d.sasAddress);
}

}  // namespace

std::vector<Breach> judgeClean(const Run& clean) {
    std::vector<Breach> found = judge(clean);
    std::set<Breach> more;
    const std::vector<Device> devices = serverDevices(clean.scenario);
    const Mode mode = modeOf(clean.args);
    const std::map<std::string, std::string> names = learnNames(devices, clean.componentLog);
    for (const Device& d : devices) {
        // The devices the package updates: those the flash rules name.
        if (d.key.empty() || !d.updated) continue;
        const auto it = names.find(d.key);
        if (it == names.end()) {
            if (wanted(d, mode))
                more.insert({kRuleNames, d.key, "the clean run flashes it, yet names it by no flash line of its own identity"});
            continue;
        }
        const std::string why = notItsOwn(d, it->second);
        if (!why.empty()) more.insert({kRuleNames, it->second, "the clean run names it so, which is not its own: " + why});
    }
    // A drive named anywhere by what reads as a serial number names one the
    // scenario gives.
    std::set<std::string> serials;
    for (const Device& d : devices) serials.insert(d.serial);
    static const std::regex bySerial(R"(^Drive ([A-Za-z0-9_-]+) \([^()]*\)$)");
    static const std::regex notSerial(R"(^(?:\d+[A-Z]?:\d+:\d+|number)$)");
    for (const std::string& name : namesIn(clean.out + "\n" + clean.logs)) {
        std::smatch m;
        if (std::regex_match(name, m, bySerial) && !std::regex_match(m[1].str(), notSerial) && !serials.count(m[1].str()))
            more.insert({kRuleNames, name, "the clean run names a drive by " + m[1].str() + ", the serial number of no drive "
                                                                                     "of its scenario"});
    }
    if (clean.trace.productSeconds > kTimeLimits.cleanSeconds)
        more.insert({kRuleTime, "-", "the clean run's requests took " + std::to_string(static_cast<long long>(clean.trace.productSeconds)) +
                                          " s of product time (limit " + std::to_string(static_cast<long long>(kTimeLimits.cleanSeconds)) +
                                          " s: it retries nothing)"});
    found.insert(found.end(), more.begin(), more.end());
    return found;
}

std::vector<Breach> judge(const Run& run, const Clean* clean) {
    Context c(run, clean);
    gather(c);
    ruleVersions(c);
    ruleUntouched(c);
    ruleTwice(c);
    ruleLines(c);
    rulePaused(c);
    ruleReasons(c);
    ruleCounts(c);
    ruleExit(c);
    ruleMessage(c);
    ruleNames(c);
    ruleTime(c);
    ruleFired(c);
    ruleSanitizer(c);
    // The record, where the run kept one.
    if (!run.record.is_null()) {
        ruleRecordValues(c);
        ruleRecordCounts(c);
        ruleRecordLines(c);
    }
    return {c.found.begin(), c.found.end()};
}

}  // namespace sweep
