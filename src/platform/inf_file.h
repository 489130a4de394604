#pragma once
// Reading a driver INF file as the setup API reads it: sections of lines,
// each line an optional key before "=" and comma-separated fields; ";"
// starts a comment outside quotes, a trailing "\" continues a line, quoted
// fields keep commas and blanks ("" is a quote), and %name% is replaced by
// the name's value from the [Strings] section. UTF-16LE files (with a
// byte-order mark) and 8-bit files are read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct InfLine {
    std::u16string key;                  // empty when the line has none
    std::vector<std::u16string> fields;  // the values after the key: field 1, 2, ...
};

class InfFile {
public:
    // False when the file cannot be read; it is opened as every file the
    // library reads: without waiting, never through a symbolic link at its
    // name, and only a regular file.
    bool load(std::u16string_view path);

    // Section names in file order (each once, as first written).
    std::vector<std::u16string> sectionNames() const;
    // The lines of a section (name without regard to case); null when absent.
    const std::vector<InfLine>* section(std::u16string_view name) const;
    // The first line of a section with the key (without regard to case).
    const InfLine* findLine(std::u16string_view sectionName, std::u16string_view key) const;

private:
    struct Section {
        std::u16string name;
        std::vector<InfLine> lines;
    };
    std::vector<Section> sections_;
};

}  // namespace platform
