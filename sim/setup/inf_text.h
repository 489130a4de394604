#pragma once
// An INF file as the simulated setup API reads it: sections of lines, each
// line an optional key before "=" and comma-separated fields. ";" starts a
// comment outside quotes, a trailing "\" joins the next line, quoted fields
// keep commas and blanks ("" is one quote), and %name% is replaced by the
// value of name in the [Strings] section. UTF-16LE files (with their
// byte-order mark), UTF-8 files with a mark and 8-bit files are read. Texts
// are UTF-8 here.
#include <string>
#include <string_view>
#include <vector>

namespace sim::setup {

struct InfLine {
    std::string key;                  // empty when the line has none
    std::vector<std::string> fields;  // field 1, 2, ... after the key

    // Field n of the line: 0 is the key, 1 the first field; empty beyond the last.
    std::string field(std::size_t n) const;
};

class InfText {
public:
    static InfText parse(std::string_view bytes);

    // The lines of a section (name without regard to case); null when absent.
    const std::vector<InfLine>* section(std::string_view name) const;

private:
    struct Section {
        std::string name;
        std::vector<InfLine> lines;
    };
    std::vector<Section> sections_;
};

// ASCII comparison without regard to case.
bool sameName(std::string_view a, std::string_view b);

}  // namespace sim::setup
