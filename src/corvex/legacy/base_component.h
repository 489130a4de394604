#pragma once
// CBaseComponent: the legacy component base beneath the main component. It
// reads the raw switches, keeps the setup log, tests for a 64-bit system,
// reads the package definition and install.xml, builds the present-device
// list and answers the property queries. It never throws: operations answer
// 1 or 0 (or small status numbers) and log what happened.
#include <cstdint>
#include <memory>
#include <vector>

#include "corvex/legacy/cmp_log2.h"
#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/package_file.h"
#include "corvex/legacy/str.h"
#include "corvex/legacy/tvk_xml_reader.h"
#include "corvex/legacy/win2000_device_list.h"

// Property ids of GetProperty.
enum : std::uint32_t {
    TVKPROP_NAME = 1,
    TVKPROP_DESCRIPTION = 2,
    TVKPROP_VERSIONCURRENT = 3,
    TVKPROP_VERSIONNEW = 4,
    TVKPROP_INSTALLSTATE = 5,
    TVKPROP_SUPPORTSILENTINSTALL = 6,
    TVKPROP_SUPPORTSILENTUPDATE = 7,
    TVKPROP_SUPPORTDOWNGRADE = 8,
};

// States of the install-state record (TVKPROP_INSTALLSTATE), its first field.
enum : std::uint32_t {
    kStateInstalledSame = 1,
    kStateInstalledOlder = 2,      // installed, older than the package
    kStateInstalledNewer = 3,
    kStateAbsentInstalled = 4,
    kStatePresentNotInstalled = 5,
    kStateNotApplicable = 6,
    kStateCannotInstall = 7,
    kStateUndetermined = 8,
};

// Install types named by install.xml.
enum : std::int32_t {
    kInstallTypeUnknown = -1,
    kInstallTypeLegacy = 1,
    kInstallTypePnp = 2,
    kInstallTypeVirtual = 3,
};

// One supported operating system of the package definition.
struct SupportedOSEntry {
    char16_t platform[64] = {};
    std::int32_t major = -1;           // -1: any
    std::int32_t minor = -1;
    std::int32_t servicePack = -1;
    std::uint16_t edition = 0xFFFF;    // 0xFFFF: any
    std::uint32_t minimumBuild = 0;
    std::uint32_t maximumBuild = 0xFFFFFFFF;
    std::uint32_t reserved = 0;
};

struct PresentDeviceEntry {
    W2KDEVINST device;
    CStr hardwareId;
};

// Keys of the message tables.
enum class LegacyMessage {
    NoDevicesSpecified,
    InstallError,
    NoDevicesFound,
    DeviceInstallFailed,
    ShellExecuteError,
    UnknownInfType,
    OsNotSupported,
    NoDiskSpace,
    MarkedForRemoval,
};

// Language index of a two-letter code: "fr" 1, "it" 2, "de" 3, "es" 4,
// "ja" 5, anything else (and none) 0.
int LanguageIndex(const char16_t* language);
// The text of a message in the column of a language index (0 to 5).
const char16_t* LegacyMessageText(LegacyMessage key, int languageIndex);

class CBaseComponent {
public:
    CBaseComponent();
    virtual ~CBaseComponent();
    CBaseComponent(const CBaseComponent&) = delete;
    CBaseComponent& operator=(const CBaseComponent&) = delete;

    virtual int Init();
    virtual void ReleaseResources();
    virtual int ReadPackageDefinition(const char16_t* path);
    virtual int ReadInstallXml(const char16_t* path);
    virtual int FindPackageDefinitionFile(char16_t* buffer, std::uint32_t size);
    virtual int Install(std::uint32_t unused1, std::uint64_t unused2, char16_t* message, std::uint32_t unused3,
                        const char16_t* language);
    virtual int InstallLegacy();
    virtual int InstallPnP(char16_t* message, const char16_t* language);
    virtual int InstallVirtual();
    virtual int GetProperty(std::uint32_t id, void* buffer, std::uint32_t size, const char16_t* language);
    virtual int GetName(char16_t* buffer, std::uint32_t size, const char16_t* language);
    virtual int GetDescription(char16_t* buffer, std::uint32_t size, const char16_t* language);
    virtual int GetCurrentVersion(char16_t* buffer, std::uint32_t size);
    virtual int GetNewVersion(char16_t* buffer, std::uint32_t size);
    virtual int GetInstallState(void* record, std::uint32_t sizeBytes, const char16_t* language);
    virtual int SupportsSilentInstall();
    virtual int SupportsSilentUpdate();
    virtual int SupportsDowngrade();
    virtual int IsOSSupported();
    virtual int IsDiskSpaceAvailable(const char16_t* folder);
    virtual int IsHardwarePresent();
    virtual int IsComponentInstalled();
    virtual int IsMarkedForRemoval();
    virtual int GetInstalledVersionStatus();
    virtual int CheckDependencies(char16_t* buffer, std::uint32_t size, const char16_t* language);
    virtual int IsSystemModelSupported(char16_t* message, std::uint32_t size, const char16_t* language);
    virtual void SetSilent(std::uint32_t silent);
    virtual void SetRequiredDiskSpace(std::uint32_t kilobytes);
    virtual void SetRebootRequired(std::uint32_t rebootRequired);
    virtual void SetTargetFile(const char16_t* path);
    virtual void SetInfFile(const char16_t* path, std::int32_t installType);
    virtual void AddHardwareId(const char16_t* id);
    virtual void AddSupportedOS(const SupportedOSEntry& entry);
    virtual const char16_t* GetInfFile();
    virtual int Is64BitOS();

    // The edition mask of a GetProductInfo product type.
    std::uint16_t GetWindowsEditionFromSystemValue(std::uint32_t productType);
    // The present device with the hardware id (without regard to letter
    // case); builds the present-device list first when it is empty.
    int FindPresentDevice(const char16_t* hardwareId, const PresentDeviceEntry** entry = nullptr);
    // The service's device count covers the package's present devices.
    int IsServiceEnumerationComplete(const char16_t* serviceName);

    // Rebuilds the present-device list (first id of each device only, or
    // every id without "&REV" and "&CC"); always 1.
    int BuildPresentDeviceList(int firstIdOnly);
    // Fills the OS major, minor and build from the kernel's version numbers.
    void ReadRuntimeVersion();
    // The message for a language: Japanese when asked for and present, else English.
    const char16_t* GetLocalizedMessage(LegacyMessage key, const char16_t* language) const;

    // What was read, for the main component and the checks.
    CCmpLog2* GetSetupLog() const { return m_log; }
    CTvkXMLReader* GetPackageReader() const { return m_packageReader; }
    // The package file as FindPackageDefinitionFile read it last (whether
    // or not it is a package definition); null before.
    const PackageFile* GetPackageFile() const { return m_packageFile.get(); }
    std::uint32_t GetNoOverwrite() const { return m_noOverwrite; }
    std::uint32_t GetIs64BitOS() const { return m_is64BitOS; }
    std::uint32_t GetRebootRequired() const { return m_rebootRequired; }
    std::uint32_t GetRequiredDiskSpace() const { return m_requiredDiskSpace; }
    std::uint32_t GetModelChecked() const { return m_modelChecked; }
    std::uint32_t GetModelSupported() const { return m_modelSupported; }
    std::uint32_t GetOsMajor() const { return m_osMajor; }
    std::uint32_t GetOsMinor() const { return m_osMinor; }
    std::uint32_t GetOsBuild() const { return m_osBuild; }
    const char16_t* GetPackageFileName() const { return m_packageFileName; }
    const char16_t* GetShellExecuteFile() const { return m_shellExecuteFile; }
    const char16_t* GetShellExecuteFolder() const { return m_shellExecuteFolder; }
    const CStr& GetInfSection() const { return m_infSection; }
    const CStr& GetServiceName() const { return m_serviceName; }
    std::int32_t GetInstallType() const { return m_installType; }
    const CStr& GetTargetFile() const { return m_sTargetFile; }
    const std::vector<SupportedOSEntry>& GetSupportedOperatingSystems() const { return m_supportedOS; }
    const std::vector<CStr>& GetHardwareIds() const { return m_hardwareIds; }
    const std::vector<PresentDeviceEntry>& GetPresentDevices() const { return m_presentDevices; }
    const std::vector<CStr>& GetScsiIds() const { return m_scsiIds; }

protected:
    std::uint32_t m_modelChecked = 0;
    std::uint32_t m_modelSupported = 1;
    std::uint32_t m_noOverwrite = 0;
    std::uint32_t m_osMajor = 0;
    std::uint32_t m_osMinor = 0;
    std::uint32_t m_osBuild = 0;
    CStr m_infFile;
    CStr m_infSection;
    CStr m_serviceName;
    std::int32_t m_installType = kInstallTypeUnknown;
    char16_t m_packageFileName[128] = {};
    char16_t m_shellExecuteFile[kLegacyPathChars] = {};
    char16_t m_shellExecuteFolder[kLegacyPathChars] = {};
    std::uint32_t m_silent = 1;
    std::uint32_t m_rebootRequired = 0;
    std::uint32_t m_is64BitOS = 0;
    std::uint32_t m_requiredDiskSpace = 0;
    CStr m_sTargetFile;
    CTvkXMLReader* m_packageReader = nullptr;
    std::unique_ptr<PackageFile> m_packageFile;
    std::vector<SupportedOSEntry> m_supportedOS;
    std::vector<CStr> m_hardwareIds;
    std::vector<PresentDeviceEntry> m_presentDevices;
    std::vector<CStr> m_scsiIds;
    std::uint32_t m_ownsLog = 1;
    CCmpLog2* m_log = nullptr;
    // Capacity in characters of the message buffer of the running Install
    // (its fourth value); messages are copied within it.
    std::uint32_t m_messageCapacity = 0;

protected:
    // The setup log, or a closed stand-in when it could not be created.
    CCmpLog2& Log();

private:
    void ReadSoftwareKeys(const CTvkXMLNode* package);
    void ReadSupportedDevices(const CTvkXMLNode* prerequisites);
    void ReadSupportedOperatingSystems(const CTvkXMLNode* prerequisites);
    void CopyMessage(char16_t* message, const char16_t* text) const;
};

// The preinstallation-environment test: 1 when the key
// "SYSTEM\CurrentControlSet\Control\MiniNT" exists, else 0.
int isWinPE();
// Gives the process a console with a 500-line screen buffer.
void OpenConsole();
