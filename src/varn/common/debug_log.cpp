/*
 * Formats diagnostic messages and passes them to the registered output streams whose mask matches.
 * The printf-style calls and the hex dump all end in debugLogWrite, which stamps the line, masks
 * the secret texts and writes it while holding one process-wide lock. An atomic flag, set by the
 * first registration, lets callers leave before any formatting or locking. Streams and secrets
 * live in a single shared state object, reached through state().
 */
#include "varn/common/debug_log.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/module_objects.h"
#include "platform/thread.h"
#include "varn/common/list.h"
#include "varn/common/pair.h"
#include "varn/common/process_mutex.h"

namespace Common {

namespace {

using Registration = Common::pair<std::int32_t, Common::shared_ptr<OutputStream>>;

// The lock guards both lists; the two atomics are read without it.
struct DebugLogState {
    Synchronization::ProcessMutex lock;
    Common::list<Registration> registrations;
    // Tested without the lock.
    std::atomic<bool> enabled{false};
    std::atomic<platform::LocalTime (*)()> timeSource{nullptr};
    // Texts masked in every line (guarded by the lock).
    Common::list<std::string> secrets;
};

DebugLogState& state() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static DebugLogState& instance = platform::untilUnload(new DebugLogState());
    return instance;
}

std::string stampNow() {
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread changes the source in between.
    auto source = state().timeSource.load();
    platform::LocalTime t = source ? source() : platform::localTimeNow();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

void writeFormatted(std::int32_t mask, const char* format, va_list args) {
    char buffer[debugLogMessageLimit + 1];
    std::memset(buffer, 0, sizeof buffer);
    // Writes at most 2047 characters and a terminating null, so longer messages are cut. Text
    // given straight to debugLogWrite does not pass through this buffer and keeps its length.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    debugLogWrite(mask, buffer, true, true);
}

// The text with every secret's characters turned to asterisks.
std::string masked(const std::string& text, const Common::list<std::string>& secrets) {
    std::string out = text;
    // Each hit is overwritten with the same number of asterisks, so positions stay valid and the
    // search resumes just behind it. With the secret "AB12", "key=AB12;" becomes "key=****;".
    for (const std::string& secret : secrets)
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + secret.size()))
            out.replace(at, secret.size(), secret.size(), '*');
    return out;
}

}  // namespace

void addDebugLogSecret(const std::string& text) {
    // An empty secret would be found at the same position again and again, and the loop in masked
    // would not end.
    if (text.empty()) return;
    DebugLogState& s = state();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(s.lock);
    for (const std::string& known : s.secrets)
        if (known == text) return;
    s.secrets.push_back(text);
}

void addDebugOutputStream(std::int32_t mask, Common::shared_ptr<OutputStream> stream) {
    DebugLogState& s = state();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(s.lock);
    // Streams are written in the order they were added; one registered twice gets a matching line
    // twice.
    s.registrations.push_back(Registration(mask, std::move(stream)));
    // Set after the stream is in the list, so a thread that sees the flag and then takes the lock
    // finds the registration.
    s.enabled = true;
}

bool isDebugLogEnabled() { return state().enabled.load(); }

void debugLog(std::int32_t mask, const char* format, ...) {
    if (!isDebugLogEnabled() || format == nullptr) return;
    va_list args;
    va_start(args, format);
    // The argument list is started and ended by the caller, because a variadic function cannot
    // forward its own "..." to another.
    writeFormatted(mask, format, args);
    va_end(args);
}

void debugLogDefault(const char* format, ...) {
    if (!isDebugLogEnabled() || format == nullptr) return;
    va_list args;
    va_start(args, format);
    writeFormatted(DebugGeneral, format, args);
    va_end(args);
}

void debugLogWrite(std::int32_t mask, const std::string& text, bool stamp, bool newline) {
    // A thread that was given up (abandoned) writes nothing more: it may
    // still run after its run has answered.
    if (!isDebugLogEnabled() || platform::currentThreadAbandoned()) return;
    // Both tests come before the lock, so a disabled log or an abandoned thread does not wait for
    // it here. From here on the lock is held through the time source call and all stream writes,
    // which keeps the pieces of one line together.
    DebugLogState& s = state();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(s.lock);
    // Taken once ahead of the loop, so every stream shows the same time for this message.
    std::string stampText = stamp ? stampNow() : std::string();
    const std::string line = s.secrets.empty() ? text : masked(text, s.secrets);
    for (const Registration& registration : s.registrations) {
        // One shared bit is enough: a stream registered with 0x0003 gets a message of 0x0002 but
        // not one of 0x0010. A null stream is passed over.
        if ((registration.first & mask) == 0 || !registration.second) continue;
        OutputStream& out = *registration.second;
        if (stamp) {
            out.write("[");
            out.write(stampText);
            out.write("] ");
        }
        out.write(line);
        if (newline) out.write("\n");
    }
}

// Each line is a separate debugLogWrite call that takes the lock anew, so lines of other threads
// may fall between the rows.
void debugHexDump(std::int32_t mask, const void* bytes, std::int32_t count) {
    if (!isDebugLogEnabled()) return;
    debugLogWrite(mask, "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF", true, true);
    debugLogWrite(mask, "      " + std::string(64, '-'), true, true);
    // A null pointer or a count of zero or less still leaves the header and the rule in the log.
    if (count <= 0 || bytes == nullptr) return;
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string numbers;
    std::string characters;
    char piece[16];
    for (std::int32_t i = 0; i < count; ++i) {
        // A new row starts with its offset in hexadecimal, so the row for byte 16 begins with "
        // 010  ".
        if (i % 16 == 0) {
            std::snprintf(piece, sizeof piece, " %03X  ", static_cast<unsigned>(i));
            numbers = piece;
            characters.clear();
        }
        std::snprintf(piece, sizeof piece, "%02X ", data[i]);
        numbers += piece;
        // The byte is unsigned, which keeps values from 0x80 up within the range isprint accepts.
        characters += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
        // A row is written when full or at the last byte: 20 bytes give one row at index 15 and a
        // row of four at index 19.
        if (i % 16 == 15 || i == count - 1) {
            numbers.append(48, ' ');
            debugLogWrite(mask, numbers + characters, true, true);
        }
    }
}

void setDebugLogTimeSource(platform::LocalTime (*source)()) { state().timeSource = source; }

void resetDebugLogForTesting() {
    DebugLogState& s = state();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(s.lock);
    // Only the registrations and the flag are reset; the secrets and the time source stay as they
    // were.
    s.registrations.clear();
    s.enabled = false;
}

}  // namespace Common
