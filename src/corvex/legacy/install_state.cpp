// The legacy prerequisite checks of CBaseComponent (operating system and
// edition, disk space, hardware, installed service, removal pending,
// installed version) and the install state they add up to.
#include <cstring>

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/driver_service.h"
#include "corvex/legacy/file_version.h"
#include "corvex/legacy/inf.h"
#include "corvex/legacy/reg_key.h"
#include "platform/machine.h"

namespace {

// The install state record: the state, then a message of 1024 characters.
constexpr std::uint32_t kInstallStateRecordBytes = 2052;
// Together with the state this fills the record exactly: 4 bytes + 1024 characters of 2 bytes =
// 2052 bytes. Changing one constant means changing the other.
constexpr std::size_t kInstallStateMessageChars = 1024;
// Larger than the message in the record, so a long text from the dependency or model check is cut
// only when it is copied there.
constexpr std::size_t kScratchMessageChars = 4096;

// The first run of decimal digits in the text; 0 when it has none.
int firstNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9')) ++i;
    // Wider than the result, so the step that passes the 32-bit limit can be detected before it
    // overflows; such a number is returned as 0x7FFFFFFF. "Service Pack 2" gives 2.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(value);
}

const char16_t* yesNo(int answer) { return answer ? u"Yes" : u"No"; }

}  // namespace

// ---- Operating system --------------------------------------------------------------------

std::uint16_t CBaseComponent::GetWindowsEditionFromSystemValue(std::uint32_t productType) {
    // The result is a set of bits, not a plain number: IsOSSupported accepts an entry only if its
    // edition holds all of these bits. Each product type therefore has two values, chosen by
    // whether the system is an R2 server. Types not listed, and the 0 used when no product type is
    // known, take the default.
    bool r2 = platform::machine().systemMetric(platform::kSystemMetricServerR2) != 0;
    switch (productType) {
    case 8: return r2 ? 0x0404 : 0x0405;             // datacenter server
    case 9:
    case 25: return r2 ? 0x0204 : 0x0205;            // small business server, premium
    case 12: return r2 ? 0x0408 : 0x040A;            // datacenter server core
    case 13:
    case 14: return r2 ? 0x0108 : 0x0102;            // standard and enterprise server core
    default: return r2 ? 0xFF04 : 0xFF05;
    }
}

// Gathers the platform, service pack, edition and version of the running system, then walks the
// supported entries and returns 1 at the first that fits in every respect. A package without
// entries puts no limit on the system.
int CBaseComponent::IsOSSupported() {
    CCmpLog2& log = Log();
    if (m_supportedOS.empty()) {
        log.Write(1, kLogKindPlain, CMPLOG_HERE,
                  u"IsOSSupported: No supported_operating_system entries in package definition\r\n");
        return 1;
    }
    platform::Machine& machine = platform::machine();
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Calling GetVersionEx\r\n");
    platform::SystemIdentity id = machine.systemIdentity();
    int servicePack = firstNumber(id.servicePackText);
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: GetVersionEx returned %d.%d Service Pack %d build %u\r\n",
              static_cast<int>(id.major), static_cast<int>(id.minor), servicePack, id.build);

    platform::ProductInfo product =
        machine.productInfo(id.major, id.minor, static_cast<std::uint32_t>(servicePack), 0);
    // Without the library the check ends as "not supported", before an entry is looked at. A
    // library that loads but offers no product information is tolerated: the product type then
    // stays 0.
    if (!product.libraryLoaded) {
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: LoadLibrary Call for kernel32.dll - fails\r\n");
        return 0;
    }

    // Stays empty for other architectures and for systems that are not NT, so an entry that names
    // a platform cannot match there.
    const char16_t* platformName = u"";
    if (id.platformId == platform::kPlatformWindowsNt) {
        if (id.architecture == platform::kArchitectureX64) {
            platformName = u"nt_x86-64";
            log.Write(1, kLogKindPlain, CMPLOG_HERE,
                      u"IsOSSupported: sysinfo.wProcessorArchitecture: (nt_x86-64) PROCESSOR_ARCHITECTURE_AMD64\r\n");
        } else if (id.architecture == platform::kArchitectureX86) {
            platformName = u"nt";
            log.Write(1, kLogKindPlain, CMPLOG_HERE,
                      u"IsOSSupported: sysinfo.wProcessorArchitecture: (nt) PROCESSOR_ARCHITECTURE_INTEL\r\n");
        } else {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: sysinfo.wProcessorArchitecture: (NULL) %d\r\n",
                      static_cast<int>(id.architecture));
        }
    } else {
        log.Write(1, kLogKindPlain, CMPLOG_HERE,
                  u"IsOSSupported: sysinfo.wProcessorArchitecture (NULL), osvi.dwPlatformId is not "
                  u"VER_PLATFORM_WIN32_NT\r\n");
    }

    std::uint32_t productType = 0;
    // GetProductInfo exists from version 6.0 on; older systems keep product type 0 and get the
    // default edition.
    if (id.major > 5 && product.available) {
        productType = product.productType;
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: GetProductInfo returned dwEdition (0x%X)\r\n",
                  productType);
    }
    std::uint16_t edition = GetWindowsEditionFromSystemValue(productType);
    log.Write(1, kLogKindPlain, CMPLOG_HERE,
              u"IsOSSupported: GetWindowsEditionFromSystemValue returned Current.nEdition (0x%X)\r\n",
              static_cast<unsigned>(edition));

    // The entries are compared with m_osMajor, m_osMinor and m_osBuild, not with the numbers
    // GetVersionEx gave. The earlier query still supplies the service pack, the platform and the
    // major version that decides on the product type.
    ReadRuntimeVersion();
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Runtime library returned %d.%d build %u\r\n",
              static_cast<int>(m_osMajor), static_cast<int>(m_osMinor), m_osBuild);
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Current OS major %d minor %d SP %d edition 0x%X build %u\r\n",
              static_cast<int>(m_osMajor), static_cast<int>(m_osMinor), servicePack, static_cast<unsigned>(edition),
              m_osBuild);

    int index = 0;
    for (const SupportedOSEntry& entry : m_supportedOS) {
        // Counts rejected entries too, so the number in the log is the entry's position in the
        // list, starting at 0.
        int number = index++;
        if (CStr(entry.platform).CompareNoCase(platformName) != 0) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Supported OS entry %d wrong architecture\r\n",
                      number);
            continue;
        }
        log.Write(1, kLogKindPlain, CMPLOG_HERE,
                  u"IsOSSupported: Supported OS entry %d major %d minor %d SP %d edition 0x%X build %u to %u\r\n", number,
                  entry.major, entry.minor, entry.servicePack, static_cast<unsigned>(entry.edition), entry.minimumBuild,
                  entry.maximumBuild);
        // In an entry, -1 stands for any value. A wrong platform or major version ends the entry
        // at once, whereas the checks below run on after a mismatch so that the log shows each
        // reason.
        if (entry.major != -1 && entry.major != static_cast<std::int32_t>(m_osMajor)) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Major version does not match\r\n");
            continue;
        }
        bool match = true;
        if (entry.minor != -1 && entry.minor != static_cast<std::int32_t>(m_osMinor)) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Minor version does not match\r\n");
            match = false;
        }
        // The entry gives a minimum: service pack 1 is met by an installed service pack 2, but not
        // the other way round.
        if (entry.servicePack != -1 && entry.servicePack > servicePack) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Service Pack newer than installed Service Pack\r\n");
            match = false;
        }
        // All bits of the current edition must be in the entry. With edition 0x0405, an entry of
        // 0xFF05 matches (0xFF05 & 0x0405 = 0x0405), while 0x0404 does not, because the lowest bit
        // is lost.
        if ((entry.edition & edition) != edition) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Edition does not match\r\n");
            match = false;
        }
        // Both ends belong to the range, so a minimum equal to the maximum admits exactly one
        // build.
        if (m_osBuild < entry.minimumBuild || m_osBuild > entry.maximumBuild) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Build number out of range\r\n");
            match = false;
        }
        if (match) {
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"IsOSSupported: Match found\r\n");
            return 1;
        }
    }
    return 0;
}

// ---- Disk space and hardware ------------------------------------------------------------------

int CBaseComponent::IsDiskSpaceAvailable(const char16_t* folder) {
    // A requirement of 0 means none was set, and the folder is then not queried at all.
    if (m_requiredDiskSpace == 0) return 1;
    // Kilobytes compared in 64 bits: a volume with 4 TiB or more free space
    // must not wrap round to "not enough".
    std::uint64_t kilobytes = GetFreeDiskSpace(folder) / 1024;
    // The requirement is in kilobytes, and the free space was rounded down: 1023 free bytes count
    // as 0 and fail a requirement of 1.
    return kilobytes >= m_requiredDiskSpace ? 1 : 0;
}

// Looks the id up without regard to case and returns 1 with the first device that has it. On 0 the
// caller's entry pointer is left untouched. The entry points into m_presentDevices, so it must not
// be used after that list is changed.
int CBaseComponent::FindPresentDevice(const char16_t* hardwareId, const PresentDeviceEntry** entry) {
    if (!hardwareId) return 0;
    // The list is built on first use and then kept, so later lookups see the devices of that
    // moment. While it is empty, each lookup builds it again.
    if (m_presentDevices.empty()) BuildPresentDeviceList(0);
    for (const PresentDeviceEntry& device : m_presentDevices)
        if (device.hardwareId.CompareNoCase(hardwareId) == 0) {
            if (entry) *entry = &device;
            return 1;
        }
    return 0;
}

int CBaseComponent::IsHardwarePresent() {
    // A component that names no hardware ids does not depend on a device and counts as present.
    if (m_hardwareIds.empty()) return 1;
    for (const CStr& id : m_hardwareIds)
        if (FindPresentDevice(id.GetString())) return 1;
    return 0;
}

// ---- Installed component ------------------------------------------------------------------------

int CBaseComponent::IsServiceEnumerationComplete(const char16_t* serviceName) {
    // Compares the number of devices Windows lists under the service's Enum key with the number of
    // this package's ids that are present. Fewer listed devices mean that some hardware does not
    // run this service yet. Without hardware ids there is nothing to compare.
    if (m_hardwareIds.empty()) return 1;
    CStr path(u"SYSTEM\\CurrentControlSet\\Services\\");
    path += serviceName ? serviceName : u"";
    path += u"\\Enum";
    CRegKey key(path.GetString());
    key.SetAccess(platform::kRegistryRead);
    std::uint32_t count = 0;
    // No readable count means that no device is known to run the service, so the enumeration is
    // incomplete.
    if (!key.ReadDword(u"Count", count)) return 0;
    // Windows gives a service without Plug and Play hardware a root device whose name contains
    // LEGACY_. If that is the sole entry, no real device uses the service, although the count of 1
    // could otherwise satisfy the comparison below.
    if (count == 1) {
        CStr first;
        if (key.ReadString(u"0", first) && first.str().find(u"LEGACY_") != std::u16string::npos) return 0;
    }
    // Counts ids, not devices: an id shared by two devices adds 1. With two ids present, a Count
    // of 1 gives 0, and a Count of 2 or more gives 1.
    std::uint32_t present = 0;
    for (const CStr& id : m_hardwareIds)
        if (FindPresentDevice(id.GetString())) ++present;
    return count >= present ? 1 : 0;
}

// For a component with a service, the state of that service decides. When the INF cannot be opened
// or no service name is found, the existence of the target file decides instead.
int CBaseComponent::IsComponentInstalled() {
    CInf inf(m_infFile.GetString());
    if (!inf.IsOpen()) return FileExists(m_sTargetFile.GetString());
    char16_t service[256] = {};
    // A service name set on the component takes precedence over the one in the INF.
    if (!m_serviceName.IsEmpty()) CopyBounded(service, 256, m_serviceName.GetString());
    else inf.GetServiceName(nullptr, service, 256);
    if (!service[0]) return FileExists(m_sTargetFile.GetString());

    CDriverService driver(service);
    // A service that is missing, disabled or about to be deleted counts as not installed. The
    // remaining conditions ask for a class and class GUID in the INF and for the PNP type, since
    // the last step relies on device enumeration.
    if (!driver.ServiceExists()) return 0;
    if (driver.IsServiceDisabled()) return 0;
    if (driver.IsMarkedForDeletion()) return 0;
    if (!inf.GetClass() || !inf.GetClassGuid()) return 0;
    if (m_installType != kInstallTypePnp) return 0;
    return IsServiceEnumerationComplete(service);
}

// Takes the service name from the INF alone and does not consult m_serviceName. Without a name
// there is no service to ask about, and the answer is 0.
int CBaseComponent::IsMarkedForRemoval() {
    CInf inf(m_infFile.GetString());
    char16_t service[256] = {};
    if (!inf.GetServiceName(nullptr, service, 256) || !service[0]) return 0;
    CDriverService driver(service);
    return driver.IsMarkedForDeletion();
}

// Returns 0 and leaves the buffer alone when the target file has no version.
int CBaseComponent::GetCurrentVersion(char16_t* buffer, std::uint32_t size) {
    CFileVersion version;
    version.Read(m_sTargetFile.GetString());
    CStr text = version.HasVersion() ? version.GetFileVersionText() : CStr();
    if (text.IsEmpty()) return 0;
    return CopyWhenFits(buffer, size, text.str());
}

// Compares the target file with the package version: 1 for the same, 2 when the installed file is
// newer, 0 otherwise. The 0 also covers a missing version on either side, so it does not prove
// that the installed file is older.
int CBaseComponent::GetInstalledVersionStatus() {
    CFileVersion installed;
    installed.Read(m_sTargetFile.GetString());
    if (!installed.HasVersion()) return 0;
    char16_t text[256] = {};
    if (!GetNewVersion(text, 256)) return 0;

    // Parts missing from the text stay 0, so "1.5" is compared as 1.5.0.0.
    std::uint32_t parts[4] = {0, 0, 0, 0};
    const char16_t* p = text;
    for (int i = 0; i < 4 && *p; ++i) {
        std::uint32_t value = 0;
        while (*p >= u'0' && *p <= u'9') value = value * 10 + static_cast<std::uint32_t>(*p++ - u'0');
        // Keeps 16 bits, so that a large part cannot spill into its neighbour when they are packed
        // below: 65537 becomes 1. Anything between the digits and the next dot is then passed
        // over, so "3b.1" yields 3 and 1.
        parts[i] = value % 65536;
        while (*p && *p != u'.') ++p;
        if (*p == u'.') ++p;
    }
    std::uint32_t high = (parts[0] << 16) | parts[1];
    std::uint32_t low = (parts[2] << 16) | parts[3];
    CFileVersion package(high, low, high, low, 0, 0, nullptr, 0, 0);
    if (installed.IsSameVersion(package)) return 1;
    if (installed.IsNewerThan(package)) return 2;
    return 0;
}

// ---- Install state --------------------------------------------------------------------------------

int CBaseComponent::GetInstallState(void* record, std::uint32_t sizeBytes, const char16_t* language) {
    // A record that is null or too small is refused before anything is written. Otherwise the
    // function returns 1 even when the component cannot be installed; the verdict is in the
    // record's state.
    if (!record || sizeBytes < kInstallStateRecordBytes) return 0;
    CCmpLog2& log = Log();
    auto* bytes = static_cast<unsigned char*>(record);
    // Zeroed because finish copies the whole array: the record then holds an empty message unless
    // a check sets one, and no stray stack contents.
    char16_t message[kInstallStateMessageChars] = {};
    std::uint32_t state = kStateUndetermined;
    int column = LanguageIndex(language);
    // Captures by reference, so it writes the state and message as they are when it is called. The
    // state goes to offset 0 and the message to offset 4; copying bytes spares the caller any
    // alignment of the record.
    auto finish = [&]() {
        std::memcpy(bytes, &state, sizeof state);
        std::memcpy(bytes + sizeof state, message, sizeof message);
        return 1;
    };

    int osSupported = IsOSSupported();
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Is operating system supported...%s\r\n", yesNo(osSupported));
    // An unsupported system, like missing disk space below, ends the evaluation at once, and the
    // later checks do not run.
    if (!osSupported) {
        state = kStateCannotInstall;
        CopyBounded(message, kInstallStateMessageChars, LegacyMessageText(LegacyMessage::OsNotSupported, column));
        return finish();
    }

    int diskSpace = IsDiskSpaceAvailable(nullptr);
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Is necessary disk space available...%s\r\n", yesNo(diskSpace));
    if (!diskSpace) {
        state = kStateCannotInstall;
        CopyBounded(message, kInstallStateMessageChars, LegacyMessageText(LegacyMessage::NoDiskSpace, column));
        return finish();
    }

    int present = IsHardwarePresent();
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Is hardware present...%s\r\n", yesNo(present));
    // Evaluated even when the hardware is absent, because the state for absent hardware depends on
    // whether the component is installed.
    int installed = IsComponentInstalled();
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Is component already installed...%s\r\n", yesNo(installed));
    int marked = IsMarkedForRemoval();
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Is component marked for removal...%s\r\n", yesNo(marked));

    int versionStatus = GetInstalledVersionStatus();
    const char16_t* statusText = versionStatus == 1 ? u"Same" : versionStatus == 2 ? u"Newer" : u"Older";
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Installed component version status...%s\r\n", statusText);

    char16_t dependencyMessage[kScratchMessageChars] = {};
    int dependencies = CheckDependencies(dependencyMessage, kScratchMessageChars, language);
    log.Write(3, kLogKindPlain, CMPLOG_HERE, u"    - Checking dependency list...");
    char16_t modelMessage[kScratchMessageChars] = {};
    int model = IsSystemModelSupported(modelMessage, kScratchMessageChars, language);
    log.Write(4, kLogKindPlain, nullptr, 0, model ? u"Done.\r\n\r\n" : u"Failed!\r\n\r\n");

    // The order sets the priority. Absent hardware comes first and hides a pending removal or a
    // failed dependency; those two in turn rule out installing whatever version is there. The
    // version is considered only for a present, installed component.
    if (!present) {
        state = installed ? kStateAbsentInstalled : kStateNotApplicable;
    } else if (marked) {
        state = kStateCannotInstall;
        CopyBounded(message, kInstallStateMessageChars, LegacyMessageText(LegacyMessage::MarkedForRemoval, column));
    } else if (!dependencies) {
        state = kStateCannotInstall;
        // The state is the same without a text from the check; the message then stays empty.
        if (dependencyMessage[0]) CopyBounded(message, kInstallStateMessageChars, dependencyMessage);
    } else if (!installed) {
        state = kStatePresentNotInstalled;
    } else {
        // A version status of 0 ends up as older here, also when one of the versions could not be
        // read.
        state = versionStatus == 1 ? kStateInstalledSame : versionStatus == 2 ? kStateInstalledNewer : kStateInstalledOlder;
    }

    // Comes last because it overrides the state chosen above: an unsupported model makes even an
    // installed component not applicable.
    if (!model) {
        state = kStateNotApplicable;
        if (modelMessage[0]) CopyBounded(message, kInstallStateMessageChars, modelMessage);
    }
    return finish();
}
