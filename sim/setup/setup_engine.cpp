/*
 * Applies the registry, service and device parts of a parsed INF to the simulated machine.
 * installSection() and installServices() look up the sections their lines name and both hand
 * AddReg entries to addRegistry(), each with its own key for HKR to stand for. createRootDevice()
 * reads the models and returns a RootDevice, which is not added to the machine until the caller
 * runs its install(). Engine and devices hold a reference to the Machine, which must outlive them.
 */
#include "sim/setup/setup_engine.h"

#include <optional>

namespace sim::setup {
namespace {

std::uint32_t infNumber(std::string_view text) {
    try {
        // Base 0 lets the text choose: 0x10 is 16, 010 is 8 and 10 is 10. Empty or unreadable text
        // makes stoul throw and counts as 0.
        return static_cast<std::uint32_t>(std::stoul(std::string(text), nullptr, 0));
    } catch (...) {
        return 0;
    }
}

// The fields of an AddReg or DelReg entry (written without "=": a key, if
// the parser found one, is the first field).
std::vector<std::string> entryFields(const InfLine& entry) {
    std::vector<std::string> f = entry.fields;
    // Putting the key back in front keeps the root at index 0, the subkey at 1 and the value name
    // at 2, where the callers look.
    if (!entry.key.empty()) f.insert(f.begin(), entry.key);
    return f;
}

// The key of an AddReg or DelReg entry: its root ("HKR" is the given root)
// and subkey.
std::optional<std::string> entryKey(const std::vector<std::string>& f, const std::string& relativeRoot) {
    if (f.empty()) return std::nullopt;
    static const std::pair<const char*, const char*> roots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"},
        {"HKCR", "HKEY_CLASSES_ROOT"},  {"HKU", "HKEY_USERS"},
    };
    std::string base;
    if (sameName(f[0], "HKR")) base = relativeRoot;
    for (const auto& [alias, hive] : roots)
        if (sameName(f[0], alias)) base = hive;
    // An unknown root, or HKR with an empty relative root, yields no key, and both callers then
    // skip the entry.
    if (base.empty()) return std::nullopt;
    return f.size() > 1 && !f[1].empty() ? base + "\\" + f[1] : base;
}

// "%12%\x.sys" as a service's image path ("\SystemRoot\System32\drivers\x.sys").
std::string imagePath(const std::string& binary) {
    static const std::pair<const char*, const char*> dirids[] = {
        {"%12%", "\\SystemRoot\\System32\\drivers"},
        {"%11%", "\\SystemRoot\\System32"},
        {"%10%", "\\SystemRoot"},
    };
    for (const auto& [id, folder] : dirids)
        if (binary.compare(0, std::char_traits<char>::length(id), id) == 0)
            return folder + binary.substr(std::char_traits<char>::length(id));
    return binary;
}

}  // namespace

RootDevice::RootDevice(Machine& machine, std::string keyPath, PnpDevice device)
    : machine_(machine), keyPath_(std::move(keyPath)), device_(std::move(device)) {}

std::uint32_t RootDevice::install() {
    if (!device_.hardwareIds.empty())
        machine_.setValue(keyPath_, "HardwareID", RegistryValue::multiString(device_.hardwareIds));
    if (device_.driver) machine_.setValue(keyPath_, "DeviceDesc", RegistryValue::string(device_.driver->description));
    machine_.addDevice(device_);
    return 0;
}

std::uint32_t SetupEngine::installSection(const InfText& inf, std::string_view section, std::uint32_t flags,
                                          std::string_view registryRoot) {
    const auto* lines = inf.section(section);
    if (!lines) return kSetupSectionNotFound;
    if (!(flags & kInstallRegistry)) return 0;
    std::string root(registryRoot);
    for (const InfLine& line : *lines) {
        bool add = sameName(line.key, "AddReg");
        if (!add && !sameName(line.key, "DelReg")) continue;
        // One line may name several sections, handled in the order written; a name without a
        // section is passed over and the result stays 0.
        for (const std::string& name : line.fields)
            if (const auto* entries = inf.section(name))
                for (const InfLine& entry : *entries) add ? addRegistry(entry, root) : deleteRegistry(entry, root);
    }
    return 0;
}

std::uint32_t SetupEngine::installServices(const InfText& inf, std::string_view section) {
    const auto* lines = inf.section(section);
    if (!lines) return kSetupSectionNotFound;
    std::uint32_t result = 0;
    for (const InfLine& line : *lines) {
        std::string name = line.field(1);
        if (name.empty()) continue;
        if (sameName(line.key, "DelService")) {
            machine_.removeService(name);
            continue;
        }
        if (!sameName(line.key, "AddService")) continue;
        if (machine_.findService(name)) {
            // The existing service keeps its settings and the install section of this line is not
            // read; the code is returned at the end unless a later line lacks its section.
            result = kSetupServiceExists;
            continue;
        }
        const auto* settings = inf.section(line.field(3));
        // Leaves at once: services added by earlier lines stay, and later lines are not reached.
        if (!settings) return kSetupSectionNotFound;
        Service service;
        service.name = name;
        service.state = kServiceStopped;
        // Settings may come in any order, so all are gathered before the service is added; the
        // AddReg lines run in a second pass, with the service's own key as HKR.
        for (const InfLine& s : *settings) {
            std::string v = s.field(1);
            if (sameName(s.key, "ServiceType")) service.type = infNumber(v);
            else if (sameName(s.key, "StartType")) service.startType = infNumber(v);
            else if (sameName(s.key, "DisplayName")) service.displayName = v;
            else if (sameName(s.key, "ServiceBinary")) service.binaryPath = imagePath(v);
        }
        if (service.displayName.empty()) service.displayName = name;
        machine_.addService(service);
        std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name;
        for (const InfLine& s : *settings)
            if (sameName(s.key, "AddReg"))
                for (const std::string& addReg : s.fields)
                    if (const auto* entries = inf.section(addReg))
                        for (const InfLine& entry : *entries) addRegistry(entry, key);
    }
    return result;
}

std::unique_ptr<RootDevice> SetupEngine::createRootDevice(const InfText& inf, std::string_view infFileName,
                                                          std::string_view classGuid, std::string_view deviceName,
                                                          std::uint32_t& error) {
    error = 0;
    std::string name(deviceName);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The number is fixed and letters are raised first, so mydev and MyDev both give
    // ROOT\MYDEV\0000 and share one key.
    std::string instance = "ROOT\\" + name + "\\0000";
    std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + instance;
    if (name.empty() || machine_.keyExists(key)) {
        error = kSetupDeviceInstanceExists;
        return nullptr;
    }
    PnpDevice device;
    device.instanceId = instance;
    // The class drivers of the INF: every model line of every manufacturer
    // (its models section and the decorated ones); the last stays selected.
    if (const auto* manufacturers = inf.section("Manufacturer")) {
        for (const InfLine& m : *manufacturers) {
            std::string models = m.field(1);
            std::vector<std::string> names{models};
            // A line Maker = Models,NTamd64 looks for Models and then Models.NTamd64; names
            // without a section are skipped.
            for (std::size_t i = 2; i <= m.fields.size(); ++i) names.push_back(models + "." + m.field(i));
            for (const std::string& n : names) {
                const auto* lines = inf.section(n);
                if (!lines) continue;
                for (const InfLine& l : *lines) {
                    // A model line Name = Section,ID1,ID2 gives description Name, section Section
                    // and hardware ids ID1 and ID2; clearing the list keeps the ids of an earlier
                    // line from mixing in.
                    InstalledDriver driver;
                    driver.description = l.key;
                    driver.infName = std::string(infFileName);
                    driver.section = l.field(1);
                    device.driver = driver;
                    device.hardwareIds.clear();
                    for (std::size_t i = 2; i <= l.fields.size(); ++i) device.hardwareIds.push_back(l.field(i));
                }
            }
        }
    }
    machine_.setValue(key, "ClassGUID", RegistryValue::string(classGuid));
    return std::make_unique<RootDevice>(machine_, key, std::move(device));
}

void SetupEngine::addRegistry(const InfLine& entry, const std::string& relativeRoot) {
    std::vector<std::string> f = entryFields(entry);
    auto key = entryKey(f, relativeRoot);
    if (!key) return;
    // The key is made before the field count is tested, so an entry with only a root and a subkey
    // still creates its key.
    machine_.createKey(*key);
    if (f.size() < 3) return;
    const std::string& name = f[2];
    std::uint32_t flags = f.size() > 3 ? infNumber(f[3]) : 0;
    if (flags & kAddRegKeyOnly) return;
    if ((flags & kAddRegNoClobber) && machine_.value(*key, name)) return;
    // Values start at index 4; min() keeps the start inside a shorter entry, which then has no
    // values and leaves first empty.
    std::vector<std::string> values(f.begin() + std::min<std::size_t>(4, f.size()), f.end());
    std::string first = values.empty() ? std::string() : values[0];
    RegistryValue v;
    // The mask keeps the high half and bit 0, so 0x00010003 (DWORD, no clobber) selects
    // 0x00010001, while plain 0x00000001 matches no case and falls to the binary branch.
    switch (flags & kAddRegTypeMask) {
    case kAddRegTypeDword: v = RegistryValue::dword(infNumber(first)); break;
    case kAddRegTypeExpandString: v = RegistryValue::string(first, kRegExpandString); break;
    case kAddRegTypeMultiString: v = RegistryValue::multiString(values); break;
    case kAddRegTypeString: v = RegistryValue::string(first); break;
    default:
        if (flags & kAddRegBinaryValue) {
            v.type = kRegBinary;
            for (const std::string& b : values) v.data.push_back(static_cast<std::uint8_t>(infNumber("0x" + b)));
        } else {
            v = RegistryValue::string(first);
        }
    }
    machine_.setValue(*key, name, std::move(v));
}

void SetupEngine::deleteRegistry(const InfLine& entry, const std::string& relativeRoot) {
    std::vector<std::string> f = entryFields(entry);
    auto key = entryKey(f, relativeRoot);
    if (!key) return;
    // Only a value name narrows the deletion; without one the key itself is deleted.
    if (f.size() > 2 && !f[2].empty()) machine_.deleteValue(*key, f[2]);
    else machine_.deleteKey(*key);
}

}  // namespace sim::setup
