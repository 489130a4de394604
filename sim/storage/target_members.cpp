/*
 * Reads and checks the members that several device models share, and reports a bad value through
 * the entry's fail under the member's name. Hexadecimal members go through hexBytes, which judges
 * the text alone; optionalHexBytes adds the length limits, and the 64-bit names and the code maps
 * build on that. The code counts on fail throwing, because what follows a failed check uses the
 * value as if it were good.
 */
#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of hexadecimal text; nothing when it is not such text.
std::optional<Bytes> hexBytes(const std::string& text) {
    Bytes out;
    // Holds the first digit of an unfinished pair, or -1 between pairs. For "1A" it becomes 1,
    // then the byte 1 * 16 + 10 = 26 is stored and it returns to -1.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // A digit left without its partner spoils the whole text. Empty text passes as zero bytes, so
    // a caller that needs content must ask for at least one byte.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Bytes> optionalHexBytes(ScenarioObject& entry, std::string_view name, std::size_t minBytes,
                                      std::size_t maxBytes) {
    auto text = entry.optionalText(name);
    if (!text) return std::nullopt;
    auto bytes = hexBytes(*text);
    // The limits are in bytes but the message counts digits: limits of 8 and 8 say "needs 16", and
    // 1 to 65535 says "needs 2 to 131070".
    if (!bytes || bytes->size() < minBytes || bytes->size() > maxBytes)
        entry.fail(name, minBytes == maxBytes ? "needs " + std::to_string(2 * minBytes) + " hexadecimal digits"
                                              : "needs " + std::to_string(2 * minBytes) + " to " +
                                                    std::to_string(2 * maxBytes) + " hexadecimal digits");
    return bytes;
}

std::optional<std::uint64_t> optionalName64(ScenarioObject& entry, std::string_view name) {
    auto bytes = optionalHexBytes(entry, name, 8, 8);
    if (!bytes) return std::nullopt;
    std::uint64_t value = 0;
    // The first byte of the text ends up highest: 50 followed by 01 gives 5001h after two rounds.
    for (std::uint8_t b : *bytes) value = value << 8 | b;
    return value;
}

std::string boundedText(ScenarioObject& entry, std::string_view name, std::string fallback, std::size_t maxLength) {
    std::string value = entry.text(name, std::move(fallback));
    // The limit counts bytes and applies to the fallback as well.
    if (value.size() > maxLength) entry.fail(name, "holds more than " + std::to_string(maxLength) + " characters");
    return value;
}

std::string takesRevision(ScenarioObject& entry) {
    std::string revision = boundedText(entry, "takesRevision", "", 8);
    // An absent member leaves here with the empty fallback, before the check below that refuses an
    // empty revision.
    if (!entry.has("takesRevision")) return revision;
    for (char c : revision)
        if (c < 0x20 || c > 0x7E) entry.fail("takesRevision", "holds a character that is not printable ASCII");
    // For a text of blanks alone the search returns npos, and adding 1 wraps it to 0, so
    // everything is erased and the next check refuses it.
    revision.erase(revision.find_last_not_of(' ') + 1);
    if (revision.empty()) entry.fail("takesRevision", "holds no revision");
    return revision;
}

std::map<std::uint8_t, Bytes> bytesByCode(ScenarioObject& entry, std::string_view name) {
    std::map<std::uint8_t, Bytes> out;
    auto pages = entry.optionalObject(name);
    if (!pages) return out;
    for (const std::string& code : pages->memberNames()) {
        auto number = hexBytes(code);
        if (!number || number->size() != 1) pages->fail(code, "is not a code of two hexadecimal digits");
        // The code becomes the key as a number, so "d0" and "D0" share one key and the one read
        // later stays. The name came from the object itself, so the member is present.
        out[(*number)[0]] = *optionalHexBytes(*pages, code, 1, 65535);
    }
    return out;
}

bool descriptorSenseFormat(ScenarioObject& entry) {
    std::string format = entry.text("senseFormat", "fixed");
    if (format != "fixed" && format != "descriptor")
        entry.fail("senseFormat", "is \"" + format + "\", not \"fixed\" or \"descriptor\"");
    return format == "descriptor";
}

DriveHealth driveHealth(ScenarioObject& entry) {
    DriveHealth h;
    auto health = entry.optionalObject("health");
    if (!health) return h;
    // The struct's own defaults serve as fallbacks, so a "health" object that omits a member reads
    // the same as no object for that value.
    h.powerOnMinutes = health->number<std::uint32_t>("powerOnMinutes", h.powerOnMinutes);
    h.temperature = health->number<std::uint8_t>("temperature", h.temperature);
    h.percentageUsed = health->optionalNumber<std::uint8_t>("percentageUsed");
    h.powerCycles = health->optionalNumber<std::uint32_t>("powerCycles");
    if (auto wear = health->optionalObject("wearLog")) {
        DriveHealth::WearLog w;
        w.powerOnHours = wear->number<std::uint16_t>("powerOnHours", 0);
        w.enduranceUsedHundredths = wear->number<std::uint16_t>("enduranceUsedHundredths", 0);
        w.full = wear->flag("full", false);
        // finish follows the last read of its object; a new member has to be read above it to
        // count as known.
        wear->finish();
        h.wearLog = w;
    }
    if (health->flag("failurePredicted", false)) {
        h.exceptionAsc = 0x5D;   // FAILURE PREDICTION THRESHOLD EXCEEDED
        h.exceptionAscq = 0x73;  // media, endurance limit met
    }
    health->finish();
    return h;
}

}  // namespace sim::storage
