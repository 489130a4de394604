/*
 * Holds the version numbers, the build date and two process-wide diagnostic switches. The module
 * root publishes the version text with the build date.
 */
#include "varn/core/module_state.h"

#include <atomic>

namespace Core {

namespace {

// Both switches are atomic, so any thread can read them without a lock while another sets them.
std::atomic<bool> treeDump{false};
std::atomic<bool> operationTiming{false};

}  // namespace

std::uint8_t getModuleVersionMajor() { return 6; }
std::uint8_t getModuleVersionMinor() { return 30; }
std::uint8_t getModuleVersionBuild() { return 8; }
std::string getModuleBuildDate() { return "2023-10-11"; }

std::string getModuleVersionText() {
    // Built from the getters, so a changed component shows up in the text without a second edit.
    return std::to_string(static_cast<unsigned>(getModuleVersionMajor())) + "." +
           std::to_string(static_cast<unsigned>(getModuleVersionMinor())) + "." +
           std::to_string(static_cast<unsigned>(getModuleVersionBuild())) + "." +
           std::to_string(moduleVersionRevision);
}

bool isTreeDumpEnabled() { return treeDump.load(); }
bool isOperationTimingEnabled() { return operationTiming.load(); }
void setTreeDumpEnabled(bool on) { treeDump = on; }
void setOperationTimingEnabled(bool on) { operationTiming = on; }

}  // namespace Core
