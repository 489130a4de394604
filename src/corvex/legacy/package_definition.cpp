// Reading the package definition ("qv*.xml", top element tvk_package) and
// install.xml (top element tvk_install) into the component base.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/package_file.h"
#include "corvex/legacy/service_manager.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace {

// The text of an element: that of its first child when it is a text node.
const char16_t* elementText(const CTvkXMLNode* node) {
    if (!node) return nullptr;
    const CTvkXMLNode* child = node->GetFirstChild();
    // Only the first child counts: an empty element, or one whose text follows another node, gives
    // null, and callers treat that as an absent value.
    if (!child || child->GetType() != kXmlNodeText) return nullptr;
    return child->GetText();
}

// A decimal integer as the run-time library reads one: leading blanks, an
// optional sign, digits; 0 without digits.
std::int64_t decimal(const char16_t* text) {
    if (!text) return 0;
    while (*text == u' ' || *text == u'\t') ++text;
    bool negative = false;
    // The sign is stepped over in both cases, but only a minus sets the flag.
    if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
    std::int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // Holding the value after each digit keeps the next multiplication far inside 64 bits.
        // Once at the limit it stays there, since any further digit exceeds it again, so a text of
        // any length is harmless to the arithmetic.
        if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL;
    }
    return negative ? -value : value;
}

// The decimal digits the text begins with, held at 0xFFFFFFFF; 0 when it
// begins with anything else (a blank or a sign included).
std::uint32_t leadingDigits(const char16_t* text) {
    // "1024 KB" gives 1024, while "-5" and " 5" stop at their first character and give 0. A null
    // text also gives 0, through the loop condition.
    std::uint64_t value = 0;
    for (; text && *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + static_cast<std::uint64_t>(*text - u'0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

// Narrows what decimal read by holding it at the ends of the 32-bit range rather than wrapping:
// "3000000000" becomes 0x7FFFFFFF, not a negative number.
std::int32_t decimal32(const char16_t* text) {
    std::int64_t v = decimal(text);
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (v < -0x7FFFFFFFLL - 1) return static_cast<std::int32_t>(-0x7FFFFFFFLL - 1);
    return static_cast<std::int32_t>(v);
}

// Looks up the whole lower-cased name, so "R2Srvr" finds "r2srvr" and gives 0xFF04, while a longer
// or shorter spelling finds nothing.
std::uint16_t editionMask(const char16_t* name) {
    CStr lower(name);
    lower.MakeLower();
    static const struct {
        const char16_t* name;
        std::uint16_t mask;
    } editions[] = {
        {u"", 0xFFFF},       {u"srvr", 0xFF05},     {u"core", 0xFF0A},     {u"r2", 0xFF0C},
        {u"r2srvr", 0xFF04}, {u"r2core", 0xFF08},   {u"dc", 0x040F},       {u"dcsrvr", 0x0405},
        {u"dccore", 0x040A}, {u"dcr2", 0x040C},     {u"dcr2srvr", 0x0404}, {u"dcr2core", 0x0408},
        {u"sbs", 0x0205},    {u"sbsr2", 0x0204},    {u"ebs", 0x0206},      {u"ebsr2", 0x0207},
    };
    for (const auto& e : editions)
        if (lower.str() == e.name) return e.mask;
    // An unlisted name gives a mask with no bit set. This differs from a missing attribute, for
    // which the caller doesn't come here and keeps the entry's default.
    return 0x0000;
}

// Replaces environment variables and cuts the result to 259 characters, so it always fits a path
// buffer of the legacy layer with its terminator.
std::u16string expandBounded(std::u16string_view text) {
    char16_t out[kLegacyPathChars] = {};
    CopyBounded(out, kLegacyPathChars, platform::expandEnvironmentStringsWide(text).c_str());
    return out;
}

}  // namespace

// Only the package file is examined, read once into memory: when it does
// not load as a package definition there is none (the installer reads the
// same bytes and reports it), rather than another file answering the
// properties.
int CBaseComponent::FindPackageDefinitionFile(char16_t* buffer, std::uint32_t size) {
    // The object is kept even when this method returns 0, and ReadPackageDefinition later looks at
    // it to decide whether it can reuse the bytes.
    m_packageFile = std::make_unique<PackageFile>(PackageFile::read("."));
    if (!m_packageFile->isRead()) return 0;
    // A reader of its own, because a set m_packageReader would make ReadPackageDefinition return
    // before it reads anything.
    CTvkXMLReader scratch;
    scratch.LoadText(m_packageFile->bytes());
    // The result of LoadText needs no test of its own: the refusal check starts by asking whether
    // the reader is loaded.
    if (!PackageDefinitionRefusal(scratch).empty()) return 0;
    // The name as the system spells it (UTF-8 on Linux), so that the name
    // logged is the one the installer names.
    CopyBounded(buffer, size, platform::widenProductText(m_packageFile->name()).c_str());
    // The name has to reach ReadPackageDefinition unchanged. If it was cut to fit the buffer, it
    // no longer equals the stored name and the file is opened by path instead.
    return 1;
}

// Loads the definition once and hands its values to the component's setters. It returns 4 for a
// missing path, 1 when a reader is already there or can't be allocated, the loader's status when
// loading fails, and otherwise 0, even if the document has no tvk_package.
int CBaseComponent::ReadPackageDefinition(const char16_t* path) {
    if (!path || !*path) return 4;
    // The member is set before loading, so it also stays set after a failed load, and a second
    // call then ends here without trying again.
    if (m_packageReader) return 1;
    m_packageReader = new (std::nothrow) CTvkXMLReader();
    if (!m_packageReader) return 1;
    // The package file found is not opened again: its bytes are read.
    const bool found = m_packageFile && m_packageFile->isRead() &&
                       platform::widenProductText(m_packageFile->name()) == path;
    int status = found ? m_packageReader->LoadText(m_packageFile->bytes()) : m_packageReader->Load(path);
    if (status != kXmlLoadOk) return status;

    CTvkXMLReader& r = *m_packageReader;
    const CTvkXMLNode* package = r.FindChild(nullptr, u"tvk_package");
    if (!package) return 0;

    // filename, without its last four characters.
    if (const char16_t* file = elementText(r.FindChild(package, u"filename"))) {
        std::u16string name(file);
        // "abcd.exe" becomes "abcd". The length test comes first because size() - 4 is unsigned
        // and would wrap for a shorter name, leaving it whole.
        name = name.size() < 4 ? std::u16string() : name.substr(0, name.size() - 4);
        CopyBounded(m_packageFileName, 128, name.c_str());
    }

    // This and the other Read methods below search through m_packageReader, so they can run only
    // after it has been loaded.
    ReadSoftwareKeys(package);

    // Each setting is touched only when its element and attribute exist; a present value other
    // than "yes", in any letter case, switches it off.
    if (const CTvkXMLNode* installation = r.FindChild(package, u"installation")) {
        if (const CTvkXMLNode* install = r.FindChild(installation, u"install")) {
            if (const CTvkXMLNode* caps = r.FindChild(install, u"install_caps"))
                if (const char16_t* silent = caps->GetAttribute(u"silent"))
                    SetSilent(WideEqualsNoCase(silent, u"yes") ? 1 : 0);
            if (const CTvkXMLNode* reboot = r.FindChild(install, u"reboot_required"))
                if (const char16_t* value = reboot->GetAttribute(u"value"))
                    SetRebootRequired(WideEqualsNoCase(value, u"yes") ? 1 : 0);
        }
    }

    const CTvkXMLNode* prerequisites = r.FindChild(package, u"prerequisites");
    if (prerequisites) {
        if (const CTvkXMLNode* disk = r.FindChild(prerequisites, u"required_diskspace")) {
            // A negative size is no requirement, not one of 4 TiB.
            SetRequiredDiskSpace(leadingDigits(disk->GetAttribute(u"size_kb")));
        }
        ReadSupportedDevices(prerequisites);
        ReadSupportedOperatingSystems(prerequisites);
    }
    return 0;
}

// Settles on the target file by trying the entries in document order. An entry wins when its
// expected path exists or, failing that, when the service manager knows a file for its key name;
// the first winner ends the search. If none wins, the first path tried remains as the target.
void CBaseComponent::ReadSoftwareKeys(const CTvkXMLNode* package) {
    CTvkXMLReader& r = *m_packageReader;
    CCmpLog2& log = Log();
    const CTvkXMLNode* keys = r.FindChild(package, u"sw_keys");
    if (!keys) return;
    // Declared outside the loop, so a sw_key without a name attribute goes on with the name of the
    // entry before it.
    std::u16string keyName;
    // From the first sw_keys_and on, every following child is an entry.
    for (const CTvkXMLNode* entry = r.FindChild(keys, u"sw_keys_and"); entry; entry = entry->GetNextSibling()) {
        const CTvkXMLNode* key = r.FindChild(entry, u"sw_key");
        if (!key) continue;
        if (const char16_t* name = key->GetAttribute(u"name")) keyName = name;
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - filename %s\r\n", keyName);

        const char16_t* expected = elementText(r.FindChild(key, u"sw_key_expectedpath"));
        if (!expected) continue;
        char16_t joined[kLegacyPathChars] = {};
        std::u16string folder(expected);
        // A folder that already ends in a backslash gets no second one: "C:\x\" and "C:\x" both
        // give "C:\x\a.sys" for the key "a.sys".
        std::u16string pattern = (!folder.empty() && folder.back() == u'\\') ? u"%s%s" : u"%s\\%s";
        CopyBounded(joined, kLegacyPathChars, FormatWide(pattern, folder, keyName).c_str());
        // Expansion follows the joining, so variables are replaced in the folder and in the key
        // name alike.
        std::u16string path = expandBounded(joined);
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - sw_key_expectedpath %s\r\n", path);

        // Only an empty target is filled here, which keeps a target set earlier, and the first
        // entry's path, as the fallback.
        if (m_sTargetFile.IsEmpty()) SetTargetFile(path.c_str());
        if (FileExists(path.c_str())) {
            SetTargetFile(path.c_str());
            log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - m_sTargetFile %s\r\n", m_sTargetFile);
            return;
        }
        log.Write(1, kLogKindPlain, CMPLOG_HERE, u"    - Driver path from component xml %s\r\n", path);
        CServiceManager manager;
        CStr found;
        // The service lookup goes by key name, so it can find a driver installed somewhere other
        // than the expected path.
        if (manager.FindServiceFile(keyName.c_str(), found)) {
            SetTargetFile(found.GetString());
            log.Write(1, kLogKindPlain, CMPLOG_HERE,
                      u"    - Driver path from service control manager database %s\r\n", found);
            return;
        }
        // The path logged here is the target held so far, which may come from an earlier entry,
        // and the search moves on to the next one.
        log.Write(1, kLogKindPlain, CMPLOG_HERE,
                  u"    - Driver path not found in service control manager database %s\r\n", m_sTargetFile);
    }
}

// Collects the ids the package supports. PCI ids are assembled from their parts, while pnp and
// scsi ids are taken as written, the latter into a list of their own. Each supported_devices_and
// contributes at most one device, the one FindChild returns.
void CBaseComponent::ReadSupportedDevices(const CTvkXMLNode* prerequisites) {
    CTvkXMLReader& r = *m_packageReader;
    const CTvkXMLNode* devices = r.FindChild(prerequisites, u"supported_devices");
    if (!devices) return;
    for (const CTvkXMLNode* entry = devices->GetFirstChild(); entry; entry = entry->GetNextSibling()) {
        if (std::u16string_view(entry->GetName()) != u"supported_devices_and") continue;
        const CTvkXMLNode* device = r.FindChild(entry, u"supported_device");
        const char16_t* type = device ? device->GetAttribute(u"type") : nullptr;
        if (!type) continue;
        if (WideEqualsNoCase(type, u"pci")) {
            std::u16string joined;
            // MakeHardwareId cuts the joined text at fixed positions, so this order must stay.
            // With "1234" and "5678" alone the text has 8 characters and gives
            // "PCI\VEN_1234&DEV_5678"; all four parts give 16 and add the SUBSYS piece.
            for (const char16_t* part : {u"ven", u"dev", u"subven", u"subdev"}) {
                const CTvkXMLNode* data = r.FindChild(device, u"supported_device_data", u"name", part);
                // A missing part adds nothing and leaves no gap, so three parts of four characters
                // make 12, a length for which MakeHardwareId returns the empty text.
                if (const char16_t* text = elementText(data)) joined += text;
            }
            AddHardwareId(MakeHardwareId(CStr(std::u16string_view(joined))).GetString());
        } else if (WideEqualsNoCase(type, u"pnp") || WideEqualsNoCase(type, u"scsi")) {
            const CTvkXMLNode* data = r.FindChild(device, u"supported_device_data");
            // Unlike the PCI branch, which searches by name, this one looks at a single data
            // element and skips the device when that isn't named "id".
            if (!data || !WideEqualsNoCase(data->GetAttribute(u"name"), u"id")) continue;
            const char16_t* text = elementText(data);
            if (!text) continue;
            if (WideEqualsNoCase(type, u"pnp")) AddHardwareId(text);
            else m_scsiIds.emplace_back(text);
        }
    }
}

// Adds one entry for each supported_operating_system, in document order. An absent attribute
// leaves the default of SupportedOSEntry in place, whereas one that is present without digits is
// read as 0.
void CBaseComponent::ReadSupportedOperatingSystems(const CTvkXMLNode* prerequisites) {
    CTvkXMLReader& r = *m_packageReader;
    const CTvkXMLNode* systems = r.FindChild(prerequisites, u"supported_operating_systems");
    if (!systems) return;
    for (const CTvkXMLNode* node = systems->GetFirstChild(); node; node = node->GetNextSibling()) {
        if (std::u16string_view(node->GetName()) != u"supported_operating_system") continue;
        SupportedOSEntry entry;
        if (const char16_t* v = node->GetAttribute(u"platform")) CopyBounded(entry.platform, 64, v);
        if (const char16_t* v = node->GetAttribute(u"major")) entry.major = decimal32(v);
        if (const char16_t* v = node->GetAttribute(u"minor")) entry.minor = decimal32(v);
        if (const char16_t* v = node->GetAttribute(u"sr")) entry.servicePack = decimal32(v);
        // Builds use decimal rather than decimal32 so that the full unsigned range survives:
        // "4294967295" stays 0xFFFFFFFF, where decimal32 would hold it at 0x7FFFFFFF.
        if (const char16_t* v = node->GetAttribute(u"minimumbuild"))
            entry.minimumBuild = static_cast<std::uint32_t>(decimal(v));
        if (const char16_t* v = node->GetAttribute(u"maximumbuild"))
            entry.maximumBuild = static_cast<std::uint32_t>(decimal(v));
        if (const char16_t* v = node->GetAttribute(u"edition")) entry.edition = editionMask(v);
        AddSupportedOS(entry);
    }
}

// Takes the INF details and the ShellExecute command from install.xml. Every value is optional and
// an absent one leaves its member as it was; a document without tvk_install changes nothing and
// still returns 0.
int CBaseComponent::ReadInstallXml(const char16_t* path) {
    if (!path || !*path) return 4;
    std::uint32_t major = platform::machine().systemIdentity().major;
    // Major versions 4 and 5 have element names of their own; every other version uses the general
    // one.
    const char16_t* infElement = major == 4 ? u"inf_file_nt4" : major == 5 ? u"inf_file_nt5" : u"inf_file";

    // The reader is local, so unlike the package definition this file is read anew on each call.
    CTvkXMLReader r;
    int status = r.Load(path);
    if (status != kXmlLoadOk) return status;
    if (!r.IsLoaded()) return 3;
    const CTvkXMLNode* install = r.FindChild(nullptr, u"tvk_install");
    if (!install) return 0;

    if (const CTvkXMLNode* info = r.FindChild(install, u"inf_information")) {
        const CTvkXMLNode* inf = r.FindChild(info, infElement);
        // Lets a package with only the general element serve major versions 4 and 5 as well.
        if (!inf) inf = r.FindChild(info, u"inf_file");
        if (inf) {
            if (const char16_t* v = inf->GetAttribute(u"filename")) m_infFile = v;
            if (const char16_t* v = inf->GetAttribute(u"type")) {
                // A type other than these three leaves m_installType unchanged.
                if (WideEqualsNoCase(v, u"LEGACY")) m_installType = kInstallTypeLegacy;
                else if (WideEqualsNoCase(v, u"PNP")) m_installType = kInstallTypePnp;
                else if (WideEqualsNoCase(v, u"VIRTUAL")) m_installType = kInstallTypeVirtual;
            }
            if (const char16_t* v = inf->GetAttribute(u"section")) m_infSection = v;
            if (const char16_t* v = inf->GetAttribute(u"service_name")) m_serviceName = v;
        }
    }
    if (const CTvkXMLNode* shell = r.FindChild(install, u"ShellExecute")) {
        if (const CTvkXMLNode* info = r.FindChild(shell, u"ShellExecute_Info")) {
            // The variables are expanded before storing, and expandBounded has already held the
            // text to the buffer's length, so this copy cuts nothing more.
            if (const char16_t* v = info->GetAttribute(u"file"))
                CopyBounded(m_shellExecuteFile, kLegacyPathChars, expandBounded(v).c_str());
            if (const char16_t* v = info->GetAttribute(u"DefaultDir"))
                CopyBounded(m_shellExecuteFolder, kLegacyPathChars, expandBounded(v).c_str());
        }
    }
    return 0;
}
