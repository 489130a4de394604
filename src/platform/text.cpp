/*
 * Compares text without regard to case and converts between single-byte text, UTF-8 and UTF-16.
 * Both comparisons share one template, which picks the folding rule by character type. The
 * converters always return a string: malformed UTF-8 becomes U+FFFD, so a caller who must know
 * whether the bytes are sound asks the validator first, as the product-text conversion does to
 * choose between UTF-8 and one unit per byte. Nothing here keeps state between calls.
 */
#include "platform/text.h"

namespace platform {

namespace {

char16_t foldCase(char16_t c) {
    // Upper and lower case lie 32 apart in both ranges: 0xC4 becomes 0xE4. 0xD7 is the
    // multiplication sign, which adding 32 would turn into the division sign 0xF7.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    return c;
}

// Bytes from 0x80 up pass unchanged, so the sequences of UTF-8 text are compared exactly.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

template <class View>
bool sameFolded(View a, View b) {
    // Folding maps one unit to one unit, so texts of different length can't be equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

}  // namespace

bool equalsNoCase(std::u16string_view a, std::u16string_view b) { return sameFolded(a, b); }
bool equalsNoCase(std::string_view a, std::string_view b) { return sameFolded(a, b); }

std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // The loop variable is unsigned so that byte 0xE9 becomes U+00E9; a signed char would be
    // extended to 0xFFE9.
    for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::string narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    // Lossy above U+00FF: U+0141 comes out as 0x41, the letter A. Whatever widen made comes back
    // unchanged.
    for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp;
        char32_t least;
        // `least` is the smallest code point that needs n bytes, kept for the overlong check
        // below. Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those from 0xF5 up
        // would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; least = 0x80; }
        else if ((c >> 4) == 0xE) { n = 3; cp = c & 0x0F; least = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; least = 0x10000; }
        else return false;
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // E0 80 80 has the right shape but decodes to 0, below 0x800, and is refused here.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += n;
    }
    return true;
}

std::u16string widenProductText(std::string_view text) {
    // The lone byte E9 is not valid UTF-8 and widens to U+00E9; the pair C3 A9 is valid and
    // decodes to the same character.
    return isValidUtf8(text) ? fromUtf8(text) : widen(text);
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 0x6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 0xE) { cp = c & 0x0F; n = 3; }
        else if ((c >> 3) == 0x1E) { cp = c & 0x07; n = 4; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }
        // A sequence cut off by the end of the text gives a single U+FFFD for all that is left: E2
        // 82 at the end yields one, not two.
        if (i + n > text.size()) { out.push_back(u'\uFFFD'); break; }
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 0x2) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is skipped, so the bytes after it are read afresh: E2 41 42 gives
        // U+FFFD, A, B.
        if (!ok) { out.push_back(u'\uFFFD'); ++i; continue; }
        i += n;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A surrogate without its partner is not joined; it takes the three-byte branch below, and
        // fromUtf8 turns those bytes back into the same unit, though isValidUtf8 refuses them.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Reverses the split in fromUtf8: D83D DE00 gives U+1F600. The extra step of i
            // consumes the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace platform
