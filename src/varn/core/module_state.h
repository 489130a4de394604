#pragma once
// The storage module's version, build date and its two diagnostic switches.
//
// The switches are set once by the module set-up at library start
// (Core::initializeModule, module_initialization.h) and read at every use;
// both are off unless the set-up turns them on.
#include <cstdint>
#include <string>

namespace Core {

std::uint8_t getModuleVersionMajor();  // 6
std::uint8_t getModuleVersionMinor();  // 30
std::uint8_t getModuleVersionBuild();  // 8
// The fourth version component.
inline constexpr unsigned moduleVersionRevision = 0;
// "2023-10-11".
std::string getModuleBuildDate();
// The four components in decimal joined by ".": "6.30.8.0".
std::string getModuleVersionText();

// When on, every reenumeration ends by writing the whole device tree as
// debug XML next to the executable.
bool isTreeDumpEnabled();
// When on, performed operations and reenumerations add their elapsed time to
// their results and performed operations log all their result attributes.
bool isOperationTimingEnabled();
// Used by the module set-up and the start-up reset of the tests.
void setTreeDumpEnabled(bool on);
void setOperationTimingEnabled(bool on);

}  // namespace Core
