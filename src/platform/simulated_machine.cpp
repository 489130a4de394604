#include "platform/simulated_machine.h"

#include <filesystem>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/inf_file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace platform {
namespace {

std::string hiveName(RegistryHive hive) {
    switch (hive) {
    case RegistryHive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::Users: return "HKEY_USERS";
    }
    return "HKEY_LOCAL_MACHINE";
}

ServiceInfo toServiceInfo(const sim::Service& s) {
    ServiceInfo info;
    info.name = fromUtf8(s.name);
    info.displayName = fromUtf8(s.displayName);
    info.type = s.type;
    info.startType = s.startType;
    info.state = s.state;
    info.binaryPath = fromUtf8(s.binaryPath);
    return info;
}

std::vector<std::u16string> toWide(const std::vector<std::string>& texts) {
    std::vector<std::u16string> out;
    for (const auto& t : texts) out.push_back(fromUtf8(t));
    return out;
}

bool sameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}


namespace fs = std::filesystem;

fs::path fsPath(std::u16string_view path) {
#if defined(_WIN32)
    return fs::path(std::wstring(path.begin(), path.end()));
#else
    return fs::path(nativePath(toUtf8(path)));
#endif
}

std::u16string fileNameOf(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::u16string folderOf(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, cut));
}

// An INF line's field: 0 the key, 1 the first value, ...
std::u16string infField(const InfLine& line, std::size_t index) {
    if (index == 0) return line.key;
    return index <= line.fields.size() ? line.fields[index - 1] : std::u16string();
}

std::uint32_t parseInfNumber(std::u16string_view text) {
    std::string t = toUtf8(text);
    try {
        return static_cast<std::uint32_t>(std::stoul(t, nullptr, 0));
    } catch (...) {
        return 0;
    }
}

// A created root device of the simulated machine.
class SimulatedRootDevice final : public RootDevice {
public:
    SimulatedRootDevice(std::shared_ptr<sim::Machine> m, std::string keyPath, sim::PnpDevice device)
        : m_(std::move(m)), keyPath_(std::move(keyPath)), device_(std::move(device)) {}

    std::uint32_t install() override {
        if (!device_.hardwareIds.empty())
            m_->setValue(keyPath_, "HardwareID", sim::RegistryValue::multiString(device_.hardwareIds));
        if (device_.driver) m_->setValue(keyPath_, "DeviceDesc", sim::RegistryValue::string(device_.driver->description));
        m_->addDevice(device_);
        return 0;
    }
    bool restartNeeded() override { return false; }
    std::vector<std::u16string> hardwareIds() override { return toWide(device_.hardwareIds); }

private:
    std::shared_ptr<sim::Machine> m_;
    std::string keyPath_;
    sim::PnpDevice device_;
};

class SimulatedMachine final : public Machine {
public:
    explicit SimulatedMachine(std::shared_ptr<sim::Machine> m) : m_(std::move(m)) {}

    const char* backendName() const override { return "simulated"; }

    bool registryKeyExists(const RegistryKeyPath& key) override {
        if (!key.machineName.empty() || key.path.empty()) return false;
        return m_->keyExists(fullPath(key));
    }

    std::optional<RegistryValue> registryValue(const RegistryKeyPath& key, std::u16string_view name) override {
        if (!registryKeyExists(key)) return std::nullopt;
        auto v = m_->value(fullPath(key), toUtf8(name));
        if (!v) return std::nullopt;
        return RegistryValue{v->type, v->data};
    }

    bool openServiceManager(std::u16string_view machineName, std::uint32_t& error) override {
        if (!machineName.empty()) {
            error = kErrorMachineUnreachable;
            return false;
        }
        error = 0;
        return true;
    }

    std::optional<ServiceInfo> queryService(std::u16string_view name, std::uint32_t& error) override {
        const sim::Service* s = name.empty() ? nullptr : m_->findService(toUtf8(name));
        if (!s) {
            error = kErrorServiceDoesNotExist;
            return std::nullopt;
        }
        error = 0;
        return toServiceInfo(*s);
    }

    std::vector<ServiceInfo> enumerateServices(std::uint32_t typeMask) override {
        std::vector<ServiceInfo> out;
        for (const auto& s : m_->services())
            if (s.type & typeMask) out.push_back(toServiceInfo(s));
        return out;
    }

    std::optional<std::vector<PresentDevice>> presentDevices() override {
        std::vector<PresentDevice> out;
        for (const auto& d : m_->devices()) {
            PresentDevice p;
            p.instanceId = fromUtf8(d.instanceId);
            p.hardwareIds = toWide(d.hardwareIds);
            p.compatibleIds = toWide(d.compatibleIds);
            if (d.driver) {
                InstalledDriverInfo drv;
                drv.description = fromUtf8(d.driver->description);
                drv.provider = fromUtf8(d.driver->provider);
                drv.infName = fromUtf8(d.driver->infName);
                drv.section = fromUtf8(d.driver->section);
                drv.installFlags = d.driver->flags;
                p.driver = drv;
            }
            out.push_back(std::move(p));
        }
        return out;
    }

    bool updateDriverForDevices(std::u16string_view hardwareId, std::u16string_view infPath, bool force,
                                bool& rebootRequired) override {
        // Windows refuses an update from an INF that is not there; the
        // request is recorded all the same.
        if (!fileExistsWide(hostPath(infPath))) {
            m_->updateDriver(toUtf8(hardwareId), toUtf8(infPath), force, rebootRequired);
            rebootRequired = false;
            return false;
        }
        return m_->updateDriver(toUtf8(hardwareId), toUtf8(infPath), force, rebootRequired);
    }

    std::optional<VersionResource> versionResource(std::u16string_view path) override {
        auto f = m_->fileVersion(toUtf8(path));
        if (!f) return std::nullopt;
        VersionResource v;
        v.fileVersionMs = f->fileVersionMs;
        v.fileVersionLs = f->fileVersionLs;
        v.productVersionMs = f->productVersionMs;
        v.productVersionLs = f->productVersionLs;
        if (f->companyName) v.companyName = fromUtf8(*f->companyName);
        if (f->internalName) v.internalName = fromUtf8(*f->internalName);
        return v;
    }

    std::optional<std::vector<WmiValue>> wmiProperty(std::u16string_view nameSpace, std::u16string_view className,
                                                     std::u16string_view property) override {
        // The simulated machine knows one object: its computer system.
        if (!sameText(nameSpace, u"ROOT\\CIMV2") || !sameText(className, u"Win32_ComputerSystem"))
            return std::nullopt;
        WmiValue v;
        if (sameText(property, u"Model")) {
            v.kind = WmiValue::Kind::Text;
            v.text = fromUtf8(m_->computerModel());
        } else {
            return std::nullopt;
        }
        return std::vector<WmiValue>{v};
    }

    SystemIdentity systemIdentity() override {
        const sim::OperatingSystem& os = m_->operatingSystem();
        SystemIdentity id;
        id.platformId = os.platformId;
        id.major = os.major;
        id.minor = os.minor;
        id.build = os.build;
        id.servicePackMajor = os.servicePackMajor;
        id.servicePackText = fromUtf8(os.servicePackText);
        id.productType = os.productType;
        id.architecture = os.architecture;
        return id;
    }

    std::optional<KernelVersionNumbers> kernelVersionNumbers() override {
        const sim::OperatingSystem& os = m_->operatingSystem();
        // A free (retail) build carries 0xF in the top four bits.
        return KernelVersionNumbers{os.major, os.minor, os.build | 0xF0000000u};
    }

    std::u16string systemDirectory() override { return fromUtf8(m_->systemRoot()) + u"\\system32"; }

    bool openConsole(std::uint16_t) override {
        m_->openConsole();
        return true;
    }


    // ---- Files: below the system root only inside a mapped folder ----

    std::uint32_t copyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) override {
        std::u16string source, target;
        if (std::uint32_t e = resolve(from, source, false)) return e;
        if (std::uint32_t e = resolve(to, target, true)) return e;
        if (!fileExistsWide(source)) return kErrorFileNotFound;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        if (m_->fileInUse(toUtf8(to))) return kErrorSharingViolation;
        if (fileExistsWide(target) && failIfExists) return kErrorFileExists;
        return copyFileWide(source, target, failIfExists) ? 0 : kErrorAccessDenied;
    }

    std::uint32_t moveFile(std::u16string_view from, std::u16string_view to) override {
        std::u16string source, target;
        if (std::uint32_t e = resolve(from, source, true)) return e;
        if (std::uint32_t e = resolve(to, target, true)) return e;
        if (!fileExistsWide(source)) return kErrorFileNotFound;
        if (m_->fileInUse(toUtf8(from)) || m_->fileInUse(toUtf8(to))) return kErrorSharingViolation;
        if (fileExistsWide(target)) return kErrorAlreadyExists;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        std::error_code ec;
        fs::rename(fsPath(source), fsPath(target), ec);
        return ec ? kErrorAccessDenied : 0;
    }

    std::uint32_t moveFileAtReboot(std::u16string_view from, std::u16string_view to) override {
        // Only recorded: the simulated machine never reboots.
        m_->recordPendingRename({toUtf8(from), toUtf8(to)});
        return 0;
    }

    std::uint32_t deleteFile(std::u16string_view path) override {
        std::u16string target;
        if (std::uint32_t e = resolve(path, target, true)) return e;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        if (!fileExistsWide(target)) return kErrorFileNotFound;
        if (m_->fileInUse(toUtf8(path))) return kErrorSharingViolation;
        std::error_code ec;
        return fs::remove(fsPath(target), ec) && !ec ? 0 : kErrorAccessDenied;
    }

    std::uint32_t createDirectory(std::u16string_view path) override {
        std::u16string target;
        if (std::uint32_t e = resolve(path, target, true)) return e;
        if (directoryExistsWide(target) || fileExistsWide(target)) return kErrorAlreadyExists;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        return createDirectoryWide(target) ? 0 : kErrorAccessDenied;
    }

    std::u16string hostPath(std::u16string_view path) override {
        std::u16string host;
        resolve(path, host, false);
        return host;
    }

    std::optional<std::uint64_t> diskFreeBytes(std::u16string_view folder) override {
        std::string drive = toUtf8(folder.substr(0, 2));
        for (const auto& d : m_->disks())
            if (sameText(fromUtf8(d.drive).substr(0, 2), fromUtf8(drive))) return d.freeBytes;
        // The simulated machine's own system drive has only what the scenario says.
        if (sameText(fromUtf8(m_->systemRoot()).substr(0, 2), fromUtf8(drive))) return std::nullopt;
        std::u16string target;
        if (resolve(folder, target, false)) return std::nullopt;
        return diskFreeBytesWide(target);
    }

    // ---- Registry and INF engine ----

    bool createRegistryKey(const RegistryKeyPath& key) override {
        if (!key.machineName.empty() || key.path.empty()) return false;
        m_->createKey(fullPath(key));
        return true;
    }

    std::uint32_t installInfSection(std::u16string_view infPath, std::u16string_view section, std::uint32_t flags,
                                    const RegistryKeyPath& registryRoot, std::u16string_view) override {
        InfFile inf;
        if (!inf.load(hostPath(infPath))) return kErrorFileNotFound;
        const auto* lines = inf.section(section);
        if (!lines) return kErrorSectionNotFound;
        if (!(flags & kInfRegistry)) return 0;
        std::string root = fullPath(registryRoot);
        for (const auto& line : *lines) {
            bool add = sameText(line.key, u"AddReg");
            bool del = sameText(line.key, u"DelReg");
            if (!add && !del) continue;
            for (const auto& name : line.fields) {
                const auto* entries = inf.section(name);
                if (!entries) continue;
                for (const auto& entry : *entries) add ? addRegistry(entry, root) : deleteRegistry(entry, root);
            }
        }
        return 0;
    }

    std::uint32_t installInfServices(std::u16string_view infPath, std::u16string_view section) override {
        InfFile inf;
        if (!inf.load(hostPath(infPath))) return kErrorFileNotFound;
        const auto* lines = inf.section(section);
        if (!lines) return kErrorSectionNotFound;
        std::uint32_t result = 0;
        for (const auto& line : *lines) {
            std::string name = toUtf8(infField(line, 1));
            if (name.empty()) continue;
            if (sameText(line.key, u"DelService")) {
                m_->removeService(name);
            } else if (sameText(line.key, u"AddService")) {
                if (m_->findService(name)) {
                    result = kErrorServiceExists;
                    continue;
                }
                sim::Service service;
                service.name = name;
                service.state = sim::kServiceStopped;
                std::u16string installSection = infField(line, 3);
                const auto* settings = inf.section(installSection);
                if (!settings) return kErrorSectionNotFound;
                for (const auto& s : *settings) {
                    std::u16string v = infField(s, 1);
                    if (sameText(s.key, u"ServiceType")) service.type = parseInfNumber(v);
                    else if (sameText(s.key, u"StartType")) service.startType = parseInfNumber(v);
                    else if (sameText(s.key, u"DisplayName")) service.displayName = toUtf8(v);
                    else if (sameText(s.key, u"ServiceBinary")) service.binaryPath = toUtf8(systemRootPath(v));
                }
                if (service.displayName.empty()) service.displayName = name;
                m_->addService(service);
                std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name;
                for (const auto& s : *settings)
                    if (sameText(s.key, u"AddReg"))
                        for (const auto& addReg : s.fields)
                            if (const auto* entries = inf.section(addReg))
                                for (const auto& entry : *entries) addRegistry(entry, key);
            }
        }
        return result;
    }

    std::vector<std::u16string> classGuidsFromName(std::u16string_view className) override {
        auto guid = m_->setupClassGuid(toUtf8(className));
        if (!guid) return {};
        return {fromUtf8(*guid)};
    }

    std::unique_ptr<RootDevice> createRootDevice(std::u16string_view classGuid, std::u16string_view deviceName,
                                                 std::u16string_view infPath, std::uint32_t& error) override {
        error = 0;
        std::string name = toUtf8(deviceName);
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        std::string instance = "ROOT\\" + name + "\\0000";
        std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + instance;
        if (name.empty() || m_->keyExists(key)) {
            error = kErrorDeviceInstanceExists;
            return nullptr;
        }
        InfFile inf;
        if (!inf.load(hostPath(infPath))) {
            error = kErrorFileNotFound;
            return nullptr;
        }
        sim::PnpDevice device;
        device.instanceId = instance;
        // The class drivers of the INF: every model line of every
        // manufacturer; the last one stays selected.
        if (const auto* manufacturers = inf.section(u"Manufacturer")) {
            for (const auto& m : *manufacturers) {
                std::u16string models = infField(m, 1);
                std::vector<std::u16string> names{models};
                for (std::size_t i = 2; i <= m.fields.size(); ++i) names.push_back(models + u"." + infField(m, i));
                for (const auto& n : names) {
                    const auto* lines = inf.section(n);
                    if (!lines) continue;
                    for (const auto& l : *lines) {
                        sim::InstalledDriver driver;
                        driver.description = toUtf8(l.key);
                        driver.infName = toUtf8(fileNameOf(infPath));
                        driver.section = toUtf8(infField(l, 1));
                        device.driver = driver;
                        device.hardwareIds.clear();
                        for (std::size_t i = 2; i <= l.fields.size(); ++i)
                            device.hardwareIds.push_back(toUtf8(infField(l, i)));
                    }
                }
            }
        }
        m_->setValue(key, "ClassGUID", sim::RegistryValue::string(toUtf8(classGuid)));
        return std::make_unique<SimulatedRootDevice>(m_, key, std::move(device));
    }

    ProductInfo productInfo(std::uint32_t major, std::uint32_t, std::uint32_t, std::uint32_t) override {
        ProductInfo info;
        info.available = major >= 6;
        if (info.available) info.productType = m_->operatingSystem().productInfo;
        return info;
    }

    int systemMetric(int index) override {
        if (index == kSystemMetricServerR2) return m_->operatingSystem().serverR2 ? 1 : 0;
        return 0;
    }

    std::intptr_t shellExecute(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                               std::u16string_view folder, int show) override {
        // Recorded, never run: the simulated machine answers as the shell
        // would for a file that is there (42) or missing (2).
        m_->recordShellRequest({toUtf8(verb), toUtf8(file), toUtf8(parameters), toUtf8(folder), show});
        std::u16string target;
        if (resolve(file, target, false) == 0 && fileExistsWide(target)) return 42;
        return 2;
    }

private:
    std::string fullPath(const RegistryKeyPath& key) const { return hiveName(key.hive) + "\\" + toUtf8(key.path); }

    // The host path of a Windows path of the simulated machine. Mapped
    // folders stand for themselves; a write below an unmapped system root
    // is refused, so nothing reaches the real system.
    std::uint32_t resolve(std::u16string_view path, std::u16string& host, bool write) const {
        if (path.empty()) return kErrorPathNotFound;
        if (auto mapped = m_->mappedPath(toUtf8(path))) {
            host = fromUtf8(*mapped);
            return 0;
        }
        if (write && m_->underSystemRoot(toUtf8(path)) && !systemRootIsScratch()) return kErrorAccessDenied;
        host = std::u16string(path);
        return 0;
    }

    // A system root inside the host's temporary folder (a test's scratch
    // folder) stands for itself; any other is written only through a mapped folder.
    bool systemRootIsScratch() const {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec || temp.empty()) return false;
        fs::path given = fsPath(fromUtf8(m_->systemRoot()));
        if (!given.is_absolute()) return false;
        fs::path root = fs::weakly_canonical(given, ec);
        if (ec) return false;
        temp = fs::weakly_canonical(temp, ec);
        if (ec) return false;
        fs::path relative = root.lexically_relative(temp);
        return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
    }

    // "%12%\x.sys" as a service's image path ("\SystemRoot\System32\drivers\x.sys").
    static std::u16string systemRootPath(const std::u16string& binary) {
        static const std::pair<const char16_t*, const char16_t*> ids[] = {
            {u"%12%", u"\\SystemRoot\\System32\\drivers"},
            {u"%11%", u"\\SystemRoot\\System32"},
            {u"%10%", u"\\SystemRoot"},
        };
        for (const auto& [id, folder] : ids)
            if (binary.compare(0, std::char_traits<char16_t>::length(id), id) == 0)
                return folder + binary.substr(std::char_traits<char16_t>::length(id));
        return binary;
    }

    // The key of an AddReg or DelReg entry: its root ("HKR" is the given
    // root) and subkey.
    // The fields of an AddReg or DelReg entry (written without "=").
    static std::vector<std::u16string> entryFields(const InfLine& entry) {
        std::vector<std::u16string> f = entry.fields;
        if (!entry.key.empty()) f.insert(f.begin(), entry.key);
        return f;
    }

    static std::optional<std::string> entryKey(const InfLine& entry, const std::string& relativeRoot) {
        std::vector<std::u16string> f = entryFields(entry);
        if (f.empty()) return std::nullopt;
        const std::u16string& root = f[0];
        std::string base;
        if (sameText(root, u"HKR")) base = relativeRoot;
        else if (sameText(root, u"HKLM")) base = "HKEY_LOCAL_MACHINE";
        else if (sameText(root, u"HKCU")) base = "HKEY_CURRENT_USER";
        else if (sameText(root, u"HKCR")) base = "HKEY_CLASSES_ROOT";
        else if (sameText(root, u"HKU")) base = "HKEY_USERS";
        else return std::nullopt;
        std::string sub = f.size() > 1 ? toUtf8(f[1]) : std::string();
        return sub.empty() ? base : base + "\\" + sub;
    }

    void addRegistry(const InfLine& entry, const std::string& relativeRoot) {
        auto key = entryKey(entry, relativeRoot);
        if (!key) return;
        std::vector<std::u16string> f = entryFields(entry);
        m_->createKey(*key);
        if (f.size() < 3) return;
        std::string name = toUtf8(f[2]);
        std::uint32_t flags = f.size() > 3 ? parseInfNumber(f[3]) : 0;
        if (flags & 0x10) return;  // key only
        std::vector<std::u16string> values(f.begin() + std::min<std::size_t>(4, f.size()), f.end());
        if ((flags & 0x2) && m_->value(*key, name)) return;  // no clobber
        sim::RegistryValue v;
        std::uint32_t type = flags & 0xFFFF0001;
        if (type == 0x00010001) v = sim::RegistryValue::dword(values.empty() ? 0 : parseInfNumber(values[0]));
        else if (type == 0x00020000) v = sim::RegistryValue::string(values.empty() ? "" : toUtf8(values[0]), sim::kRegExpandString);
        else if (type == 0x00010000) {
            std::vector<std::string> texts;
            for (const auto& t : values) texts.push_back(toUtf8(t));
            v = sim::RegistryValue::multiString(texts);
        } else if (type & 0x1) {
            v.type = sim::kRegBinary;
            for (const auto& b : values) v.data.push_back(static_cast<std::uint8_t>(parseInfNumber(u"0x" + b)));
        } else {
            v = sim::RegistryValue::string(values.empty() ? "" : toUtf8(values[0]));
        }
        m_->setValue(*key, name, std::move(v));
    }

    void deleteRegistry(const InfLine& entry, const std::string& relativeRoot) {
        auto key = entryKey(entry, relativeRoot);
        if (!key) return;
        std::vector<std::u16string> f = entryFields(entry);
        if (f.size() > 2 && !f[2].empty()) m_->deleteValue(*key, toUtf8(f[2]));
        else m_->deleteKey(*key);
    }

    std::shared_ptr<sim::Machine> m_;
};

}  // namespace

std::unique_ptr<Machine> makeSimulatedMachine(std::shared_ptr<sim::Machine> simulated) {
    if (!simulated) simulated = std::make_shared<sim::Machine>();
    return std::make_unique<SimulatedMachine>(std::move(simulated));
}

std::shared_ptr<sim::Machine> loadSimulatedScenario() {
    auto path = getEnv("CORVEX_SIM_SERVER");
    if (!path || path->empty()) return nullptr;
    std::string error;
    std::shared_ptr<sim::Machine> m = sim::Machine::fromFile(nativePath(*path), error);
    if (!m) writeStderr("corvex: simulated server not loaded: " + error + "\n");
    return m;
}

std::unique_ptr<Machine> makeSimulatedMachine() { return makeSimulatedMachine(loadSimulatedScenario()); }

}  // namespace platform
