/*
 * Prepares the component for use and answers queries about its package. Init() takes the switches,
 * opens the log, reads the two XML files and may list the present devices. GetProperty() passes
 * each known id to a virtual method, so a derived class changes an answer by overriding that
 * method. Name, description and new version come from m_packageReader and answer 0 while it is
 * null.
 */
#include "corvex/legacy/base_component.h"

#include <cstring>
#include <new>

#include "corvex/runtime/text_helpers.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace {

// The text of a node's first child when it is a text node.
const char16_t* firstChildText(const CTvkXMLNode* node) {
    // Accepting null lets callers pass a failed findTranslation() straight in and test the result
    // once.
    if (!node) return nullptr;
    const CTvkXMLNode* child = node->GetFirstChild();
    if (!child || child->GetType() != kXmlNodeText) return nullptr;
    return child->GetText();
}

// The translated entry of a package element (e.g. "name" with its
// "name_xlate" children): the one in the language, else the English one;
// without a language, the first one. Null when there is none.
const CTvkXMLNode* findTranslation(CTvkXMLReader& reader, const char16_t* element, const char16_t* entryTag,
                                   const char16_t* language) {
    const CTvkXMLNode* package = reader.FindChild(nullptr, u"tvk_package");
    const CTvkXMLNode* parent = package ? reader.FindChild(package, element) : nullptr;
    if (!parent) return nullptr;
    if (!language || !*language) return reader.FindChild(parent, entryTag);
    // For "fr" in a package with "en" and "ja" entries, this finds nothing and the next line
    // returns the "en" entry.
    const CTvkXMLNode* entry = reader.FindChild(parent, entryTag, u"lang", language);
    return entry ? entry : reader.FindChild(parent, entryTag, u"lang", u"en");
}

// The result says whether an answer was written, not what it is: a flag of 0 still returns 1, with
// 0 in the buffer. A null buffer or one under 4 bytes returns 0 and stays untouched. memcpy spares
// the caller's buffer any alignment requirement.
int answerFlag(void* buffer, std::uint32_t size, std::uint32_t value) {
    if (!buffer || size < sizeof(std::uint32_t)) return 0;
    std::memcpy(buffer, &value, sizeof value);
    return 1;
}

}  // namespace

CBaseComponent::CBaseComponent() : m_log(new (std::nothrow) CCmpLog2()) {}

// During destruction the virtual call resolves to this class's own version, so an override in a
// derived class does not run from here.
CBaseComponent::~CBaseComponent() { ReleaseResources(); }

CCmpLog2& CBaseComponent::Log() {
    if (m_log) return *m_log;
    // Stands in when the log could not be created: never opened, it drops
    // every write. Kept through the process exit, where a flash thread may
    // still log through it; freed when the library unloads.
    static auto& closed = platform::untilUnload(new CCmpLog2());
    return closed;
}

void CBaseComponent::ReleaseResources() {
    if (m_ownsLog) delete m_log;
    m_log = nullptr;
    delete m_packageReader;
    m_packageReader = nullptr;
}

// Returns 0 only when a package definition or install.xml was found but could not be read. A
// missing file is logged and leaves the result at 1, and a failure does not stop the later steps.
int CBaseComponent::Init() {
    int result = 1;
    CCmpLog2& log = Log();

    // 1. Raw switches, anywhere on the command line, in any letter case.
    std::u16string line = platform::commandLine();
    // The switches come before log.Open() because Open() creates the verbose file only if verbose
    // mode is already on. The search looks for a substring, and index 0 is a hit, hence the
    // comparison with >= 0.
    if (FindNoCaseIndex(line.c_str(), u"/verbose_log") >= 0) log.EnableVerbose();
    if (FindNoCaseIndex(line.c_str(), u"/consoleout") >= 0) OpenConsole();
    if (FindNoCaseIndex(line.c_str(), u"/no_overwrite") >= 0) m_noOverwrite = 1;

    // 2. The setup logs.
    log.Open();

    // 3. The 64-bit test.
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Initializing installer DLL\r\n");
    log.Write(1, kLogKindPlain, CMPLOG_HERE, m_noOverwrite ? u"/no_overwrite DETECTED\r\n" : u"/no_overwrite ABSENT\r\n");
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Detecting if 64-bit operating system... \r\n");
    m_is64BitOS = Is64BitOS() ? 1 : 0;

    // 4. The package definition.
    char16_t name[kLegacyPathChars] = {};
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Locating package definition file %s... ", name);
    if (!FindPackageDefinitionFile(name, kLegacyPathChars)) {
        // Level 2 adds text without the time and source header, so "Failed!" or "Done." continues
        // the line begun at level 1. Both levels go to the verbose log alone.
        log.Write(2, kLogKindPlain, nullptr, 0, u"Failed!\r\n");
    } else {
        log.Write(2, kLogKindPlain, nullptr, 0, u"Done.\r\n");
        // The name as the folder lists it, its control characters escaped.
        const std::u16string shown =
            platform::widenProductText(Corvex::escapeControlCharacters(platform::toUtf8(name)));
        // The escaped form is for the log, where a line break in a file name would split the
        // entry. The read below uses the name as found.
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - Reading package definition file %s... ", shown.c_str());
        // Here 0 means success, the reverse of FindPackageDefinitionFile() above. ReadInstallXml()
        // below follows the same convention.
        if (ReadPackageDefinition(name) == 0) {
            log.Write(2, kLogKindPlain, nullptr, 0, u"    - Reading package definition file... Done.\r\n");
        } else {
            log.Write(2, kLogKindPlain, nullptr, 0, u"Failed!\r\n");
            result = 0;
        }
    }

    // 5. install.xml in the current folder.
    log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Checking for install.xml... ");
    std::vector<std::u16string> found = platform::findFilesWide(u"install.xml");
    if (found.empty()) {
        log.Write(2, kLogKindPlain, nullptr, 0, u"Not found.\r\n");
    } else {
        log.Write(2, kLogKindPlain, nullptr, 0, u"Found.\r\n");
        char16_t installName[kLegacyPathChars] = {};
        CopyBounded(installName, kLegacyPathChars, found.front().c_str());
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - Reading installer XML %s... ", installName);
        if (ReadInstallXml(installName) == 0) {
            log.Write(2, kLogKindPlain, nullptr, 0, u"Done.\r\n");
        } else {
            log.Write(2, kLogKindPlain, nullptr, 0, u"Failed!\r\n");
            result = 0;
        }
    }

    // 6. The present devices, when the package names hardware.
    if (!m_hardwareIds.empty()) {
        // The outcome of this step is logged but does not change the result of Init().
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"Building PnP device list... ");
        if (BuildPresentDeviceList(0))
            log.Write(2, kLogKindPlain, nullptr, 0, u"Done.\r\n");
        else
            log.Write(2, kLogKindPlain, nullptr, 0, u"Failed!\r\n");
    }
    return result;
}

// Starts from an empty list, so repeated calls do not pile up entries. In the full mode one device
// can add several entries, one for each id that is kept.
int CBaseComponent::BuildPresentDeviceList(int firstIdOnly) {
    m_presentDevices.clear();
    CWin2000DeviceList list;
    list.EnumerateDevices();
    for (int i = 0; i < list.GetDeviceCount(); ++i) {
        char16_t ids[1024];  // 2048 bytes
        // The size is passed in bytes, 2048, not as 1024 characters. A device whose ids cannot be
        // read is left out of the list.
        if (!list.GetDeviceHardwareIds(i, ids, sizeof ids)) continue;
        const W2KDEVINST& device = *list.GetDevice(i);
        bool first = true;
        // The ids lie one after another, each ended by a zero, with an empty string closing the
        // list. For "A", "BC" and the empty string the pointer moves by 2, then by 3, and stops.
        for (const char16_t* id = ids; *id; id += std::char_traits<char16_t>::length(id) + 1) {
            CStr text(id);
            // The first id keeps the spelling the device gives; later ones are stored in upper
            // case, so comparisons with this list must ignore letter case.
            if (!first) text.MakeUpper();
            // This mode leaves before the filter below, so a first id containing "&REV" or "&CC"
            // is kept here.
            if (firstIdOnly) {
                m_presentDevices.push_back({device, text});
                break;
            }
            first = false;
            // Drops the ids narrowed by revision or class code: of "X&REV_02" and "X", just "X"
            // enters the list.
            if (text.str().find(u"&REV") != std::u16string::npos || text.str().find(u"&CC") != std::u16string::npos)
                continue;
            // The entry takes its own copy of the device record, because the enumerating list is
            // destroyed when this method returns.
            m_presentDevices.push_back({device, text});
        }
    }
    return 1;
}

// ---- Properties ------------------------------------------------------------------

int CBaseComponent::GetProperty(std::uint32_t id, void* buffer, std::uint32_t size, const char16_t* language) {
    CCmpLog2& log = Log();
    // The cast serves the text properties; the install state and the flags use the untyped buffer.
    auto* text = static_cast<char16_t*>(buffer);
    switch (id) {
    case TVKPROP_NAME:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_NAME)\r\n");
        return GetName(text, size, language);
    case TVKPROP_DESCRIPTION:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_DESCRIPTION)\r\n");
        return GetDescription(text, size, language);
    case TVKPROP_VERSIONCURRENT:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_VERSIONCURRENT)\r\n");
        return GetCurrentVersion(text, size);
    case TVKPROP_VERSIONNEW:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_VERSIONNEW)\r\n");
        return GetNewVersion(text, size);
    case TVKPROP_INSTALLSTATE:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_INSTALLSTATE)\r\n");
        return GetInstallState(buffer, size, language);
    case TVKPROP_SUPPORTSILENTINSTALL:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_SUPPORTSILENTINSTALL)\r\n");
        return answerFlag(buffer, size, static_cast<std::uint32_t>(SupportsSilentInstall()));
    case TVKPROP_SUPPORTSILENTUPDATE:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_SUPPORTSILENTUPDATE)\r\n");
        return answerFlag(buffer, size, static_cast<std::uint32_t>(SupportsSilentUpdate()));
    case TVKPROP_SUPPORTDOWNGRADE:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(TVKPROP_SUPPORTDOWNGRADE)\r\n");
        return answerFlag(buffer, size, static_cast<std::uint32_t>(SupportsDowngrade()));
    // An unknown id is logged with its number and answers 0, leaving the buffer untouched.
    default:
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"GetProperty(0x%02X) - unknown type\r\n", id);
        return 0;
    }
}

int CBaseComponent::GetName(char16_t* buffer, std::uint32_t size, const char16_t* language) {
    if (!m_packageReader || !buffer) return 0;
    const char16_t* text = firstChildText(findTranslation(*m_packageReader, u"name", u"name_xlate", language));
    if (!text) return 0;
    return CopyWhenFits(buffer, size, text);
}

int CBaseComponent::GetDescription(char16_t* buffer, std::uint32_t size, const char16_t* language) {
    if (!m_packageReader || !buffer) return 0;
    const CTvkXMLNode* entry = findTranslation(*m_packageReader, u"description", u"description_xlate", language);
    // The description is taken from a CDATA child, unlike the name, which is a plain text node. An
    // entry holding ordinary text therefore answers 0.
    const CTvkXMLNode* cdata = entry ? entry->FindChildByName(u"#CDATA") : nullptr;
    const char16_t* text = cdata ? cdata->GetText() : nullptr;
    if (!text) return 0;
    return CopyWhenFits(buffer, size, text);
}

int CBaseComponent::GetNewVersion(char16_t* buffer, std::uint32_t size) {
    if (!m_packageReader || !buffer) return 0;
    const char16_t* value = PackageDefinitionVersion(*m_packageReader);
    // An empty version counts as missing, so success is not reported for a blank text.
    if (!value || !*value) return 0;
    return CopyWhenFits(buffer, size, value);
}

// Both silent queries answer from the one m_silent value, which is 1 until SetSilent() changes it.
int CBaseComponent::SupportsSilentInstall() { return static_cast<int>(m_silent); }
int CBaseComponent::SupportsSilentUpdate() { return static_cast<int>(m_silent); }
int CBaseComponent::SupportsDowngrade() { return 1; }
// The base has no dependencies to check: it reports success and leaves the buffer as it was.
int CBaseComponent::CheckDependencies(char16_t*, std::uint32_t, const char16_t*) { return 1; }

// ---- Setters ------------------------------------------------------------------------

void CBaseComponent::SetSilent(std::uint32_t silent) { m_silent = silent; }
void CBaseComponent::SetRequiredDiskSpace(std::uint32_t kilobytes) { m_requiredDiskSpace = kilobytes; }
void CBaseComponent::SetRebootRequired(std::uint32_t rebootRequired) { m_rebootRequired = rebootRequired; }
void CBaseComponent::SetTargetFile(const char16_t* path) { m_sTargetFile = path; }

// Path and install type are replaced together, so the type cannot be left over from an earlier
// file.
void CBaseComponent::SetInfFile(const char16_t* path, std::int32_t installType) {
    m_infFile = path;
    m_installType = installType;
}

// Duplicates are kept. Init() looks at this list once, at its last step, so an id added later does
// not make it build the device list.
void CBaseComponent::AddHardwareId(const char16_t* id) { m_hardwareIds.emplace_back(id); }
void CBaseComponent::AddSupportedOS(const SupportedOSEntry& entry) { m_supportedOS.push_back(entry); }
const char16_t* CBaseComponent::GetInfFile() { return m_infFile.GetString(); }
