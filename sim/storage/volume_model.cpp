/*
 * Answers the disk extents request on a volume's node from the extents held in its info. ioControl
 * checks access, then the control code, then the buffer, and copies out as much of the encoded
 * reply as the sizes allow.
 */
#include "sim/storage/volume_model.h"

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/os_disk_model.h"

namespace sim::storage {
namespace {

void putLe64(std::uint8_t* p, std::uint64_t v) {
    putLe32(p, static_cast<std::uint32_t>(v));
    putLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::vector<std::uint8_t> encodeVolumeDiskExtents(const std::vector<VolumeExtent>& extents) {
    // Room for one extent is kept even when there are none, so the reply has at least 8 + 24 = 32
    // bytes, which ioControl's 32-byte copy relies on. Two extents take 56.
    std::vector<std::uint8_t> b(8 + 24 * std::max<std::size_t>(extents.size(), 1), 0);
    putLe32(&b[0], static_cast<std::uint32_t>(extents.size()));
    for (std::size_t i = 0; i < extents.size(); ++i) {
        std::uint8_t* e = &b[8 + 24 * i];
        // The four bytes after the disk number stay zero, which puts the 64-bit offset at 8.
        putLe32(e, extents[i].disk);
        putLe64(e + 8, extents[i].offset);
        putLe64(e + 16, extents[i].length);
    }
    return b;
}

std::string VolumeModel::nodePath() const {
    std::string path = info_.name;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

bool VolumeModel::ioControl(IoControl& r, std::uint32_t access) {
    r.bytesReturned = 0;
    if (!accessAllows(access, r.controlCode)) {
        r.error = kErrorAccessDenied;
        return false;
    }
    if (r.controlCode != kIoctlVolumeGetVolumeDiskExtents) {
        r.error = kErrorInvalidFunction;
        return false;
    }
    std::vector<std::uint8_t> reply = encodeVolumeDiskExtents(info_.extents);
    // The count alone when the extents do not fit (error 234); nothing when
    // not even the count fits.
    if (!r.out || r.outSize < 32) {
        r.error = kErrorInsufficientBuffer;
        return false;
    }
    if (r.outSize < reply.size()) {
        // These 32 bytes carry the full count and the first extent. With three extents the reply
        // is 80 bytes, so a buffer of 32 to 79 bytes learns the count 3 and can ask again with
        // enough room.
        std::memcpy(r.out, reply.data(), 32);
        r.bytesReturned = 32;
        r.error = kErrorMoreData;
        return false;
    }
    std::memcpy(r.out, reply.data(), reply.size());
    r.bytesReturned = static_cast<std::uint32_t>(reply.size());
    return true;
}

}  // namespace sim::storage
