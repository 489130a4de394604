#pragma once
// Per-drive arrays and bitmaps of the logical-drive reader's replies: the
// surface status (70h), the erase state (E5h), the logical-drive status
// (12h) and the cache configuration status (C1h). Each chooses its layout
// when it is built, from the controller's drive counts or from the reply's
// own length and count fields: the legacy layout at a fixed offset (sized
// for 32 logical or 128 physical drives), or the extended layout at the
// offset a pointer field of the reply holds.
//
// Every map reads only inside the reply that arrived: a layout whose bytes
// (or whose pointer field) do not lie wholly inside the reply gives an
// empty map (no entries), so a caller reading entries below entryCount()
// never reads past the reply.
#include <cstdint>
#include <span>

#include "varn/commands/bmic_device.h"
#include "varn/common/any.h"
#include "varn/schema/drive_map.h"

namespace Schema {

// An array of per-drive entries of one width (1, 2 or 4 bytes), or a map
// whose entries are 8-bit in the legacy layout and 16-bit in the extended
// one.
class ReplyArrayMap : public DriveMap {
public:
    std::uint64_t entryCount() const override;
    // Entry i (little-endian); 0 at or beyond entryCount().
    std::uint32_t entry(std::uint64_t i) const;
    // Entry i as an unsigned 16-bit value in the extended layout, else as
    // an unsigned 8-bit value; an empty value at or beyond entryCount().
    Common::Any readByteWordEntry(std::uint64_t i) const;
    // Bytes of one entry in the layout chosen.
    std::uint8_t entryWidth() const { return entryWidth_; }

protected:
    // Lays the map out (extended when indirectionWidth is not 0), then
    // copies its bytes out of the reply, or leaves it empty.
    void build(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint64_t byteLength,
               std::uint8_t indirectionWidth, std::uint8_t entryWidth);

private:
    std::uint8_t entryWidth_ = 1;
};

// The little-endian value of the reply field (0 outside the reply).
std::uint64_t replyFieldValue(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint8_t width);

// ---- sense surface status (70h) ------------------------------------------
// Its length field at 1430 says which pointer fields exist; the extended
// arrays hold the count of logical-drive entries at 1426.

// One byte per logical drive, always at the offset held at 1442.
class SurfaceByteArrayMap : public ReplyArrayMap {
public:
    SurfaceByteArrayMap(BMICDevice& controller, std::span<const std::uint8_t> reply)
        : SurfaceByteArrayMap(controller.maxLogicalDrives(), reply) {}
    SurfaceByteArrayMap(std::uint16_t maxLogicalDrives, std::span<const std::uint8_t> reply) {
        build(reply, 1442, maxLogicalDrives, 4, 1);
    }
};

// Legacy: Legacy bytes at LegacyOffset, entries of LegacyWidth bytes.
// Extended (when the length at 1430 is above PointerField): entries of
// ExtendedWidth bytes at the offset held at PointerField.
template <std::uint32_t LegacyOffset, std::uint32_t LegacyLength, std::uint32_t PointerField,
          std::uint8_t LegacyWidth, std::uint8_t ExtendedWidth>
class SurfaceArrayMap : public ReplyArrayMap {
public:
    explicit SurfaceArrayMap(std::span<const std::uint8_t> reply) {
        if (replyFieldValue(reply, 1430, 4) > PointerField)
            build(reply, PointerField, std::uint64_t{ExtendedWidth} * replyFieldValue(reply, 1426, 2), 4,
                  ExtendedWidth);
        else
            build(reply, LegacyOffset, LegacyLength, 0, LegacyWidth);
    }
    void clearInReply(std::span<std::uint8_t> reply) const override {
        if (indirectionWidth() != 0) clearReplyBytes(reply, LegacyOffset, LegacyLength);
    }
};

using SurfaceScanByteWordMap = SurfaceArrayMap<1230, 32, 1394, 1, 2>;
using SurfaceDWordMap270 = SurfaceArrayMap<270, 128, 1398, 4, 4>;
using SurfaceDWordMap398 = SurfaceArrayMap<398, 128, 1402, 4, 4>;
using SurfaceDWordMap590 = SurfaceArrayMap<590, 128, 1410, 4, 4>;
using SurfaceDWordMap1458 = SurfaceArrayMap<1458, 4, 1458, 4, 4>;
using SurfaceDWordMap1462 = SurfaceArrayMap<1458, 4, 1462, 4, 4>;

// ---- drive erase progress (E5h) ------------------------------------------

// The logical-drive table: 16-bit entries (count at 10) at the offset held
// at 4, when the header length at 16 is above 4; empty otherwise.
class EraseLogicalDriveWordMap : public ReplyArrayMap {
public:
    explicit EraseLogicalDriveWordMap(std::span<const std::uint8_t> reply) {
        if (replyFieldValue(reply, 16, 4) > 4)
            build(reply, 4, 2 * replyFieldValue(reply, 10, 2), 4, 2);
        else
            build(reply, 0, 0, 0, 2);
    }
};

// The physical-drive table: 16-bit entries (count at 8) at the offset held
// at 0, when the header length at 16 is above 0; empty otherwise.
class ErasePhysicalDriveWordMap : public ReplyArrayMap {
public:
    explicit ErasePhysicalDriveWordMap(std::span<const std::uint8_t> reply) {
        if (replyFieldValue(reply, 16, 4) > 0)
            build(reply, 0, 2 * replyFieldValue(reply, 8, 2), 4, 2);
        else
            build(reply, 0, 0, 0, 2);
    }
};

// ---- sense logical-drive status (12h) ------------------------------------

// One byte per physical drive at the offset held at 1016, on controllers
// with more than 128 physical drives; empty otherwise.
class StatusPhysicalDriveByteMap : public ReplyArrayMap {
public:
    StatusPhysicalDriveByteMap(BMICDevice& controller, std::span<const std::uint8_t> reply)
        : StatusPhysicalDriveByteMap(controller.maxPhysicalDrives(), reply) {}
    StatusPhysicalDriveByteMap(std::uint16_t maxPhysicalDrives, std::span<const std::uint8_t> reply) {
        if (maxPhysicalDrives > 128)
            build(reply, 1016, maxPhysicalDrives, 2, 1);
        else
            build(reply, 0, 0, 0, 1);
    }
};

// The drive each active spare replaces: 128 bytes at 843 (legacy), or one
// 16-bit word per physical drive at the offset held at 1012 on controllers
// with more than 128 physical drives.
class StatusReplacedDriveMap : public ReplyArrayMap {
public:
    StatusReplacedDriveMap(BMICDevice& controller, std::span<const std::uint8_t> reply)
        : StatusReplacedDriveMap(controller.maxPhysicalDrives(), reply) {}
    StatusReplacedDriveMap(std::uint16_t maxPhysicalDrives, std::span<const std::uint8_t> reply) {
        if (maxPhysicalDrives > 128)
            build(reply, 1012, 2 * std::uint64_t{maxPhysicalDrives}, 2, 2);
        else
            build(reply, 843, 128, 0, 1);
    }
    void clearInReply(std::span<std::uint8_t> reply) const override {
        clearReplyBytes(reply, 499, 32);
        if (indirectionWidth() != 0) clearReplyBytes(reply, 843, 128);
    }
};

// ---- cache configuration status (C1h) ------------------------------------

// The logical drives whose accelerator is off: a bitmap of (count at 20 +
// 7) / 8 bytes at the offset held at 9 when the length at 24 is above 9,
// else the 4-byte map at 0.
class CacheStatusLogicalDriveMap : public DriveMap {
public:
    explicit CacheStatusLogicalDriveMap(std::span<const std::uint8_t> reply);
    void clearInReply(std::span<std::uint8_t> reply) const override {
        if (indirectionWidth() != 0) clearReplyBytes(reply, 0, 4);
    }
};

}  // namespace Schema
