/*
 * Defines the sanitize model list with its whole-text lookup, and the marketed-capacity map, which
 * starts empty.
 */
#include "varn/sysmod/drive_reader_tables.h"

#include "platform/module_objects.h"

namespace Core::SysMod {

// The header's constant fixes the array at 19 models and the marker, so adding a model means
// raising it too.
const std::string SanitizeModelList[kSanitizeModelListEntries] = {
    "VKA0400SDA1", "VKA0800SDA1", "VKA1600SDA1", "VKA3200SDA1", "VKA0480SDB2",
    "VKA0960SDB2", "VKA1920SDB2", "VKA3840SDB2", "VKA7680SDB2", "VKM0400NVA1",
    "VKM0800NVA1", "VKM1600NVA1", "VKM3200NVA1", "VKM6400NVA1", "VKM0960NVB2",
    "VKM1920NVB2", "VKM3840NVB2", "VKM7680NVB2", "VKH1200SAC3",
    "",  // the end marker
};

bool isSanitizeModel(const std::string& model) {
    for (std::size_t i = 0; i < kSanitizeModelListEntries && !SanitizeModelList[i].empty(); ++i)
        if (SanitizeModelList[i] == model) return true;
    return false;
}

Common::map<std::string, std::string>& MarketingBlockTable =
    platform::untilUnload(new Common::map<std::string, std::string>());

}  // namespace Core::SysMod
