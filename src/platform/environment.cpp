/*
 * Expands %NAME% references in one pass from left to right, taking values from getEnv; an inserted
 * value is not scanned again.
 */
#include "platform/environment.h"

namespace platform {

std::string expandEnvironmentStrings(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        std::string_view name = text.substr(open + 1, close - open - 1);
        // An empty name counts as unknown, so "%%" comes out unchanged.
        auto value = name.empty() ? std::nullopt : getEnv(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Unknown: keep the first "%" and the name; the closing "%" may open the next one.
            out.append(text.substr(open, close - open));
            // With A unset and B=1, "%A%B%" first yields "%A"; the scan resumes at the second "%"
            // and the result is "%A1".
            i = close;
        }
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace platform
