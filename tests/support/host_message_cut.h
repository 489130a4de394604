#pragma once
// What a host's buffer of every size takes of a message: the check that the
// message's tests sweep over buffer sizes. The judge works from the whole
// message (CR LF line ends, as UTF-16 units) and the buffer alone:
// - the buffer ends with its terminating zero within its capacity, and
//   nothing is written past the capacity (nothing at all for capacity 0);
// - the whole message when it fits; a first line that does not fit is cut
//   at a character, never inside a surrogate pair;
// - otherwise whole lines of the message, in order, and when any is left
//   out, a last line that counts them: the fullest of its forms (the full
//   one naming holder, "N more lines did not fit", "N more") that fits
//   after the lines kept; nothing only where not even "N more" fits after
//   the first line;
// - no whole line that could stand before a notice is left out: keeping
//   the next line that may end a cut (not a line whose details would stay
//   behind, but for the first line's) leaves no room even for "N more";
// - no surrogate pair is ever split.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Writes the message into buffer, which holds capacity units.
using HostMessageWriter = std::function<void(char16_t* buffer, std::uint32_t capacity)>;

inline std::string asciiOf(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// The notice's forms for count lines left out, fullest first; holder empty:
// no log holds them.
inline std::vector<std::u16string> leftOutForms(std::size_t count, const std::string& holder) {
    const std::string n = std::to_string(count);
    const bool one = count == 1;
    const std::string full = n + (one ? " more line" : " more lines") + " did not fit here" +
                             (holder.empty() ? std::string("; no log holds ") : ": " + holder + " holds ") +
                             (one ? "it" : "them");
    std::vector<std::u16string> forms;
    for (const std::string& form : {full, n + (one ? " more line" : " more lines") + " did not fit", n + " more"})
        forms.emplace_back(form.begin(), form.end());
    return forms;
}

inline bool isDetailLine(const std::u16string& line) { return !line.empty() && (line[0] == u' ' || line[0] == u'\t'); }

// The lines of text, each with its CR LF (the last one without, when the
// text does not end with one).
inline std::vector<std::u16string> crlfLines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find(u"\r\n", at);
        const std::size_t next = end == std::u16string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

inline void expectNoSplitSurrogate(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (high) {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) << i;
        }
        if (low) {
            EXPECT_TRUE(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) << i;
        }
    }
}

// What the check reads of the whole message, once for all the capacities
// it is tried at.
struct WholeMessage {
    WholeMessage(const std::u16string& text, const std::string& holder) : text(text), lines(crlfLines(text)) {
        const std::size_t n = lines.size();
        upTo.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) upTo[i + 1] = upTo[i] + lines[i].size();
        firstBlockEnd = 1;
        while (firstBlockEnd < n && isDetailLine(lines[firstBlockEnd])) ++firstBlockEnd;
        for (std::size_t count = 0; count <= n; ++count) notices.push_back(leftOutForms(count, holder));
    }
    const std::u16string& text;
    std::vector<std::u16string> lines;
    std::vector<std::size_t> upTo;  // the units before each line, and all of them
    std::size_t firstBlockEnd = 1;  // the first line and its details
    std::vector<std::vector<std::u16string>> notices;  // leftOutForms of each count
};

// Checks the buffer of one capacity against the whole message.
inline void expectSoundCut(const WholeMessage& message, std::uint32_t capacity, const HostMessageWriter& write) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    constexpr std::size_t kGuard = 8;
    constexpr char16_t kUnwritten = 0xFFFF;
    const std::u16string& whole = message.text;
    std::vector<char16_t> buffer(capacity + kGuard, kUnwritten);
    write(buffer.data(), capacity);
    for (std::size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kUnwritten) << "written past at " << i;
    if (capacity == 0) return;
    std::size_t zero = 0;
    while (zero < capacity && buffer[zero] != 0) ++zero;
    ASSERT_LT(zero, capacity) << "no terminating zero";
    const std::u16string got(buffer.data(), zero);
    const std::size_t room = capacity - 1;
    expectNoSplitSurrogate(got);
    if (capacity < 2) {
        EXPECT_TRUE(got.empty());
        return;
    }
    if (whole.size() <= room) {
        EXPECT_EQ(got, whole);
        return;
    }
    const std::vector<std::u16string>& lines = message.lines;
    ASSERT_FALSE(lines.empty());
    const std::size_t n = lines.size();
    const std::vector<std::size_t>& upTo = message.upTo;
    if (lines[0].size() > room) {
        // The first line cut at a character.
        std::u16string first = lines[0];
        if (first.size() >= 2 && first.compare(first.size() - 2, 2, u"\r\n") == 0) first.resize(first.size() - 2);
        std::size_t cut = std::min(room, first.size());
        if (cut < first.size() && cut > 0 && first[cut - 1] >= 0xD800 && first[cut - 1] <= 0xDBFF) --cut;
        EXPECT_EQ(got, first.substr(0, cut)) << asciiOf(got);
        return;
    }
    // Whole lines of the message, then maybe the notice.
    const std::vector<std::u16string> kept = crlfLines(got);
    ASSERT_FALSE(kept.empty());
    for (const std::u16string& line : kept)
        ASSERT_TRUE(line.size() >= 2 && line.compare(line.size() - 2, 2, u"\r\n") == 0) << "a cut line: " << asciiOf(line);
    std::size_t k = kept.size();
    std::u16string notice;
    const std::u16string last = kept.back().substr(0, kept.back().size() - 2);
    const bool lastIsLine = k <= n && kept.back() == lines[k - 1];
    if (!lastIsLine) {
        notice = last;
        --k;
    }
    for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(kept[i], lines[i]) << "line " << i << ": " << asciiOf(kept[i]);
    const std::size_t firstBlockEnd = message.firstBlockEnd;
    // The cuts a notice may follow: after j lines, j at least 1, not
    // between a line and its details but for the first line's.
    const auto mayCut = [&](std::size_t j) { return j >= 1 && j < n && !(j >= firstBlockEnd && isDetailLine(lines[j])); };
    const auto fits = [&](std::size_t j, std::size_t form) {
        return upTo[j] + message.notices[n - j][form].size() + 2 <= room;
    };
    if (notice.empty()) {
        // Nothing said: not even the shortest notice fits after the first line.
        EXPECT_LT(k, n);
        EXPECT_FALSE(fits(1, 2)) << "lines left out without a word: " << asciiOf(got);
        return;
    }
    ASSERT_GE(k, 1u) << "the first line went for the notice";
    const std::vector<std::u16string>& forms = message.notices[n - k];
    std::size_t used = forms.size();
    for (std::size_t f = 0; f < forms.size(); ++f)
        if (notice == forms[f]) used = f;
    ASSERT_LT(used, forms.size()) << "not a notice of " << (n - k) << " lines: " << asciiOf(notice);
    EXPECT_TRUE(mayCut(k)) << "a line kept without its details";
    // The fullest form that fits after the lines kept.
    for (std::size_t f = 0; f < used; ++f) EXPECT_FALSE(fits(k, f)) << asciiOf(forms[f]);
    // No later cut would have kept more lines with any notice.
    for (std::size_t j = k + 1; j < n; ++j) {
        if (!mayCut(j)) continue;
        EXPECT_FALSE(fits(j, 2)) << j << " lines would have fit with a notice";
    }
}

inline void expectSoundCut(const std::u16string& whole, const std::string& holder, std::uint32_t capacity,
                           const HostMessageWriter& write) {
    expectSoundCut(WholeMessage(whole, holder), capacity, write);
}

// The sweep: every capacity from 0 to a few units past the whole message;
// it stops at the first capacity that fails.
inline void expectSoundCutsAtEverySize(const std::u16string& whole, const std::string& holder,
                                       const HostMessageWriter& write) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    const WholeMessage message(whole, holder);
    for (std::uint32_t capacity = 0; capacity <= whole.size() + 4; ++capacity) {
        expectSoundCut(message, capacity, write);
        if (result->total_part_count() != before) return;
    }
}

}  // namespace testsupport
