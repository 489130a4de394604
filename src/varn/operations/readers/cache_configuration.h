#pragma once
// How a controller's cache memory is laid out and shared: the feature-page
// readers of split cache, green-backup status, size override and
// no-battery write cache, and, from SENSE CONTROLLER CACHE CONFIG STATUS
// (C1h), the parity error counts, the read, write, total, battery-backed and
// non-battery-backed sizes, the transformation cache size, the surface
// analysis firmware flag and the read/write cache ratios.
//
// Cache reply (little-endian): words 4 (read R), 6 (write W), 38 (total T)
// and 218 (not battery-backed N), each shifted left by byte 217 (modulo
// 32) to KiB; word 40 battery packs; words 44 and 46 parity read and
// write errors; bytes 224 and 225 the current, 226 and 227 the default
// read and write percentages; dword 32 bit 31 sizes overridden, words 269
// and 271 the overriding read and write sizes in MiB.
// Feature pages, byte 4: 1/1 bits 0+1 split-cache read allocation error,
// bit 1 split cache, bit 4 backup power and green backup status; 1/3 bit 0
// size override; 3/1 bit 0 write cache without battery; 12/1 bit 1 large
// transformation cache. Without feature pages: identify 184 bit 27 (no
// battery write cache), 268 bits 13 and 26 (split cache, read allocation
// error), 41 bit 2 (large transformation cache).
//
// Sizes are published twice: the name without suffix in 512-byte blocks,
// the "_KB" name in KiB.
#include <array>
#include <cstdint>
#include <utility>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Controllers, and the firmware versions below which a surface analysis
// needs a firmware update.
struct SurfaceAnalysisUpdateRow {
    const char* controllerName;
    float version;
};
inline constexpr std::array<SurfaceAnalysisUpdateRow, 7> SurfaceAnalysisUpdateControllerNames = {{
    {"ATTR_VALUE_CONTROLLER_NAME_ORVENNA_K001", 1.74f},
    {"ATTR_VALUE_CONTROLLER_NAME_ORVENNA_K002", 1.74f},
    {"ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001", 5.18f},
    {"ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K002", 5.18f},
    {"ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K003", 5.18f},
    {"ATTR_VALUE_CONTROLLER_NAME_KIRROW_K001", 2.02f},
    {"ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K004", 5.18f},
}};

// The controller that allows a large transformation cache (without
// feature pages) only from firmware 1.22 on.
inline constexpr SurfaceAnalysisUpdateRow TransformationCacheVersionGatedControllerNames[] = {
    {"ATTR_VALUE_CONTROLLER_NAME_KIRROW_K001", 1.22f},
};

// Skaldor controllers that report no cache ratio.
inline constexpr std::array<const char*, 2> CacheRatioExcludedControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_M001",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_M002",
};

// Feature-page readers (feature_page_dispatch.h).
void publishSplitCacheFeatures(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishNoBatteryWriteCacheSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                       Schema::ReplyBytes featurePages, bool featurePagesInUse);

// The sizes, ratios and transformation cache of the cache reply (called by
// publishCacheStatus). Publishes nothing unless the controller is in RAID
// mode or has a transformation cache that needs no power.
void publishCacheConfiguration(Schema::ArrayController& controller, Schema::ReplyBytes cache,
                               Schema::ReplyBytes identify, Schema::ReplyBytes featurePages, bool featurePagesInUse,
                               bool splitCache);

// The current read and write percentages: bytes 224 and 225 when they add
// up to 100; 100 and 0 without read and write sizes; else each size's share
// of the total rounded to a multiple of 5 (50 and 50 when the total is 0).
std::pair<std::uint8_t, std::uint8_t> currentCacheRatio(Schema::ReplyBytes cache);

}  // namespace Operations
