#pragma once
// WmiQuery: one WMI query of the running machine, used to read its model.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

constexpr std::uint32_t kWmiErrorCom = 11;

class WmiQuery {
public:
    WmiQuery();
    virtual ~WmiQuery() = default;

    int ConnectNamespace(const char16_t* nameSpace);
    int RunQuery(const char16_t* className);
    // Reads the property of every object of the query, the last one
    // winning: texts (at most 255 characters) into the output, 32-bit
    // numbers as a number at its start, byte arrays byte by byte (within
    // its 256 characters); other kinds leave it unchanged.
    int GetObjectProperty(const char16_t* property, char16_t* output);
    // 1 when the running machine's model equals the text (case and trailing
    // white space aside).
    int IsModel(const char16_t* model);

    std::uint32_t GetErrorCode() const { return m_errorCode; }
    const char16_t* GetErrorText() const { return m_errorText; }
    const char16_t* GetResult() const { return m_result; }

private:
    void Fail();

    std::u16string m_nameSpace;  // connected namespace
    std::u16string m_className;  // class of the query
    bool m_connected = false;
    bool m_queried = false;
    std::uint32_t m_errorCode = 0;
    char16_t m_errorText[256] = {};
    char16_t m_result[256] = {};
};
