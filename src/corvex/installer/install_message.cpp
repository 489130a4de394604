#include "corvex/installer/install_message.h"

#include <algorithm>
#include <map>

#include "corvex/runtime/text_helpers.h"
#include "platform/text.h"

namespace Corvex {

std::string composeInstallMessage(const std::string& text, const std::string& sentence,
                                  const std::vector<std::string>& countLines) {
    std::vector<std::string> lines;
    for (const std::string& line : split(text, "\n", true)) {
        std::string kept = trimRight(line);
        if (!trim(kept).empty()) lines.push_back(std::move(kept));
    }
    const std::string wantedSentence = trimRight(sentence);
    std::vector<std::string> wantedCounts;
    for (const std::string& line : countLines) wantedCounts.push_back(trimRight(line));
    auto isLeading = [&](const std::string& line) {
        return (!wantedSentence.empty() && line == wantedSentence) ||
               std::find(wantedCounts.begin(), wantedCounts.end(), line) != wantedCounts.end();
    };
    auto present = [&](const std::string& line) {
        return !line.empty() && std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    std::string composed;
    if (present(wantedSentence)) composed += wantedSentence + "\n";
    std::vector<std::string> saidCounts;
    for (const std::string& line : wantedCounts) {
        if (line == wantedSentence || !present(line)) continue;
        if (std::find(saidCounts.begin(), saidCounts.end(), line) != saidCounts.end()) continue;
        saidCounts.push_back(line);
        composed += line + "\n";
    }
    std::map<std::string, std::size_t> times;
    for (const std::string& line : lines) ++times[line];
    for (const std::string& line : lines) {
        if (isLeading(line)) continue;
        const auto said = times.find(line);
        if (said->second == 0) continue;
        composed += line;
        if (said->second > 1) composed += " (" + std::to_string(said->second) + " times)";
        composed += "\n";
        said->second = 0;
    }
    return composed;
}

std::u16string hostMessageText(const std::string& message, std::uint32_t capacity) {
    std::u16string text;
    if (capacity < 2) return text;
    const std::size_t room = capacity - 1;
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find('\n', start);
        const bool ended = end != std::string::npos;
        std::u16string line = platform::widenProductText(
            std::string_view(message).substr(start, ended ? end - start : std::string::npos));
        if (ended) line += u"\r\n";
        if (line.size() > room - text.size()) break;
        text += line;
        if (!ended) break;
        start = end + 1;
    }
    return text;
}

}  // namespace Corvex
