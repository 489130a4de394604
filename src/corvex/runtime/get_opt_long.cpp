/*
 * Reads options introduced by "/" from an argument list, one per call of getopt, which returns a
 * long option's value, a short option's letter, '?' for anything else, or -1 at the end or after
 * "--". Between calls next_ holds the argument to read and position_ the letter within it, so the
 * caller passes the same list until -1. argument_ points into the caller's texts, which must
 * outlive its use.
 */
#include "corvex/runtime/get_opt_long.h"

#include <cstring>

namespace Corvex {

namespace {

bool inShortOptions(char c, const char* shortOptions) {
    // strchr also finds the terminating zero, so without the first test the end of a text would
    // pass for an option letter.
    return c != '\0' && std::strchr(shortOptions, c) != nullptr;
}

}  // namespace

const GetOptLong::LongOption* GetOptLong::findLong(const char* text, const LongOption* longOptions) const {
    // A slash and one letter is left to the short options, so a long option with a one-letter name
    // is never matched.
    if (std::strlen(text) <= 2 || text[0] != '/') return nullptr;
    for (const LongOption* option = longOptions; option->name != nullptr; ++option) {
        if (std::strcmp(text + 1, option->name) == 0) return option;
    }
    return nullptr;
}

// A following argument is taken as an optional argument unless it is an
// option itself, whole: a long option, or "/" and option letters alone, of
// which only the last may take an argument ("/s", "/fe", "/u"). A word in
// which text follows a letter that takes an argument ("/usr/share/x.xml",
// "/dev/null", "/deferred.xml") is a path, not that letter with the rest
// glued on.
bool GetOptLong::takesOptionalArgument(const char* text, const char* shortOptions,
                                       const LongOption* longOptions) const {
    if (findLong(text, longOptions) != nullptr) return false;
    const std::size_t length = std::strlen(text);
    if (length < 2 || text[0] != '/') return true;
    for (std::size_t i = 1; i < length; ++i) {
        if (text[i] == ':' || !inShortOptions(text[i], shortOptions)) return true;
        const char* entry = std::strchr(shortOptions, text[i]);
        // With the option letters "sf:", "/sf" is an option because f comes last, while "/fs" is
        // taken as an argument.
        if (entry[1] == ':' && i + 1 < length) return true;
    }
    return false;
}

std::int32_t GetOptLong::getopt(std::int32_t count, const char* const* arguments, const char* shortOptions,
                                const LongOption* longOptions) {
    argument_ = nullptr;
    offending_ = 0;
    if (next_ == 0) next_ = 1;
    if (next_ >= count || arguments == nullptr || shortOptions == nullptr || longOptions == nullptr ||
        arguments[next_] == nullptr)
        return -1;

    const char* current = arguments[next_];
    const std::size_t length = std::strlen(current);
    const bool hasFollowing = next_ + 1 < count && arguments[next_ + 1] != nullptr;

    if (std::strcmp(current, "--") == 0) {
        ++next_;
        position_ = 1;
        return -1;
    }

    if (const LongOption* option = findLong(current, longOptions)) {
        position_ = 1;
        if (option->kind == OPTIONAL_ARGUMENT) {
            if (hasFollowing && takesOptionalArgument(arguments[next_ + 1], shortOptions, longOptions)) {
                argument_ = arguments[next_ + 1];
                ++next_;
            }
        } else if (option->kind == REQUIRED_ARGUMENT) {
            // The next argument is taken even when it looks like an option or is "--". With none
            // left the value is still returned and argument_ stays null, which the caller has to
            // check.
            if (hasFollowing) {
                argument_ = arguments[next_ + 1];
                ++next_;
            }
        }
        ++next_;
        return option->value;
    }

    if (length >= 2 && current[0] == '/' && static_cast<std::size_t>(position_) < length &&
        inShortOptions(current[position_], shortOptions)) {
        const char letter = current[position_];
        const char* entry = std::strchr(shortOptions, letter);
        const bool required = entry[1] == ':';
        const bool optional = required && entry[2] == ':';
        const char* rest = current + position_ + 1;
        // While more letters follow, next_ stays: "/sv" gives s and moves position_ from 1 to 2,
        // and the next call gives v.
        if (!required) {
            if (*rest != '\0') {
                ++position_;
            } else {
                position_ = 1;
                ++next_;
            }
            return static_cast<unsigned char>(letter);
        }
        if (*rest != '\0') {
            argument_ = rest;
        } else if (hasFollowing &&
                   (!optional || takesOptionalArgument(arguments[next_ + 1], shortOptions, longOptions))) {
            argument_ = arguments[next_ + 1];
            ++next_;
        }
        position_ = 1;
        ++next_;
        return static_cast<unsigned char>(letter);
    }

    // Unknown option.
    std::size_t first = 0;
    while (first < length && current[first] == '/') ++first;
    if (first >= length) {
        offending_ = length > 0 ? static_cast<unsigned char>(current[0]) : 0;
    } else {
        // Letters already accepted are passed over: for "/sx" with only s known, first is 1 and
        // position_ is 2, so moved is 2 and x is reported. Whatever follows x in the word is
        // dropped.
        const std::size_t moved = first + static_cast<std::size_t>(position_ - 1);
        offending_ = static_cast<unsigned char>(moved < length ? current[moved] : current[first]);
    }
    position_ = 1;
    ++next_;
    return '?';
}

}  // namespace Corvex
