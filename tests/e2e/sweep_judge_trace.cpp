// The simulator's trace and a run kept as files, read for the sweep's judge.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "sweep_judge.h"

namespace sweep {

namespace fs = std::filesystem;
using nlohmann::json;

// The prefix keeps apart the same target name reached in different ways. A request on a device
// gets "device " whatever its kind, since onDevice() is asked first; of the rest, what is not an
// open counts as an I/O control.
std::string Request::stream() const {
    return (onDevice() ? "device " : kind == Kind::Open ? "open " : "ioctl ") + target;
}

// The `*` in the format takes its width from `digits`, which is a minimum: shorter values are
// padded with zeros and longer ones are not cut. hex(0x4D004, 8) gives "0x0004D004". A negative
// value prints as its 64-bit two's complement, which with the prefix still fits the buffer.
std::string hex(long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

// Two requests share a key when they are the same command, whatever their target, data or outcome.
// The BMIC command is part of a SCSI key only where it is not negative, and the function part of
// an I/O control's key only where there is a signature: control code 0x4D004 with signature ABC
// and function 1 gives "ioctl 0x0004D004 ABC 0x00000001".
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
    // Reached only with a kind that none of the cases names.
    return "";
}

// The ATA command a request comes down to, or -1 where it carries none. Besides plain ATA requests
// this looks inside the two SCSI pass-through commands: ATA PASS-THROUGH (16), 85h, holds the
// command in byte 14 and ATA PASS-THROUGH (12), A1h, in byte 9. The size tests come before the
// indexing, so a short CDB gives -1.
int ataCommand(const Request& r) {
    if (r.kind == Request::Kind::Ata) return r.opcode;
    if (r.kind != Request::Kind::Scsi) return -1;
    if (r.opcode == 0x85 && r.cdb.size() > 14) return r.cdb[14];
    if (r.opcode == 0xA1 && r.cdb.size() > 9) return r.cdb[9];
    return -1;
}

// The drive number is split over the CDB, its low byte in byte 2 and its high byte in byte 9,
// hence the demand for ten bytes. With cdb[2] = 0x05 and cdb[9] = 0x01 the result is 0x105, drive
// 261. For a BMIC command outside the list those bytes are not read as a drive, and the result is
// -1.
int bmicDriveNumber(const Request& r) {
    if (r.kind != Request::Kind::Scsi || r.bmicOpcode < 0 || r.cdb.size() < 10) return -1;
    // The commands about one physical drive: identify (15h), its deferred
    // update's status (27h) and image (36h, 37h), its NVMe logs (AAh).
    static const int kAboutOneDrive[] = {0x15, 0x27, 0x36, 0x37, 0xAA};
    for (int op : kAboutOneDrive)
        if (r.bmicOpcode == op) return r.cdb[2] | r.cdb[9] << 8;
    return -1;
}

namespace {

// The word after `key` up to the next blank.
std::string wordAfter(const std::string& line, const std::string& key, std::size_t from = 0) {
    // The key is found anywhere in the line, even inside a longer word, so callers add a leading
    // blank or a "0x" where they need a closer match. The result is empty both where the key is
    // absent and where a blank follows it at once.
    const std::size_t at = line.find(key, from);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size(), end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The number in the word after `key`, whole; nothing where the word is not one.
std::optional<long long> numberAfter(const std::string& line, const std::string& key, int base = 10) {
    // The digit test runs before the conversion because std::stoll would stop quietly at the first
    // bad character and take "12ab" as 12. It also refuses a sign and a "0x" prefix, which is why
    // callers make "0x" part of the key for hexadecimal fields.
    const std::string word = wordAfter(line, key);
    if (word.empty() || word.size() > 16) return std::nullopt;
    for (char c : word)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    return std::stoll(word, nullptr, base);
}

// The fault the scenario answered the request with, from "(fault X)".
std::string faultOf(const std::string& line) {
    // The 8 is the length of " (fault ", so " (fault interrupt)" yields "interrupt"; without a
    // closing bracket the rest of the line is taken. An " (injected" mark has no name of its own
    // and yields "injected". An empty result means that no fault answered, and parseTrace sets
    // `faulted` from that.
    const std::size_t at = line.find(" (fault ");
    if (at == std::string::npos) return line.find(" (injected") != std::string::npos ? "injected" : "";
    const std::size_t end = line.find(')', at);
    return line.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// The length must match exactly, so a byte cut to one digit is refused as well as one with a wrong
// character.
bool hexWord(const std::string& word, std::size_t digits) {
    return word.size() == digits &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Reads one device command carried by an I/O control ("  scsi ...", "  nvme
// ...", "  ata ..."); false where its line does not read as one.
bool readDeviceCommand(const std::string& kind, const std::string& line, const std::string& answer, Request& r) {
    // parseTrace passes an empty answer where the line has no " -> " or nothing after it. Here and
    // below, a false return may leave `r` half filled; the caller then drops it.
    if (answer.empty()) return false;
    // Both forms mean that no status came back, so the request starts as not ok and the branches
    // below leave before they look for a status. The command itself must still parse in full.
    const bool noAnswer = answer == "no response" || answer.rfind("transport error ", 0) == 0;
    r.unanswered = noAnswer;
    r.ok = !noAnswer;
    if (answer.rfind("transport error ", 0) == 0) {
        const auto error = numberAfter(answer, "transport error ");
        if (!error) return false;
        r.error = static_cast<int>(*error);
    }
    if (kind == "scsi") {
        r.kind = Request::Kind::Scsi;
        const std::size_t cdbAt = line.find(" cdb="), outAt = line.find(" out=");
        // The CDB is the run of bytes between " cdb=" and " out=", so both marks must be there and
        // in that order; otherwise the length computed for the substring would be meaningless. The
        // 5 is the length of " cdb=".
        if (cdbAt == std::string::npos || outAt == std::string::npos || outAt < cdbAt) return false;
        std::istringstream bytes(line.substr(cdbAt + 5, outAt - cdbAt - 5));
        for (std::string b; bytes >> b;) {
            if (!hexWord(b, 2)) return false;
            r.cdb.push_back(std::stoi(b, nullptr, 16));
        }
        if (r.cdb.empty()) return false;
        r.opcode = r.cdb[0];
        // Opcodes 26h and 27h carry the BMIC command in byte 6 of the CDB. Other commands leave
        // the field at its initial value; commandKey and bmicDriveNumber take a negative one as no
        // BMIC command.
        if ((r.opcode == 0x26 || r.opcode == 0x27) && r.cdb.size() > 6) r.bmicOpcode = r.cdb[6];
        if (noAnswer) return true;
        const auto status = numberAfter(answer, "status=0x", 16), data = numberAfter(answer, "data=");
        // numberAfter would accept the field anywhere in the answer, so the prefix test also
        // demands that the answer begins with it. The NVMe and ATA branches do the same.
        if (answer.rfind("status=0x", 0) != 0 || !status || !data) return false;
        r.status = static_cast<int>(*status);
        r.data = *data;
        r.ok = r.status == 0;
        // Sense bytes are optional, but once announced they run to the end of the answer: a word
        // there that is not two hex digits makes the whole line unreadable.
        if (const std::size_t senseAt = answer.find(" sense="); senseAt != std::string::npos) {
            std::istringstream sense(answer.substr(senseAt + 7));
            for (std::string b; sense >> b;) {
                if (!hexWord(b, 2)) return false;
                r.sense.push_back(std::stoi(b, nullptr, 16));
            }
        }
        return true;
    }
    if (kind == "nvme") {
        r.kind = Request::Kind::Nvme;
        const auto opcode = numberAfter(line, "opcode=0x", 16), nsid = numberAfter(line, "nsid=");
        if (!opcode || !nsid) return false;
        r.opcode = static_cast<int>(*opcode);
        r.namespaceId = *nsid;
        if (noAnswer) return true;
        const auto type = numberAfter(answer, "type="), code = numberAfter(answer, "code=0x", 16), data = numberAfter(answer, "data=");
        if (answer.rfind("type=", 0) != 0 || !type || !code || !data) return false;
        // The status code type goes above the 8-bit status code, so one number holds both: type=1
        // with code=0x80 gives 0x180, or 384. The sum is zero, and the command ok, only when both
        // parts are zero.
        r.status = static_cast<int>(*type << 8 | *code);
        r.data = *data;
        r.ok = r.status == 0;
        return true;
    }
    if (kind == "ata") {
        r.kind = Request::Kind::Ata;
        const auto command = numberAfter(line, "command=0x", 16), features = numberAfter(line, "features=0x", 16),
                   count = numberAfter(line, "count=0x", 16), lba = numberAfter(line, "lba=0x", 16);
        if (!command || !features || !count || !lba) return false;
        r.opcode = static_cast<int>(*command);
        r.features = static_cast<int>(*features);
        r.count = *count;
        r.lba = *lba;
        if (noAnswer) return true;
        const auto status = numberAfter(answer, "status=0x", 16), error = numberAfter(answer, "error=0x", 16),
                   data = numberAfter(answer, "data=");
        if (answer.rfind("status=0x", 0) != 0 || !status || !error || !data) return false;
        r.status = static_cast<int>(*status);
        r.ataError = static_cast<int>(*error);
        r.data = *data;
        // Bit 0 of the ATA status register is the error bit, so the rest of the status does not
        // decide success: 0x50 is ok and 0x51 is not.
        r.ok = (r.status & 1) == 0;
        return true;
    }
    return false;
}

}  // namespace

// Turns the trace into a flat list of requests in the order of its lines, and links device
// commands to their I/O control by index in that list. Parsing goes on after a bad line, so the
// caller must look at `unreadable` before trusting the result to be whole; loadRun refuses the run
// when it is not empty.
Trace parseTrace(const std::string& text) {
    Trace trace;
    std::optional<double> first, last;
    std::istringstream in(text);
    // The I/O control the device commands that follow it went through (-1: none).
    long long carrier = -1;
    std::size_t number = 0;
    // Only the first complaint is kept, with at most 200 characters of the line. `number` is
    // captured by reference, so the message gives the line the loop has reached.
    const auto unreadable = [&trace, &number](const std::string& line, const char* why) {
        if (trace.unreadable.empty())
            trace.unreadable = "line " + std::to_string(number) + " " + why + ": \"" + line.substr(0, 200) + "\"";
    };
    // A missing final newline shows that writing stopped midway, even where the last line happens
    // to parse. This is set before the loop, so it takes precedence over complaints about single
    // lines. An empty text does not count as cut.
    if (!text.empty() && text.back() != '\n') {
        const std::size_t start = text.find_last_of('\n');
        const std::string tail = text.substr(start == std::string::npos ? 0 : start + 1);
        trace.unreadable = "its last line is cut: \"" + tail.substr(0, 200) + "\"";
    }
    for (std::string line; std::getline(in, line);) {
        ++number;
        // loadRun reads the file in binary, so a carriage return is still here and would spoil the
        // length and whole-line tests below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("clock ", 0) == 0) {
            const auto ms = numberAfter(line, "clock ");
            // Printing the number back and comparing lengths refuses trailing text and leading
            // zeros: "clock 0120" reads as 120, which calls for 9 characters where the line has
            // 10.
            if (!ms || line.size() != 6 + std::to_string(*ms).size()) {
                unreadable(line, "is no clock");
                continue;
            }
            if (!first) first = static_cast<double>(*ms);
            last = static_cast<double>(*ms);
            continue;
        }
        if (line.rfind("answered status=", 0) == 0) {
            // An answer may be negative, which numberAfter would refuse, hence the pattern with an
            // optional sign.
            static const std::regex mark(R"(answered status=(-?\d{1,10}))");
            std::smatch m;
            if (!std::regex_match(line, m, mark)) {
                unreadable(line, "is no answer's mark");
                continue;
            }
            if (trace.answeredAt != Trace::kNotAnswered) unreadable(line, "marks a second answer");
            // The index of the first request after the answer: requests below it came before the
            // answer, and it equals the final size of the list when nothing followed.
            trace.answeredAt = trace.requests.size();
            trace.answer = static_cast<int>(std::stoll(m[1].str()));
            // A device command after the mark must not be tied to an I/O control from before it.
            carrier = -1;
            continue;
        }
        Request r;
        r.fault = faultOf(line);
        r.faulted = !r.fault.empty();
        const bool carried = line.rfind("  ", 0) == 0;
        // The last arrow is taken, so one that is part of an opened path does not split the line
        // too early.
        const std::size_t arrow = line.rfind(" -> ");
        const std::string answer = arrow == std::string::npos ? "" : line.substr(arrow + 4);
        if (carried) {
            std::istringstream words(line);
            std::string kind, device;
            words >> kind >> device;
            if (kind != "scsi" && kind != "nvme" && kind != "ata") {
                // SMP exchanges and the drivers' notes: no fault of the sweep
                // lands on them. An SMP exchange reads whole all the same.
                if (kind == "smp" && device.find('=') == std::string::npos && answer.empty()) unreadable(line, "is cut");
                continue;
            }
            if (device.find('=') != std::string::npos) continue;  // a note ("  nvme no controller")
            r.target = device;
            if (!readDeviceCommand(kind, line, answer, r)) {
                unreadable(line, "does not read as a device's command");
                continue;
            }
            if (carrier >= 0) {
                Request& io = trace.requests[static_cast<std::size_t>(carrier)];
                r.carrier = carrier;
                // The size of the list is the index this request will get when it is pushed below.
                // That holds only while no step between here and the push can drop the line, so
                // new checks belong above this block. `io` refers into the vector and must not be
                // used after the push.
                io.carried.push_back(trace.requests.size());
                // What the device answered never reached the host when the
                // I/O control that carried it came back faulted.
                if (io.faulted) r.unanswered = true;
            }
        } else if (line.rfind("ioctl ", 0) == 0) {
            r.kind = Request::Kind::IoControl;
            std::istringstream words(line);
            std::string word, handle, node;
            words >> word >> handle >> node;
            // A handle is "0x" and eight hex digits, ten characters in all; another length is
            // turned into an empty word, which hexWord refuses.
            if (!hexWord(handle.size() == 10 ? handle.substr(2) : "", 8) || answer.empty()) {
                unreadable(line, "does not read as an I/O control");
                continue;
            }
            if (node.rfind("code=", 0) == 0) continue;  // an unknown handle: it reached no node
            r.target = node;
            const auto code = numberAfter(line, "code=0x", 16);
            // The values of "in=" and "out=" are not kept. They are asked for so that a line that
            // lost part of its text is noticed.
            if (!code || !numberAfter(line, " in=") || !numberAfter(line, " out=")) {
                unreadable(line, "does not read as an I/O control");
                continue;
            }
            r.controlCode = static_cast<std::uint32_t>(*code);
            r.signature = wordAfter(line, " signature=");
            if (line.find(" function=0x") != std::string::npos) {
                // The function is optional, but if it is named it must parse: a damaged one would
                // otherwise pass as an I/O control without a function and get a wrong commandKey.
                const auto function = numberAfter(line, " function=0x", 16);
                if (!function) {
                    unreadable(line, "does not read as an I/O control");
                    continue;
                }
                r.function = static_cast<std::uint32_t>(*function);
            }
            const auto bytes = numberAfter(answer, "ok bytes="), error = numberAfter(answer, "error ");
            // Just two forms of answer pass, each with its number. The lines below rely on that
            // when they dereference `bytes` or `error` according to `ok`.
            if (!(answer.rfind("ok bytes=", 0) == 0 && bytes) && !(answer.rfind("error ", 0) == 0 && error)) {
                unreadable(line, "does not read as an I/O control");
                continue;
            }
            r.ok = answer.rfind("ok ", 0) == 0;
            r.data = r.ok ? *bytes : 0;
            r.error = r.ok ? 0 : static_cast<int>(*error);
        } else if (line.rfind("open \"", 0) == 0) {
            r.kind = Request::Kind::Open;
            const std::size_t end = line.find("\" access=");
            if (end == std::string::npos || answer.empty()) {
                unreadable(line, "does not read as an open");
                continue;
            }
            r.path = line.substr(6, end - 6);
            r.ok = answer.rfind("handle ", 0) == 0;
            if (r.ok) {
                // A good answer is "handle", the handle and the node's name, and the name follows
                // the last blank. In "handle 0x00000104 disk0" that blank is at 17 and the target
                // is "disk0". With the name missing, the last blank is the one at 6 and the line
                // is refused.
                const std::size_t blank = answer.rfind(' ');
                r.target = answer.substr(blank + 1);
                if (blank <= 7 || r.target.empty()) {
                    unreadable(line, "does not read as an open");
                    continue;
                }
            } else {
                const auto error = numberAfter(answer, "error ");
                if (answer.rfind("error ", 0) != 0 || !error) {
                    unreadable(line, "does not read as an open");
                    continue;
                }
                // A failed open keeps an empty target, as it reached no node; brokenRun passes
                // over such requests.
                r.error = static_cast<int>(*error);
            }
        } else if (line.rfind("close 0x", 0) == 0) {
            // A close is not kept as a request, but it ends the link between the last I/O control
            // and device commands that follow.
            carrier = -1;
            continue;
        } else {
            unreadable(line, "is no line of a trace");
            continue;
        }
        // The command an interrupt answered went through as usual.
        r.ok = r.ok && !(r.faulted && r.fault != "interrupt");
        r.line = line.substr(line.find_first_not_of(' '));
        // An I/O control becomes the carrier under the index it is about to get, so this must come
        // before the push. An open clears the carrier; a carried command leaves it, since one I/O
        // control may carry several.
        if (r.kind == Request::Kind::IoControl) carrier = static_cast<long long>(trace.requests.size());
        else if (!carried) carrier = -1;
        trace.requests.push_back(std::move(r));
    }
    // Time from the first clock line to the last, turned from milliseconds to seconds: 1500 and
    // 4750 give 3.25. Without a clock line the field keeps its initial value.
    if (first) trace.productSeconds = (*last - *first) / 1000.0;
    return trace;
}

// ---------------------------------------------------------------------------

namespace {

// Nothing means that the file could not be opened; an empty file gives an empty string. Callers
// depend on the difference, as for state-after.json. Binary mode keeps the bytes as they were
// written.
std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Fills `run` from a folder and checks that its files belong together. Five files are required;
// the state, the logs and the record may be absent, the record only if `requireRecord` is false.
// On false, `error` says why and `run` may be partly filled, so it should not be used.
bool loadRun(const fs::path& folder, Run& run, std::string& error, bool requireRecord) {
    run = Run{};
    const auto need = [&folder, &error](const char* name) -> std::optional<std::string> {
        std::optional<std::string> text = readWhole(folder / name);
        if (!text) error = (folder / name).string() + " cannot be read";
        return text;
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    const auto scenario = need("scenario.json");
    const auto trace = need("trace.txt");
    const auto out = need("stdout.txt");
    const auto exit = need("exit");
    const auto args = need("args");
    // All five are read before this test, so when several are missing `error` names the last of
    // them.
    if (!scenario || !trace || !out || !exit || !args) return false;
    try {
        run.scenario = json::parse(*scenario);
        // A missing or empty state file means that the run changed no device, and becomes an empty
        // object. If the file holds JSON that is not an object, value() throws and the handler
        // below reports it.
        if (const auto state = readWhole(folder / "state-after.json"); state && !state->empty())
            run.state = json::parse(*state).value("devices", json::object());
        else
            run.state = json::object();
    } catch (const std::exception& e) {
        error = folder.string() + ": " + e.what();
        return false;
    }
    try {
        // std::stoi passes over a newline after the number, so the file may end with one.
        run.exitCode = std::stoi(*exit);
    } catch (...) {
        error = (folder / "exit").string() + " holds no exit code";
        return false;
    }
    std::istringstream lines(*args);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) run.args.push_back(line);
    run.trace = parseTrace(*trace);
    run.out = *out;
    // One unreadable line refuses the whole run, as requests missing from the list would make a
    // judgement on it wrong.
    if (!run.trace.unreadable.empty()) {
        error = (folder / "trace.txt").string() + ": " + run.trace.unreadable;
        return false;
    }
    // The logs in the order of their names; the engineering log is the
    // component's own (QV<number>_<date>.log).
    const fs::path logs = folder / "log";
    if (fs::is_directory(logs, ec)) {
        std::vector<fs::path> files;
        // Directory iteration has no set order, so the paths are gathered and sorted first; the
        // joined log text is then the same each time.
        for (const auto& entry : fs::directory_iterator(logs, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::string engineeringLog;
        for (const fs::path& file : files) {
            const std::string text = readWhole(file).value_or("");
            const std::string name = file.filename().string();
            // The record stands beside the logs; one left among them is a
            // second record.
            if (file.extension() == ".json") {
                error = (logs / name).string() + ": a record among the logs beside record.json: not one run";
                return false;
            }
            // With several matching logs the last in name order wins. `componentLog` below joins
            // the text of them all, whatever their extension.
            if (name.rfind("QV", 0) == 0 && name.find("_API_") == std::string::npos && file.extension() == ".log")
                engineeringLog = name;
            run.logs += text;
            if (name == "tvksetup.log") run.setupLog = text;
            else if (name.rfind("QV", 0) == 0 && name.find("_API_") == std::string::npos) run.componentLog += text;
        }
        // The record's name is the engineering log's with ".log", four characters, replaced by
        // ".json".
        if (!engineeringLog.empty()) run.recordName = engineeringLog.substr(0, engineeringLog.size() - 4) + ".json";
    }
    if (const auto record = readWhole(folder / "record.json")) {
        const fs::path at = folder / "record.json";
        try {
            run.record = json::parse(*record);
        } catch (const std::exception& e) {
            error = at.string() + ": the record does not parse: " + e.what();
            return false;
        }
        // The object test must come first, because value() throws on other JSON types. A missing
        // "format" reads as null and so fails the comparison too.
        if (!run.record.is_object() || run.record.value("format", json()) != "corvex-run-record") {
            error = at.string() + ": no run record (its \"format\" is not \"corvex-run-record\")";
            return false;
        }
        // The record is the engineering log's: the run started when the
        // log's name says (QV<version>_YYYY_MM_DD_hh_mm_ss[_N].log).
        static const std::regex logName(R"(^QV\d+_(\d{4})_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)(?:_\d+)?\.json$)");
        std::smatch n;
        // Where the log's name does not have the expected form, the start time is not compared.
        // Otherwise the six groups are put together as "YYYY-MM-DD hh:mm:ss"; a trailing _N plays
        // no part.
        if (!run.recordName.empty() && std::regex_match(run.recordName, n, logName)) {
            const std::string started = n[1].str() + "-" + n[2].str() + "-" + n[3].str() + " " + n[4].str() + ":" + n[5].str() + ":" + n[6].str();
            if (run.record.value("started", json()) != started) {
                error = at.string() + ": started " + run.record.value("started", json()).dump() + ", not the record of " +
                        run.recordName.substr(0, run.recordName.size() - 5) + ".log (started " + started + "): not one run";
                return false;
            }
        }
        // A run refused before its engineering log: the name the setup log
        // gives it.
        if (run.recordName.empty()) {
            // Takes the last component of the path in the setup log's message, after either kind
            // of slash. The fallback keeps the name from being empty while a record exists.
            static const std::regex said(R"(Run record: [^\r\n]*?([^/\\\r\n]+\.json))");
            std::smatch m;
            run.recordName = std::regex_search(run.setupLog, m, said) ? m[1].str() : std::string("record.json");
        }
    } else {
        // The engineering log may already have given a name. Clearing it keeps the rule that a
        // non-empty `recordName` means record.json was read, which the next test relies on.
        run.recordName.clear();
    }
    if (requireRecord && run.recordName.empty()) {
        error = (folder / "record.json").string() + ": no record of the run";
        return false;
    }
    // This comes last because it compares the scenario, trace, output, record and state, which
    // must all be loaded by now.
    const std::string broken = brokenRun(run);
    if (!broken.empty()) {
        error = folder.string() + ": " + broken;
        return false;
    }
    return true;
}

namespace {

// Every name the scenario gives a device or a node, as the trace names them:
// each entry's "name", and the names the simulator gives entries without
// one (adapterN, <adapter>.deviceN, <adapter>.diskN, the volumes').
std::set<std::string> scenarioNames(const json& scenario) {
    std::set<std::string> names;
    // A std::function, so that the lambda can call itself. It gathers "name" at any depth,
    // whatever kind of entry holds it, so the set may hold more than devices and nodes.
    std::function<void(const json&)> walk = [&](const json& node) {
        if (node.is_array()) {
            for (const json& item : node) walk(item);
        } else if (node.is_object()) {
            if (node.contains("name") && node["name"].is_string()) names.insert(node["name"].get<std::string>());
            for (const auto& [key, value] : node.items())
                if (value.is_structured()) walk(value);
        }
    };
    walk(scenario);
    if (!scenario.is_object()) return names;
    if (scenario.contains("adapters") && scenario["adapters"].is_array()) {
        std::size_t index = 0;
        for (const json& adapter : scenario["adapters"]) {
            const std::string name = adapter.is_object() && adapter.contains("name") && adapter["name"].is_string()
                                         ? adapter["name"].get<std::string>()
                                         : "adapter" + std::to_string(index);
            // Named adapters are counted too: an unnamed one after a single named adapter is
            // "adapter1", not "adapter0".
            ++index;
            names.insert(name);
            for (const char* list : {"devices", "disks"}) {
                if (!adapter.is_object() || !adapter.contains(list) || !adapter[list].is_array()) continue;
                // Positional names are added for each entry, also for one that has a name of its
                // own.
                for (std::size_t i = 0; i < adapter[list].size(); ++i)
                    names.insert(name + (std::string(list) == "devices" ? ".device" : ".disk") + std::to_string(i));
            }
        }
    }
    if (scenario.contains("volumes") && scenario["volumes"].is_array())
        for (std::size_t i = 0; i < scenario["volumes"].size(); ++i) {
            char name[64];
            // Volumes are numbered from 1 in twelve hex digits, so the eleventh ends in
            // 00000000000B.
            std::snprintf(name, sizeof name, "\\\\?\\Volume{5A3C0000-0000-4000-8000-%012zX}\\", i + 1);
            names.insert(name);
        }
    return names;
}

// The names of the scenario's entries that hold faults.
std::set<std::string> faultOwners(const json& scenario) {
    std::set<std::string> owners;
    std::function<void(const json&)> walk = [&](const json& node) {
        if (node.is_array()) {
            for (const json& item : node) walk(item);
            return;
        }
        if (!node.is_object()) return;
        // An entry with faults but no name is noted as "". brokenRun then cannot tell whose faults
        // those are and drops its check of fault owners for the whole run.
        if (node.contains("faults") && node["faults"].is_array() && !node["faults"].empty())
            owners.insert(node.contains("name") && node["name"].is_string() ? node["name"].get<std::string>() : "");
        // The faults themselves are not walked, so names inside them do not become owners.
        for (const auto& [key, value] : node.items())
            if (key != "faults" && value.is_structured()) walk(value);
    };
    walk(scenario);
    return owners;
}

// A name the scenario gives, or one the simulator makes of such a name: a
// copy of a template ("bay.17"), a controller's logical drive ("ra4210.ld0"),
// an unnamed entry of an adapter's list or topology ("hba.device3",
// "hba.sas0").
bool named(const std::set<std::string>& names, const std::string& name) {
    // Each call strips one suffix from the end and tries again, so names made in several steps
    // resolve: "bay.17.ld0" becomes "bay.17" and then "bay". The name gets shorter each time, so
    // the recursion ends.
    if (names.count(name)) return true;
    static const std::regex made(R"((.+)\.(?:ld|sas|device|disk)?\d+)");
    std::smatch m;
    return std::regex_match(name, m, made) && named(names, m[1].str());
}

// A request that may change what firmware the device keeps: a download, or
// a controller's soft reset, online activation or switch of its ROM.
bool changesFirmware(const Request& r, const Device& d) {
    if (isDownload(r, d)) return true;
    return d.kind == Class::Controller && r.onDevice() && r.target == d.target &&
           (r.bmicOpcode == 0x40 || r.bmicOpcode == 0xD4 || r.bmicOpcode == 0xFC);
}

}  // namespace

// Returns the first contradiction found between the run's files, as text for the error message, or
// an empty string where they agree. It catches folders that mix files of different runs, and does
// not judge whether the run went well.
std::string brokenRun(const Run& run) {
    const Trace& trace = run.trace;
    // The answer stdout.txt gives, and the trace's mark of it.
    static const std::regex answerLine(R"((?:^|\n)Install: status (-?\d+)\n)");
    std::smatch m;
    const bool answered = std::regex_search(run.out, m, answerLine);
    if (answered && trace.answeredAt == Trace::kNotAnswered)
        return "trace.txt holds no mark of Install's answer, which stdout.txt gives (" + m[1].str() +
               "): the trace was cut, or is another run's";
    if (!answered && trace.answeredAt != Trace::kNotAnswered)
        return "trace.txt marks Install's answer (" + std::to_string(trace.answer) +
               "), which stdout.txt does not give: one of them is another run's";
    // Both sides have an answer by now, since the two tests above returned where just one did.
    if (answered && std::stoll(m[1].str()) != trace.answer)
        return "trace.txt marks Install's answer " + std::to_string(trace.answer) + " where stdout.txt gives " + m[1].str() +
               ": one of them is another run's";
    // The trace's devices and nodes are the scenario's, and so is every
    // fault that answered.
    const std::set<std::string> names = scenarioNames(run.scenario), owners = faultOwners(run.scenario);
    for (const Request& r : trace.requests) {
        if (r.target.empty()) continue;
        if (!named(names, r.target))
            return "trace.txt names " + r.target + ", which scenario.json does not have: `" + r.line + "`";
        if (r.faulted && !owners.count("") && !named(owners, r.target))
            return "a fault answered `" + r.line + "`, which scenario.json does not hold for " + r.target;
    }
    // A record that names requests as its reasons, beside a trace that holds
    // none: the trace is another run's.
    if (trace.requests.empty() && run.record.is_object() && run.record.contains("devices") && run.record["devices"].is_array())
        for (const json& e : run.record["devices"]) {
            const json reason = e.is_object() ? e.value("reason", json()) : json();
            const std::string kind = reason.is_object() ? reason.value("kind", "") : "";
            if (!kind.empty() && kind != "none" && kind != "image")
                return "the record gives " + e.value("name", std::string("a device")) + " the reason " +
                       reason.value("request", std::string("(a request)")) + ", yet trace.txt holds no request";
        }
    // The state changed only devices that were sent what changes it, and
    // did not refuse all of it.
    const std::vector<Device> devices = serverDevices(run.scenario);
    for (const auto& item : run.state.items()) {
        const std::string key = item.key();
        const auto device = std::find_if(devices.begin(), devices.end(), [&key](const Device& d) { return d.key == key; });
        if (device == devices.end()) return "state-after.json changed " + key + ", which scenario.json does not have";
        // One fitting request is enough. For a command on the device, a lost reply counts as taken
        // and a status that came back must be good; for a request that is not on a device, its own
        // `ok` decides.
        const bool sent = std::any_of(trace.requests.begin(), trace.requests.end(), [&](const Request& r) {
            // Refused (answered with another status) it took nothing; a
            // reply that came back cut was taken all the same.
            const bool good = r.kind == Request::Kind::Ata ? (r.status & 1) == 0 : r.status == 0;
            return changesFirmware(r, *device) && (r.onDevice() ? r.unanswered || good : r.ok);
        });
        if (!sent) return "state-after.json changed " + key + ", which trace.txt sent nothing it could have taken";
    }
    return "";
}

// Options may begin with a slash or with dashes and are compared in lower case, so "/F", "-f" and
// "--Force" all set `force`. Unknown options and plain words are passed over, and an option can
// only switch a flag on.
Mode modeOf(const std::vector<std::string>& args) {
    Mode mode;
    for (const std::string& arg : args) {
        // A bare "--" ends the options, so what follows it cannot change the mode.
        if (arg == "--") break;
        std::string a = arg;
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a.empty() || (a[0] != '/' && a[0] != '-')) continue;
        // Strips the whole run of leading slashes and dashes. An argument made of nothing else
        // becomes empty and matches no option.
        a.erase(0, a.find_first_not_of("/-"));
        if (a == "s" || a == "silent") mode.silent = true;
        else if (a == "e" || a == "rewrite") mode.rewrite = true;
        else if (a == "g" || a == "downgrade") mode.downgrade = true;
        else if (a == "f" || a == "force") mode.force = true;
    }
    return mode;
}

}  // namespace sweep
