/*
 * Answers questions about one driver service by asking the service manager first and the service's
 * registry key second. The device checks skip the manager and look for a key below Enum\Root. No
 * order of calls is needed, since each question opens what it uses.
 */
#include "corvex/legacy/driver_service.h"

#include "corvex/legacy/reg_key.h"
#include "platform/machine.h"

CDriverService::CDriverService(const char16_t* serviceName) : m_name(serviceName) {
    m_managerOpenAtStart = m_manager.OpenManager() != 0;
}

CDriverService::~CDriverService() {
    m_serviceOpen = false;
    m_manager.Close();
}

CStr CDriverService::ServiceKey() const {
    CStr key(u"System\\CurrentControlSet\\Services\\");
    key += m_name.str();
    return key;
}

int CDriverService::OpenService() {
    // Once the service was found, this answer is reused until ServiceExists clears the flag.
    if (m_serviceOpen) return 1;
    if (m_name.IsEmpty()) return 0;
    if (!m_manager.OpenManager()) return 0;
    std::uint32_t error = 0;
    m_serviceOpen = platform::machine().queryService(m_name.str(), error).has_value();
    return m_serviceOpen ? 1 : 0;
}

// Needs both the manager's answer and the registry key. The open state is dropped first, so the
// next call queries the service again.
int CDriverService::ServiceExists() {
    if (!OpenService()) return 0;
    m_serviceOpen = false;
    m_manager.Close();
    CRegKey key(ServiceKey().GetString());
    return key.Exists();
}

int CDriverService::IsServiceDisabled() {
    if (!ServiceExists()) return 0;
    CRegKey key(ServiceKey().GetString());
    std::uint32_t start = 0;
    // A Start value of 4 is how Windows records a disabled service.
    return (key.ReadDword(u"Start", start) && start == 4) ? 1 : 0;
}

int CDriverService::IsMarkedForDeletion() {
    if (ServiceExists()) {
        if (m_name.IsEmpty()) return 0;
        CRegKey key(ServiceKey().GetString());
        std::uint32_t flag = 0;
        if (key.ReadDword(u"DeleteFlag", flag) && flag == 1) return 1;
    }
    // Reached when the service is not found or has no DeleteFlag of 1; the legacy device's
    // StatusFlags then decide.
    CStr legacy(u"System\\CurrentControlSet\\Enum\\Root\\LEGACY_");
    legacy += m_name.str();
    legacy += u"\\0000";
    CRegKey key(legacy.GetString());
    std::uint32_t status = 0;
    return (key.ReadDword(u"StatusFlags", status) && status == 0x40008) ? 1 : 0;
}

int CDriverService::LegacyDeviceExists() { return RootDeviceKeyExists(u"LEGACY_"); }

int CDriverService::RootDeviceExists() { return RootDeviceKeyExists(u""); }

int CDriverService::RootDeviceKeyExists(const char16_t* prefix) {
    CStr upper(m_name);
    upper.MakeUpper();
    CStr path(u"System\\CurrentControlSet\\Enum\\Root\\");
    path += prefix;
    path += upper.str();
    path += u"\\0000";
    CRegKey key(path.GetString());
    key.SetAccess(platform::kRegistryRead);
    return key.Exists();
}
