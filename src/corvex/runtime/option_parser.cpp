/*
 * Registers options in one vector, translates it for each parse into the two tables GetOptLong
 * reads, and writes what the scanner finds back into the same entries. Both addOption forms check
 * an option before storing it, and lookups by name or id go through find. Registration has to come
 * before parse, which resets the entries' earlier results and throws at the first failure, so
 * options handled before that point keep their new state. The query methods then only read, and
 * toString builds the help from the same table.
 */
#include "corvex/runtime/option_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "corvex/runtime/text_helpers.h"

namespace Corvex {

namespace {

// The range test has to come first: std::isalpha is undefined for values that do not fit an
// unsigned char, and generated ids can grow past 0xFF.
bool isLetter(std::int32_t c) { return c >= 0 && c <= 0xFF && std::isalpha(c) != 0; }

bool isLetterOrQuestion(std::int32_t c) { return c == '?' || isLetter(c); }

std::string character(std::int32_t id) { return std::string(1, static_cast<char>(id)); }

// The value the scanner returns for an option: its id's low 8 bits, signed.
std::int32_t scannerValue(std::int32_t id) { return static_cast<std::int8_t>(id & 0xFF); }

}  // namespace

// The id counter may restart because the table is emptied with it, so no remaining option can hold
// a reused id. The program name stays.
void OptionParser::clear() {
    options_.clear();
    operands_.clear();
    idCounter_ = 0;
}

void OptionParser::checkLongName(const std::string& longName) const {
    if (longName.empty()) throw InvalidOptionException(__FILE__, __LINE__) << "Empty Option: " << longName << "\n";
    // A letter must come first, then letters, "-" or "_": "dry-run" passes, while "log2" is
    // refused for its digit.
    bool valid = isLetter(static_cast<unsigned char>(longName[0]));
    for (std::size_t i = 1; valid && i < longName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(longName[i]);
        valid = isLetter(c) || c == '-' || c == '_';
    }
    if (!valid) throw InvalidOptionException(__FILE__, __LINE__) << "Option: " << longName << "\n";
    if (find(longName) != nullptr)
        throw DuplicateOptionException(__FILE__, __LINE__) << "Option: " << longName << "\n";
}

void OptionParser::addOption(std::int32_t id, const std::string& longName, std::int32_t kind,
                             const std::string& description) {
    // Only the low byte counts, as a value from 0 to 255: an id of 0x166 is checked and stored as
    // 0x66, the letter f.
    const std::int32_t letter = static_cast<unsigned char>(static_cast<char>(id));
    if (!isLetterOrQuestion(letter))
        throw InvalidOptionException(__FILE__, __LINE__) << "Option: " << character(letter) << "\n";
    if (find(letter) != nullptr)
        throw DuplicateOptionException(__FILE__, __LINE__) << "Option: " << character(letter) << "\n";
    // The last check before the entry is stored, so a refused option leaves the table as it was.
    if (!longName.empty()) checkLongName(longName);
    options_.push_back(Option{letter, longName, description, kind, std::string(), false});
}

void OptionParser::addOption(const std::string& longName, std::int32_t kind, const std::string& description) {
    checkLongName(longName);
    // Generated ids step over letters and the listed characters, so they cannot collide with a
    // short option or with the "?" and ":" that parse treats specially. The first long-only option
    // gets 1, the 44th gets 44, and the 45th gets 46 because 45 is "-".
    do {
        ++idCounter_;
    } while (idCounter_ < 1 || isLetter(idCounter_) ||
             (idCounter_ <= 0xFF && std::strchr(":?W_-", idCounter_) != nullptr));
    options_.push_back(Option{idCounter_, longName, description, kind, std::string(), false});
}

const OptionParser::Option* OptionParser::find(const std::string& longName) const {
    // Options registered without a long name store an empty one, so an empty query would otherwise
    // match the first of them.
    if (longName.empty()) return nullptr;
    for (const Option& option : options_) {
        if (option.longName == longName) return &option;
    }
    return nullptr;
}

const OptionParser::Option* OptionParser::find(std::int32_t id) const {
    for (const Option& option : options_) {
        if (option.id == id) return &option;
    }
    return nullptr;
}

bool OptionParser::isSet(const std::string& longName) const {
    const Option* option = find(longName);
    // An unregistered option answers false, just like one not given; getArgument throws for it
    // instead.
    return option != nullptr && option->present;
}

bool OptionParser::isSet(std::int32_t id) const {
    const Option* option = find(id);
    return option != nullptr && option->present;
}

std::string OptionParser::getArgument(const std::string& longName) const {
    const Option* option = find(longName);
    if (option == nullptr)
        throw InvalidOptionException(__FILE__, __LINE__) << "Unknown/unregistered option <" << longName << ">";
    // Empty both for an option that was not given and for one given without an argument.
    return option->value;
}

std::string OptionParser::getArgument(std::int32_t id) const {
    const Option* option = find(id);
    if (option == nullptr)
        throw InvalidOptionException(__FILE__, __LINE__)
            << "Unknown/unregistered short option " << character(id) << ">";
    return option->value;
}

std::vector<std::string> OptionParser::getOperands() const { return operands_; }

bool OptionParser::hasArgument(std::int32_t id) const {
    const Option* option = find(id);
    return option != nullptr && option->present && option->argumentGiven;
}

void OptionParser::parse(std::int32_t count, const char* const* arguments) {
    for (Option& option : options_) {
        option.value.clear();
        option.present = false;
        option.argumentGiven = false;
    }

    std::string shortOptions;
    std::vector<GetOptLong::LongOption> longOptions;
    try {
        for (const Option& option : options_) {
            // Only letters reach the scanner's short list; "?" and the generated ids stay out.
            // With f requiring an argument, u taking none and d an optional one, registered in
            // that order, the text becomes "f:ud::".
            if (!isLetter(option.id)) continue;
            shortOptions += static_cast<char>(option.id);
            if (option.kind == REQUIRED_ARGUMENT) shortOptions += ":";
            if (option.kind == OPTIONAL_ARGUMENT) shortOptions += "::";
        }
        longOptions.reserve(options_.size() + 1);
        for (const Option& option : options_) {
            if (option.longName.empty()) continue;
            // The name is borrowed from the table entry, so options_ must not grow or shrink until
            // the scan is over.
            longOptions.push_back({option.longName.c_str(), option.kind, nullptr, scannerValue(option.id)});
        }
        // The scanner gets no length; the null name is what ends its table.
        longOptions.push_back({nullptr, 0, nullptr, 0});
    } catch (const std::bad_alloc&) {
        throw FailedParseException(__FILE__, __LINE__) << "Failed to allocate memory for longopts\n";
    }

    GetOptLong scanner;
    for (;;) {
        const std::int32_t found = scanner.getopt(count, arguments, shortOptions.c_str(), longOptions.data());
        // One back from the next index is the word the scanner took last. A next index of 0 gives
        // -1, which the range test below turns into an empty text.
        const std::int32_t currentIndex = scanner.nextIndex() - 1;
        // The word as a failure shows it.
        const std::string current = escapeControlCharacters(
            currentIndex >= 0 && currentIndex < count && arguments != nullptr && arguments[currentIndex] != nullptr
                ? arguments[currentIndex]
                : "");
        if (found == -1) {
            // The scanner is not asked again, so each remaining word that is not null becomes an
            // operand unchanged, even one that starts with "/".
            for (std::int32_t i = scanner.nextIndex(); i < count; ++i) {
                if (arguments != nullptr && arguments[i] != nullptr) operands_.push_back(arguments[i]);
            }
            return;
        }
        std::int32_t id = found;
        // The scanner answers "?" for an unknown option, but "?" can also be a registered id. Only
        // a word ending in "?" goes on to the lookup: "/?" does, "/x" with x unregistered throws
        // here. If "?" is not registered, the lookup fails and throws as well.
        if (found == '?' && (current.empty() || current.back() != '?'))
            throw FailedParseException(__FILE__, __LINE__) << "Unknown/Unexpected Option(s) at: " << current;
        if (found == ':')
            throw FailedParseException(__FILE__, __LINE__) << "Unknown/Unexpected Option(s) at: " << current;

        Option* option = nullptr;
        for (Option& candidate : options_) {
            if (candidate.id == id) {
                option = &candidate;
                break;
            }
        }
        if (option == nullptr)
            throw FailedParseException(__FILE__, __LINE__) << "Unknown/Unexpected Option(s) at: " << current;

        // Given again where an argument came with it, or with the first:
        // one of them would not count.
        if (option->present && option->kind != NO_ARGUMENT &&
            (option->argumentGiven || scanner.argument() != nullptr)) {
            // A generated id such as 1 has no readable character, so a long-only option is named
            // by its long name.
            const std::string name = isLetterOrQuestion(option->id) ? character(option->id) : option->longName;
            throw FailedParseException(__FILE__, __LINE__)
                << "Option /" << name << " given twice: it takes one argument, and which one is meant is not clear";
        }
        option->present = true;
        if (option->kind == REQUIRED_ARGUMENT) {
            if (scanner.argument() == nullptr)
                throw FailedParseException(__FILE__, __LINE__) << "Missing option argument at: " << current;
            // Copied at once, since argument() only speaks for the option found last.
            option->value = scanner.argument();
            option->argumentGiven = true;
        } else if (option->kind != NO_ARGUMENT && scanner.argument() != nullptr) {
            option->value = scanner.argument();
            option->argumentGiven = true;
        }
    }
}

std::string OptionParser::usage(const Option& option) {
    std::string text;
    if (isLetterOrQuestion(option.id)) {
        text = "  /" + character(option.id);
        if (!option.longName.empty()) {
            // The long name is folded into the letter when it starts with it: h with "help" gives
            // "/h[elp]", while f with "input" gives "/f, /input". The comparison is
            // case-sensitive, so H with "help" takes the second form.
            if (option.longName[0] == static_cast<char>(option.id))
                text += "[" + option.longName.substr(1) + "]";
            else
                text += ", /" + option.longName;
        }
    } else {
        // Six spaces put the slash in the column where the long name's slash stands after "  /f,
        // ".
        text = "      /" + option.longName;
    }
    if (option.kind == REQUIRED_ARGUMENT) text += " <ARG>";
    if (option.kind == OPTIONAL_ARGUMENT) text += " [ARG]";
    return text;
}

std::string OptionParser::toString() const {
    std::string text;
    if (!programName_.empty()) text += programName_ + "\n";
    std::size_t longest = 0;
    // Options without a description count towards the width although they get no line below.
    for (const Option& option : options_) longest = std::max(longest, usage(option).size());
    for (const Option& option : options_) {
        if (option.description.empty()) continue;
        std::string line = usage(option);
        // Only ever pads, because no usage text is longer than longest: with a longest text of 10
        // characters, each description starts after 12.
        line.resize(longest + 2, ' ');
        text += line + option.description + "\n";
    }
    return text;
}

}  // namespace Corvex
