#pragma once
// SSD caching: whether the controller supports and uses SSDs as a cache in
// front of its logical drives, from feature page 1, subpage 2 (else identify
// bytes 124 and 125), the cache memory and caching algorithms of C1h page 3
// (SENSE CONTROLLER CACHE RAM INFO, a result of its own), and the cacheable
// data-volume size range worked out from the published algorithms.
//
//   page 1/2   byte 4 bit 5 supported (the other bits and bytes 6-23 count
//              only with it); bits 1-4 enabled for RAID 1/10, 5/50, 6/60 and
//              RAID 5 write-back; bit 7 cache line configurable; byte 5 bit 0
//              enabled; byte 6 version; 32-bit maximum and minimum strip and
//              stripe sizes in KB at 7, 11, 15, 19 (length above 15); byte 23
//              bits 0-2 the 64, 128, 256 KB cache lines (configurable only)
//   identify   124 bit 0 supported, bit 7 enabled; 125 the version; 124 bits
//              1-4 the RAID flags from version 2 on
//   C1h page 3 16-bit length L at 0 ((L - 9) / 7 algorithms, at most 4),
//              32-bit memory used at 3 and available at 7, algorithm i at
//              11 + 7i: type, bytes per cache line, 16-bit fixed header
//              size, data volumes per cache volume, maximum cache-volume
//              bits, maximum data-volume bits
#include <cstdint>

#include "varn/core/device.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// In RAID mode only: the support and enabled flags (support needs the
// process-wide SSD caching capability mask on) and, while supported, the
// version, the RAID flags, the memory and algorithms, the strip and stripe
// limits and the cache lines.
void publishSSDCachingInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse);

// The largest data volume the cache serves with the algorithm type (1 to 4),
// in 512-byte blocks: the cache-line factor (512 with 256 KB lines, 256 with
// 128 KB lines, else 128) times 2 to the maximum data-volume bits of the
// algorithm's slot (64 bits: 00FFFFFFFFFFFFFFh; 0 bits: 0), saturated at the
// largest 64-bit number. The algorithms are read from the controller's own
// attributes at every call.
std::uint64_t ssdCachingMaxDataVolumeSize(Core::Device& controller, int type);

// "ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB" (type 2 for
// version "1", else type 1) and "ATTR_NAME_SSD_CACHING_MIN_CACHEABLE_DATA_
// VOLUME_SIZE_KB" (16777216).
void publishCacheableDataVolumeSizeRange(Schema::ArrayController& controller);

}  // namespace Operations
