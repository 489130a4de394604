/*
 * Keeps the text in one string and lends out a separate scratch buffer for calls that write
 * characters. What is written there reaches the text only through ReleaseBuffer. Comparison and
 * searching fold letters with WideToLower, which works by fixed ranges and so does not depend on
 * the locale.
 */
#include "corvex/legacy/str.h"

#include <algorithm>

char16_t WideToLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

char16_t WideToUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // U+00F7 is the division sign, not a letter. U+00FF stays unchanged because its capital lies
    // outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

CStr::CStr(const char16_t* text) {
    if (text) text_ = text;
}

CStr& CStr::operator=(const CStr& other) {
    if (this != &other) text_ = other.text_;
    return *this;
}

CStr& CStr::operator=(const char16_t* text) {
    if (text) text_ = text;
    else text_.clear();
    return *this;
}

int CStr::CompareNoCase(const char16_t* text) const {
    // Null sorts below every text, the empty one included.
    if (!text) return 1;
    std::u16string_view other(text);
    std::size_t n = std::min(text_.size(), other.size());
    for (std::size_t i = 0; i < n; ++i) {
        int a = WideToLower(text_[i]), b = WideToLower(other[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (text_.size() == other.size()) return 0;
    return text_.size() < other.size() ? -1 : 1;
}

int CStr::FindNoCase(const char16_t* text) const {
    if (!text) return -1;
    std::u16string hay(text_), needle(text);
    // Folding maps one character to one, so a position in the lowered copy is also valid in text_.
    for (auto& c : hay) c = WideToLower(c);
    for (auto& c : needle) c = WideToLower(c);
    std::size_t pos = hay.find(needle);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

char16_t* CStr::GetBuffer(int size) {
    scratch_.reset();
    scratchSize_ = 0;
    if (size <= 0) size = GetLength() + 1;
    scratch_ = std::make_unique<char16_t[]>(static_cast<std::size_t>(size));
    scratchSize_ = size;
    // One place is kept for the zero: size 4 with "abcdef" copies "abc".
    std::size_t n = std::min(text_.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(text_.data(), n, scratch_.get());
    scratch_[n] = 0;
    return scratch_.get();
}

void CStr::ReleaseBuffer(int length) {
    // Without a scratch buffer the text stays as it is, so a second release changes nothing.
    if (!scratch_) return;
    std::size_t limit = static_cast<std::size_t>(scratchSize_);
    std::size_t n = 0;
    if (length > 0) {
        n = std::min(static_cast<std::size_t>(length), limit);
    } else {
        while (n < limit && scratch_[n]) ++n;
    }
    text_.assign(scratch_.get(), n);
    scratch_.reset();
    scratchSize_ = 0;
}

void CStr::MakeLower() {
    for (auto& c : text_) c = WideToLower(c);
}

void CStr::MakeUpper() {
    for (auto& c : text_) c = WideToUpper(c);
}

CStr CStr::Mid(int start, int count) const {
    // A negative start moves to 0 without shortening count: Mid(-2, 3) of "abcdef" is "abc".
    if (start < 0) start = 0;
    if (count < 0 || start >= GetLength()) return CStr();
    return CStr(std::u16string_view(text_).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}
