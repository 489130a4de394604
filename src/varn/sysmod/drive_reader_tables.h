#pragma once
// Two process-wide tables of the drive information readers, built when the
// library loads; the marketed-capacity table is kept through the process exit
// (an abandoned flash thread may read it then) and freed when the library
// unloads (platform::untilUnload). Neither has a lock: the model
// list never changes, and the marketed-capacity table is filled once by its
// reader, which runs under the device tree's lock.
#include <cstddef>
#include <string>

#include "varn/common/map.h"

namespace Core::SysMod {

// The drive model numbers allowed for sanitize, ended by an empty text: the
// list is searched from the first entry up to that end marker, which is
// part of the table (no count is kept beside it).
inline constexpr std::size_t kSanitizeModelListEntries = 20;
extern const std::string SanitizeModelList[kSanitizeModelListEntries];

// Whether the model number equals an entry of the list as a whole text
// (same length, same characters); the search stops at the end marker.
bool isSanitizeModel(const std::string& model);

// A drive's total block count (decimal text) -> the block count of its
// marketed capacity (decimal text). Empty at load; the marketed-capacity
// lookup fills it on its first call.
extern Common::map<std::string, std::string>& MarketingBlockTable;

}  // namespace Core::SysMod
