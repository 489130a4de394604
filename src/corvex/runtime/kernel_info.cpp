#include "corvex/runtime/kernel_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/module_objects.h"
#include "platform/process.h"

namespace Corvex {
namespace {

// Writes at most 39 characters and a zero byte into a field of the record;
// true when 1 to 40 characters were produced.
bool writeField(char (&field)[40], const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[40];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return false;
    std::memcpy(field, buffer, sizeof buffer);
    return n >= 1 && n <= 40;
}

}  // namespace

bool UnameImpl::uname(UnameRecord* record) {
    if (!record) return false;

    const platform::OsVersion os = platform::osVersion();
    const bool nameWritten = writeField(record->sysname, "%s", os.systemName.c_str());
    const bool machineWritten = writeField(record->machine, "%u", os.processorArchitecture);

    bool versionWritten = false;
    if (os.versionKnown && nameWritten && machineWritten) {
        const bool releaseWritten = writeField(record->release, "%d.%d", static_cast<int>(os.major),
                                               static_cast<int>(os.minor));
        const bool buildWritten = writeField(record->version, "SP %d Build %d",
                                             static_cast<int>(os.servicePackMajor), static_cast<int>(os.build));
        versionWritten = releaseWritten && buildWritten;
    }
    if (!versionWritten) return false;

    const std::string host = platform::hostName();
    if (host.empty()) return false;
    return writeField(record->nodename, "%s", host.c_str());
}

// Kept through the process exit, like the other process-wide sources (see
// systemTime).
UnameInterface& systemUname() {
    static auto& instance = platform::untilUnload(new UnameImpl());
    return instance;
}

KernelInfo::KernelInfo() { std::memset(&record_, 0, sizeof record_); }

std::string KernelInfo::toString() const {
    return "Name:    " + name_ + "\n" + "Version: " + version_ + "\n" + "Node:    " + node_ + "\n" +
           "Release: " + release_ + "\n" + "Arch:    " + architecture_ + "\n";
}

void KernelInfo::update(UnameInterface* source) {
    if (!source) throw NullUnameException(__FILE__, __LINE__);
    (void)source->uname(&record_);
    // Each field ends within its 40 bytes; a source that left one unterminated
    // is cut at the last byte.
    auto take = [](const char (&field)[40]) { return std::string(field, strnlen(field, sizeof field)); };
    name_ = take(record_.sysname);
    node_ = take(record_.nodename);
    release_ = take(record_.release);
    version_ = take(record_.version);
    architecture_ = take(record_.machine);
}

}  // namespace Corvex
