#pragma once
// CDriverService: whether a driver service exists, is disabled or is
// marked for deletion, and whether its legacy or root device is there.
#include "corvex/legacy/service_manager.h"
#include "corvex/legacy/str.h"

class CDriverService {
public:
    explicit CDriverService(const char16_t* serviceName);
    virtual ~CDriverService();

    int OpenService();
    int ServiceExists();
    int IsServiceDisabled();
    int IsMarkedForDeletion();
    int LegacyDeviceExists();
    int RootDeviceExists();

private:
    // The key "System\CurrentControlSet\Enum\Root\<prefix><NAME>\0000" exists.
    int RootDeviceKeyExists(const char16_t* prefix);
    CStr ServiceKey() const;

    CStr m_name;
    bool m_serviceOpen = false;
    CServiceManager m_manager;
    CStr m_machine;
    bool m_managerOpenAtStart = false;
};
