/*
 * Looks up services by the program they run. FindServiceFile opens the manager if needed, walks
 * the enumerated services, takes each path from GetServicePath, expands its variables and stops at
 * the first path that names an existing file. GetServicePath does not open the manager itself, so
 * a direct caller must have called OpenManager before.
 */
#include "corvex/legacy/service_manager.h"

#include "corvex/legacy/legacy_helpers.h"
#include "platform/machine.h"
#include "platform/wide_host.h"

CServiceManager::CServiceManager(const char16_t* machineName) : m_machine(machineName) {}

CServiceManager::~CServiceManager() {
    if (m_locked) Unlock();
    Close();
}

int CServiceManager::OpenManager() {
    if (m_open) return 1;
    std::uint32_t error = 0;
    m_open = platform::machine().openServiceManager(m_machine.str(), error);
    m_lastError = error;
    return m_open ? 1 : 0;
}

int CServiceManager::GetServicePath(const char16_t* serviceName, CStr& result) {
    if (!m_open || !serviceName) return 0;
    std::uint32_t error = 0;
    auto service = platform::machine().queryService(serviceName, error);
    m_lastError = error;
    if (!service) return 0;
    std::u16string path = service->binaryPath;
    // Driver paths begin with the eleven characters "\SystemRoot"; a
    // shorter path is kept as it is.
    if (path.size() >= 11) path = u"%systemroot%" + path.substr(11);
    result = CStr(std::u16string_view(path));
    return 1;
}

int CServiceManager::FindServiceFile(const char16_t* fileName, CStr& result) {
    if (!fileName) return 0;
    if (!OpenManager()) return 0;
    std::u16string_view wanted(fileName);
    for (const auto& service : platform::machine().enumerateServices(platform::kServiceAllDriversAndPrograms)) {
        CStr path;
        // A service that cannot be queried is passed over and the search goes on; each query
        // overwrites the last error.
        if (!GetServicePath(service.name.c_str(), path)) continue;
        // The unexpanded path is searched, so text that only an expanded variable would supply
        // does not match.
        if (path.str().find(wanted) == std::u16string::npos) continue;
        char16_t expanded[kLegacyPathChars] = {};
        CopyBounded(expanded, kLegacyPathChars, platform::expandEnvironmentStringsWide(path.str()).c_str());
        if (FileExists(expanded)) {
            result = CStr(expanded);
            return 1;
        }
    }
    return 0;
}
