// Environment probes of the legacy layer: the 64-bit test, the kernel's
// version numbers, the preinstallation environment, the console and the
// server-model check against dependency.xml.
#include <new>

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/wmi_query.h"
#include "platform/machine.h"

// Windows PE is recognised by the MiniNT key that it carries in its registry; the key's presence
// is enough and no value is read.
int isWinPE() {
    platform::RegistryKeyPath key;
    key.hive = platform::RegistryHive::LocalMachine;
    key.path = u"SYSTEM\\CurrentControlSet\\Control\\MiniNT";
    key.access = platform::kRegistryQueryValue;
    key.view32 = true;
    return platform::machine().registryKeyExists(key) ? 1 : 0;
}

void OpenConsole() { platform::machine().openConsole(500); }

// Any architecture other than the two tested here answers 0 without a log line, as does a platform
// that is not Windows NT.
int CBaseComponent::Is64BitOS() {
    platform::SystemIdentity id = platform::machine().systemIdentity();
    if (id.platformId != platform::kPlatformWindowsNt) return 0;
    if (id.architecture == platform::kArchitectureX86) {
        Log().Write(1, kLogKindPlain, CMPLOG_HERE, u"    - Operating system is not 64-bit but 32-bit.\r\n");
        return 0;
    }
    if (id.architecture == platform::kArchitectureX64) {
        Log().Write(1, kLogKindPlain, CMPLOG_HERE, u"    - Operating system is 64-bit x64 based.\r\n");
        return 1;
    }
    return 0;
}

void CBaseComponent::ReadRuntimeVersion() {
    if (auto numbers = platform::machine().kernelVersionNumbers()) {
        m_osMajor = numbers->major;
        m_osMinor = numbers->minor;
        // For example, 0xF0004A61 becomes 0x4A61, which is build 19041.
        m_osBuild = numbers->build & 0x0FFFFFFF;  // the top four bits are flags
        return;
    }
    platform::SystemIdentity id = platform::machine().systemIdentity();
    m_osMajor = id.major & 0xFF;
    m_osMinor = id.minor & 0xFF;
    // The fallback stores no build number, so code that compares builds has to expect 0 here.
    m_osBuild = 0;
}

// The answer starts as supported and stays so when dependency.xml cannot be loaded. Once the file
// is loaded the answer turns to unsupported, and only a platform element whose model matches this
// machine turns it back; a file without the platforms element therefore refuses the model.
int CBaseComponent::IsSystemModelSupported(char16_t* message, std::uint32_t size, const char16_t*) {
    WmiQuery query;
    bool supported = true;
    CTvkXMLReader* reader = new (std::nothrow) CTvkXMLReader();
    if (reader && reader->Load(u"dependency.xml") == kXmlLoadOk) {
        supported = false;
        const CTvkXMLNode* dependencies = reader->FindChild(nullptr, u"componentdependencies");
        const CTvkXMLNode* hardware = dependencies ? reader->FindChild(dependencies, u"dependent_hardware") : nullptr;
        const CTvkXMLNode* platforms = hardware ? reader->FindChild(hardware, u"platforms") : nullptr;
        if (platforms) {
            // The reader does not list children in document order, which is of no consequence here
            // because one match anywhere is enough.
            for (const CTvkXMLNode* p = platforms->GetFirstChild(); p && !supported; p = p->GetNextSibling()) {
                if (std::u16string_view(p->GetName()) != u"platform") continue;
                const char16_t* model = p->GetAttribute(u"model");
                if (model && query.IsModel(model)) supported = true;
            }
        }
    }
    delete reader;
    // Set for both outcomes, so it tells that the check ran and m_modelSupported tells how it
    // ended.
    m_modelChecked = 1;
    if (supported) {
        m_modelSupported = 1;
        return 1;
    }
    if (message && size) CopyBounded(message, size, u"System model not supported.");
    m_modelSupported = 0;
    return 0;
}
