/*
 * Turns the bytes of an INF file into sections of keyed lines and looks sections up by name.
 * parse() has decode() bring the text to UTF-8, then walks it line by line, joining continued
 * lines, opening or reopening a section at a header and handing the other lines to splitLine().
 * The replacement of %name% comes last, in a pass of its own, because [Strings] may stand after
 * the sections that use it.
 */
#include "sim/setup/inf_text.h"

namespace sim::setup {
namespace {

// Maps a to z alone, whatever the locale; bytes of 0x80 and above must therefore be equal to match
// in sameName().
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A carriage return is dropped only at the end, which is where parse() finds one after cutting a
// CRLF text at the line feeds.
std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

void appendUtf8(std::string& out, char32_t cp) {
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

// The file's text as UTF-8.
std::string decode(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        std::string out;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            char32_t unit = byte(i) | byte(i + 1) << 8;
            // i + 3 must still be inside the text, as the low half of a pair takes two more bytes.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
                char32_t low = byte(i + 2) | byte(i + 3) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of 2
                    // then passes the low half.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            appendUtf8(out, unit);
        }
        return out;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    // An 8-bit file: each byte is one character.
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) appendUtf8(out, byte(i));
    return out;
}

// One logical line: its key and fields, quotes taken off.
InfLine splitLine(std::string_view text) {
    InfLine line;
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false, hasKey = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, so "a""b" gives a"b; a single one ends
            // the quoted part, and commas, semicolons and equal signs before it are plain text.
            if (c != '"') current.push_back(c);
            else if (i + 1 < text.size() && text[i + 1] == '"') current.push_back(text[++i]);
            else quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            break;
        } else if (c == '=' && !hasKey && fields.empty()) {
            // The key ends at the first = outside quotes, if no comma came before: a=b=c has key a
            // and field b=c, while x,a=b has no key and fields x and a=b.
            hasKey = true;
            line.key = trimmed(current);
            current.clear();
        } else if (c == ',') {
            fields.push_back(trimmed(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    std::string last = trimmed(current);
    // An empty last field counts after a comma or a key, so "k =" has one empty field, but an
    // empty text gives none and parse() drops that line.
    if (!fields.empty() || !last.empty() || hasKey) fields.push_back(last);
    line.fields = std::move(fields);
    return line;
}

std::string substitute(const std::string& text, const std::vector<InfLine>& strings) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::string_view name(text.data() + open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back('%');
        } else {
            const InfLine* found = nullptr;
            for (const InfLine& l : strings)
                if (sameName(l.key, name)) {
                    found = &l;
                    break;
                }
            // An unknown name keeps its percent signs, so a folder number such as %12% reaches
            // imagePath() in setup_engine.cpp unchanged. Inserted text is not scanned again.
            if (found && !found->fields.empty()) out += found->fields[0];
            else out += text.substr(open, close - open + 1);
        }
        i = close + 1;
    }
    return out;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string InfLine::field(std::size_t n) const {
    if (n == 0) return key;
    return n <= fields.size() ? fields[n - 1] : std::string();
}

InfText InfText::parse(std::string_view bytes) {
    InfText inf;
    std::string text = decode(bytes);
    Section* current = nullptr;
    std::string pending;
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = trimmed(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\\' && raw.find(';') == std::string::npos) {
            raw.pop_back();
            pending += raw;
            continue;
        }
        std::string logical = pending + raw;
        pending.clear();
        if (logical.empty() || logical[0] == ';') continue;
        if (logical[0] == '[') {
            std::size_t close = logical.find(']');
            std::string name = trimmed(std::string_view(logical).substr(1, close == std::string::npos ? std::string::npos
                                                                                                   : close - 1));
            current = nullptr;
            for (Section& s : inf.sections_)
                if (sameName(s.name, name)) current = &s;
            // emplace_back may move the sections, so current is taken again from its result; a
            // repeated header instead goes on filling the section that is there.
            if (!current) current = &inf.sections_.emplace_back(Section{name, {}});
            continue;
        }
        if (!current) continue;
        InfLine line = splitLine(logical);
        if (line.key.empty() && line.fields.empty()) continue;
        current->lines.push_back(std::move(line));
    }
    if (const auto* strings = inf.section("Strings")) {
        std::vector<InfLine> table = *strings;
        for (Section& s : inf.sections_) {
            // [Strings] itself is left as read, so a %name% within a string's value stays text.
            if (sameName(s.name, "Strings")) continue;
            for (InfLine& l : s.lines) {
                l.key = substitute(l.key, table);
                for (std::string& f : l.fields) f = substitute(f, table);
            }
        }
    }
    return inf;
}

// The pointer leads into this object and holds only as long as it lives unchanged.
const std::vector<InfLine>* InfText::section(std::string_view name) const {
    for (const Section& s : sections_)
        if (sameName(s.name, name)) return &s.lines;
    return nullptr;
}

}  // namespace sim::setup
