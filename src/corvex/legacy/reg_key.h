#pragma once
// CRegKey: one registry key, opened for each read and closed again.
#include <cstdint>

#include "corvex/legacy/str.h"
#include "platform/machine.h"

class CRegKey {
public:
    CRegKey(platform::RegistryHive root, const char16_t* subkey);
    CRegKey(const char16_t* machineName, const char16_t* subkey);
    explicit CRegKey(const char16_t* subkey);
    virtual ~CRegKey() { Close(); }

    // Access asked for when opening (default full access; readers set kRegistryRead).
    void SetAccess(std::uint32_t access) { m_access = access; }

    // Closes what is open, then opens the key; 0 for an empty subkey path or failure.
    int Open();
    int Exists();
    // 1 only for a 32-bit number value of length 4.
    int ReadDword(const char16_t* valueName, std::uint32_t& result);
    // 1 only for a plain text value of at most 260 bytes.
    int ReadString(const char16_t* valueName, CStr& result);
    void Close() { m_open = false; }

    bool IsOpen() const { return m_open; }

private:
    platform::RegistryKeyPath KeyPath() const;

    platform::RegistryHive m_root = platform::RegistryHive::LocalMachine;
    bool m_open = false;
    CStr m_machine;
    CStr m_subkey;
    std::uint32_t m_access = platform::kRegistryAllAccess;
};
