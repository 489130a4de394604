/*
 * Turns the bytes of an INF file into sections of keyed lines that callers then look up without
 * regard to case. load() decodes the whole file to UTF-16, joins continued lines, hands each
 * content line to splitLine() and files the result under the current section. A second pass runs
 * substitute() over the keys and fields, because the strings section may stand after the lines
 * that use it. The lookups return pointers into sections_, which the next load() clears.
 */
#include "platform/inf_file.h"

#include <cstdint>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

std::u16string trim(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r')) --e;
    return std::u16string(s.substr(b, e - b));
}

// The byte-order mark picks the decoding: FF FE means UTF-16LE, EF BB BF means UTF-8, and bytes
// without either go through widen(). The mark itself is not part of the result.
std::u16string decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string out;
        // Low byte first: 41 00 gives 0x0041. The i + 1 test drops an odd last byte instead of
        // reading past the end.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return out;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return fromUtf8(bytes.substr(3));
    return widen(bytes);
}

// Splits one logical line into its key and raw fields (quotes removed).
// Fields that were quoted are marked so that %...% inside them still expands.
void splitLine(std::u16string_view text, InfLine& line, bool& hasKey) {
    std::vector<std::u16string> parts;
    std::u16string current;
    bool quoted = false;
    hasKey = false;
    std::u16string keyText;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (quoted) {
            if (c == u'"') {
                // Inside quotes a doubled quote stands for one: "a""b" gives a"b. The extra step
                // over the second quote keeps it from closing the field.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    current.push_back(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                current.push_back(c);
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            // Only the first unquoted "=" before any comma ends a key. So a=b=c gives key a and
            // field b=c, while a,b=c has no key and the fields a and b=c.
            break;
        } else if (c == u'=' && !hasKey && parts.empty()) {
            hasKey = true;
            keyText = trim(current);
            current.clear();
        } else if (c == u',') {
            parts.push_back(trim(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    std::u16string last = trim(current);
    // The last field has no comma after it, so it is added here. An empty one still counts after a
    // comma or a key: "a," gives two fields and "a=" gives one. A blank or comment-only text gives
    // none, which lets load() drop the line.
    if (!parts.empty() || !last.empty() || hasKey) parts.push_back(last);
    line.key = keyText;
    line.fields = std::move(parts);
}

// Works from left to right over pairs of percent signs and does not scan inserted values again.
// With Dev set to Disk, "%Dev% 5%%" becomes "Disk 5%". A name that is not found stays as written,
// percent signs included, and so does the rest of the text after an unpaired sign.
std::u16string substitute(const std::u16string& text, const std::vector<InfLine>* strings) {
    if (!strings || text.find(u'%') == std::u16string::npos) return text;
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::u16string name = text.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back(u'%');
        } else {
            const InfLine* found = nullptr;
            for (const auto& l : *strings)
                if (equalsNoCase(l.key, name)) {
                    found = &l;
                    break;
                }
            if (found && !found->fields.empty()) out += found->fields[0];
            else out += text.substr(open, close - open + 1);
        }
        i = close + 1;
    }
    return out;
}

}  // namespace

bool InfFile::load(std::u16string_view path) {
    // Cleared before the read, so a failed load leaves no sections from an earlier file.
    sections_.clear();
    // Opened the safe way: without waiting, never through a link at its
    // name, only a regular file, read whole.
    const FileContents file = readRegularFileWide(path, UINT64_MAX, FileLinks::NotFollowed);
    if (!file.refusal.empty()) return false;

    std::u16string text = decode(file.bytes);
    Section* current = nullptr;
    std::u16string pending;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos) end = text.size();
        std::u16string raw = trim(std::u16string_view(text).substr(pos, end - pos));
        pos = end + 1;
        // A trailing "\" (outside a comment) joins the next line.
        if (!raw.empty() && raw.back() == u'\\' && raw.find(u';') == std::u16string::npos) {
            raw.pop_back();
            pending += raw;
            continue;
        }
        std::u16string logical = pending + raw;
        pending.clear();
        if (logical.empty() || logical[0] == u';') continue;
        if (logical[0] == u'[') {
            std::size_t close = logical.find(u']');
            // The name ends at the first "]", so "[A] ; x" has close = 2 and gives "A". Without a
            // "]" the rest of the line is the name.
            std::u16string name = trim(std::u16string_view(logical).substr(1, close == std::u16string::npos
                                                                                  ? std::u16string::npos
                                                                                  : close - 1));
            current = nullptr;
            // A repeated header reopens the section already stored, so its lines are appended
            // there and section names stay unique.
            for (auto& s : sections_)
                if (equalsNoCase(s.name, name)) current = &s;
            if (!current) {
                sections_.push_back({name, {}});
                // Taken anew after push_back, which may move the sections and invalidate earlier
                // pointers.
                current = &sections_.back();
            }
            continue;
        }
        // Lines before the first section header belong nowhere and are dropped.
        if (!current) continue;
        InfLine line;
        bool hasKey = false;
        splitLine(logical, line, hasKey);
        if (line.fields.empty() && line.key.empty()) continue;
        current->lines.push_back(std::move(line));
    }
    // Replace %strings% once every section is known.
    const std::vector<InfLine>* strings = section(u"Strings");
    std::vector<InfLine> stringsCopy;
    if (strings) stringsCopy = *strings;
    for (auto& s : sections_) {
        // The strings themselves stay as written, so a value that holds %...% is inserted
        // literally.
        if (equalsNoCase(s.name, u"Strings")) continue;
        for (auto& l : s.lines) {
            l.key = substitute(l.key, strings ? &stringsCopy : nullptr);
            for (auto& field : l.fields) field = substitute(field, strings ? &stringsCopy : nullptr);
        }
    }
    return true;
}

std::vector<std::u16string> InfFile::sectionNames() const {
    std::vector<std::u16string> names;
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

const std::vector<InfLine>* InfFile::section(std::u16string_view name) const {
    for (const auto& s : sections_)
        if (equalsNoCase(s.name, name)) return &s.lines;
    return nullptr;
}

const InfLine* InfFile::findLine(std::u16string_view sectionName, std::u16string_view key) const {
    const auto* lines = section(sectionName);
    if (!lines) return nullptr;
    for (const auto& l : *lines)
        if (equalsNoCase(l.key, key)) return &l;
    return nullptr;
}

}  // namespace platform
