#pragma once
// A controller's cache status and state from SENSE CONTROLLER CACHE CONFIG
// STATUS (C1h, 512 bytes): whether the cache is configured, disabled and
// why (the disable code), what the library makes of it (the cache state,
// and the controller states of a cache problem or an incompatible cache
// module), the board, wait-for-cache-room and recover-module flags, the
// capacitor-backed (Tirelle) module, the batteries, the cache module's
// memory from SENSE SUBSYSTEM INFORMATION (66h) and the overridden sizes.
// The sizes and ratios come from publishCacheConfiguration
// (cache_configuration.h), called from here.
//
// Cache reply (little-endian): byte 15 bit 1 write cache without battery,
// bit 2 waiting for cache room; dword 24 extended-data length; dword 32
// status flags (bit 0 configured, 1 temporarily and 2 permanently
// disabled, 3 valid data, 4 possible data loss, mask 7FF4EFE0h errors, 16
// Tirelle installed, 17 flash memory detached, 19 incompatible module, 31
// sizes overridden); word 36 disable code; word 40 battery packs; word 42
// charged batteries; word 208 failed batteries; byte 210 board present;
// byte 221 auto revision; word 228 batteries that should be charged; byte
// 230 bit 2 can wait for cache room, bit 5 may recover the module; byte 250
// bit 0 dirty cache; words 269 and 271 overriding sizes in MiB.
// Identify reply: byte 121 bits 1 and 2, dword 184 bit 31 (Tirelle), dword
// 268 bit 27 (module at fail-safe speed). Subsystem reply: dword 704 valid
// bytes, words 1256 and 1258 the module's memory data width and transfer
// rate.
#include <array>
#include <cstdint>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// "ATTR_NAME_CACHE_STATE_DISABLE_CODE" by code 0 to 33.
extern const std::array<const char*, 34> CacheDisableCodeNames;
// The name of a disable code; the unknown-or-deprecated name from 34 on.
std::string cacheDisableCodeName(std::uint16_t code);

// "ATTR_NAME_BATTERY_STATUS" of a cache reply: empty without batteries or
// board, failed, not fully charged or OK.
std::string batteryStatusValue(Schema::ReplyBytes cache);

void publishCacheStatus(Schema::ArrayController& controller, Schema::ReplyBytes cache, Schema::ReplyBytes identify,
                        Schema::ReplyBytes subsystem, Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
