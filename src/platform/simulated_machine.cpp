/*
 * Answers the machine services (registry, services, drivers, host files, INF installs, root
 * devices) from the one sim::Machine of the process, turning the callers' UTF-16 into the
 * machine's UTF-8 and back. The backend object has no state of its own: a method that needs the
 * machine fetches it through simulatedMachine(), so one replaced between two calls serves the next
 * call. File operations go through resolve, which gives the host path and refuses unmapped writes
 * below the system root, and then act on real host files. The machine is made at first use, from a
 * scenario or empty, and is made, swapped and dropped under one mutex.
 */
#include "platform/simulated_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wide_host.h"
#include "sim/setup/inf_text.h"
#include "sim/storage/storage_stack.h"
#include "sim/setup/setup_engine.h"

namespace platform {
namespace {

std::string hiveName(RegistryHive hive) {
    switch (hive) {
    case RegistryHive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::Users: return "HKEY_USERS";
    }
    // Reached only by a value outside the four enumerators; it is taken as the local machine's
    // hive, so that fullPath still gives a well-formed key.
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



namespace fs = std::filesystem;

// Gives a path in the form std::filesystem takes. On Windows each UTF-16 unit becomes one wchar_t,
// both being 16 bits wide; elsewhere the text goes through UTF-8 and nativePath.
fs::path fsPath(std::u16string_view path) {
#if defined(_WIN32)
    return fs::path(std::wstring(path.begin(), path.end()));
#else
    return fs::path(nativePath(toUtf8(path)));
#endif
}

// Both separators count: "C:\drv\a.inf" and "C:/drv/a.inf" give "a.inf". A path without a
// separator is returned whole, and one that ends in a separator gives an empty name.
std::u16string fileNameOf(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// The counterpart of fileNameOf, without the separator: "C:\drv\a.inf" gives "C:\drv". A bare file
// name has no folder and gives an empty string.
std::u16string folderOf(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, cut));
}

// The bytes of a host file; false when it cannot be read. Opened without
// waiting, and only a regular file.
bool readHostFile(std::u16string_view path, std::string& bytes) {
    FileContents file = readRegularFileWide(path, UINT64_MAX, FileLinks::Followed);
    // A non-empty refusal is the sign of failure, not empty bytes: an empty file is read
    // successfully. On failure the caller's bytes stay as they were.
    if (!file.refusal.empty()) return false;
    bytes = std::move(file.bytes);
    return true;
}

// A root device of the simulated machine; keeps the machine alive.
class SimulatedRootDevice final : public RootDevice {
public:
    SimulatedRootDevice(std::shared_ptr<sim::Machine> m, std::unique_ptr<sim::setup::RootDevice> device)
        : m_(std::move(m)), device_(std::move(device)) {}

    std::uint32_t install() override { return device_->install(); }
    bool restartNeeded() override { return false; }
    std::vector<std::u16string> hardwareIds() override { return toWide(device_->hardwareIds()); }

private:
    // Declared before device_ on purpose: members are destroyed in reverse order, so the device
    // goes first, while its machine still exists.
    std::shared_ptr<sim::Machine> m_;
    std::unique_ptr<sim::setup::RootDevice> device_;
};

class SimulatedMachine final : public Machine {
public:
    const char* backendName() const override { return "simulated"; }

    // Only the local registry is simulated, so a key that names a machine is answered as absent.
    // An empty path, the hive itself, is answered the same way.
    bool registryKeyExists(const RegistryKeyPath& key) override {
        if (!key.machineName.empty() || key.path.empty()) return false;
        return simulated()->keyExists(fullPath(key));
    }

    std::optional<RegistryValue> registryValue(const RegistryKeyPath& key, std::u16string_view name) override {
        // The check also keeps keys with a machine name or an empty path away from fullPath, which
        // looks at neither. A missing key and a missing value both give no value.
        if (!registryKeyExists(key)) return std::nullopt;
        auto v = simulated()->value(fullPath(key), toUtf8(name));
        if (!v) return std::nullopt;
        return RegistryValue{v->type, v->data};
    }

    bool openServiceManager(std::u16string_view machineName, std::uint32_t& error) override {
        // Any machine name at all counts as a remote machine and is out of reach; only an empty
        // name opens the service manager.
        if (!machineName.empty()) {
            error = kErrorMachineUnreachable;
            return false;
        }
        error = 0;
        return true;
    }

    std::optional<ServiceInfo> queryService(std::u16string_view name, std::uint32_t& error) override {
        // An empty name never reaches the machine; it gets the same error as an unknown service.
        const sim::Service* s = name.empty() ? nullptr : simulated()->findService(toUtf8(name));
        if (!s) {
            error = kErrorServiceDoesNotExist;
            return std::nullopt;
        }
        error = 0;
        return toServiceInfo(*s);
    }

    // A service is listed when its type shares at least one bit with typeMask: type 0x10 passes a
    // mask of 0x30, type 0x01 does not. A mask of 0 lists nothing.
    std::vector<ServiceInfo> enumerateServices(std::uint32_t typeMask) override {
        std::vector<ServiceInfo> out;
        // Held in a local for the whole loop: a temporary pointer inside the range expression
        // would be released before the first pass, and a machine dropped meanwhile would take the
        // list with it.
        auto m = simulated();
        for (const auto& s : m->services())
            if (s.type & typeMask) out.push_back(toServiceInfo(s));
        return out;
    }

    // Gives a list in every case, an empty one for a machine without devices, so the caller never
    // sees the "no answer" result here.
    std::optional<std::vector<PresentDevice>> presentDevices() override {
        std::vector<PresentDevice> out;
        auto m = simulated();
        for (const auto& d : m->devices()) {
            PresentDevice p;
            p.instanceId = fromUtf8(d.instanceId);
            p.hardwareIds = toWide(d.hardwareIds);
            p.compatibleIds = toWide(d.compatibleIds);
            // p.driver stays unset for a device without a driver, which lets callers tell it from
            // a driver whose texts are empty.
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
            // The call is made for its record alone; its result is dropped, and the reboot flag it
            // may have set is cleared below, since nothing was installed.
            simulated()->updateDriver(toUtf8(hardwareId), toUtf8(infPath), force, rebootRequired);
            rebootRequired = false;
            return false;
        }
        return simulated()->updateDriver(toUtf8(hardwareId), toUtf8(infPath), force, rebootRequired);
    }

    std::optional<VersionResource> versionResource(std::u16string_view path) override {
        auto f = simulated()->fileVersion(toUtf8(path));
        if (!f) return std::nullopt;
        VersionResource v;
        v.fileVersionMs = f->fileVersionMs;
        v.fileVersionLs = f->fileVersionLs;
        v.productVersionMs = f->productVersionMs;
        v.productVersionLs = f->productVersionLs;
        // The two names are optional in the scenario's version data; one that is missing stays
        // unset instead of becoming an empty text.
        if (f->companyName) v.companyName = fromUtf8(*f->companyName);
        if (f->internalName) v.internalName = fromUtf8(*f->internalName);
        return v;
    }

    std::optional<std::vector<WmiValue>> wmiProperty(std::u16string_view nameSpace, std::u16string_view className,
                                                     std::u16string_view property) override {
        // The simulated machine knows one object: its computer system.
        if (!equalsNoCase(nameSpace, u"ROOT\\CIMV2") || !equalsNoCase(className, u"Win32_ComputerSystem"))
            return std::nullopt;
        WmiValue v;
        if (equalsNoCase(property, u"Model")) {
            v.kind = WmiValue::Kind::Text;
            v.text = fromUtf8(simulated()->computerModel());
        } else {
            return std::nullopt;
        }
        // A WMI query answers with one value per object, and there is one computer system, so the
        // list has a single entry. Any other namespace, class or property gives no value instead
        // of an empty list.
        return std::vector<WmiValue>{v};
    }

    SystemIdentity systemIdentity() override {
        auto m = simulated();
        const sim::OperatingSystem& os = m->operatingSystem();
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

    // The same numbers as systemIdentity, with the build marked: build 7601 (0x1DB1) comes back as
    // 0xF0001DB1, so a caller that wants the plain number must mask the top bits off.
    std::optional<KernelVersionNumbers> kernelVersionNumbers() override {
        auto m = simulated();
        const sim::OperatingSystem& os = m->operatingSystem();
        // A free (retail) build carries 0xF in the top four bits.
        return KernelVersionNumbers{os.major, os.minor, os.build | 0xF0000000u};
    }

    std::u16string systemDirectory() override { return fromUtf8(simulated()->systemRoot()) + u"\\system32"; }

    bool openConsole(std::uint16_t) override {
        simulated()->openConsole();
        return true;
    }


    // ---- Files: below the system root only inside a mapped folder ----

    std::uint32_t copyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) override {
        std::u16string source, target;
        // The source is only read, so it may lie below an unmapped system root; the target is
        // resolved for writing and is refused there.
        if (std::uint32_t e = resolve(from, source, false)) return e;
        if (std::uint32_t e = resolve(to, target, true)) return e;
        // The checks run in a fixed order, which decides the error when several apply: a missing
        // source is reported before a missing target folder, and a target in use before one that
        // exists. A failure of the copy itself has no finer cause here and becomes access denied.
        if (!fileExistsWide(source)) return kErrorFileNotFound;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        // Files in use are known to the machine by its own paths, so the question is put with the
        // path as the caller gave it, not with the resolved host path.
        if (simulated()->fileInUse(toUtf8(to))) return kErrorSharingViolation;
        if (fileExistsWide(target) && failIfExists) return kErrorFileExists;
        return copyFileWide(source, target, failIfExists) ? 0 : kErrorAccessDenied;
    }

    std::uint32_t moveFile(std::u16string_view from, std::u16string_view to) override {
        std::u16string source, target;
        // A move takes the file away from its old place, so the source needs the right to write as
        // much as the target does.
        if (std::uint32_t e = resolve(from, source, true)) return e;
        if (std::uint32_t e = resolve(to, target, true)) return e;
        if (!fileExistsWide(source)) return kErrorFileNotFound;
        if (simulated()->fileInUse(toUtf8(from)) || simulated()->fileInUse(toUtf8(to))) return kErrorSharingViolation;
        // Must come before the rename: std::filesystem::rename replaces an existing file on POSIX
        // systems, where this call has to fail.
        if (fileExistsWide(target)) return kErrorAlreadyExists;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        std::error_code ec;
        // The error_code form keeps a failure from leaving as an exception; any failure, such as a
        // target on another volume, becomes access denied.
        fs::rename(fsPath(source), fsPath(target), ec);
        return ec ? kErrorAccessDenied : 0;
    }

    // The paths are recorded as paths of the simulated machine, unresolved and unchecked. The
    // answer is 0 even when the source does not exist.
    std::uint32_t moveFileAtReboot(std::u16string_view from, std::u16string_view to) override {
        // Only recorded: the simulated machine never reboots.
        simulated()->recordPendingRename({toUtf8(from), toUtf8(to)});
        return 0;
    }

    std::uint32_t deleteFile(std::u16string_view path) override {
        std::u16string target;
        if (std::uint32_t e = resolve(path, target, true)) return e;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        if (!fileExistsWide(target)) return kErrorFileNotFound;
        if (simulated()->fileInUse(toUtf8(path))) return kErrorSharingViolation;
        std::error_code ec;
        // remove gives false without an error when there was nothing to remove, so a file that
        // vanished after the check above is also reported as a failure.
        return fs::remove(fsPath(target), ec) && !ec ? 0 : kErrorAccessDenied;
    }

    std::uint32_t createDirectory(std::u16string_view path) override {
        std::u16string target;
        if (std::uint32_t e = resolve(path, target, true)) return e;
        // A file of that name blocks the folder as well. Only one level is made: the parent must
        // exist already, as the next check demands.
        if (directoryExistsWide(target) || fileExistsWide(target)) return kErrorAlreadyExists;
        if (!directoryExistsWide(folderOf(target))) return kErrorPathNotFound;
        return createDirectoryWide(target) ? 0 : kErrorAccessDenied;
    }

    std::u16string hostPath(std::u16string_view path) override {
        std::u16string host;
        // The error code can be ignored: resolved for reading, only an empty path fails, and then
        // host is still empty, which is what the caller gets.
        resolve(path, host, false);
        return host;
    }

    std::optional<std::uint64_t> diskFreeBytes(std::u16string_view folder) override {
        // The first two characters are taken as the drive: "D:\data" gives "D:". Three sources
        // follow in order: a disk of the scenario with that drive, no answer for the system drive,
        // and the host's own free space for any other.
        std::string drive = toUtf8(folder.substr(0, 2));
        auto m = simulated();
        for (const auto& d : m->disks())
            if (equalsNoCase(fromUtf8(d.drive).substr(0, 2), fromUtf8(drive))) return d.freeBytes;
        // The simulated machine's own system drive has only what the scenario says.
        if (equalsNoCase(fromUtf8(simulated()->systemRoot()).substr(0, 2), fromUtf8(drive))) return std::nullopt;
        std::u16string target;
        if (resolve(folder, target, false)) return std::nullopt;
        return diskFreeBytesWide(target);
    }

    // ---- Registry and INF engine ----

    bool createRegistryKey(const RegistryKeyPath& key) override {
        // The same limits as registryKeyExists, so that each key created here can be found again
        // there.
        if (!key.machineName.empty() || key.path.empty()) return false;
        simulated()->createKey(fullPath(key));
        return true;
    }

    std::uint32_t installInfSection(std::u16string_view infPath, std::u16string_view section, std::uint32_t flags,
                                    const RegistryKeyPath& registryRoot, std::u16string_view) override {
        auto inf = readInf(infPath);
        // Whatever kept the INF from being read, the caller is told that the file was not found;
        // the codes of the setup engine come only from an INF that was read.
        if (!inf) return kErrorFileNotFound;
        // The engine works on a reference to the machine, so the local pointer has to outlive the
        // statement below.
        auto m = simulated();
        return sim::setup::SetupEngine(*m).installSection(*inf, toUtf8(section), flags, fullPath(registryRoot));
    }

    std::uint32_t installInfServices(std::u16string_view infPath, std::u16string_view section) override {
        auto inf = readInf(infPath);
        if (!inf) return kErrorFileNotFound;
        auto m = simulated();
        return sim::setup::SetupEngine(*m).installServices(*inf, toUtf8(section));
    }

    std::vector<std::u16string> classGuidsFromName(std::u16string_view className) override {
        // The machine knows at most one GUID for a class name, so the list has one entry, or none
        // for an unknown class.
        auto guid = simulated()->setupClassGuid(toUtf8(className));
        if (!guid) return {};
        return {fromUtf8(*guid)};
    }

    std::unique_ptr<RootDevice> createRootDevice(std::u16string_view classGuid, std::u16string_view deviceName,
                                                 std::u16string_view infPath, std::uint32_t& error) override {
        auto inf = readInf(infPath);
        if (!inf) {
            error = kErrorFileNotFound;
            return nullptr;
        }
        auto m = simulated();
        // The engine gets the INF's bare file name, cut from the caller's path, beside its
        // contents. error is handed through, so on a null result the caller sees what the engine
        // put there.
        auto device = sim::setup::SetupEngine(*m).createRootDevice(*inf, toUtf8(fileNameOf(infPath)), toUtf8(classGuid),
                                                                   toUtf8(deviceName), error);
        if (!device) return nullptr;
        // The machine's pointer moves into the wrapper, so the device can outlive a
        // resetSimulatedMachine() and still be installed.
        return std::make_unique<SimulatedRootDevice>(std::move(m), std::move(device));
    }

    ProductInfo productInfo(std::uint32_t major, std::uint32_t, std::uint32_t, std::uint32_t) override {
        ProductInfo info;
        // Decided by the major version the caller passes, not by the machine's own: 5 gives no
        // product information, 6 and above give the machine's product type.
        info.available = major >= 6;
        if (info.available) info.productType = simulated()->operatingSystem().productInfo;
        return info;
    }

    std::uint32_t systemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, std::uint8_t* buffer,
                                      std::uint32_t size) override {
        constexpr std::uint32_t kRawSmbios = 0x52534D42;  // 'RSMB'
        if (provider != kRawSmbios || tableId != 0) return 0;
        const std::vector<std::uint8_t>& table = simulated()->smbiosTable();
        const auto length = static_cast<std::uint32_t>(table.size());
        // Copies the whole table or nothing. A table of 300 bytes with a buffer of 256 leaves the
        // buffer untouched and still returns 300, so a caller can ask with a null buffer first and
        // then allocate.
        if (buffer != nullptr && length <= size) std::copy(table.begin(), table.end(), buffer);
        return length;
    }

    int systemMetric(int index) override {
        // The one metric that is simulated; every other index gives 0.
        if (index == kSystemMetricServerR2) return simulated()->operatingSystem().serverR2 ? 1 : 0;
        return 0;
    }

    std::intptr_t shellExecute(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                               std::u16string_view folder, int show) override {
        // Recorded, never run: the simulated machine answers as the shell
        // would for a file that is there (42) or missing (2).
        simulated()->recordShellRequest({toUtf8(verb), toUtf8(file), toUtf8(parameters), toUtf8(folder), show});
        std::u16string target;
        // Callers of the shell take a result above 32 as success, so 42 passes and 2 fails. The
        // request was recorded before this check, so a missing file leaves its record too.
        if (resolve(file, target, false) == 0 && fileExistsWide(target)) return 42;
        return 2;
    }

private:
    // Joins hive and path as the machine spells its keys: LocalMachine with "Software\X" gives
    // "HKEY_LOCAL_MACHINE\Software\X". key.machineName plays no part here.
    std::string fullPath(const RegistryKeyPath& key) const { return hiveName(key.hive) + "\\" + toUtf8(key.path); }

    // The host path of a Windows path of the simulated machine. Mapped
    // folders stand for themselves; a write below an unmapped system root
    // is refused, so nothing reaches the real system.
    std::uint32_t resolve(std::u16string_view path, std::u16string& host, bool write) const {
        if (path.empty()) return kErrorPathNotFound;
        // The mapping is asked first, so a mapped folder below the system root can be written
        // although the root around it cannot.
        if (auto mapped = simulated()->mappedPath(toUtf8(path))) {
            host = fromUtf8(*mapped);
            return 0;
        }
        // Refused before host is set, so a caller never holds a usable host path for a forbidden
        // write. Reading is not limited here.
        if (write && simulated()->underSystemRoot(toUtf8(path)) && !systemRootIsScratch()) return kErrorAccessDenied;
        host = std::u16string(path);
        return 0;
    }

    // A system root inside the host's temporary folder (a test's scratch
    // folder) stands for itself; any other is written only through a mapped folder.
    bool systemRootIsScratch() const {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec || temp.empty()) return false;
        fs::path given = fsPath(fromUtf8(simulated()->systemRoot()));
        // What a relative path means depends on the current folder, so a root that is not absolute
        // on the host is never taken as scratch.
        if (!given.is_absolute()) return false;
        // Both paths are brought to their resolved form, symbolic links and ".." included, before
        // they are compared; otherwise a link or a "..", though spelled below the temporary
        // folder, could lead out of it. The weak form accepts parts that do not exist yet.
        fs::path root = fs::weakly_canonical(given, ec);
        if (ec) return false;
        temp = fs::weakly_canonical(temp, ec);
        if (ec) return false;
        // With /tmp as the temporary folder, /tmp/run1/win gives "run1/win" and passes; /usr/win
        // gives "../usr/win" and fails; /tmp itself gives "." and fails. Paths without a common
        // root, such as two drives, give an empty result and fail.
        fs::path relative = root.lexically_relative(temp);
        return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
    }

    // The INF file of the simulated machine, read as its setup API reads it; none when it cannot be read.
    std::optional<sim::setup::InfText> readInf(std::u16string_view infPath) {
        std::string bytes;
        // Read through hostPath, so an INF in a mapped folder is found at its place on the host.
        if (!readHostFile(hostPath(infPath), bytes)) return std::nullopt;
        return sim::setup::InfText::parse(bytes);
    }

    // Returns a counted pointer, not a reference: the machine stays alive at least until the end
    // of the expression that called this. Loops over the machine's lists keep the pointer in a
    // local.
    static std::shared_ptr<sim::Machine> simulated() { return simulatedMachine(); }
};

}  // namespace

namespace {

// The exit status of a process whose simulated server cannot be loaded.
constexpr int kExitScenarioError = 78;

// Both are kept through the process exit: a worker thread that is still
// inside a request when the process exits (a flash task the update gave up
// on) must not find the machine freed under it. Freed when the module
// unloads (platform::untilUnload).
std::mutex& simulationMutex() {
    static std::mutex& m = platform::untilUnload(new std::mutex);
    return m;
}

// Gives the shared pointer itself, so it may be touched only with simulationMutex() held, as the
// three functions below do. An empty pointer means that no machine has been made yet.
std::shared_ptr<sim::Machine>& sharedMachine() {
    static auto& m = platform::untilUnload(new std::shared_ptr<sim::Machine>);
    return m;
}

// Applied to a machine loaded here and to one handed in, so tracing works the same for both. With
// a variable unset, or the clock variable other than "1", the machine keeps its own setting.
void setTraceFile(sim::Machine& m) {
    if (auto trace = getEnv("CORVEX_SIM_TRACE"); trace && !trace->empty()) m.storage().setTraceFile(nativePath(*trace));
    // The product's clock in the trace: how long a run's requests took.
    if (auto clock = getEnv("CORVEX_SIM_TRACE_CLOCK"); clock && *clock == "1") m.storage().setTraceClock(&monotonicMs);
}

}  // namespace

std::shared_ptr<sim::Machine> simulatedMachine() {
    // Held through the whole load, so that threads meeting at the first use get one machine: the
    // second waits and then finds it made.
    std::lock_guard<std::mutex> lock(simulationMutex());
    // A reference to the shared pointer: the assignments below store the machine for later calls.
    auto& m = sharedMachine();
    if (m) return m;
    auto path = getEnv("CORVEX_SIM_SERVER");
    if (path && !path->empty()) {
        std::string error;
        auto state = getEnv("CORVEX_SIM_STATE");
        m = sim::Machine::fromFile(nativePath(*path), error, state && !state->empty() ? nativePath(*state) : std::string());
        if (!m) {
            // A test bed that does not load must not run as an empty machine.
            writeStderr("corvex: the simulated server cannot be loaded: " + error + "\n");
            // _Exit runs no destructors or exit handlers and need not flush open streams, so what
            // is still buffered is written out first.
            std::fflush(nullptr);
            std::_Exit(kExitScenarioError);
        }
    } else {
        m = std::make_shared<sim::Machine>();
    }
    setTraceFile(*m);
    return m;
}

void resetSimulatedMachine() {
    std::lock_guard<std::mutex> lock(simulationMutex());
    // Gives up only the process's own share: a request that still holds the old machine finishes
    // on it, and it is freed with the last holder.
    sharedMachine().reset();
}

void setSimulatedMachine(std::shared_ptr<sim::Machine> simulated) {
    if (!simulated) simulated = std::make_shared<sim::Machine>();
    setTraceFile(*simulated);
    std::lock_guard<std::mutex> lock(simulationMutex());
    // If nothing else holds the old machine, it is destroyed here with the mutex held, so its
    // destruction must not call simulatedMachine(), which takes the same non-recursive mutex.
    sharedMachine() = std::move(simulated);
}

// Loads nothing yet: the scenario is read, and a bad one ends the process, at the first call that
// needs the machine.
std::unique_ptr<Machine> makeSimulatedMachine() { return std::make_unique<SimulatedMachine>(); }

}  // namespace platform
