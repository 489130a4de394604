#include "platform/simulated_machine.h"

#include "platform/environment.h"
#include "platform/files.h"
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
        if (!fileExistsWide(infPath)) {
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

private:
    std::string fullPath(const RegistryKeyPath& key) const { return hiveName(key.hive) + "\\" + toUtf8(key.path); }

    std::shared_ptr<sim::Machine> m_;
};

}  // namespace

std::unique_ptr<Machine> makeSimulatedMachine(std::shared_ptr<sim::Machine> simulated) {
    if (!simulated) simulated = std::make_shared<sim::Machine>();
    return std::make_unique<SimulatedMachine>(std::move(simulated));
}

std::unique_ptr<Machine> makeSimulatedMachine() {
    auto path = getEnv("CORVEX_SIM_SERVER");
    std::shared_ptr<sim::Machine> m;
    if (path && !path->empty()) {
        std::string error;
        m = sim::Machine::fromFile(nativePath(*path), error);
        if (!m) writeStderr("corvex: simulated server not loaded: " + error + "\n");
    }
    return makeSimulatedMachine(std::move(m));
}

}  // namespace platform
