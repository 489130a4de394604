/*
 * Routes printf-style messages to up to four streams and keeps the counters and answer lines of a
 * flash run. log wraps its arguments in a va_list, logTo picks the streams by mask, and printTo
 * formats for one stream at a time. Counters and answer lines share mutex_, while the in-memory
 * streams have memoryMutex_, so counting does not wait for a message being written. The summary
 * methods turn the counters into sentences.
 */
#include "corvex/runtime/component_logger.h"

#include <cstdarg>
#include <cstdio>

#include "corvex/runtime/common_lock.h"

namespace Corvex {

namespace {

// Hands the message to one stream, formatting from the first argument.
void printTo(PrintInterface& stream, const char* format, va_list args) {
    // Formatting uses up a va_list, and logTo passes the same one to several streams, so each
    // stream gets its own copy.
    va_list copy;
    va_copy(copy, args);
    try {
        stream.vprintf(format, copy);
    } catch (...) {
        // A va_copy needs its va_end on the throwing path too.
        va_end(copy);
        throw;
    }
    va_end(copy);
}

// Shows the count as unsigned, so one that wrapped past 2147483647 to -2147483648 reads
// 2147483648.
std::string countText(std::int32_t n) { return std::to_string(static_cast<std::uint32_t>(n)); }

}  // namespace

ComponentLogger::ComponentLogger() : outputStream_(&output_), errorStream_(&error_) {}

ComponentLogger::~ComponentLogger() {
    try {
        fileStream_.open(nullptr, false);
    } catch (...) {
    }
}

void ComponentLogger::log(std::int32_t mask, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    try {
        logTo(mask, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void ComponentLogger::logTo(std::int32_t mask, const char* format, va_list args) {
    // Standard leaves out the second in-memory stream: mask 0x10 reaches three streams, and only
    // 0x08 adds errorStream_.
    const bool standard = (mask & Standard) != 0;
    if (standard || (mask & SetupLog)) printTo(functionStream_, format, args);
    if (standard || (mask & ComponentLog)) printTo(fileStream_, format, args);
    if (standard || (mask & FirstMemory)) {
        CommonLock lock(memoryMutex_, true);
        printTo(outputStream_, format, args);
    }
    if (mask & SecondMemory) {
        CommonLock lock(memoryMutex_, true);
        printTo(errorStream_, format, args);
    }
}

ComponentLogger::FunctionStream& ComponentLogger::getFunctionStream() { return functionStream_; }
ComponentLogger::FileStream& ComponentLogger::getFileStream() { return fileStream_; }
OutputLogStream& ComponentLogger::getOutputStream() { return outputStream_; }
OutputLogStream& ComponentLogger::getErrorStream() { return errorStream_; }

std::int32_t ComponentLogger::addCount(std::int32_t category, std::int32_t n) {
    CommonLock lock(mutex_, true);
    std::int32_t& count = counts_[category];
    // Added as unsigned because signed overflow is undefined; 2147483647 plus 1 wraps to
    // -2147483648.
    count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + static_cast<std::uint32_t>(n));
    return count;
}

std::int32_t ComponentLogger::getCount(std::int32_t category) {
    CommonLock lock(mutex_, true);
    // operator[] inserts a 0 for a category not yet counted, so even this read changes the map and
    // needs the lock.
    return counts_[category];
}

std::int32_t ComponentLogger::takeCount(std::int32_t category) {
    CommonLock lock(mutex_, true);
    std::int32_t& count = counts_[category];
    // Read and reset happen under one lock, so an addCount from another thread lands either in the
    // returned value or in the new count, and none is lost.
    const std::int32_t before = count;
    count = 0;
    return before;
}

void ComponentLogger::clearCounts() {
    CommonLock lock(mutex_, true);
    counts_.clear();
}

void ComponentLogger::addAnswerLine(const std::string& line) {
    CommonLock lock(mutex_, true);
    answerLines_.push_back(line);
}

std::vector<std::string> ComponentLogger::getAnswerLines() {
    CommonLock lock(mutex_, true);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // add lines.
    return answerLines_;
}

std::string ComponentLogger::getSummaryLine(std::int32_t category) {
    // Checked before getCount, which would otherwise add an entry for the unknown category.
    if (category < FailedAttempts || category > UnreadDevices) return {};
    const std::int32_t n = getCount(category);
    if (n == 0) return {};
    const bool one = n == 1;
    const std::string count = countText(n);
    switch (category) {
        case FailedAttempts:
            return count + " flash " + (one ? "attempt" : "attempts") + " failed";
        case ComponentSkipped:
            return "Corvex opted to not flash " + count + (one ? " device" : " devices");
        case UserSkipped:
            return "User opted to not flash " + count + (one ? " device" : " devices");
        case Activated:
            return count + " new FW " + (one ? "image has" : "images have") + " been activated";
        case RebootNeeded:
            return "Reboot needed to activate " + count + " new FW " + (one ? "image" : "images");
        case PowerCycleNeeded:
            return "Power cycle needed to activate " + count + " new FW " + (one ? "image" : "images");
        case InterruptedAttempts:
            return count + " flash " + (one ? "attempt" : "attempts") + " failed due to user interrupt";
        case UnconfirmedImages:
            return count + (one ? " device may hold a new FW image: its state" : " devices may hold a new FW image: their state") +
                   " could not be read";
        case UnreadDevices:
            return count + (one ? " device was" : " devices were") + " not updated because a read of the inventory failed";
        default:
            return {};
    }
}

std::string ComponentLogger::getSummary() {
    std::string summary;
    // Relies on the categories being numbered without gaps. A new one needs a case in
    // getSummaryLine and, when it comes after UnreadDevices, a new upper bound here and there.
    // Each count is read under its own lock, so the summary is not one snapshot while other
    // threads still count.
    for (std::int32_t category = FailedAttempts; category <= UnreadDevices; ++category) {
        const std::string line = getSummaryLine(category);
        if (line.empty()) continue;
        if (!summary.empty()) summary += '\n';
        summary += line;
    }
    return summary;
}

}  // namespace Corvex
