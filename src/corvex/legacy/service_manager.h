#pragma once
// CServiceManager: the service control manager of one machine, and the
// search for the service whose program is a given file.
#include <cstdint>

#include "corvex/legacy/str.h"

class CServiceManager {
public:
    explicit CServiceManager(const char16_t* machineName = nullptr);
    virtual ~CServiceManager();

    // Opens the manager with full access unless open; records the error.
    int OpenManager();
    void Close() { m_open = false; }
    // Releases the database lock when held.
    void Unlock() { m_locked = false; }
    bool GetManagerHandle() const { return m_open; }
    std::uint32_t GetLastError() const { return m_lastError; }

    // The program path of a service, with the system-root prefix of driver
    // paths ("\SystemRoot", eleven characters) replaced by "%systemroot%".
    // 0 when the manager is not open or the service cannot be opened.
    int GetServicePath(const char16_t* serviceName, CStr& result);
    // The expanded program path of the first service (drivers and programs,
    // every state) whose path contains the file name (letter case counts)
    // and names an existing file.
    int FindServiceFile(const char16_t* fileName, CStr& result);

private:
    bool m_open = false;
    bool m_locked = false;
    CStr m_machine;
    std::uint32_t m_lastError = 0;
};
