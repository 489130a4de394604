#pragma once
// Drive maps: the sets of physical drives and of logical drives that
// controller replies carry as bitmaps. Entry n is bit (n mod 8) of byte
// (n / 8), bit 0 the least significant; a physical drive's entry is its
// device number, a logical drive's its logical-drive number.
//
// A reply carries one set in up to three layouts: a 4-byte map of 32
// drives, a 16-byte map of 128 drives, and, for controllers with more than
// 128 physical drives, a map of (count + 7) / 8 bytes at an offset that a
// 16-bit field of the same reply holds. A map bound to a reply picks its
// layout from the controller's drive count, copies its bytes out of the
// reply once (load) and is an owned value from then on: copied into
// devices, combined, counted and walked.
//
// Every read of a reply stays inside the reply: a layout whose bytes (or
// whose offset field) do not lie wholly inside the received reply leaves
// the map empty, with its size kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "varn/common/copy_ptr.h"
#include "varn/common/reply_length.h"

class BMICDevice;

namespace Schema {

class DriveMap {
public:
    // No bytes, offset 0, byte length 0, element mode 1, no indirection.
    DriveMap();
    DriveMap(const DriveMap& other) = default;
    DriveMap& operator=(const DriveMap& other) = default;
    virtual ~DriveMap() = default;

    // How many entries the map can hold: 8 per byte.
    virtual std::uint64_t entryCount() const;
    // Zeroes the map's area in a reply buffer; only the reply-bound maps
    // have one (the base does nothing).
    virtual void clearInReply(std::span<std::uint8_t> reply) const;

    // A new zero-filled buffer of byteLength() bytes.
    void allocate();
    // Copies the map's bytes out of the reply: from the source offset, or,
    // with an indirection width of 1, 2, 4 or 8, from the offset held in
    // the little-endian field of that width at the source offset; in
    // element mode one scalar of 1, 2, 4 or 8 bytes. Nothing is copied
    // when the bytes do not lie inside the reply.
    void load(std::span<const std::uint8_t> reply);
    void load(const Common::copy_ptr<std::uint8_t>& reply);
    // Whether the map's bytes, and the field that places them, lie wholly
    // inside the reply: a map that does not was not read (load leaves it
    // empty).
    bool liesIn(std::span<const std::uint8_t> reply) const;
    // How the map stands in a reply that gives its own length: it came, it
    // lies past that length (absent: the reply reports no drive there), or
    // its bytes, or the field that places them, were cut.
    Common::ReplyField fieldIn(const Common::ReplyExtent& reply) const;

    // The number of set entries.
    std::size_t count() const;
    bool any() const { return count() != 0; }
    // The lowest set entry; -1 when none is set.
    std::int64_t firstSet() const;
    // The lowest set entry above the given one; -1 when none is.
    std::int64_t nextSet(std::int64_t after) const;
    bool test(std::uint64_t entry) const;
    // Sets or clears an entry; one at or beyond entryCount() changes nothing.
    void set(std::uint64_t entry);
    void reset(std::uint64_t entry);

    // Combining, over the first min(byte lengths) bytes; the bytes beyond
    // stay as they are.
    DriveMap& unite(const DriveMap& other);
    DriveMap& intersect(const DriveMap& other);
    DriveMap& subtract(const DriveMap& other);
    // Every bit of the map flipped.
    DriveMap& complement();

    // Same byte length and the same bytes (two maps of no bytes are equal).
    bool sameBits(const DriveMap& other) const;
    // Some entry is set in both maps (over their common length).
    bool overlaps(const DriveMap& other) const;

    const std::uint8_t* bytes() const { return bytes_.get(); }
    std::uint64_t byteLength() const { return byteLength_; }
    std::uint64_t sourceOffset() const { return sourceOffset_; }
    std::uint8_t elementMode() const { return elementMode_; }
    std::uint8_t indirectionWidth() const { return indirectionWidth_; }

protected:
    // Chooses where the map lies in its reply and how large it is; the
    // constructors of the reply-bound maps call it, then allocate and load.
    void setLayout(std::uint64_t sourceOffset, std::uint64_t byteLength, std::uint8_t elementMode,
                   std::uint8_t indirectionWidth);
    std::uint8_t* mutableBytes() { return bytes_.get(); }

private:
    // Where the map's bytes begin in the reply; none when they, or the
    // field that places them, do not lie inside it.
    std::optional<std::uint64_t> placeIn(std::span<const std::uint8_t> reply) const;

    Common::copy_ptr<std::uint8_t> bytes_;
    std::uint64_t sourceOffset_ = 0;
    std::uint64_t byteLength_ = 0;
    std::uint8_t elementMode_ = 1;
    std::uint8_t indirectionWidth_ = 0;
};

// A set of logical drives of one controller, zero-filled: 4 bytes for a
// controller with fewer than 33 logical drives (and without a controller),
// else (count + 7) / 8 bytes.
class LogicalDriveMap : public DriveMap {
public:
    LogicalDriveMap() : LogicalDriveMap(std::uint16_t{0}) {}
    explicit LogicalDriveMap(BMICDevice& controller);
    explicit LogicalDriveMap(std::uint16_t maxLogicalDrives);
    // The bits of another map, its size and layout included.
    explicit LogicalDriveMap(const DriveMap& bits) : DriveMap(bits) {}
};

// A set of physical drives of one controller, zero-filled: 16 bytes for a
// controller with fewer than 129 physical drives (and without a
// controller), else (count + 7) / 8 bytes.
class PhysicalDriveMap : public DriveMap {
public:
    PhysicalDriveMap() : PhysicalDriveMap(std::uint16_t{0}) {}
    explicit PhysicalDriveMap(BMICDevice& controller);
    explicit PhysicalDriveMap(std::uint16_t maxPhysicalDrives);
    explicit PhysicalDriveMap(const DriveMap& bits) : DriveMap(bits) {}
};

// The controller replies that carry drive maps.
enum class ReplyRecord : std::uint8_t {
    LogicalDriveConfig,    // sense logical-drive configuration (50h, 55h)
    LogicalDriveStatus,    // sense logical-drive status (12h)
    IdentifyController,    // identify controller (11h)
    SenseBusParameters,    // sense bus parameters (65h)
    CacheConfigStatus,     // cache configuration status (C1h)
    SurfaceStatus,         // sense surface status (70h)
    EraseState,            // drive erase progress (E5h)
    MaintenanceOperation,  // maintenance operation (16h, 17h)
};

// The base of every map read from one kind of reply.
template <ReplyRecord Record>
class DriveMapTemplateBase : public DriveMap {
public:
    static constexpr ReplyRecord record = Record;

protected:
    DriveMapTemplateBase() = default;
};

// A physical-drive bitmap of a reply: the 16 bytes at LegacyOffset for a
// controller with fewer than 129 physical drives, else (count + 7) / 8
// bytes at the offset held in the 16-bit field at ExtendedOffsetField. The
// 4-byte map at SmallOffset is never read; clearInReply zeroes it too.
template <ReplyRecord Record, std::uint32_t SmallOffset, std::uint32_t SmallLength, std::uint32_t LegacyOffset,
          std::uint32_t LegacyLength, std::uint32_t ExtendedOffsetField, std::uint8_t ExtendedOffsetWidth>
class PhysicalDriveDriveMapTemplate3 : public DriveMapTemplateBase<Record> {
public:
    PhysicalDriveDriveMapTemplate3(BMICDevice& controller, std::span<const std::uint8_t> reply);
    PhysicalDriveDriveMapTemplate3(std::uint16_t maxPhysicalDrives, std::span<const std::uint8_t> reply) {
        if (maxPhysicalDrives < 129)
            this->setLayout(LegacyOffset, LegacyLength, 0, 0);
        else
            this->setLayout(ExtendedOffsetField, (std::uint32_t{maxPhysicalDrives} + 7) / 8, 0, ExtendedOffsetWidth);
        this->allocate();
        this->load(reply);
    }

    // Zeroes the small map, then the legacy map or the extended map.
    void clearInReply(std::span<std::uint8_t> reply) const override;
};

// Zeroes length bytes at offset when they lie inside the reply.
void clearReplyBytes(std::span<std::uint8_t> reply, std::uint64_t offset, std::uint64_t length);
// The little-endian value of width 1, 2, 4 or 8 at offset; false when the
// field does not lie inside the reply or the width is another.
bool readReplyField(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint8_t width,
                    std::uint64_t& value);
std::uint16_t maxPhysicalDrivesOf(BMICDevice& controller);

template <ReplyRecord Record, std::uint32_t SO, std::uint32_t SL, std::uint32_t LO, std::uint32_t LL, std::uint32_t EF,
          std::uint8_t EW>
PhysicalDriveDriveMapTemplate3<Record, SO, SL, LO, LL, EF, EW>::PhysicalDriveDriveMapTemplate3(
    BMICDevice& controller, std::span<const std::uint8_t> reply)
    : PhysicalDriveDriveMapTemplate3(maxPhysicalDrivesOf(controller), reply) {}

template <ReplyRecord Record, std::uint32_t SO, std::uint32_t SL, std::uint32_t LO, std::uint32_t LL, std::uint32_t EF,
          std::uint8_t EW>
void PhysicalDriveDriveMapTemplate3<Record, SO, SL, LO, LL, EF, EW>::clearInReply(std::span<std::uint8_t> reply) const {
    clearReplyBytes(reply, SO, SL);
    std::uint64_t offset = 0;
    if (this->indirectionWidth() == 0)
        clearReplyBytes(reply, LO, LL);
    else if (readReplyField(reply, EF, EW, offset))
        clearReplyBytes(reply, offset, this->byteLength());
}

// The physical-drive bitmaps of the controller replies.
// Logical-drive configuration: data drives and assigned spare drives.
using ConfigDataDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::LogicalDriveConfig, 46, 4, 98, 16, 250, 2>;
using ConfigSpareDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::LogicalDriveConfig, 52, 4, 114, 16, 252, 2>;
// Logical-drive status: failed drives, active spare drives, and the drives
// being rebuilt onto (read by the expand-and-rebuild reader).
using StatusFailedDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::LogicalDriveStatus, 1, 4, 539, 16, 1004, 2>;
using StatusActiveSpareDriveMap =
    PhysicalDriveDriveMapTemplate3<ReplyRecord::LogicalDriveStatus, 494, 4, 827, 16, 1008, 2>;
using StatusReplaceDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::LogicalDriveStatus, 490, 4, 811, 16, 1006, 2>;
// Identify controller: the controller's physical drives, a further map,
// and the second drive map.
using IdentifyPresentDriveMap =
    PhysicalDriveDriveMapTemplate3<ReplyRecord::IdentifyController, 18, 4, 54, 16, 162, 2>;
using IdentifyFurtherDriveMap =
    PhysicalDriveDriveMapTemplate3<ReplyRecord::IdentifyController, 22, 4, 70, 16, 164, 2>;
using IdentifySecondDriveMap =
    PhysicalDriveDriveMapTemplate3<ReplyRecord::IdentifyController, 31, 4, 86, 16, 166, 2>;
// Sense bus parameters: the drives and the tape drives of a box.
using BoxDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::SenseBusParameters, 37, 4, 216, 16, 405, 2>;
using BoxTapeDriveMap = PhysicalDriveDriveMapTemplate3<ReplyRecord::SenseBusParameters, 200, 4, 232, 16, 407, 2>;

}  // namespace Schema
