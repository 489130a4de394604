// The legacy installation of CBaseComponent: an INF installed as a whole or
// by one section (LEGACY, VIRTUAL), or the drivers of the present devices
// updated from a staged copy of the package (PNP), then optionally a file
// opened through the shell.
#include "corvex/legacy/base_component.h"
#include "corvex/legacy/inf.h"
#include "corvex/legacy/win2000_pnp_driver.h"
#include "platform/machine.h"

namespace {

// Tested in InstallPnP, where a device whose entry carries this flag is updated even when
// m_noOverwrite is set.
constexpr std::uint32_t kDriverFlagInboxDriver = 0x00100000;

}  // namespace

// Copies at most the capacity that the running Install call was given; with a null buffer or a
// capacity of 0 the text is dropped.
void CBaseComponent::CopyMessage(char16_t* message, const char16_t* text) const {
    if (message && m_messageCapacity) CopyBounded(message, m_messageCapacity, text);
}

// Returns 0 on failure, 1 when the installation is done and 2 when it is done but needs a reboot.
// The first two parameters are ignored. Of the three types, PNP alone receives the message buffer,
// so a failed LEGACY or VIRTUAL installation returns 0 without a text.
int CBaseComponent::Install(std::uint32_t, std::uint64_t, char16_t* message, std::uint32_t messageChars,
                            const char16_t* language) {
    CCmpLog2& log = Log();
    m_messageCapacity = messageChars;
    // The capacity holds for this call only: a later call without one copies nothing.
    struct CapacityReset {
        // Held by reference, so the destructor clears the member itself on each way out of
        // Install, including the early return after a failed shell call.
        std::uint32_t& capacity;
        ~CapacityReset() { capacity = 0; }
    } capacityReset{m_messageCapacity};
    log.Write(4, kLogKindPlain, nullptr, 0, u"Initiating installation... ");

    int result = 0;
    switch (m_installType) {
    case kInstallTypeLegacy:
    case kInstallTypeVirtual:
        log.Write(0, kLogKindPlain, nullptr, 0, u"\r\n");
        log.Write(2, kLogKindPlain, nullptr, 0, u"Type=LEGACY\r\n");
        result = m_installType == kInstallTypeLegacy ? InstallLegacy() : InstallVirtual();
        break;
    case kInstallTypePnp:
        log.Write(0, kLogKindPlain, nullptr, 0, u"\r\n");
        log.Write(2, kLogKindPlain, nullptr, 0, u"Type=PNP\r\n");
        result = InstallPnP(message, language);
        break;
    default:
        CopyMessage(message, GetLocalizedMessage(LegacyMessage::UnknownInfType, language));
        log.Write(4, kLogKindPlain, nullptr, 0, u"\r\n");
        log.Write(4, kLogKindError, nullptr, 0, u"%s\r\n", LegacyMessageText(LegacyMessage::UnknownInfType, 0));
        result = 0;
        break;
    }

    // Runs whatever result the switch left. A failure here turns the return value into 0 even when
    // the installation itself succeeded, and nothing is rolled back.
    if (m_shellExecuteFile[0]) {
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Executing ShellExecute command - open %s... ", m_shellExecuteFile);
        std::intptr_t answer = platform::machine().shellExecute(u"open", m_shellExecuteFile, u"",
                                                                m_shellExecuteFolder, platform::kShowHidden);
        // ShellExecute reports success with a value above 32; 32 and below are error codes.
        if (answer <= 32) {
            CopyMessage(message, GetLocalizedMessage(LegacyMessage::ShellExecuteError, language));
            log.Write(2, kLogKindPlain, nullptr, 0, u"Failed!\r\n");
            return 0;
        }
        log.Write(2, kLogKindPlain, nullptr, 0, u"Done.\r\n");
    }
    return result;
}

namespace {

// Shared by LEGACY and VIRTUAL, which differ only in the flag handed to SetVirtual. That flag has
// to be set before the install call that uses it.
int installInf(const CStr& infFile, const CStr& section, int isVirtual, std::uint32_t rebootRequired) {
    CInf inf(infFile.GetString());
    inf.SetVirtual(isVirtual);
    if (!inf.IsOpen()) return 0;
    int reboot = 0;
    // An empty section name installs the INF as a whole, any other name just that section.
    int ok = section.IsEmpty() ? inf.InstallDefault(&reboot) : inf.InstallSection(section.GetString(), &reboot, 1);
    if (!ok) return 0;
    // Either source is enough for a 2: with rebootRequired 0 and reboot set to 1 by the INF the
    // result is 2, with both 0 it is 1.
    return (rebootRequired || reboot) ? 2 : 1;
}

}  // namespace

int CBaseComponent::InstallLegacy() { return installInf(m_infFile, m_infSection, 0, m_rebootRequired); }

int CBaseComponent::InstallVirtual() { return installInf(m_infFile, m_infSection, 1, m_rebootRequired); }

// Gathers the hardware ids worth updating in the driver object, then installs them in one go. With
// m_noOverwrite set, a device that runs another package's driver is left alone.
int CBaseComponent::InstallPnP(char16_t* message, const char16_t* language) {
    CCmpLog2& log = Log();
    if (m_hardwareIds.empty()) {
        const char16_t* text = GetLocalizedMessage(LegacyMessage::NoDevicesSpecified, language);
        CopyMessage(message, text);
        log.Write(4, kLogKindPlain, nullptr, 0, u"%s\r\n", text);
        return 0;
    }

    CWin2000PnPDriver driver(m_infFile.GetString(), 1);
    int skipped = 0;
    CStr packageService;
    bool packageServiceRead = false;
    for (const CStr& id : m_hardwareIds) {
        const PresentDeviceEntry* entry = nullptr;
        // An id without a present device is passed over and does not count as skipped; that flag
        // is kept for devices that are there but run another driver.
        if (!FindPresentDevice(id.GetString(), &entry)) continue;
        if (!m_noOverwrite || entry->device.HasDriverFlag(kDriverFlagInboxDriver)) {
            driver.AddHardwareId(id.GetString());
            continue;
        }
        // Only a device that runs this package's own driver is updated.
        if (!packageServiceRead) {
            // Read at most once, on the first device that needs the comparison. The separate flag
            // is needed because an empty name is a possible answer too.
            char16_t name[256] = {};
            CInf(m_infFile.GetString()).GetServiceName(nullptr, name, 256);
            packageService = name;
            packageServiceRead = true;
        }
        char16_t current[256] = {};
        std::u16string infName = entry->device.GetDriver().infName;
        if (!infName.empty()) {
            // A driver's INF may be given as a bare file name such as oem12.inf, which is looked
            // up in the INF folder (directory id 17). A name that holds a slash or backslash is
            // used as it stands.
            bool bare = infName.find_first_of(u"\\/") == std::u16string::npos;
            CInf probe(u"");
            CStr infFolder;
            if (bare && probe.GetDirIdPath(17, infFolder)) infName = infFolder.str() + u"\\" + infName;
            CInf(infName.c_str()).GetServiceName(nullptr, current, 256);
        }
        if (packageService.CompareNoCase(current) == 0) {
            driver.AddHardwareId(id.GetString());
        } else {
            skipped = 1;
        }
    }

    // Turns the driver's answer into the result of Install: 0 is success and becomes 1 or 2,
    // anything else becomes 0. Codes outside 0 to 4 fail without a message.
    switch (driver.Install(static_cast<int>(m_noOverwrite), skipped)) {
    case 0: return (m_rebootRequired || driver.GetRebootNeeded()) ? 2 : 1;
    case 1: CopyMessage(message, GetLocalizedMessage(LegacyMessage::NoDevicesFound, language)); return 0;
    case 4: CopyMessage(message, GetLocalizedMessage(LegacyMessage::DeviceInstallFailed, language)); return 0;
    case 2:
    case 3: CopyMessage(message, GetLocalizedMessage(LegacyMessage::InstallError, language)); return 0;
    default: return 0;
    }
}
