/*
 * Turns parsed JSON into checked values for the code that loads a scenario, and throws
 * ScenarioError at the first thing that does not fit. The typed accessors go through one lookup
 * that records the member's name in the reader's own set, then check the JSON type and, for
 * numbers, the range. Nested objects get readers of their own, with a longer path and an empty
 * set, so finish() has to be called on each of them, after its last accessor. Readers point into
 * the parsed document instead of copying it, so the document must outlive them.
 */
#include "sim/scenario_reader.h"

#include <nlohmann/json.hpp>

namespace sim {
namespace {

using json = nlohmann::json;

// Digits come out lowest first and are put in front: 128 gives "8", "28", "128". Zero is handled
// apart because the loop would leave its text empty.
std::string decimal(__int128 value) {
    if (value == 0) return "0";
    bool negative = value < 0;
    // Adding 1 before negating keeps the lowest __int128 from overflowing: -128 becomes -127, then
    // 127, then 128 as unsigned.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                           : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

// "123", "-4", "0x1F" (any case); none for anything else.
std::optional<__int128> numberFromText(const std::string& text) {
    // A sign may stand before the prefix, so "-0x10" is -16. A leading zero alone does not change
    // the base: "010" is ten.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches the empty text, a lone sign and a bare "0x", which have no digits.
    if (i >= text.size()) return std::nullopt;
    __int128 value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so value is at most 2^80 before the next multiplication by up
        // to 16, and the __int128 cannot overflow however long the text is.
        if (value > (static_cast<__int128>(1) << 80)) return std::nullopt;  // far beyond any range asked for
    }
    return negative ? -value : value;
}

const char* typeName(const json& j) {
    if (j.is_object()) return "an object";
    if (j.is_array()) return "a list";
    if (j.is_string()) return "a text";
    if (j.is_boolean()) return "true or false";
    if (j.is_number()) return "a number";
    return "null";
}

}  // namespace

void scenarioFail(const std::string& path, std::string_view problem) {
    throw ScenarioError("scenario member \"" + path + "\" " + std::string(problem));
}

// The root has an empty path, so its error is worded without a member name.
ScenarioObject::ScenarioObject(const json& value, std::string path) : value_(&value), path_(std::move(path)) {
    if (!value.is_object()) {
        if (path_.empty()) throw ScenarioError(std::string("the scenario is not a JSON object but ") + typeName(value));
        scenarioFail(path_, std::string("needs an object, not ") + typeName(value));
    }
}

std::string ScenarioObject::memberPath(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

// Does not mark the member as known; a member that is only tested here still makes finish() fail.
bool ScenarioObject::has(std::string_view name) const { return value_->contains(name); }

// A member that is present but null is marked too and comes back as a JSON null, not as nullptr,
// so callers test for both.
const json* ScenarioObject::member(std::string_view name) {
    auto it = value_->find(name);
    if (it == value_->end()) return nullptr;
    known_.insert(std::string(name));
    return &*it;
}

void ScenarioObject::fail(std::string_view name, std::string_view problem) const {
    scenarioFail(memberPath(name), problem);
}

std::optional<std::string> ScenarioObject::optionalText(std::string_view name) {
    const json* j = member(name);
    if (!j || j->is_null()) return std::nullopt;
    if (!j->is_string()) fail(name, std::string("needs a text, not ") + typeName(*j));
    return j->get<std::string>();
}

std::string ScenarioObject::text(std::string_view name, std::string fallback) {
    auto t = optionalText(name);
    return t ? *t : fallback;
}

// Absent and null are told apart here only to give each its own error text.
std::string ScenarioObject::requiredText(std::string_view name) {
    if (!has(name)) fail(name, "is required");
    auto t = optionalText(name);
    if (!t) fail(name, "needs a text, not null");
    return *t;
}

std::vector<std::string> ScenarioObject::texts(std::string_view name) {
    const json* j = member(name);
    if (!j || j->is_null()) return {};
    if (!j->is_array()) fail(name, std::string("needs a list of texts, not ") + typeName(*j));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < j->size(); ++i) {
        const json& e = (*j)[i];
        if (!e.is_string())
            scenarioFail(memberPath(name) + "[" + std::to_string(i) + "]", std::string("needs a text, not ") + typeName(e));
        out.push_back(e.get<std::string>());
    }
    return out;
}

bool ScenarioObject::flag(std::string_view name, bool fallback) {
    const json* j = member(name);
    if (!j || j->is_null()) return fallback;
    if (!j->is_boolean()) fail(name, std::string("needs true or false, not ") + typeName(*j));
    return j->get<bool>();
}

std::optional<__int128> ScenarioObject::optionalWholeNumber(std::string_view name, __int128 min, __int128 max) {
    const json* j = member(name);
    if (!j || j->is_null()) return std::nullopt;
    return wholeNumber(*j, memberPath(name), min, max);
}

// Also usable without a reader, for instance on list elements, as the caller supplies the path for
// the errors.
__int128 ScenarioObject::wholeNumber(const json& j, const std::string& path, __int128 min, __int128 max) {
    std::optional<__int128> value;
    // Unsigned is asked first because is_number_integer() is true for unsigned values as well, and
    // those above 2^63 - 1 do not fit an int64_t. A number written as 1.0 counts as a float and is
    // refused.
    if (j.is_number_unsigned()) value = j.get<std::uint64_t>();
    else if (j.is_number_integer()) value = j.get<std::int64_t>();
    else if (j.is_number_float()) scenarioFail(path, "needs a whole number");
    else if (j.is_string()) {
        value = numberFromText(j.get<std::string>());
        if (!value) scenarioFail(path, "needs a number (decimal, or hexadecimal after \"0x\"), not \"" +
                                           j.get<std::string>() + "\"");
    } else {
        scenarioFail(path, std::string("needs a number, not ") + typeName(j));
    }
    if (*value < min || *value > max)
        scenarioFail(path, "is out of range: " + decimal(*value) + " is not within " + decimal(min) + " to " +
                               decimal(max));
    return *value;
}

// A null member passes has() and is then refused by the constructor with "needs an object, not
// null".
ScenarioObject ScenarioObject::object(std::string_view name) {
    if (!has(name)) fail(name, "is required");
    return ScenarioObject(*member(name), memberPath(name));
}

std::optional<ScenarioObject> ScenarioObject::optionalObject(std::string_view name) {
    const json* j = member(name);
    if (!j || j->is_null()) return std::nullopt;
    return ScenarioObject(*j, memberPath(name));
}

std::vector<ScenarioObject> ScenarioObject::objects(std::string_view name) {
    const json* j = member(name);
    if (!j || j->is_null()) return {};
    if (!j->is_array()) fail(name, std::string("needs a list, not ") + typeName(*j));
    std::vector<ScenarioObject> out;
    // Each element's path carries its index, as in "adapters[0]", and an element that is not an
    // object, null included, throws.
    for (std::size_t i = 0; i < j->size(); ++i)
        out.emplace_back((*j)[i], memberPath(name) + "[" + std::to_string(i) + "]");
    return out;
}

const json* ScenarioObject::raw(std::string_view name) { return member(name); }

// After this call finish() accepts every member, so checking the values is left to the caller.
std::vector<std::string> ScenarioObject::memberNames() {
    std::vector<std::string> names;
    for (const auto& [name, value] : value_->items()) {
        known_.insert(name);
        names.push_back(name);
    }
    return names;
}

void ScenarioObject::finish() const {
    for (const auto& [name, value] : value_->items())
        if (!known_.count(name)) scenarioFail(memberPath(name), "is not a known member");
}

}  // namespace sim
