// The simulator's trace and a run kept as files, read for the sweep's judge.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "sweep_judge.h"

namespace sweep {

namespace fs = std::filesystem;
using nlohmann::json;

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
    const std::size_t at = line.find(key, from);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size(), end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

long long numberAfter(const std::string& line, const std::string& key, int base = 10, long long fallback = 0) {
    const std::string word = wordAfter(line, key);
    if (word.empty()) return fallback;
    try {
        return std::stoll(word, nullptr, base);
    } catch (...) {
        return fallback;
    }
}

// The fault the scenario answered the request with, from "(fault X)".
std::string faultOf(const std::string& line) {
    const std::size_t at = line.find(" (fault ");
    if (at == std::string::npos) return line.find(" (injected") != std::string::npos ? "injected" : "";
    const std::size_t end = line.find(')', at);
    return line.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

}  // namespace

Trace parseTrace(const std::string& text) {
    Trace trace;
    std::optional<double> first, last;
    std::istringstream in(text);
    // The I/O control the device commands that follow it went through (-1: none).
    long long carrier = -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("clock ", 0) == 0) {
            try {
                const double ms = std::stod(line.substr(6));
                if (!first) first = ms;
                last = ms;
            } catch (...) {
            }
            continue;
        }
        Request r;
        r.fault = faultOf(line);
        r.faulted = !r.fault.empty();
        const bool carried = line.rfind("  ", 0) == 0;
        const std::size_t arrow = line.rfind(" -> ");
        const std::string answer = arrow == std::string::npos ? "" : line.substr(arrow + 4);
        if (carried) {
            std::istringstream words(line);
            std::string kind, device;
            words >> kind >> device;
            r.target = device;
            if (kind == "scsi") {
                r.kind = Request::Kind::Scsi;
                const std::size_t cdbAt = line.find(" cdb="), outAt = line.find(" out=");
                if (cdbAt == std::string::npos || outAt == std::string::npos) continue;
                std::istringstream bytes(line.substr(cdbAt + 5, outAt - cdbAt - 5));
                for (std::string b; bytes >> b;) r.cdb.push_back(std::stoi(b, nullptr, 16));
                if (r.cdb.empty()) continue;
                r.opcode = r.cdb[0];
                if ((r.opcode == 0x26 || r.opcode == 0x27) && r.cdb.size() > 6) r.bmicOpcode = r.cdb[6];
                r.ok = answer.rfind("status=0x00 ", 0) == 0;
                r.data = numberAfter(answer, "data=");
            } else if (kind == "nvme") {
                if (line.find(" opcode=") == std::string::npos) continue;
                r.kind = Request::Kind::Nvme;
                r.opcode = static_cast<int>(numberAfter(line, "opcode=0x", 16));
                r.namespaceId = numberAfter(line, "nsid=");
                r.ok = answer.rfind("type=0 code=0x00 ", 0) == 0;
                r.data = numberAfter(answer, "data=");
            } else if (kind == "ata") {
                r.kind = Request::Kind::Ata;
                r.opcode = static_cast<int>(numberAfter(line, "command=0x", 16));
                r.features = static_cast<int>(numberAfter(line, "features=0x", 16, -1));
                r.count = numberAfter(line, "count=0x", 16, -1);
                r.lba = numberAfter(line, "lba=0x", 16, -1);
                r.ok = answer.rfind("status=0x", 0) == 0 && (numberAfter(answer, "status=0x", 16) & 1) == 0;
                r.data = numberAfter(answer, "data=");
            } else {
                continue;  // SMP exchanges and notes: no fault of the sweep lands on them
            }
            if (carrier >= 0) {
                Request& io = trace.requests[static_cast<std::size_t>(carrier)];
                r.carrier = carrier;
                io.carried.push_back(trace.requests.size());
                // What the device answered never reached the host when the
                // I/O control that carried it came back faulted.
                if (io.faulted) r.unanswered = true;
            }
            if (answer.rfind("no response", 0) == 0 || answer.rfind("transport error", 0) == 0) r.unanswered = true;
        } else if (line.rfind("ioctl ", 0) == 0) {
            r.kind = Request::Kind::IoControl;
            std::istringstream words(line);
            std::string word, handle, node;
            words >> word >> handle >> node;
            if (node.rfind("code=", 0) == 0) continue;  // an unknown handle
            r.target = node;
            r.controlCode = static_cast<std::uint32_t>(numberAfter(line, "code=0x", 16));
            r.signature = wordAfter(line, " signature=");
            if (line.find(" function=0x") != std::string::npos)
                r.function = static_cast<std::uint32_t>(numberAfter(line, " function=0x", 16));
            r.ok = answer.rfind("ok ", 0) == 0;
            r.data = r.ok ? numberAfter(answer, "bytes=") : 0;
            r.error = static_cast<int>(numberAfter(answer, "error "));
        } else if (line.rfind("open \"", 0) == 0) {
            r.kind = Request::Kind::Open;
            const std::size_t end = line.find("\" access=");
            if (end == std::string::npos) continue;
            r.path = line.substr(6, end - 6);
            r.ok = answer.rfind("handle ", 0) == 0;
            r.error = static_cast<int>(numberAfter(answer, "error "));
            if (r.ok) {
                const std::size_t blank = answer.rfind(' ');
                r.target = answer.substr(blank + 1);
            }
        } else {
            continue;
        }
        r.ok = r.ok && !r.faulted;
        r.line = line.substr(line.find_first_not_of(' '));
        if (r.kind == Request::Kind::IoControl) carrier = static_cast<long long>(trace.requests.size());
        else if (!carried) carrier = -1;
        trace.requests.push_back(std::move(r));
    }
    if (first) trace.productSeconds = (*last - *first) / 1000.0;
    return trace;
}

// ---------------------------------------------------------------------------

namespace {

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool loadRun(const fs::path& folder, Run& run, std::string& error) {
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
    if (!scenario || !trace || !out || !exit || !args) return false;
    try {
        run.scenario = json::parse(*scenario);
        if (const auto state = readWhole(folder / "state-after.json"); state && !state->empty())
            run.state = json::parse(*state).value("devices", json::object());
        else
            run.state = json::object();
    } catch (const std::exception& e) {
        error = folder.string() + ": " + e.what();
        return false;
    }
    try {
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
    // The logs in the order of their names; the engineering log is the
    // component's own (QV<number>_<date>.log).
    const fs::path logs = folder / "log";
    if (fs::is_directory(logs, ec)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(logs, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string text = readWhole(file).value_or("");
            run.logs += text;
            const std::string name = file.filename().string();
            if (name == "tvksetup.log") run.setupLog = text;
            else if (name.rfind("QV", 0) == 0 && name.find("_API_") == std::string::npos) run.componentLog += text;
        }
    }
    return true;
}

Mode modeOf(const std::vector<std::string>& args) {
    Mode mode;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        std::string a = arg;
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a.empty() || (a[0] != '/' && a[0] != '-')) continue;
        a.erase(0, a.find_first_not_of("/-"));
        if (a == "s" || a == "silent") mode.silent = true;
        else if (a == "e" || a == "rewrite") mode.rewrite = true;
        else if (a == "g" || a == "downgrade") mode.downgrade = true;
        else if (a == "f" || a == "force") mode.force = true;
    }
    return mode;
}

}  // namespace sweep
