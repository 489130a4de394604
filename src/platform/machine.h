#pragma once
// Machine services: what the product asks of the Windows machine it runs on
// beyond files, the environment and the clock — the registry, the service
// control manager, the Plug and Play device list and driver updates, file
// version resources, the WMI model query, the system's identity and a
// console.
//
// Two backends: Win32 calls the real system (Windows build only);
// Simulated answers from the simulated machine in sim/ (always on Linux; on
// Windows when CORVEX_SIM_SERVER names a scenario). Texts are UTF-16.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

// ---- Registry -------------------------------------------------------------

enum class RegistryHive : std::uint32_t { ClassesRoot, CurrentUser, LocalMachine, Users };

// Value types as Windows numbers them.
enum : std::uint32_t {
    kRegString = 1,
    kRegExpandString = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiString = 7,
    kRegQword = 11,
};

// Access rights used by the product.
constexpr std::uint32_t kRegistryAllAccess = 0xF003F;
constexpr std::uint32_t kRegistryRead = 0x20019;
constexpr std::uint32_t kRegistryQueryValue = 0x0001;

// One key: hive, machine (empty: this machine), path below the hive, the
// access asked for and whether the 32-bit view of the registry is wanted.
struct RegistryKeyPath {
    RegistryHive hive = RegistryHive::LocalMachine;
    std::u16string machineName;
    std::u16string path;
    std::uint32_t access = kRegistryAllAccess;
    bool view32 = false;
};

// A value as the registry hands it out: type and raw bytes (texts as
// zero-terminated UTF-16LE, numbers little-endian).
struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// ---- Service control manager ---------------------------------------------

// Service kinds (bit mask) and states as the service control manager numbers them.
constexpr std::uint32_t kServiceKernelDriver = 0x01;
constexpr std::uint32_t kServiceFileSystemDriver = 0x02;
constexpr std::uint32_t kServiceRecognizerDriver = 0x08;
constexpr std::uint32_t kServiceOwnProcess = 0x10;
constexpr std::uint32_t kServiceShareProcess = 0x20;
constexpr std::uint32_t kServiceAllDriversAndPrograms = 0x3B;

struct ServiceInfo {
    std::u16string name;
    std::u16string displayName;
    std::uint32_t type = 0;
    std::uint32_t startType = 0;
    std::uint32_t state = 0;          // 1 stopped, 4 running ...
    std::u16string binaryPath;        // as configured ("\SystemRoot\System32\drivers\x.sys")
};


// ---- Plug and Play devices ------------------------------------------------

constexpr std::uint32_t kDriverFlagInbox = 0x00100000;

struct InstalledDriverInfo {
    std::u16string description;
    std::u16string provider;
    std::u16string infName;
    std::u16string section;
    std::uint32_t installFlags = 0;   // driver install parameter flags
};

struct PresentDevice {
    std::u16string instanceId;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::optional<InstalledDriverInfo> driver;  // none: no driver could be read
};

// ---- Version resources ----------------------------------------------------

struct VersionResource {
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::optional<std::u16string> companyName;   // US English, Unicode string table
    std::optional<std::u16string> internalName;
};

// ---- WMI ------------------------------------------------------------------

struct WmiValue {
    enum class Kind { Text, Int32, Bytes, Other } kind = Kind::Other;
    std::u16string text;
    std::int32_t number = 0;
    std::vector<std::uint8_t> bytes;
};

// ---- System identity ------------------------------------------------------

constexpr std::uint32_t kPlatformWindowsNt = 2;
constexpr std::uint16_t kArchitectureX86 = 0;
constexpr std::uint16_t kArchitectureX64 = 9;
constexpr std::uint16_t kArchitectureArm64 = 12;

struct SystemIdentity {
    std::uint32_t platformId = kPlatformWindowsNt;
    std::uint32_t major = 0, minor = 0, build = 0;
    std::uint32_t servicePackMajor = 0;
    std::u16string servicePackText;          // "Service Pack 2", empty without one
    std::uint8_t productType = 0;            // 1 workstation, 2 domain controller, 3 server
    std::uint16_t architecture = 0;          // native processor architecture
};

// The kernel's own version numbers; the build's top four bits are flags.
struct KernelVersionNumbers {
    std::uint32_t major = 0, minor = 0, build = 0;
};

// ---- Legacy installation: files, INF sections, root devices, shell ---------


// Kinds of actions of an INF install section (the setup API's flags).
constexpr std::uint32_t kInfLogConfig = 0x001;
constexpr std::uint32_t kInfIniFiles = 0x002;
constexpr std::uint32_t kInfRegistry = 0x004;
constexpr std::uint32_t kInfIniToRegistry = 0x008;
constexpr std::uint32_t kInfProfileItems = 0x100;

// The installed system's product type as GetProductInfo answers it.
struct ProductInfo {
    bool libraryLoaded = true;   // kernel32 could be loaded from the system folder
    bool available = false;      // the system offers the query
    std::uint32_t productType = 0;
};

// A root-enumerated device created with its class driver from an INF
// selected, not yet installed. Released when the object goes.
class RootDevice {
public:
    virtual ~RootDevice() = default;
    // Asks the class installer to install the device; 0 or the error.
    virtual std::uint32_t install() = 0;
    // The device's install parameters ask for a restart or a reboot.
    virtual bool restartNeeded() = 0;
    virtual std::vector<std::u16string> hardwareIds() = 0;
};

constexpr int kShowHidden = 0;
constexpr int kSystemMetricServerR2 = 89;

// ---- The interface --------------------------------------------------------

class Machine {
public:
    virtual ~Machine() = default;
    virtual const char* backendName() const = 0;

    // Registry. Each call opens the key, does its work and closes it again.
    virtual bool registryKeyExists(const RegistryKeyPath& key) = 0;
    virtual std::optional<RegistryValue> registryValue(const RegistryKeyPath& key, std::u16string_view name) = 0;

    // Service control manager. openServiceManager tells whether the manager
    // of the machine (empty: this one) can be opened with full access.
    virtual bool openServiceManager(std::u16string_view machineName, std::uint32_t& error) = 0;
    // Configuration and state of one service; none and the error when it cannot be opened.
    virtual std::optional<ServiceInfo> queryService(std::u16string_view name, std::uint32_t& error) = 0;
    // Every service whose type shares a bit with the mask, in every state.
    virtual std::vector<ServiceInfo> enumerateServices(std::uint32_t typeMask) = 0;

    // The present devices of all setup classes, in enumeration order, each
    // with the driver installed for it. None when the list cannot be had.
    virtual std::optional<std::vector<PresentDevice>> presentDevices() = 0;
    // Updates the driver of every present device with the hardware id from
    // the INF. False when nothing was updated.
    virtual bool updateDriverForDevices(std::u16string_view hardwareId, std::u16string_view infPath, bool force,
                                        bool& rebootRequired) = 0;

    // The version resource of a file; none when it has none.
    virtual std::optional<VersionResource> versionResource(std::u16string_view path) = 0;

    // The values of one property over the objects of a WMI class; none when
    // the namespace, class or property cannot be read.
    virtual std::optional<std::vector<WmiValue>> wmiProperty(std::u16string_view nameSpace,
                                                             std::u16string_view className,
                                                             std::u16string_view property) = 0;

    virtual SystemIdentity systemIdentity() = 0;
    // None when the kernel does not offer its version numbers.
    virtual std::optional<KernelVersionNumbers> kernelVersionNumbers() = 0;
    // The system folder ("C:\Windows\system32").
    virtual std::u16string systemDirectory() = 0;

    // Gives the process a console whose screen buffer has the given height
    // and binds the standard streams to it.
    virtual bool openConsole(std::uint16_t screenLines) = 0;

    // ---- Legacy installation. The defaults answer "not supported". ----

    // File operations; 0 or the platform error. copyFile replaces the
    // target unless failIfExists. moveFileAtReboot replaces `to` by `from`
    // at the next reboot; an empty `to` deletes `from` then.
    virtual std::uint32_t copyFile(std::u16string_view, std::u16string_view, bool) { return kErrorNotSupported; }
    virtual std::uint32_t moveFile(std::u16string_view, std::u16string_view) { return kErrorNotSupported; }
    virtual std::uint32_t moveFileAtReboot(std::u16string_view, std::u16string_view) { return kErrorNotSupported; }
    virtual std::uint32_t deleteFile(std::u16string_view) { return kErrorNotSupported; }
    // One folder level; kErrorAlreadyExists when it is there.
    virtual std::uint32_t createDirectory(std::u16string_view) { return kErrorNotSupported; }
    // Where the host reads a file of the machine (the simulated machine's
    // folders may stand in host folders); the path itself on Windows.
    virtual std::u16string hostPath(std::u16string_view path) { return std::u16string(path); }
    // Bytes free and available to the caller on the volume whose root is given ("C:\").
    virtual std::optional<std::uint64_t> diskFreeBytes(std::u16string_view) { return std::nullopt; }

    // Opens the key, creating it (and its parents) when missing.
    virtual bool createRegistryKey(const RegistryKeyPath&) { return false; }
    // Carries out the actions of the given kinds (kInf...) of an INF
    // section, registry actions relative to the root key, files from the
    // source folder; 0 or the platform error.
    virtual std::uint32_t installInfSection(std::u16string_view /*infPath*/, std::u16string_view /*section*/,
                                            std::uint32_t /*flags*/, const RegistryKeyPath& /*registryRoot*/,
                                            std::u16string_view /*sourceFolder*/) {
        return kErrorNotSupported;
    }
    // Installs the services named by the AddService and DelService lines of an INF section.
    virtual std::uint32_t installInfServices(std::u16string_view /*infPath*/, std::u16string_view /*section*/) {
        return kErrorNotSupported;
    }
    // The GUIDs of the setup class of that name.
    virtual std::vector<std::u16string> classGuidsFromName(std::u16string_view) { return {}; }
    // Creates and registers a root-enumerated device of the class (name, a
    // generated instance id), and selects the class drivers of the INF for
    // it in turn (the last stays selected). None and the error on failure.
    virtual std::unique_ptr<RootDevice> createRootDevice(std::u16string_view /*classGuid*/,
                                                         std::u16string_view /*deviceName*/,
                                                         std::u16string_view /*infPath*/, std::uint32_t& error) {
        error = kErrorNotSupported;
        return nullptr;
    }

    // The firmware table of a provider ('RSMB' = 0x52534D42 with table 0:
    // the raw SMBIOS data, an 8-byte header and the structure table) copied
    // into the buffer, as GetSystemFirmwareTable does: answers the table's
    // size, having copied it only when the buffer holds it; 0 when there is
    // no such table.
    virtual std::uint32_t systemFirmwareTable(std::uint32_t /*provider*/, std::uint32_t /*tableId*/,
                                              std::uint8_t* /*buffer*/, std::uint32_t /*size*/) {
        return 0;
    }

    // GetProductInfo for the given version (kernel32 from the system folder).
    virtual ProductInfo productInfo(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return {}; }
    virtual int systemMetric(int) { return 0; }
    // Opens a file through the shell; above 32 on success.
    virtual std::intptr_t shellExecute(std::u16string_view /*verb*/, std::u16string_view /*file*/,
                                       std::u16string_view /*parameters*/, std::u16string_view /*folder*/,
                                       int /*show*/) {
        return 0;
    }
};

// The active backend, chosen at the first call.
Machine& machine();
// Drops the active backend and the simulated machine of the process; the
// next machine() chooses again (tests, and after CORVEX_SIM_SERVER changed).
void resetMachine();

}  // namespace platform
