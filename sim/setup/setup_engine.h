#pragma once
// The setup API of the simulated machine: what installing from an INF file
// does to it. The registry lines of an install section (AddReg, DelReg), the
// services of a service section (AddService, DelService with their service
// install sections) and root-enumerated devices created from the INF's
// models. Files are not copied here: the platform layer copies them into the
// machine's mapped folders.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"
#include "sim/setup/inf_text.h"

namespace sim::setup {

// The kinds of actions of an install section (SPINST_*).
enum InstallFlag : std::uint32_t {
    kInstallLogConfig = 0x001,
    kInstallIniFiles = 0x002,
    kInstallRegistry = 0x004,
    kInstallIniToRegistry = 0x008,
    kInstallFiles = 0x010,
    kInstallBitRegistry = 0x020,
    kInstallRegisterServer = 0x040,
    kInstallUnregisterServer = 0x080,
    kInstallProfileItems = 0x100,
};

// Flags of an AddReg entry (field 4, FLG_ADDREG_*).
enum AddRegFlag : std::uint32_t {
    kAddRegBinaryValue = 0x00000001,
    kAddRegNoClobber = 0x00000002,
    kAddRegKeyOnly = 0x00000010,
    kAddRegTypeString = 0x00000000,
    kAddRegTypeMultiString = 0x00010000,
    kAddRegTypeExpandString = 0x00020000,
    kAddRegTypeDword = 0x00010001,
    kAddRegTypeMask = 0xFFFF0001,
};

// Answers of the setup API (Windows system and setup error numbers).
enum SetupError : std::uint32_t {
    kSetupFileNotFound = 2,
    kSetupServiceExists = 1073,
    kSetupSectionNotFound = 0xE0000101,
    kSetupDeviceInstanceExists = 0xE0000207,
};

// A root-enumerated device created with the class drivers of an INF, the
// last model line selected. Installing it writes its hardware id and
// description into its key and makes it a present device.
class RootDevice {
public:
    RootDevice(Machine& machine, std::string keyPath, PnpDevice device);
    std::uint32_t install();
    const std::vector<std::string>& hardwareIds() const { return device_.hardwareIds; }

private:
    Machine& machine_;
    std::string keyPath_;
    PnpDevice device_;
};

class SetupEngine {
public:
    explicit SetupEngine(Machine& machine) : machine_(machine) {}

    // The AddReg and DelReg lines of a section, when flags hold
    // kInstallRegistry; "HKR" entries are relative to registryRoot (a key
    // path with its hive). 0, or kSetupSectionNotFound.
    std::uint32_t installSection(const InfText& inf, std::string_view section, std::uint32_t flags,
                                 std::string_view registryRoot);
    // The AddService and DelService lines of a section. A service that
    // exists already answers kSetupServiceExists (the others are still
    // installed); a missing service install section kSetupSectionNotFound.
    std::uint32_t installServices(const InfText& inf, std::string_view section);
    // "ROOT\<NAME>\0000" with its class GUID in its key; kSetupDeviceInstanceExists
    // when the name is empty or the key exists.
    std::unique_ptr<RootDevice> createRootDevice(const InfText& inf, std::string_view infFileName,
                                                 std::string_view classGuid, std::string_view deviceName,
                                                 std::uint32_t& error);

private:
    void addRegistry(const InfLine& entry, const std::string& relativeRoot);
    void deleteRegistry(const InfLine& entry, const std::string& relativeRoot);

    Machine& machine_;
};

}  // namespace sim::setup
