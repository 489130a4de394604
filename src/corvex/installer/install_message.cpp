#include "corvex/installer/install_message.h"

#include <algorithm>
#include <map>

#include "corvex/runtime/text_helpers.h"
#include "platform/text.h"

namespace Corvex {
namespace {

template <class Text>
bool isDetail(const Text& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The lines of a message as the host's buffer takes them: UTF-16, each
// line feed as a carriage return and a line feed.
std::vector<std::u16string> hostLines(const std::string& message) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find('\n', start);
        const bool ended = end != std::string::npos;
        std::u16string line = platform::widenProductText(
            std::string_view(message).substr(start, ended ? end - start : std::string::npos));
        if (ended) line += u"\r\n";
        lines.push_back(std::move(line));
        if (!ended) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string composeInstallMessage(const std::string& text, const std::string& sentence,
                                  const std::vector<std::string>& leadingLines) {
    std::vector<std::string> lines;
    for (const std::string& line : split(text, "\n", true)) {
        std::string kept = escapeControlCharacters(trimRight(line), "\t");
        if (!trim(kept).empty()) lines.push_back(std::move(kept));
    }
    const std::string wantedSentence = trimRight(sentence);
    std::vector<std::string> wantedLeading;
    for (const std::string& line : leadingLines) wantedLeading.push_back(trimRight(line));
    auto isLeading = [&](const std::string& line) {
        return (!wantedSentence.empty() && line == wantedSentence) ||
               std::find(wantedLeading.begin(), wantedLeading.end(), line) != wantedLeading.end();
    };
    auto present = [&](const std::string& line) {
        return !line.empty() && std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    std::string composed;
    if (present(wantedSentence)) composed += wantedSentence + "\n";
    std::vector<std::string> said;
    for (const std::string& line : wantedLeading) {
        if (line == wantedSentence || !present(line)) continue;
        if (std::find(said.begin(), said.end(), line) != said.end()) continue;
        said.push_back(line);
        composed += line + "\n";
    }

    // The other lines as blocks, each with the lines that detail it.
    std::vector<std::vector<std::string>> blocks;
    bool detailsOpen = false;
    for (const std::string& line : lines) {
        if (isLeading(line)) {
            detailsOpen = false;
            continue;
        }
        if (isDetail(line) && detailsOpen) {
            blocks.back().push_back(line);
        } else {
            blocks.push_back({line});
            detailsOpen = true;
        }
    }
    std::map<std::vector<std::string>, std::size_t> times;
    for (const auto& block : blocks) ++times[block];
    for (const auto& block : blocks) {
        const auto count = times.find(block);
        if (count->second == 0) continue;
        composed += block.front();
        if (count->second > 1) composed += " (" + std::to_string(count->second) + " times)";
        composed += "\n";
        for (std::size_t i = 1; i < block.size(); ++i) composed += block[i] + "\n";
        count->second = 0;
    }
    return composed;
}

std::string leftOutLinesLine(std::size_t count, const std::string& holder) {
    const bool one = count == 1;
    std::string line = std::to_string(count) + (one ? " more line" : " more lines") + " did not fit here";
    if (holder.empty()) return line + "; no log holds " + (one ? "it" : "them");
    return line + ": " + holder + " holds " + (one ? "it" : "them");
}

std::vector<std::string> leftOutLinesForms(std::size_t count, const std::string& holder) {
    const std::string more = std::to_string(count) + " more";
    return {leftOutLinesLine(count, holder), more + (count == 1 ? " line" : " lines") + " did not fit", more};
}

std::u16string hostMessageText(const std::string& message, std::uint32_t capacity, const std::string& holder) {
    std::u16string text;
    if (capacity < 2) return text;
    const std::size_t room = capacity - 1;
    const std::vector<std::u16string> lines = hostLines(message);
    if (lines.empty()) return text;

    // The units the first n lines take.
    std::vector<std::size_t> upTo(lines.size() + 1, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) upTo[i + 1] = upTo[i] + lines[i].size();
    std::size_t taken = 0;
    while (taken < lines.size() && upTo[taken + 1] <= room) ++taken;

    if (taken == 0) {
        // The first line as far as it goes, without its line end.
        std::u16string first = lines.front();
        if (first.size() >= 2 && first.compare(first.size() - 2, 2, u"\r\n") == 0) first.resize(first.size() - 2);
        std::size_t cut = std::min(room, first.size());
        if (cut < first.size() && cut > 0 && isHighSurrogate(first[cut - 1])) --cut;
        return first.substr(0, cut);
    }
    if (taken == lines.size()) {
        for (const std::u16string& line : lines) text += line;
        return text;
    }
    // Lines were left out: the last line says so, in place of as many lines
    // before it as it needs room for. The details of the first line (the
    // help's options, say) may be left out line by line; elsewhere a line
    // is not kept without the details that follow it (a device without its
    // reasons).
    std::size_t firstBlockEnd = 1;
    while (firstBlockEnd < lines.size() && isDetail(lines[firstBlockEnd])) ++firstBlockEnd;
    // The most lines that leave room for one of the forms [first, last) of
    // the notice, then the fullest of them that fits after those lines.
    auto noticeAfter = [&](std::size_t first, std::size_t last) -> std::u16string {
        for (std::size_t kept = taken; kept >= 1; --kept) {
            if (kept >= firstBlockEnd && isDetail(lines[kept])) continue;
            const std::vector<std::string> forms = leftOutLinesForms(lines.size() - kept, holder);
            for (std::size_t form = first; form < last && form < forms.size(); ++form) {
                const std::u16string notice = platform::widenProductText(forms[form]) + u"\r\n";
                if (upTo[kept] + notice.size() > room) continue;
                for (std::size_t i = 0; i < kept; ++i) text += lines[i];
                return text + notice;
            }
        }
        return {};
    };
    // Every whole line that leaves room for a notice is kept; the notice
    // after them is the fullest form that fits.
    std::u16string cut = noticeAfter(0, 3);
    if (!cut.empty()) return cut;
    // No room to say it: the lines that fit.
    for (std::size_t i = 0; i < taken; ++i) text += lines[i];
    return text;
}

void writeHostMessage(char16_t* buffer, std::uint32_t capacity, const std::string& message, const std::string& holder) {
    if (buffer == nullptr || capacity == 0) return;
    const std::u16string text = hostMessageText(message, capacity, holder);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
}

}  // namespace Corvex
