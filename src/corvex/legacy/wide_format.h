#pragma once
// printf-style formatting of wide (UTF-16) texts, by the Windows rules for
// wide formats: "%s" takes a wide text, "%S" and "%hs" a narrow one, "%c" a
// wide character. Arguments are typed, so a format that asks for more
// arguments than given, or for another kind, prints nothing or 0 for them
// instead of reading past the arguments.
#include <cstdint>
#include <string>
#include <string_view>

class CStr;

class WideFormatArg {
public:
    enum class Kind { Signed, Unsigned, Wide, Narrow, Pointer };

    WideFormatArg(int v) : kind_(Kind::Signed), signed_(v) {}
    WideFormatArg(long v) : kind_(Kind::Signed), signed_(v) {}
    WideFormatArg(long long v) : kind_(Kind::Signed), signed_(v) {}
    WideFormatArg(unsigned v) : kind_(Kind::Unsigned), unsigned_(v) {}
    WideFormatArg(unsigned long v) : kind_(Kind::Unsigned), unsigned_(v) {}
    WideFormatArg(unsigned long long v) : kind_(Kind::Unsigned), unsigned_(v) {}
    WideFormatArg(char16_t v) : kind_(Kind::Unsigned), unsigned_(v) {}
    WideFormatArg(const char16_t* v) : kind_(Kind::Wide), wide_(v) {}
    WideFormatArg(char16_t* v) : kind_(Kind::Wide), wide_(v) {}
    WideFormatArg(const std::u16string& v) : kind_(Kind::Wide), wide_(v.c_str()) {}
    WideFormatArg(const CStr& v);
    WideFormatArg(const char* v) : kind_(Kind::Narrow), narrow_(v) {}
    WideFormatArg(const void* v) : kind_(Kind::Pointer), unsigned_(reinterpret_cast<std::uintptr_t>(v)) {}

    Kind kind() const { return kind_; }
    std::int64_t asSigned() const;
    std::uint64_t asUnsigned() const;
    const char16_t* wide() const { return kind_ == Kind::Wide ? wide_ : nullptr; }
    const char* narrow() const { return kind_ == Kind::Narrow ? narrow_ : nullptr; }

private:
    Kind kind_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    const char16_t* wide_ = nullptr;
    const char* narrow_ = nullptr;
};

// Formats with the arguments in order.
std::u16string FormatWideArgs(std::u16string_view format, const WideFormatArg* args, std::size_t count);

template <class... Args>
std::u16string FormatWide(std::u16string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatWideArgs(format, nullptr, 0);
    } else {
        const WideFormatArg list[] = {WideFormatArg(args)...};
        return FormatWideArgs(format, list, sizeof...(Args));
    }
}
