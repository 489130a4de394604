#pragma once
// Reading a scenario strictly. Every member has a type and, for numbers, a
// range; a member that no reader asks for is an error; every error names the
// member by its path ("adapters[0].pci.vendor") and stops the load.
//
// A reader wraps one JSON object. Each accessor marks its member as known;
// finish() then refuses whatever is left. Models that read their own members
// from a scenario (the device kinds of sim/storage/target_factory.h) get a
// reader for their entry and use the same accessors:
//
//     void readDrive(ScenarioObject& entry) {
//         std::string serial = entry.text("serial", "SN0001");
//         auto blocks = entry.number<std::uint64_t>("blocks", 1000000, 1, 1ull << 48);
//         for (ScenarioObject& fault : entry.objects("faults")) { ... fault.finish(); }
//         entry.finish();
//     }
//
// Numbers are JSON integers or texts holding a decimal or "0x" hexadecimal
// number ("0x4101C"), so control codes and opcodes read as they are written
// in tables.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// A malformed scenario. The text names the member and what is wrong with it.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScenarioObject {
public:
    // path is the object's own path ("" for the whole scenario).
    ScenarioObject(const nlohmann::json& value, std::string path);

    const std::string& path() const { return path_; }
    // The path of one of its members.
    std::string memberPath(std::string_view name) const;
    bool has(std::string_view name) const;

    // Texts.
    std::string text(std::string_view name, std::string fallback = {});
    std::string requiredText(std::string_view name);
    std::optional<std::string> optionalText(std::string_view name);
    std::vector<std::string> texts(std::string_view name);  // a list of texts; none when absent
    bool flag(std::string_view name, bool fallback);

    // A whole number within [min, max].
    template <class T>
    T number(std::string_view name, T fallback, T min = std::numeric_limits<T>::min(),
             T max = std::numeric_limits<T>::max()) {
        auto v = optionalNumber<T>(name, min, max);
        return v ? *v : fallback;
    }
    template <class T>
    T requiredNumber(std::string_view name, T min = std::numeric_limits<T>::min(),
                     T max = std::numeric_limits<T>::max()) {
        if (!has(name)) fail(name, "is required");
        return *optionalNumber<T>(name, min, max);
    }
    template <class T>
    std::optional<T> optionalNumber(std::string_view name, T min = std::numeric_limits<T>::min(),
                                    T max = std::numeric_limits<T>::max()) {
        const std::optional<__int128> value = optionalWholeNumber(name, min, max);
        if (!value) return std::nullopt;
        return static_cast<T>(*value);
    }

    // Objects and lists of objects.
    ScenarioObject object(std::string_view name);  // required
    std::optional<ScenarioObject> optionalObject(std::string_view name);
    std::vector<ScenarioObject> objects(std::string_view name);  // none when absent

    // A member of free form (marked known; null when absent).
    const nlohmann::json* raw(std::string_view name);
    // The names of the members (in name order), every one
    // marked known (for objects that are maps, such as "registry").
    std::vector<std::string> memberNames();

    // Refuses the first member no accessor asked for.
    void finish() const;
    [[noreturn]] void fail(std::string_view name, std::string_view problem) const;

    // A whole number read from a JSON value (or a number text); throws
    // naming path when it is not one or lies outside [min, max].
    static __int128 wholeNumber(const nlohmann::json& value, const std::string& path, __int128 min, __int128 max);

private:
    const nlohmann::json* member(std::string_view name);
    // The member as a whole number within [min, max]; none when it is absent or null.
    std::optional<__int128> optionalWholeNumber(std::string_view name, __int128 min, __int128 max);

    const nlohmann::json* value_;
    std::string path_;
    std::set<std::string, std::less<>> known_;
};

// The first error of a member: "scenario member \"a.b\" <problem>".
[[noreturn]] void scenarioFail(const std::string& path, std::string_view problem);

}  // namespace sim
