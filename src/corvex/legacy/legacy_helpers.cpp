/*
 * Gives fixed-size buffer and path code a small set of stateless text, disk and clock operations
 * on top of the platform functions. CopyBounded does the cutting and terminating, and
 * AppendBounded, GetModuleDirectory and GetLocalTimeText all finish through it. CopyWhenFits takes
 * the other course and refuses a text that would have to be cut. Nothing is shared between calls,
 * so they need no particular order.
 */
#include "corvex/legacy/legacy_helpers.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wide_host.h"

std::uint32_t CopyBounded(char16_t* destination, std::size_t size, const char16_t* source) {
    if (!destination || size == 0 || size > 0x7FFFFFFF) return kCopyInvalidArgument;
    // With size 4, "abcd" is stored as "abc" and i stops at 3, where source[3] is still a letter,
    // so the result reports the cut; "abc" stops at the same i on its terminator and is kCopyOk. A
    // null source stores the empty text and is also kCopyOk.
    std::size_t i = 0;
    if (source)
        for (; i + 1 < size && source[i]; ++i) destination[i] = source[i];
    destination[i] = 0;
    return (source && source[i]) ? kCopyInsufficientBuffer : kCopyOk;
}

std::uint32_t AppendBounded(char16_t* destination, std::size_t size, const char16_t* source) {
    if (!destination || size == 0 || size > 0x7FFFFFFF) return kCopyInvalidArgument;
    std::size_t length = 0;
    while (length < size && destination[length]) ++length;
    // Past this test at least one character of room is left, so CopyBounded never gets a size of
    // 0, and text already in the buffer stays when the addition is cut.
    if (length == size) return kCopyInvalidArgument;
    return CopyBounded(destination + length, size - length, source);
}

int FileExists(const char16_t* path) { return (path && platform::fileExistsWide(path)) ? 1 : 0; }

std::uint64_t GetFreeDiskSpace(const char16_t* folder) {
    std::u16string root;
    if (folder) {
        root = folder;
        root += u"\\";
    } else {
        // The first three characters of the system directory are the drive root, as in "C:\".
        root = platform::machine().systemDirectory().substr(0, 3);
    }
    return platform::diskFreeBytesWide(root).value_or(0);
}

int GetModuleDirectory(char16_t* buffer, std::size_t size) {
    std::u16string path = platform::fromUtf8(platform::executablePath());
    std::size_t cut = path.find_last_of(u"\\/");
    // A path without any separator gives the empty text rather than the bare file name.
    path = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
    CopyBounded(buffer, size, path.c_str());
    return 1;
}

CStr MakeHardwareId(const CStr& joined) {
    std::u16string_view t(joined.str());
    std::u16string id;
    if (t.size() == 8) {
        id = u"PCI\\VEN_";
        id += t.substr(0, 4);
        id += u"&DEV_";
        id += t.substr(4, 4);
    } else if (t.size() == 16) {
        id = u"PCI\\VEN_";
        id += t.substr(0, 4);
        id += u"&DEV_";
        id += t.substr(4, 4);
        id += u"&SUBSYS_";
        // The second half arrives vendor first but is written device first: "AAAABBBBCCCCDDDD"
        // ends in "&SUBSYS_DDDDCCCC".
        id += t.substr(12, 4);
        id += t.substr(8, 4);
    }
    return CStr(std::u16string_view(id));
}

int FindNoCaseIndex(const char16_t* text, const char16_t* part) {
    if (!text || !part || !*part) return -1;
    std::u16string_view t(text), p(part);
    if (p.size() > t.size()) return -1;
    // Adding p.size() to i, instead of subtracting it from t.size(), keeps the unsigned arithmetic
    // from wrapping.
    for (std::size_t i = 0; i + p.size() <= t.size(); ++i) {
        std::size_t k = 0;
        while (k < p.size() && WideToLower(t[i + k]) == WideToLower(p[k])) ++k;
        if (k == p.size()) return static_cast<int>(i);
    }
    return -1;
}

void TrimTrailingWhitespace(std::u16string& text) {
    // The cut comes before the trimming, so blanks that end up last because of the cut are removed
    // too.
    if (text.size() > 254) text.resize(254);
    while (!text.empty()) {
        char16_t c = text.back();
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') break;
        text.pop_back();
    }
}

void CreateDirectoryPath(const char16_t* path) {
    if (!path || !*path) return;
    std::u16string_view p(path);
    std::size_t last = p.find_last_of(u"\\/");
    if (last == std::u16string_view::npos) return;
    std::u16string_view folder = p.substr(0, last);
    // Parents must exist before their children: "C:\a\b\f.txt" creates "C:", "C:\a" and, after the
    // loop, "C:\a\b". Starting at 1 keeps a leading separator from asking for an empty name.
    for (std::size_t i = 1; i < folder.size(); ++i)
        if (folder[i] == u'\\' || folder[i] == u'/') platform::createDirectoryWide(folder.substr(0, i));
    platform::createDirectoryWide(folder);
}

int GetLocalTimeText(char16_t* buffer, std::size_t size) {
    // Eight characters of time and the terminator make 9, so the copy below is never cut.
    if (!buffer || size < 9) return 0;
    platform::LocalTime t = platform::localTimeNow();
    char16_t text[9];
    auto two = [&text](int at, int v) {
        text[at] = static_cast<char16_t>(u'0' + (v / 10) % 10);
        text[at + 1] = static_cast<char16_t>(u'0' + v % 10);
    };
    two(0, t.hour);
    text[2] = u':';
    two(3, t.minute);
    text[5] = u':';
    two(6, t.second);
    text[8] = 0;
    CopyBounded(buffer, size, text);
    return 1;
}

int CopyWhenFits(char16_t* buffer, std::size_t size, std::u16string_view text) {
    // Equality is refused as well, because the terminator needs one character beyond the text.
    if (!buffer || text.size() >= size) return 0;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return 1;
}
