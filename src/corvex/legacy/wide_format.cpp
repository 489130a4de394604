#include "corvex/legacy/wide_format.h"

#include "corvex/legacy/str.h"

#include <algorithm>
#include <cstdint>

WideFormatArg::WideFormatArg(const CStr& v) : kind_(Kind::Wide), wide_(v.GetString()) {}

std::int64_t WideFormatArg::asSigned() const {
    switch (kind_) {
    case Kind::Signed: return signed_;
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<std::int64_t>(unsigned_);
    default: return 0;
    }
}

std::uint64_t WideFormatArg::asUnsigned() const {
    switch (kind_) {
    case Kind::Signed: return static_cast<std::uint64_t>(signed_);
    case Kind::Unsigned:
    case Kind::Pointer: return unsigned_;
    default: return 0;
    }
}

namespace {

struct Directive {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    int width = 0;
    int precision = -1;
    int lengthBits = 32;  // 16 (h), 32, 64 (ll, I64)
    bool narrowText = false;
};

void pad(std::u16string& out, std::u16string body, const Directive& directive, bool numeric) {
    int fill = directive.width - static_cast<int>(body.size());
    if (fill <= 0) {
        out += body;
    } else if (directive.left) {
        out += body;
        out.append(static_cast<std::size_t>(fill), u' ');
    } else if (directive.zero && numeric) {
        // Zeros go after a sign or a "0x" prefix.
        std::size_t prefix = 0;
        if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) prefix = 1;
        if (body.size() >= prefix + 2 && body[prefix] == u'0' && (body[prefix + 1] == u'x' || body[prefix + 1] == u'X'))
            prefix += 2;
        out += body.substr(0, prefix);
        out.append(static_cast<std::size_t>(fill), u'0');
        out += body.substr(prefix);
    } else {
        out.append(static_cast<std::size_t>(fill), u' ');
        out += body;
    }
}

std::u16string digits(std::uint64_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(set[value % base]));
        value /= base;
    } while (value);
    return s;
}

}  // namespace

std::u16string FormatWideArgs(std::u16string_view format, const WideFormatArg* args, std::size_t count) {
    std::u16string out;
    std::size_t next = 0;
    auto take = [&]() -> const WideFormatArg* { return next < count ? &args[next++] : nullptr; };

    for (std::size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= format.size()) break;
        Directive directive;
        std::size_t j = i + 1;
        for (; j < format.size(); ++j) {
            char16_t f = format[j];
            if (f == u'-') directive.left = true;
            else if (f == u'0') directive.zero = true;
            else if (f == u'+') directive.plus = true;
            else if (f == u' ') directive.space = true;
            else if (f == u'#') directive.alt = true;
            else break;
        }
        if (j < format.size() && format[j] == u'*') {
            const WideFormatArg* a = take();
            long long w = a ? a->asSigned() : 0;
            if (w < 0) {
                directive.left = true;
                w = -w;
            }
            directive.width = static_cast<int>(std::min<long long>(w, 4096));
            ++j;
        } else {
            while (j < format.size() && format[j] >= u'0' && format[j] <= u'9')
                directive.width = std::min(directive.width * 10 + (format[j++] - u'0'), 4096);
        }
        if (j < format.size() && format[j] == u'.') {
            ++j;
            directive.precision = 0;
            if (j < format.size() && format[j] == u'*') {
                const WideFormatArg* a = take();
                long long p = a ? a->asSigned() : 0;
                directive.precision = p < 0 ? -1 : static_cast<int>(std::min<long long>(p, 1 << 20));
                ++j;
            } else {
                while (j < format.size() && format[j] >= u'0' && format[j] <= u'9')
                    directive.precision = std::min(directive.precision * 10 + (format[j++] - u'0'), 1 << 20);
            }
        }
        // Length modifiers.
        while (j < format.size()) {
            char16_t m = format[j];
            if (m == u'h') {
                directive.lengthBits = 16;
                directive.narrowText = true;
                ++j;
            } else if (m == u'l' || m == u'w') {
                if (m == u'l' && j + 1 < format.size() && format[j + 1] == u'l') {
                    directive.lengthBits = 64;
                    ++j;
                }
                ++j;
            } else if (m == u'I' && j + 2 < format.size() && format[j + 1] == u'6' && format[j + 2] == u'4') {
                directive.lengthBits = 64;
                j += 3;
            } else if (m == u'I' && j + 2 < format.size() && format[j + 1] == u'3' && format[j + 2] == u'2') {
                directive.lengthBits = 32;
                j += 3;
            } else if (m == u'z' || m == u'j' || m == u't' || m == u'I') {
                directive.lengthBits = 64;
                ++j;
            } else {
                break;
            }
        }
        if (j >= format.size()) break;
        char16_t conv = format[j];
        i = j;
        switch (conv) {
        case u'%': out.push_back(u'%'); break;
        case u'd':
        case u'i': {
            const WideFormatArg* a = take();
            std::int64_t v = a ? a->asSigned() : 0;
            if (directive.lengthBits == 32) v = static_cast<std::int32_t>(v);
            if (directive.lengthBits == 16) v = static_cast<std::int16_t>(v);
            std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            std::u16string body = digits(mag, 10, false);
            if (directive.precision >= 0) {
                directive.zero = false;
                if (static_cast<int>(body.size()) < directive.precision)
                    body.insert(0, static_cast<std::size_t>(directive.precision) - body.size(), u'0');
                if (directive.precision == 0 && mag == 0) body.clear();
            }
            if (v < 0) body.insert(body.begin(), u'-');
            else if (directive.plus) body.insert(body.begin(), u'+');
            else if (directive.space) body.insert(body.begin(), u' ');
            pad(out, body, directive, true);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        case u'p': {
            const WideFormatArg* a = take();
            std::uint64_t v = a ? a->asUnsigned() : 0;
            if (conv == u'p') {
                directive.lengthBits = 64;
                if (directive.precision < 0) directive.precision = 16;
            }
            if (directive.lengthBits == 32) v = static_cast<std::uint32_t>(v);
            if (directive.lengthBits == 16) v = static_cast<std::uint16_t>(v);
            unsigned base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
            std::u16string body = digits(v, base, conv == u'X' || conv == u'p');
            if (directive.precision >= 0) {
                directive.zero = false;
                if (static_cast<int>(body.size()) < directive.precision)
                    body.insert(0, static_cast<std::size_t>(directive.precision) - body.size(), u'0');
                if (directive.precision == 0 && v == 0) body.clear();
            }
            if (directive.alt && v != 0 && (conv == u'x' || conv == u'X')) body.insert(0, conv == u'x' ? u"0x" : u"0X");
            if (directive.alt && conv == u'o' && (body.empty() || body[0] != u'0')) body.insert(body.begin(), u'0');
            pad(out, body, directive, true);
            break;
        }
        case u'c':
        case u'C': {
            const WideFormatArg* a = take();
            std::u16string body(1, static_cast<char16_t>(a ? a->asUnsigned() : 0));
            if (conv == u'C' || directive.narrowText) body[0] = static_cast<char16_t>(body[0] & 0xFF);
            if (body[0] == 0) body.clear();
            pad(out, body, directive, false);
            break;
        }
        case u's':
        case u'S':
        case u'Z': {
            const WideFormatArg* a = take();
            std::u16string body;
            bool wantNarrow = conv == u'S' || directive.narrowText;
            const char16_t* w = a ? a->wide() : nullptr;
            const char* n = a ? a->narrow() : nullptr;
            std::size_t limit = directive.precision >= 0 ? static_cast<std::size_t>(directive.precision) : SIZE_MAX;
            if (w) {
                for (std::size_t k = 0; k < limit && w[k]; ++k) body.push_back(w[k]);
            } else if (n) {
                for (std::size_t k = 0; k < limit && n[k]; ++k)
                    body.push_back(static_cast<char16_t>(static_cast<unsigned char>(n[k])));
            } else if (a && (a->kind() == WideFormatArg::Kind::Wide || a->kind() == WideFormatArg::Kind::Narrow)) {
                body = u"(null)";
                if (body.size() > limit) body.resize(limit);
            }
            (void)wantNarrow;  // typed arguments tell wide from narrow on their own
            pad(out, body, directive, false);
            break;
        }
        default:
            // Unknown conversion: written as it stands.
            out.push_back(conv);
            break;
        }
    }
    return out;
}
