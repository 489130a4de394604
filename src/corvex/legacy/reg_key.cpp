/*
 * Answers questions about one registry key through the platform machine. No handle is held: Open
 * asks whether the key exists and keeps the answer as a flag, and each read runs Open, fetches the
 * value by the same KeyPath and clears the flag again. A key object can therefore be read
 * repeatedly.
 */
#include "corvex/legacy/reg_key.h"

CRegKey::CRegKey(platform::RegistryHive root, const char16_t* subkey) : m_root(root), m_subkey(subkey) {}

CRegKey::CRegKey(const char16_t* machineName, const char16_t* subkey) : m_machine(machineName), m_subkey(subkey) {}

CRegKey::CRegKey(const char16_t* subkey) : m_subkey(subkey) {}

platform::RegistryKeyPath CRegKey::KeyPath() const {
    platform::RegistryKeyPath key;
    key.hive = m_root;
    key.machineName = m_machine.str();
    key.path = m_subkey.str();
    key.access = m_access;
    return key;
}

int CRegKey::Open() {
    Close();
    // Both reads pass through here, so an object with an empty subkey never reads values from the
    // top of the hive.
    if (m_subkey.IsEmpty()) return 0;
    m_open = platform::machine().registryKeyExists(KeyPath());
    return m_open ? 1 : 0;
}

int CRegKey::Exists() {
    int open = Open();
    Close();
    return open;
}

int CRegKey::ReadDword(const char16_t* valueName, std::uint32_t& result) {
    if (!Open()) return 0;
    auto value = platform::machine().registryValue(KeyPath(), valueName ? valueName : u"");
    Close();
    if (!value || value->type != platform::kRegDword || value->data.size() != 4) return 0;
    // The least significant byte comes first: 01 02 00 00 gives 0x201, or 513.
    result = static_cast<std::uint32_t>(value->data[0]) | (static_cast<std::uint32_t>(value->data[1]) << 8) |
             (static_cast<std::uint32_t>(value->data[2]) << 16) | (static_cast<std::uint32_t>(value->data[3]) << 24);
    return 1;
}

int CRegKey::ReadString(const char16_t* valueName, CStr& result) {
    if (!Open()) return 0;
    auto value = platform::machine().registryValue(KeyPath(), valueName ? valueName : u"");
    Close();
    if (!value || value->type != platform::kRegString || value->data.size() > 260) return 0;
    std::u16string text;
    // Characters are byte pairs, low byte first. A leftover odd byte is dropped, and text without
    // a terminating zero is accepted.
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
        if (!c) break;
        text.push_back(c);
    }
    result = CStr(std::u16string_view(text));
    return 1;
}
