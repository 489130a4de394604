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

// The driver installed for a device.
struct InstalledDriver {
    std::string description;
    std::string provider;
    std::string infName;        // "oem12.inf"
    std::string section;        // install section
    std::uint32_t flags = 0;    // driver install parameter flags (0x00800000 inbox driver, ...)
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
};

struct OperatingSystem {
    std::uint32_t platformId = 2;  // 2: Windows NT
    std::uint32_t major = 10;
    std::uint32_t minor = 0;
    std::uint32_t build = 20348;
    std::uint32_t servicePackMajor = 0;
    std::uint8_t productType = 3;      // 1 workstation, 2 domain controller, 3 server
    std::uint16_t architecture = 9;    // 0 x86, 5 ARM, 9 x64, 12 ARM64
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

    // Loads a scenario. Nullptr and an error text when it is not valid.
    static std::shared_ptr<Machine> fromJson(std::string_view text, std::string& error);
    static std::shared_ptr<Machine> fromFile(const std::string& path, std::string& error);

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
    const OperatingSystem& operatingSystem() const { return os_; }
    void setOperatingSystem(const OperatingSystem& os) { os_ = os; }
    const std::string& systemRoot() const { return systemRoot_; }

    // The storage adapters and their devices (sim/storage).
    storage::StorageStack& storage() { return *storage_; }

    // Console requests ("/consoleout") are only counted.
    void openConsole() { ++consoleRequests_; }
    int consoleRequests() const { return consoleRequests_; }

private:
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
    OperatingSystem os_;
    std::string systemRoot_ = "C:\\Windows";
    int consoleRequests_ = 0;
    std::shared_ptr<storage::StorageStack> storage_;
};

// "HKLM\a\b" -> "HKEY_LOCAL_MACHINE\A\B"; empty when the hive is unknown.
std::string normalizeKeyPath(std::string_view keyPath);

}  // namespace sim
