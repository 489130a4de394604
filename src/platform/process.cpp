/*
 * Answers the process's command line, splits and joins lines by Windows quoting, and writes text
 * to the standard streams. A replacement line, shared under one mutex, takes precedence over the
 * host's line while it is not empty. Each write is packed into a StreamWrite and run as a callback
 * inside withoutBrokenPipeSignal, which passes nothing but a void pointer. The splitter and the
 * joiner mirror each other's backslash rules, so a change to one needs the same change in the
 * other.
 */
#include "platform/process.h"

#include <cstdio>
#include <mutex>

#include "platform/module_objects.h"
#include "platform/text.h"

namespace platform {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
// Callers hold overrideMutex while they use the returned reference.
std::u16string& overrideLine() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static std::u16string& line = platform::untilUnload(new std::u16string());
    return line;
}

}  // namespace

std::u16string hostCommandLine();  // per system
// Runs write, which writes to a standard stream, so that a reader that went
// away fails it rather than ending the process (per system).
void withoutBrokenPipeSignal(void (*write)(void*), void* context);

std::u16string commandLine() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        // The copy is made under the lock; the host's line is read after the lock is let go.
        if (!overrideLine().empty()) return overrideLine();
    }
    return hostCommandLine();
}

void setCommandLineForTesting(std::u16string line) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    overrideLine() = std::move(line);
}

namespace {

struct StreamWrite {
    std::FILE* stream;
    std::string_view text;
    bool done = false;
};

void writeWhole(void* context) {
    auto* write = static_cast<StreamWrite*>(context);
    const std::size_t written = std::fwrite(write->text.data(), 1, write->text.size(), write->stream);
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show here. Flushing
    // inside the callback also keeps the real write under the signal guard.
    const bool flushed = std::fflush(write->stream) == 0;
    write->done = written == write->text.size() && flushed;
}

}  // namespace

bool writeStdout(std::string_view text) {
    StreamWrite write{stdout, text};
    withoutBrokenPipeSignal(&writeWhole, &write);
    return write.done;
}

void writeStderr(std::string_view text) {
    StreamWrite write{stderr, text};
    withoutBrokenPipeSignal(&writeWhole, &write);
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();

    // Argument 0: no backslash or quote processing.
    std::u16string first;
    if (n > 0 && line[0] == u'"') {
        i = 1;
        while (i < n && line[i] != u'"') first.push_back(line[i++]);
        // Steps over the closing quote. Text right behind it starts argument 1, even without a
        // blank between.
        if (i < n) ++i;
    } else {
        while (i < n && !isBlank(line[i])) first.push_back(line[i++]);
    }
    // Only a wholly empty line gets the executable path; a line that starts with a blank gives an
    // empty argument 0.
    if (n == 0) first = fromUtf8(executablePath());
    args.push_back(std::move(first));

    while (i < n && isBlank(line[i])) ++i;
    while (i < n) {
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = line[i];
            // A quote left open makes the rest of the line, blanks included, part of this
            // argument.
            if (isBlank(c) && !quoted) break;
            if (c == u'\\') {
                std::size_t count = 0;
                while (i < n && line[i] == u'\\') { ++count; ++i; }
                if (i < n && line[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // two, one backslash is added and the quote is left for the next pass, where
                    // it toggles quoting.
                    if (count % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                ++i;
                if (quoted && i < n && line[i] == u'"') {
                    arg.push_back(u'"');  // a doubled quote inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        // Also reached with nothing collected, so a bare pair of quotes yields an empty argument.
        args.push_back(std::move(arg));
        while (i < n && isBlank(line[i])) ++i;
    }
    return args;
}

std::u16string joinCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::u16string& arg = arguments[a];
        if (a > 0) line.push_back(u' ');
        if (a == 0) {
            // Argument 0 takes no escapes: quote it when it holds a blank.
            bool blank = arg.empty() || arg.find_first_of(u" \t") != std::u16string::npos;
            if (blank) line.push_back(u'"');
            line += arg;
            if (blank) line.push_back(u'"');
            continue;
        }
        // Backslashes alone need no quoting, since they are literal unless a quote follows.
        bool needQuotes = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string::npos;
        if (!needQuotes) {
            line += arg;
            continue;
        }
        line.push_back(u'"');
        // Backslashes are held back until the next character shows whether they must be doubled.
        std::size_t backslashes = 0;
        for (char16_t c : arg) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            if (c == u'"') {
                // One backslash before a quote becomes three: two that read back as one, and one
                // that escapes the quote.
                line.append(backslashes * 2 + 1, u'\\');
            } else {
                line.append(backslashes, u'\\');
            }
            backslashes = 0;
            line.push_back(c);
        }
        // Trailing backslashes meet the closing quote, so they are doubled; a single one would
        // turn that quote into a literal.
        line.append(backslashes * 2, u'\\');
        line.push_back(u'"');
    }
    return line;
}

}  // namespace platform
