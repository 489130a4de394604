#pragma once
// The simulated machine behind the platform layer's machine services.
//
// A machine is loaded from a JSON scenario (see sim/README.md): registry
// keys and values, services, present Plug and Play devices, version
// resources of files, the computer model and the operating system. Texts
// are UTF-8 here; the platform layer converts them. Nothing here installs
// or runs anything: requests that would change the machine are recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

namespace storage {
class StorageStack;
}

// Registry value types, numbered as Windows numbers them.
enum RegistryType : std::uint32_t {
    kRegNone = 0,
    kRegString = 1,
    kRegExpandString = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiString = 7,
    kRegQword = 11,
};

// A value as the registry hands it out: its type and raw bytes (texts as
// zero-terminated UTF-16LE, numbers little-endian).
struct RegistryValue {
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;

    static RegistryValue dword(std::uint32_t value);
    static RegistryValue qword(std::uint64_t value);
    static RegistryValue string(std::string_view utf8, std::uint32_t type = kRegString);
    static RegistryValue multiString(const std::vector<std::string>& utf8);
};

// Service types and states, numbered as the service control manager does.
enum ServiceType : std::uint32_t {
    kServiceKernelDriver = 0x01,
    kServiceFileSystemDriver = 0x02,
    kServiceAdapter = 0x04,
    kServiceRecognizerDriver = 0x08,
    kServiceOwnProcess = 0x10,
    kServiceShareProcess = 0x20,
};
enum ServiceState : std::uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
};

struct Service {
    std::string name;
    std::string displayName;
    std::uint32_t type = kServiceKernelDriver;
    std::uint32_t startType = 3;  // demand start
    std::uint32_t state = kServiceRunning;
    std::string binaryPath;       // as the configuration holds it ("\SystemRoot\System32\drivers\x.sys")
};

// The driver install parameter flag of an inbox driver.
inline constexpr std::uint32_t kDriverFlagInbox = 0x00100000;

// The driver installed for a device.
struct InstalledDriver {
    std::string description;
    std::string provider;
    std::string infName;        // "oem12.inf"
    std::string section;        // install section
    std::uint32_t flags = 0;    // driver install parameter flags (0x00100000 inbox driver, ...)
};

struct PnpDevice {
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::optional<InstalledDriver> driver;  // none: no driver installed
};

struct FileVersion {
    std::string path;  // compared without regard to case, "/" and "\" alike
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::optional<std::string> companyName;
    std::optional<std::string> internalName;
    // The string table's "FileVersion" ("6.2.0.64 Pass 3"); none without one.
    std::optional<std::string> fileVersionText;
};

struct OperatingSystem {
    std::uint32_t platformId = 2;  // 2: Windows NT
    std::uint32_t major = 10;
    std::uint32_t minor = 0;
    std::uint32_t build = 20348;
    std::uint32_t servicePackMajor = 0;
    std::uint8_t productType = 3;      // 1 workstation, 2 domain controller, 3 server
    std::uint16_t architecture = 9;    // 0 x86, 5 ARM, 9 x64, 12 ARM64
    std::string servicePackText;       // "Service Pack 2"; empty without one
    std::uint32_t productInfo = 7;     // GetProductInfo's product type (7 standard server)
    bool serverR2 = false;             // Windows Server 2003 R2 (system metric 89)
};

// Free space of one volume ("C:").
struct Disk {
    std::string drive;
    std::uint64_t freeBytes = 0;
};

// A file operation deferred to the next reboot (recorded; an empty target deletes).
struct PendingRename {
    std::string from;
    std::string to;
};

// A request to open a file through the shell (recorded, never carried out).
struct ShellRequest {
    std::string verb;
    std::string file;
    std::string parameters;
    std::string folder;
    int show = 0;
};

// A driver update that was asked for (recorded, never carried out).
struct DriverUpdateRequest {
    std::string hardwareId;
    std::string infPath;
    bool force = false;
};

class Machine {
public:
    Machine();

    // Loads a scenario. Nullptr and an error text naming the member when it
    // is not valid (see sim/scenario_reader.h). statePath names the file of
    // what devices keep between runs (sim/state_store.h); without one they
    // keep their changes for the machine's life only. A state file that is
    // not valid fails the load too.
    static std::shared_ptr<Machine> fromJson(std::string_view text, std::string& error,
                                             const std::string& statePath = {});
    static std::shared_ptr<Machine> fromFile(const std::string& path, std::string& error,
                                             const std::string& statePath = {});

    // Registry. Key paths begin with a hive ("HKLM\...", "HKEY_LOCAL_MACHINE\...");
    // a path without one is under the local machine hive. Names compare
    // without regard to ASCII case; the folders above a stored key exist too.
    bool keyExists(std::string_view keyPath) const;
    std::optional<RegistryValue> value(std::string_view keyPath, std::string_view name) const;
    void createKey(std::string_view keyPath);
    void setValue(std::string_view keyPath, std::string_view name, RegistryValue value);
    void deleteKey(std::string_view keyPath);  // the key and everything below it
    // The names of the keys right below a key, in the registry's order; none
    // when the key does not exist.
    std::optional<std::vector<std::string>> subKeyNames(std::string_view keyPath) const;

    // Services in the order the scenario lists them.
    const std::vector<Service>& services() const { return services_; }
    const Service* findService(std::string_view name) const;
    // Adds a service and its "SYSTEM\CurrentControlSet\Services\<name>" key.
    void addService(Service service);

    const std::vector<PnpDevice>& devices() const { return devices_; }
    void addDevice(PnpDevice device) { devices_.push_back(std::move(device)); }
    // Records the request; true when a present device carries the id.
    bool updateDriver(std::string_view hardwareId, std::string_view infPath, bool force, bool& rebootRequired);
    const std::vector<DriverUpdateRequest>& driverUpdates() const { return driverUpdates_; }

    std::optional<FileVersion> fileVersion(std::string_view path) const;
    void addFileVersion(FileVersion version) { fileVersions_.push_back(std::move(version)); }

    const std::string& computerModel() const { return computerModel_; }
    void setComputerModel(std::string model) { computerModel_ = std::move(model); }
    // What the firmware-table call for 'RSMB' returns (sim/smbios_table.h);
    // empty when the scenario gives no "smbios".
    const std::vector<std::uint8_t>& smbiosTable() const { return smbiosTable_; }
    void setSmbiosTable(std::vector<std::uint8_t> table) { smbiosTable_ = std::move(table); }
    const OperatingSystem& operatingSystem() const { return os_; }
    void setOperatingSystem(const OperatingSystem& os) { os_ = os; }
    const std::string& systemRoot() const { return systemRoot_; }

    // The storage adapters and their devices (sim/storage).
    storage::StorageStack& storage() { return *storage_; }

    void setSystemRoot(std::string root) { systemRoot_ = std::move(root); }
    void removeService(std::string_view name);  // the service and its key
    void deleteValue(std::string_view keyPath, std::string_view name);

    // Folders of the simulated machine that stand in a host folder: a
    // Windows path below the prefix (without regard to case) maps to the
    // host folder followed by the rest of the path. Writes below the system
    // root land only in such a folder.
    void mapFolder(std::string windowsPrefix, std::string hostFolder);
    // The host folder for a Windows path; none when no prefix covers it.
    std::optional<std::string> mappedPath(std::string_view windowsPath) const;
    // The path is the system root or lies below it.
    bool underSystemRoot(std::string_view windowsPath) const;

    // Files that are in use (a copy onto, delete or rename of them meets a sharing violation).
    void setFileInUse(std::string path) { filesInUse_.push_back(std::move(path)); }
    bool fileInUse(std::string_view path) const;

    const std::vector<Disk>& disks() const { return disks_; }
    void setDiskFree(std::string drive, std::uint64_t freeBytes);

    // Setup classes by name ("SCSIAdapter" -> its GUID); a few are built in.
    std::optional<std::string> setupClassGuid(std::string_view className) const;

    void recordPendingRename(PendingRename rename) { pendingRenames_.push_back(std::move(rename)); }
    const std::vector<PendingRename>& pendingRenames() const { return pendingRenames_; }
    void recordShellRequest(ShellRequest request) { shellRequests_.push_back(std::move(request)); }
    const std::vector<ShellRequest>& shellRequests() const { return shellRequests_; }

    // Console requests ("/consoleout") are only counted.
    void openConsole() { ++consoleRequests_; }
    int consoleRequests() const { return consoleRequests_; }

private:
    void load(const nlohmann::json& document);

    struct Key {
        std::string path;  // as first written, with the hive spelled out
        std::vector<std::pair<std::string, RegistryValue>> values;
    };
    Key* findKey(const std::string& normalized);
    const Key* findKey(const std::string& normalized) const;

    std::map<std::string, Key> keys_;  // by upper-cased full path
    std::vector<Service> services_;
    std::vector<PnpDevice> devices_;
    std::vector<FileVersion> fileVersions_;
    std::vector<DriverUpdateRequest> driverUpdates_;
    std::string computerModel_;
    std::vector<std::uint8_t> smbiosTable_;
    OperatingSystem os_;
    std::string systemRoot_ = "C:\\Windows";
    int consoleRequests_ = 0;
    std::shared_ptr<storage::StorageStack> storage_;

    std::vector<std::pair<std::string, std::string>> folders_;  // Windows prefix, host folder
    std::vector<std::string> filesInUse_;
    std::vector<Disk> disks_;
    std::vector<std::pair<std::string, std::string>> setupClasses_;
    std::vector<PendingRename> pendingRenames_;
    std::vector<ShellRequest> shellRequests_;
};

// "HKLM\a\b" -> "HKEY_LOCAL_MACHINE\A\B"; empty when the hive is unknown.
std::string normalizeKeyPath(std::string_view keyPath);

}  // namespace sim
