#include "corvex/runtime/version_base.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Corvex {
namespace {

// Reads the decimal digit runs of text one after another. Characters that
// are not digits separate runs. A run whose value is above limit ends the
// reading and is not taken.
void readNumbers(const std::string& text, std::uint64_t limit, VersionBase::Components& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        bool tooLarge = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (!tooLarge) {
                value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
                if (value > limit) tooLarge = true;
            }
            ++i;
        }
        if (tooLarge) return;
        out.push_back(static_cast<std::uint32_t>(value));
    }
}

}  // namespace

VersionBase::VersionBase(Components components, std::string text)
    : components_(std::move(components)), text_(std::move(text)) {}

std::string VersionBase::toString() const { return text_; }

std::int32_t VersionBase::compare(const VersionBase& other) const {
    const Components& a = components_;
    const Components& b = other.components_;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool operator<(const VersionBase& a, const VersionBase& b) { return a.compare(b) < 0; }
bool operator<=(const VersionBase& a, const VersionBase& b) { return a.compare(b) <= 0; }
bool operator>(const VersionBase& a, const VersionBase& b) { return a.compare(b) > 0; }
bool operator>=(const VersionBase& a, const VersionBase& b) { return a.compare(b) >= 0; }
bool operator==(const VersionBase& a, const VersionBase& b) { return a.compare(b) == 0; }
bool operator!=(const VersionBase& a, const VersionBase& b) { return a.compare(b) != 0; }

SimpleVersion::SimpleVersion(const std::string& text) : VersionBase(parseText(text), text) {}

VersionBase::Components SimpleVersion::parse(const std::string& text) const { return parseText(text); }

VersionBase::Components SimpleVersion::parseText(const std::string& text) {
    Components out;
    readNumbers(text, 4294967295ull, out);
    return out;
}

SimpleVersion::SimpleVersion(Components components, const std::string& text)
    : VersionBase(std::move(components), text) {}

ZJDriveVersion::ZJDriveVersion(const std::string& text) : SimpleVersion(parseText(text), text) {}

VersionBase::Components ZJDriveVersion::parse(const std::string& text) const { return parseText(text); }

VersionBase::Components ZJDriveVersion::parseText(const std::string& text) {
    std::string rest = text;
    if (rest.size() > 2 && rest.compare(0, 2, "ZJ") == 0) rest.erase(0, 2);

    // Letters become components at once; everything else goes to a side
    // text, digits as themselves and other characters as separators.
    // Letters are not copied there, so digits on both sides of a letter form
    // one number.
    Components out;
    std::string digits;
    for (char c : rest) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<std::uint32_t>(c - 'A' + 10));
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else {
            digits.push_back('\n');
        }
    }
    readNumbers(digits, 2147483647ull, out);
    return out;
}

}  // namespace Corvex
