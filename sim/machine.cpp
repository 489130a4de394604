#include "sim/machine.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

#include "sim/storage/storage_scenario.h"

namespace sim {
namespace {

using json = nlohmann::json;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// UTF-8 to zero-terminated UTF-16LE bytes.
void appendUtf16(std::vector<std::uint8_t>& out, std::string_view text) {
    auto push = [&out](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) { cp = c & 0x07; n = 4; }
        else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
        else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
        if (i + n > text.size()) n = 1;
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            push(static_cast<char16_t>(0xD800 + (cp >> 10)));
            push(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            push(static_cast<char16_t>(cp));
        }
    }
    push(0);
}

std::string normalizedFilePath(std::string_view path) {
    std::string out = upperText(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::uint32_t parseVersionPart(const std::string& text, std::size_t& pos) {
    std::uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
    if (pos < text.size() && text[pos] == '.') ++pos;
    return value & 0xFFFF;
}

// "1.2.3.4" -> (0x00010002, 0x00030004)
void parseVersion(const std::string& text, std::uint32_t& ms, std::uint32_t& ls) {
    std::size_t pos = 0;
    std::uint32_t a = parseVersionPart(text, pos), b = parseVersionPart(text, pos);
    std::uint32_t c = parseVersionPart(text, pos), d = parseVersionPart(text, pos);
    ms = (a << 16) | b;
    ls = (c << 16) | d;
}

std::uint32_t serviceTypeFrom(const json& j) {
    if (j.is_number_unsigned() || j.is_number_integer()) return j.get<std::uint32_t>();
    std::string t = upperText(j.get<std::string>());
    if (t == "KERNEL") return kServiceKernelDriver;
    if (t == "FILESYSTEM") return kServiceFileSystemDriver;
    if (t == "RECOGNIZER") return kServiceRecognizerDriver;
    if (t == "OWNPROCESS") return kServiceOwnProcess;
    if (t == "SHAREPROCESS") return kServiceShareProcess;
    throw std::runtime_error("unknown service type \"" + j.get<std::string>() + "\"");
}

std::uint32_t serviceStateFrom(const json& j) {
    if (j.is_number()) return j.get<std::uint32_t>();
    std::string t = upperText(j.get<std::string>());
    if (t == "STOPPED") return kServiceStopped;
    if (t == "RUNNING") return kServiceRunning;
    if (t == "STARTING") return kServiceStartPending;
    if (t == "STOPPING") return kServiceStopPending;
    throw std::runtime_error("unknown service state \"" + j.get<std::string>() + "\"");
}

std::uint16_t architectureFrom(const json& j) {
    if (j.is_number()) return j.get<std::uint16_t>();
    std::string t = upperText(j.get<std::string>());
    if (t == "X86") return 0;
    if (t == "ARM") return 5;
    if (t == "IA64") return 6;
    if (t == "X64" || t == "AMD64") return 9;
    if (t == "ARM64") return 12;
    throw std::runtime_error("unknown architecture \"" + j.get<std::string>() + "\"");
}

std::uint8_t productTypeFrom(const json& j) {
    if (j.is_number()) return j.get<std::uint8_t>();
    std::string t = upperText(j.get<std::string>());
    if (t == "WORKSTATION") return 1;
    if (t == "DOMAINCONTROLLER") return 2;
    if (t == "SERVER") return 3;
    throw std::runtime_error("unknown product type \"" + j.get<std::string>() + "\"");
}

RegistryValue registryValueFrom(const json& j) {
    if (j.is_boolean()) return RegistryValue::dword(j.get<bool>() ? 1 : 0);
    if (j.is_number_integer() || j.is_number_unsigned()) {
        std::int64_t v = j.get<std::int64_t>();
        if (v < 0 || v > 0xFFFFFFFFLL) return RegistryValue::qword(static_cast<std::uint64_t>(v));
        return RegistryValue::dword(static_cast<std::uint32_t>(v));
    }
    if (j.is_string()) return RegistryValue::string(j.get<std::string>());
    if (j.is_array()) return RegistryValue::multiString(j.get<std::vector<std::string>>());
    if (j.is_object()) {
        std::string type = upperText(j.at("type").get<std::string>());
        const json& v = j.at("value");
        if (type == "REG_DWORD") return RegistryValue::dword(v.get<std::uint32_t>());
        if (type == "REG_QWORD") return RegistryValue::qword(v.get<std::uint64_t>());
        if (type == "REG_SZ") return RegistryValue::string(v.get<std::string>());
        if (type == "REG_EXPAND_SZ") return RegistryValue::string(v.get<std::string>(), kRegExpandString);
        if (type == "REG_MULTI_SZ") return RegistryValue::multiString(v.get<std::vector<std::string>>());
        if (type == "REG_BINARY") {
            std::string hex = v.get<std::string>();
            if (hex.size() % 2) throw std::runtime_error("REG_BINARY needs pairs of hexadecimal digits");
            RegistryValue out;
            out.type = kRegBinary;
            for (std::size_t i = 0; i < hex.size(); i += 2)
                out.data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            return out;
        }
        throw std::runtime_error("unknown registry type \"" + type + "\"");
    }
    throw std::runtime_error("registry values are numbers, texts, lists of texts or {type, value}");
}

}  // namespace

RegistryValue RegistryValue::dword(std::uint32_t value) {
    RegistryValue v;
    v.type = kRegDword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return v;
}

RegistryValue RegistryValue::qword(std::uint64_t value) {
    RegistryValue v;
    v.type = kRegQword;
    for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return v;
}

RegistryValue RegistryValue::string(std::string_view utf8, std::uint32_t type) {
    RegistryValue v;
    v.type = type;
    appendUtf16(v.data, utf8);
    return v;
}

RegistryValue RegistryValue::multiString(const std::vector<std::string>& utf8) {
    RegistryValue v;
    v.type = kRegMultiString;
    for (const auto& s : utf8) appendUtf16(v.data, s);
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

std::string normalizeKeyPath(std::string_view keyPath) {
    std::string path = upperText(keyPath);
    for (char& c : path)
        if (c == '/') c = '\\';
    while (!path.empty() && path.back() == '\\') path.pop_back();
    std::size_t slash = path.find('\\');
    std::string hive = path.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    static const std::pair<const char*, const char*> hives[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
        {"HKCU", "HKEY_CURRENT_USER"},  {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},
        {"HKCR", "HKEY_CLASSES_ROOT"},  {"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT"},
        {"HKU", "HKEY_USERS"},          {"HKEY_USERS", "HKEY_USERS"},
    };
    for (const auto& [alias, full] : hives)
        if (hive == alias) return full + rest;
    // No hive: the local machine hive.
    return path.empty() ? std::string() : "HKEY_LOCAL_MACHINE\\" + path;
}

Machine::Machine() : storage_(std::make_shared<storage::StorageStack>()) {}

std::shared_ptr<Machine> Machine::fromFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the scenario " + path;
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto m = fromJson(text.str(), error);
    if (!m) error = path + ": " + error;
    return m;
}

std::shared_ptr<Machine> Machine::fromJson(std::string_view text, std::string& error) {
    auto m = std::make_shared<Machine>();
    try {
        json doc = json::parse(text.begin(), text.end());
        if (!doc.is_object()) throw std::runtime_error("the scenario is not a JSON object");
        if (doc.contains("computer")) {
            const json& c = doc["computer"];
            m->computerModel_ = c.value("model", std::string());
        }
        if (doc.contains("os")) {
            const json& o = doc["os"];
            OperatingSystem os;
            if (o.contains("platform")) {
                std::string p = upperText(o["platform"].get<std::string>());
                os.platformId = p == "NT" ? 2 : p == "WINDOWS" ? 1 : p == "WIN32S" ? 0 : 3;
            }
            os.major = o.value("major", os.major);
            os.minor = o.value("minor", os.minor);
            os.build = o.value("build", os.build);
            os.servicePackMajor = o.value("servicePack", os.servicePackMajor);
            if (o.contains("architecture")) os.architecture = architectureFrom(o["architecture"]);
            if (o.contains("productType")) os.productType = productTypeFrom(o["productType"]);
            m->os_ = os;
        }
        if (doc.contains("systemRoot")) m->systemRoot_ = doc["systemRoot"].get<std::string>();
        if (doc.contains("registry")) {
            for (const auto& [key, values] : doc["registry"].items()) {
                if (normalizeKeyPath(key).empty()) throw std::runtime_error("bad registry key \"" + key + "\"");
                m->createKey(key);
                if (!values.is_object()) throw std::runtime_error("registry key \"" + key + "\" needs an object");
                for (const auto& [name, v] : values.items()) m->setValue(key, name, registryValueFrom(v));
            }
        }
        if (doc.contains("services")) {
            for (const json& s : doc["services"]) {
                Service svc;
                svc.name = s.at("name").get<std::string>();
                svc.displayName = s.value("displayName", svc.name);
                if (s.contains("type")) svc.type = serviceTypeFrom(s["type"]);
                svc.startType = s.value("start", svc.startType);
                if (s.contains("state")) svc.state = serviceStateFrom(s["state"]);
                svc.binaryPath = s.value("binaryPath", std::string());
                m->addService(std::move(svc));
            }
        }
        if (doc.contains("pnpDevices")) {
            for (const json& d : doc["pnpDevices"]) {
                PnpDevice dev;
                dev.instanceId = d.value("instanceId", std::string());
                dev.hardwareIds = d.value("hardwareIds", std::vector<std::string>());
                dev.compatibleIds = d.value("compatibleIds", std::vector<std::string>());
                if (d.contains("driver") && !d["driver"].is_null()) {
                    const json& dr = d["driver"];
                    InstalledDriver drv;
                    drv.description = dr.value("description", std::string());
                    drv.provider = dr.value("provider", std::string());
                    drv.infName = dr.value("inf", std::string());
                    drv.section = dr.value("section", std::string());
                    drv.flags = dr.value("flags", 0u);
                    if (dr.value("inbox", false)) drv.flags |= 0x00800000;
                    dev.driver = drv;
                }
                m->devices_.push_back(std::move(dev));
            }
        }
        if (doc.contains("fileVersions")) {
            for (const json& f : doc["fileVersions"]) {
                FileVersion v;
                v.path = f.at("path").get<std::string>();
                if (f.contains("fileVersion")) parseVersion(f["fileVersion"].get<std::string>(), v.fileVersionMs, v.fileVersionLs);
                if (f.contains("productVersion"))
                    parseVersion(f["productVersion"].get<std::string>(), v.productVersionMs, v.productVersionLs);
                else {
                    v.productVersionMs = v.fileVersionMs;
                    v.productVersionLs = v.fileVersionLs;
                }
                if (f.contains("companyName")) v.companyName = f["companyName"].get<std::string>();
                if (f.contains("internalName")) v.internalName = f["internalName"].get<std::string>();
                m->fileVersions_.push_back(std::move(v));
            }
        }
        if (doc.contains("adapters")) storage::loadAdapters(doc["adapters"], *m->storage_);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    return m;
}

Machine::Key* Machine::findKey(const std::string& normalized) {
    auto it = keys_.find(normalized);
    return it == keys_.end() ? nullptr : &it->second;
}

const Machine::Key* Machine::findKey(const std::string& normalized) const {
    auto it = keys_.find(normalized);
    return it == keys_.end() ? nullptr : &it->second;
}

bool Machine::keyExists(std::string_view keyPath) const {
    std::string path = normalizeKeyPath(keyPath);
    if (path.empty()) return false;
    if (path.find('\\') == std::string::npos) return true;  // a hive
    if (keys_.count(path)) return true;
    auto it = keys_.lower_bound(path + "\\");
    return it != keys_.end() && it->first.compare(0, path.size() + 1, path + "\\") == 0;
}

std::optional<RegistryValue> Machine::value(std::string_view keyPath, std::string_view name) const {
    const Key* key = findKey(normalizeKeyPath(keyPath));
    if (!key) return std::nullopt;
    for (const auto& [n, v] : key->values)
        if (sameText(n, name)) return v;
    return std::nullopt;
}

void Machine::createKey(std::string_view keyPath) {
    std::string path = normalizeKeyPath(keyPath);
    if (path.empty() || keys_.count(path)) return;
    keys_[path].path = std::string(keyPath);
}

void Machine::setValue(std::string_view keyPath, std::string_view name, RegistryValue value) {
    createKey(keyPath);
    Key* key = findKey(normalizeKeyPath(keyPath));
    if (!key) return;
    for (auto& [n, v] : key->values)
        if (sameText(n, name)) {
            v = std::move(value);
            return;
        }
    key->values.emplace_back(std::string(name), std::move(value));
}

void Machine::deleteKey(std::string_view keyPath) {
    std::string path = normalizeKeyPath(keyPath);
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == path || it->first.compare(0, path.size() + 1, path + "\\") == 0)
            it = keys_.erase(it);
        else
            ++it;
    }
}

std::optional<std::vector<std::string>> Machine::subKeyNames(std::string_view keyPath) const {
    if (!keyExists(keyPath)) return std::nullopt;
    std::string prefix = normalizeKeyPath(keyPath) + "\\";
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        std::string rest = it->first.substr(prefix.size());
        std::size_t slash = rest.find('\\');
        std::string upperName = rest.substr(0, slash);
        if (!seen.insert(upperName).second) continue;
        std::string name = upperName;
        if (slash == std::string::npos) {
            // The key as the scenario spelt it: its last component.
            const std::string& own = it->second.path;
            std::size_t last = own.find_last_of("\\/");
            std::string spelt = last == std::string::npos ? own : own.substr(last + 1);
            if (upperText(spelt) == upperName) name = spelt;
        }
        names.push_back(name);
    }
    return names;
}

const Service* Machine::findService(std::string_view name) const {
    for (const auto& s : services_)
        if (sameText(s.name, name)) return &s;
    return nullptr;
}

void Machine::addService(Service service) {
    // Every service has its key; values the scenario already set are kept.
    std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service.name;
    createKey(key);
    if (!value(key, "Type")) setValue(key, "Type", RegistryValue::dword(service.type));
    if (!value(key, "Start")) setValue(key, "Start", RegistryValue::dword(service.startType));
    if (!service.binaryPath.empty() && !value(key, "ImagePath"))
        setValue(key, "ImagePath", RegistryValue::string(service.binaryPath, kRegExpandString));
    services_.push_back(std::move(service));
}

bool Machine::updateDriver(std::string_view hardwareId, std::string_view infPath, bool force, bool& rebootRequired) {
    driverUpdates_.push_back({std::string(hardwareId), std::string(infPath), force});
    rebootRequired = false;
    for (const auto& d : devices_)
        for (const auto& id : d.hardwareIds)
            if (sameText(id, hardwareId)) return true;
    return false;
}

std::optional<FileVersion> Machine::fileVersion(std::string_view path) const {
    std::string wanted = normalizedFilePath(path);
    for (const auto& f : fileVersions_)
        if (normalizedFilePath(f.path) == wanted) return f;
    return std::nullopt;
}

}  // namespace sim
