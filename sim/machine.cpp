/*
 * Builds a simulated Windows machine from a JSON scenario and answers for its registry, services,
 * drivers, files, disks and setup classes. fromFile() hands its text to fromJson(), which parses
 * it and runs load(); the code above those two turns scenario members into numbers, registry bytes
 * and versions. Registry keys live in one ordered map under the full upper-case path from
 * normalizeKeyPath(), so every lookup has to normalize first, and subkeys are found as runs of
 * keys with a common prefix. Services also write into that registry, so load() reads the registry
 * before them. File paths are kept as given and normalized only to compare them.
 */
#include "sim/machine.h"
#include "sim/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/scenario_reader.h"
#include "sim/smbios_table.h"
#include "sim/storage/os_disk_scenario.h"
#include "sim/storage/storage_scenario.h"

namespace sim {
namespace {

using json = nlohmann::json;




// UTF-8 to zero-terminated UTF-16LE bytes.
void appendUtf16(std::vector<std::uint8_t>& out, std::string_view text) {
    // Low byte first, which is the UTF-16LE order registry text is stored in.
    auto push = [&out](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // The lead byte gives the sequence length and the first bits, and each further byte adds six.
    // E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, and is stored as AC 20.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) { cp = c & 0x07; n = 4; }
        else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
        else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
        // A sequence cut short by the end of the text is taken as a single byte, so the loop below
        // does not read past the end.
        if (i + n > text.size()) n = 1;
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // Above 0xFFFF a code point needs a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            push(static_cast<char16_t>(0xD800 + (cp >> 10)));
            push(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            push(static_cast<char16_t>(cp));
        }
    }
    // The terminator is part of the stored data, so even an empty text yields two bytes.
    push(0);
}

// The form in which two file paths are compared, so that case and the kind of slash do not matter.
// Both sides must go through it; the result is not meant to be shown or opened.
std::string normalizedFilePath(std::string_view path) {
    std::string out = upperText(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// A member that is a name from a list or, where allowed, the number itself.
template <std::size_t N>
std::uint32_t namedNumber(ScenarioObject& o, std::string_view name, std::uint32_t fallback,
                          const std::pair<const char*, std::uint32_t> (&names)[N], std::uint32_t max) {
    // An absent member and an explicit null both mean the fallback, which load() sets to the
    // field's own default.
    const json* j = o.raw(name);
    if (!j || j->is_null()) return fallback;
    if (j->is_string()) {
        std::string t = upperText(j->get<std::string>());
        for (const auto& [n, v] : names)
            if (t == upperText(n)) return v;
        // A text that starts with a digit is not refused here but goes on to wholeNumber() below,
        // with the range check that plain numbers get. Other unknown texts fail with the list of
        // accepted names.
        if (t.empty() || (t[0] < '0' || t[0] > '9')) {
            std::string known;
            for (const auto& [n, v] : names) known += std::string(known.empty() ? "" : ", ") + "\"" + n + "\"";
            o.fail(name, "is \"" + j->get<std::string>() + "\", not one of " + known + " or a number");
        }
    }
    return static_cast<std::uint32_t>(ScenarioObject::wholeNumber(*j, o.memberPath(name), 0, max));
}

constexpr std::pair<const char*, std::uint32_t> kServiceTypes[] = {
    {"kernel", kServiceKernelDriver},     {"filesystem", kServiceFileSystemDriver},
    {"recognizer", kServiceRecognizerDriver}, {"ownProcess", kServiceOwnProcess},
    {"shareProcess", kServiceShareProcess},
};
constexpr std::pair<const char*, std::uint32_t> kServiceStates[] = {
    {"stopped", kServiceStopped}, {"running", kServiceRunning},
    {"starting", kServiceStartPending}, {"stopping", kServiceStopPending},
};
// Two names share the number 9, so a scenario may write either x64 or amd64.
constexpr std::pair<const char*, std::uint32_t> kArchitectures[] = {
    {"x86", 0}, {"arm", 5}, {"ia64", 6}, {"x64", 9}, {"amd64", 9}, {"arm64", 12},
};
constexpr std::pair<const char*, std::uint32_t> kProductTypes[] = {
    {"workstation", 1}, {"domainController", 2}, {"server", 3},
};
constexpr std::pair<const char*, std::uint32_t> kPlatforms[] = {
    {"Win32s", 0}, {"Windows", 1}, {"NT", 2},
};

// Each pair of digits becomes one byte, high digit first, in either case: "1aF0" gives 0x1A and
// 0xF0. An odd length is refused before the loop, which therefore can read hex[i + 1] without a
// check. An empty text gives no bytes.
std::vector<std::uint8_t> hexBytes(const std::string& hex, const std::string& path) {
    if (hex.size() % 2) scenarioFail(path, "needs pairs of hexadecimal digits");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            scenarioFail(path, "needs pairs of hexadecimal digits");
        };
        out.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    }
    return out;
}

// The JSON type picks the registry type: booleans and small whole numbers become REG_DWORD, texts
// REG_SZ and lists REG_MULTI_SZ. The object form {type, value} is for types JSON cannot express,
// such as REG_BINARY, or to force a width. The path goes along only to name the member in an
// error.
RegistryValue registryValueFrom(const json& j, const std::string& path) {
    if (j.is_boolean()) return RegistryValue::dword(j.get<bool>() ? 1 : 0);
    // Must come before the is_number() test, which is true for floats as well.
    if (j.is_number_float()) scenarioFail(path, "needs a whole number");
    if (j.is_number()) {
        auto v = ScenarioObject::wholeNumber(j, path, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::uint64_t>::max());
        // What does not fit 32 unsigned bits is widened: 4294967295 is still a DWORD, 4294967296
        // is a QWORD, and -1 becomes a QWORD with all bits set.
        if (v < 0 || v > 0xFFFFFFFFLL) return RegistryValue::qword(static_cast<std::uint64_t>(v));
        return RegistryValue::dword(static_cast<std::uint32_t>(v));
    }
    if (j.is_string()) return RegistryValue::string(j.get<std::string>());
    if (j.is_array()) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (!j[i].is_string()) scenarioFail(path + "[" + std::to_string(i) + "]", "needs a text");
            texts.push_back(j[i].get<std::string>());
        }
        return RegistryValue::multiString(texts);
    }
    if (j.is_object()) {
        ScenarioObject o(j, path);
        std::string type = upperText(o.requiredText("type"));
        if (!o.has("value")) o.fail("value", "is required");
        std::string valuePath = o.memberPath("value");
        const json& v = *o.raw("value");
        o.finish();
        // Checked only when called, because value may rightly be a number or a list for other
        // types.
        auto text = [&]() {
            if (!v.is_string()) scenarioFail(valuePath, "needs a text");
            return v.get<std::string>();
        };
        if (type == "REG_DWORD") return RegistryValue::dword(static_cast<std::uint32_t>(
                                     ScenarioObject::wholeNumber(v, valuePath, 0, 0xFFFFFFFFu)));
        if (type == "REG_QWORD") return RegistryValue::qword(static_cast<std::uint64_t>(
                                     ScenarioObject::wholeNumber(v, valuePath, 0, std::numeric_limits<std::uint64_t>::max())));
        if (type == "REG_SZ") return RegistryValue::string(text());
        if (type == "REG_EXPAND_SZ") return RegistryValue::string(text(), kRegExpandString);
        // A single text is wrapped into a list of one, so both spellings take the list branch
        // above.
        if (type == "REG_MULTI_SZ") return registryValueFrom(v.is_array() ? v : json::array({text()}), valuePath);
        if (type == "REG_BINARY") {
            RegistryValue out;
            out.type = kRegBinary;
            out.data = hexBytes(text(), valuePath);
            return out;
        }
        o.fail("type", "is \"" + type + "\", not one of REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
                       "REG_BINARY");
    }
    scenarioFail(path, "needs a number, a text, a list of texts or {type, value}");
}

void readVersion(ScenarioObject& o, std::string_view name, std::uint32_t& ms, std::uint32_t& ls) {
    auto text = o.optionalText(name);
    if (!text) return;
    // Four dotted numbers, each below 65536 ("1.2.3.4"; missing parts are 0).
    std::uint32_t parts[4] = {};
    std::size_t part = 0, pos = 0;
    bool digits = false;
    for (; pos < text->size(); ++pos) {
        char c = (*text)[pos];
        if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after every digit, so a part is at most 65535 before the next multiplication
            // and cannot overflow 32 bits.
            if (parts[part] > 0xFFFF) o.fail(name, "has a part above 65535");
            digits = true;
        } else if (c == '.' && digits && part < 3) {
            ++part;
            digits = false;
        } else {
            o.fail(name, "needs up to four dotted numbers, not \"" + *text + "\"");
        }
    }
    // Catches what the loop cannot see: an empty text, or one that ends in a dot such as "1.2.".
    if (!digits) o.fail(name, "needs up to four dotted numbers, not \"" + *text + "\"");
    ms = parts[0] << 16 | parts[1];
    ls = parts[2] << 16 | parts[3];
}

}  // namespace

// Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12.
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

// Each text brings its own terminator, and one more zero character ends the list: {"a"} becomes 61
// 00 00 00 00 00. An empty list is just the final two zero bytes.
RegistryValue RegistryValue::multiString(const std::vector<std::string>& utf8) {
    RegistryValue v;
    v.type = kRegMultiString;
    for (const auto& s : utf8) appendUtf16(v.data, s);
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

// Gives the one spelling under which a key is stored: "hklm/Software/" becomes
// "HKEY_LOCAL_MACHINE\SOFTWARE". An empty path, or one made only of slashes, gives an empty text,
// which callers treat as no key.
std::string normalizeKeyPath(std::string_view keyPath) {
    std::string path = upperText(keyPath);
    for (char& c : path)
        if (c == '/') c = '\\';
    while (!path.empty() && path.back() == '\\') path.pop_back();
    std::size_t slash = path.find('\\');
    std::string hive = path.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    // The full names are listed beside the short ones so that a path already normalized comes out
    // unchanged instead of being put below the local machine hive.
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

// The storage stack exists from the start, since fromJson() and load() use storage_ without
// checking it.
Machine::Machine() : storage_(std::make_shared<storage::StorageStack>()) {}

std::shared_ptr<Machine> Machine::fromFile(const std::string& path, std::string& error, const std::string& statePath) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the scenario " + path;
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto m = fromJson(text.str(), error, statePath);
    if (!m) error = path + ": " + error;
    return m;
}

// Returns null with the reason in error when anything throws, and the half-loaded machine is
// dropped, so a caller never gets a partly read scenario. On success error is left as it was.
std::shared_ptr<Machine> Machine::fromJson(std::string_view text, std::string& error, const std::string& statePath) {
    auto m = std::make_shared<Machine>();
    try {
        // The state store has to be in place before load() reads adapters and volumes into the
        // stack.
        m->storage_->setStateStore(std::make_shared<StateStore>(statePath));
        json doc;
        try {
            doc = json::parse(text.begin(), text.end());
        } catch (const json::exception& e) {
            // A syntax error, or a number beyond what the parser holds.
            throw ScenarioError(std::string("the scenario does not parse: ") + e.what());
        }
        m->load(doc);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    return m;
}

void Machine::load(const json& document) {
    ScenarioObject doc(document, "");
    doc.text("description");
    if (auto c = doc.optionalObject("computer")) {
        computerModel_ = c->text("model");
        c->finish();
    }
    if (auto smbios = readSmbios(doc)) smbiosTable_ = encodeSmbiosTable(*smbios);
    if (auto o = doc.optionalObject("os")) {
        // Starts from the type's defaults, so a scenario needs to name only the members that
        // differ.
        OperatingSystem os;
        os.platformId = namedNumber(*o, "platform", os.platformId, kPlatforms, 0xFFFFFFFFu);
        os.major = o->number<std::uint32_t>("major", os.major);
        os.minor = o->number<std::uint32_t>("minor", os.minor);
        os.build = o->number<std::uint32_t>("build", os.build);
        os.servicePackMajor = o->number<std::uint32_t>("servicePack", os.servicePackMajor, 0, 0xFFFF);
        os.architecture = static_cast<std::uint16_t>(namedNumber(*o, "architecture", os.architecture, kArchitectures, 0xFFFF));
        os.productType = static_cast<std::uint8_t>(namedNumber(*o, "productType", os.productType, kProductTypes, 0xFF));
        // Read after servicePackMajor because its default is built from it: 1 gives "Service Pack
        // 1", 0 an empty text.
        os.servicePackText = o->text("servicePackText", os.servicePackMajor
                                                            ? "Service Pack " + std::to_string(os.servicePackMajor)
                                                            : std::string());
        os.productInfo = o->number<std::uint32_t>("productInfo", os.productInfo);
        os.serverR2 = o->flag("r2", os.serverR2);
        o->finish();
        os_ = os;
    }
    systemRoot_ = doc.text("systemRoot", systemRoot_);
    if (auto folders = doc.optionalObject("folders"))
        for (const std::string& prefix : folders->memberNames()) mapFolder(prefix, folders->requiredText(prefix));
    for (const std::string& f : doc.texts("filesInUse")) setFileInUse(f);
    for (ScenarioObject& d : doc.objects("disks")) {
        setDiskFree(d.requiredText("drive"), d.requiredNumber<std::uint64_t>("freeBytes"));
        d.finish();
    }
    if (auto classes = doc.optionalObject("setupClasses"))
        for (const std::string& name : classes->memberNames()) setupClasses_.emplace_back(name, classes->requiredText(name));
    // Has to come before the services: addService() fills in only those values that are not there
    // yet, so what is written here wins.
    if (auto registry = doc.optionalObject("registry")) {
        for (const std::string& key : registry->memberNames()) {
            if (normalizeKeyPath(key).empty()) registry->fail(key, "is not a registry key path");
            ScenarioObject values = registry->object(key);
            createKey(key);
            for (const std::string& name : values.memberNames())
                setValue(key, name, registryValueFrom(*values.raw(name), values.memberPath(name)));
        }
    }
    for (ScenarioObject& s : doc.objects("services")) {
        Service svc;
        svc.name = s.requiredText("name");
        svc.displayName = s.text("displayName", svc.name);
        svc.type = namedNumber(s, "type", svc.type, kServiceTypes, 0xFFFFFFFFu);
        svc.startType = s.number<std::uint32_t>("start", svc.startType, 0, 4);
        svc.state = namedNumber(s, "state", svc.state, kServiceStates, 7);
        svc.binaryPath = s.text("binaryPath");
        s.finish();
        addService(std::move(svc));
    }
    for (ScenarioObject& d : doc.objects("pnpDevices")) {
        PnpDevice dev;
        dev.instanceId = d.text("instanceId");
        dev.hardwareIds = d.texts("hardwareIds");
        dev.compatibleIds = d.texts("compatibleIds");
        if (auto dr = d.optionalObject("driver")) {
            InstalledDriver drv;
            drv.description = dr->text("description");
            drv.provider = dr->text("provider");
            drv.infName = dr->text("inf");
            drv.section = dr->text("section");
            drv.flags = dr->number<std::uint32_t>("flags", 0);
            // The inbox flag is added to the numeric flags, not put in their place.
            if (dr->flag("inbox", false)) drv.flags |= kDriverFlagInbox;
            dr->finish();
            dev.driver = drv;
        }
        d.finish();
        devices_.push_back(std::move(dev));
    }
    for (ScenarioObject& f : doc.objects("fileVersions")) {
        FileVersion v;
        v.path = f.requiredText("path");
        readVersion(f, "fileVersion", v.fileVersionMs, v.fileVersionLs);
        // Without a productVersion of its own, a file reports its file version as the product
        // version too; the next readVersion() changes these only when the member is there.
        v.productVersionMs = v.fileVersionMs;
        v.productVersionLs = v.fileVersionLs;
        readVersion(f, "productVersion", v.productVersionMs, v.productVersionLs);
        v.companyName = f.optionalText("companyName");
        v.internalName = f.optionalText("internalName");
        v.fileVersionText = f.optionalText("fileVersionText");
        if (!v.fileVersionText && f.has("fileVersion"))
            v.fileVersionText = std::to_string(v.fileVersionMs >> 16) + "." + std::to_string(v.fileVersionMs & 0xFFFF) +
                                "." + std::to_string(v.fileVersionLs >> 16) + "." +
                                std::to_string(v.fileVersionLs & 0xFFFF);
        f.finish();
        fileVersions_.push_back(std::move(v));
    }
    if (const json* adapters = doc.raw("adapters")) storage::loadAdapters(*adapters, "adapters", *storage_);
    if (const json* volumes = doc.raw("volumes")) storage::loadVolumes(*volumes, "volumes", *storage_);
    doc.finish();
}

// Finds only keys that are stored themselves, by a path already normalized. A key that exists
// merely because a deeper one does is not found here, though keyExists() reports it.
Machine::Key* Machine::findKey(const std::string& normalized) {
    auto it = keys_.find(normalized);
    return it == keys_.end() ? nullptr : &it->second;
}

const Machine::Key* Machine::findKey(const std::string& normalized) const {
    auto it = keys_.find(normalized);
    return it == keys_.end() ? nullptr : &it->second;
}

// True for a bare hive, for a stored key, and for a key implied by a deeper one: storing HKLM\A\B
// makes HKLM\A exist as well.
bool Machine::keyExists(std::string_view keyPath) const {
    std::string path = normalizeKeyPath(keyPath);
    if (path.empty()) return false;
    if (path.find('\\') == std::string::npos) return true;  // a hive
    if (keys_.count(path)) return true;
    // The search starts at the path with its backslash, because "A\B 2" sorts between "A\B" and
    // "A\B\C" and would otherwise be met first. The backslash also keeps "A\BC" from counting as a
    // child of "A\B".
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

// An existing key is left alone with its values, and keeps the spelling it was first created with,
// from which subKeyNames() takes the name it reports.
void Machine::createKey(std::string_view keyPath) {
    std::string path = normalizeKeyPath(keyPath);
    if (path.empty() || keys_.count(path)) return;
    keys_[path].path = std::string(keyPath);
}

// Creates the key when needed. A value that is already there is replaced in place and keeps its
// first spelling and its position; an empty path stores nothing.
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

// Removes the key and everything below it. Matching the path plus a backslash spares neighbours
// that merely begin with the same letters.
void Machine::deleteKey(std::string_view keyPath) {
    std::string path = normalizeKeyPath(keyPath);
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == path || it->first.compare(0, path.size() + 1, path + "\\") == 0)
            it = keys_.erase(it);
        else
            ++it;
    }
}

// Lists the direct children, none when the key does not exist and an empty list when it has no
// children. Implied children are listed too: with only HKLM\A\B\C stored, HKLM\A has the child B.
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
        // Entries of one child need not be adjacent: "ACME", "ACME 2" and "ACME\TOOL" sort in that
        // order, so comparing with the previous name alone would list ACME twice.
        if (!seen.insert(upperName).second) continue;
        std::string name = upperName;
        // Only a stored child has a spelling of its own, and it sorts before its descendants, so
        // it is met first. An implied child is reported in upper case.
        if (slash == std::string::npos) {
            // The key as the scenario spelt it: its last component.
            const std::string& own = it->second.path;
            std::size_t last = own.find_last_of("\\/");
            std::string spelt = last == std::string::npos ? own : own.substr(last + 1);
            // Fails when the key was written with a trailing slash, whose last component is empty;
            // the upper-case name then stands.
            if (upperText(spelt) == upperName) name = spelt;
        }
        names.push_back(name);
    }
    return names;
}

// The pointer leads into services_, so it must not be kept once that service is removed.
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
    // Moved in last, because the lines above still read its fields.
    services_.push_back(std::move(service));
}

// Records every request, matched or not, and answers whether a device lists the hardware id;
// compatible ids are not considered. The device's own driver entry stays as it was.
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

void Machine::removeService(std::string_view name) {
    for (auto it = services_.begin(); it != services_.end(); ++it)
        if (sameText(it->name, name)) {
            // The key goes first, while the iterator still gives the name; after the erase it is
            // no longer valid, hence the return.
            deleteKey("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + it->name);
            services_.erase(it);
            return;
        }
}

void Machine::deleteValue(std::string_view keyPath, std::string_view name) {
    Key* key = findKey(normalizeKeyPath(keyPath));
    if (!key) return;
    for (auto it = key->values.begin(); it != key->values.end(); ++it)
        if (sameText(it->first, name)) {
            key->values.erase(it);
            return;
        }
}

namespace {

// The path below the prefix ("" for the prefix itself); none when the
// prefix does not cover it.
std::optional<std::string> below(std::string_view path, std::string_view prefix) {
    // Compared in normalized form but cut from the path as given: "C:\Windows\Inf" below
    // "c:/windows/" gives "\Inf" with its case kept.
    std::string p = normalizedFilePath(path), f = normalizedFilePath(prefix);
    while (!f.empty() && f.back() == '\\') f.pop_back();
    // An empty prefix, or one of slashes alone, covers nothing rather than everything.
    if (f.empty() || p.size() < f.size() || p.compare(0, f.size(), f) != 0) return std::nullopt;
    // The prefix must end at a folder boundary, so "C:\WindowsOld" is not below "C:\Windows".
    if (p.size() > f.size() && p[f.size()] != '\\') return std::nullopt;
    return std::string(path.substr(std::min(path.size(), f.size())));
}

}  // namespace

void Machine::mapFolder(std::string windowsPrefix, std::string hostFolder) {
    folders_.emplace_back(std::move(windowsPrefix), std::move(hostFolder));
}

std::optional<std::string> Machine::mappedPath(std::string_view windowsPath) const {
    // The longest prefix wins.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& f : folders_)
        if (below(windowsPath, f.first) && (!best || f.first.size() > best->first.size())) best = &f;
    // Of two prefixes of equal length the one mapped first is kept, since only a longer one
    // replaces it. The rest of the path is then appended as the caller spelt it, separators
    // included.
    if (!best) return std::nullopt;
    return best->second + *below(windowsPath, best->first);
}

bool Machine::underSystemRoot(std::string_view windowsPath) const {
    return below(windowsPath, systemRoot_).has_value();
}

bool Machine::fileInUse(std::string_view path) const {
    std::string wanted = normalizedFilePath(path);
    for (const auto& f : filesInUse_)
        if (normalizedFilePath(f) == wanted) return true;
    return false;
}

// Keeps one entry per drive; naming a drive again overwrites its free space.
void Machine::setDiskFree(std::string drive, std::uint64_t freeBytes) {
    for (auto& d : disks_)
        if (sameText(d.drive, drive)) {
            d.freeBytes = freeBytes;
            return;
        }
    disks_.push_back({std::move(drive), freeBytes});
}

// Classes from the scenario are searched first, so they can override a built-in one of the same
// name.
std::optional<std::string> Machine::setupClassGuid(std::string_view className) const {
    for (const auto& [name, guid] : setupClasses_)
        if (sameText(name, className)) return guid;
    static const std::pair<const char*, const char*> builtIn[] = {
        {"SCSIAdapter", "{4D36E97B-E325-11CE-BFC1-08002BE10318}"},
        {"System", "{4D36E97D-E325-11CE-BFC1-08002BE10318}"},
        {"HDC", "{4D36E96A-E325-11CE-BFC1-08002BE10318}"},
        {"Net", "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
        {"LegacyDriver", "{8ECC055D-047F-11D1-A537-0000F8753ED1}"},
    };
    for (const auto& [name, guid] : builtIn)
        if (sameText(name, className)) return std::string(guid);
    return std::nullopt;
}

}  // namespace sim
