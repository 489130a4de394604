#include "corvex/legacy/wmi_query.h"

#include <algorithm>
#include <cstring>

#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/str.h"

WmiQuery::WmiQuery() = default;

void WmiQuery::Fail() {
    m_connected = false;
    m_queried = false;
    m_errorCode = kWmiErrorCom;
    CopyBounded(m_errorText, 256, u"An error occurred initializing the COM environment.");
}

int WmiQuery::ConnectNamespace(const char16_t* nameSpace) {
    if (!nameSpace || !*nameSpace) {
        Fail();
        return 0;
    }
    m_nameSpace = nameSpace;
    m_connected = true;
    return 1;
}

int WmiQuery::RunQuery(const char16_t* className) {
    if (!m_connected || !className || !*className) return 0;
    m_className = className;
    m_queried = true;
    return 1;
}

int WmiQuery::GetObjectProperty(const char16_t* property, char16_t* output) {
    if (!m_queried || !property || !output) return 0;
    auto values = platform::machine().wmiProperty(m_nameSpace, m_className, property);
    if (!values) return 0;
    for (const auto& v : *values) {
        switch (v.kind) {
        case platform::WmiValue::Kind::Text:
            CopyBounded(output, 256, v.text.c_str());
            break;
        case platform::WmiValue::Kind::Int32:
            std::memcpy(output, &v.number, sizeof v.number);
            break;
        case platform::WmiValue::Kind::Bytes:
            // Bytes fill at most 255 characters, so the text stays terminated.
            std::memcpy(output, v.bytes.data(), std::min<std::size_t>(v.bytes.size(), 255 * sizeof(char16_t)));
            output[255] = 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

int WmiQuery::IsModel(const char16_t* model) {
    if (!model) return 0;
    if (!ConnectNamespace(u"ROOT\\CIMV2") || !RunQuery(u"Win32_ComputerSystem") ||
        !GetObjectProperty(u"Model", m_result))
        return 0;
    std::u16string running(m_result), wanted(model);
    TrimTrailingWhitespace(running);
    TrimTrailingWhitespace(wanted);
    return CStr(std::u16string_view(running)).CompareNoCase(wanted.c_str()) == 0 ? 1 : 0;
}
