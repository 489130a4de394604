#pragma once
// A volume as the volume manager presents it: its name
// ("\\?\Volume{...}\"), the path names it is mounted at ("C:\",
// "D:\mnt\"), and the pieces of disks it lies on. Its node opens by the
// name without the final backslash and answers
//
//   560000h IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS   the extents; a buffer too small for
//                                                  all of them gets the count and error 234
//
// encoded from the published layout (VOLUME_DISK_EXTENTS: the count at 0,
// 24-byte extents from 8: disk number, starting offset at 8, length at 16).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/adapter_model.h"

namespace sim::storage {

struct VolumeExtent {
    std::uint32_t disk = 0;      // disk number
    std::uint64_t offset = 0;    // bytes
    std::uint64_t length = 0;    // bytes
};

struct VolumeInfo {
    std::string name;            // "\\?\Volume{...}\"
    std::vector<std::string> paths;
    std::vector<VolumeExtent> extents;
};

class VolumeModel {
public:
    explicit VolumeModel(VolumeInfo info) : info_(std::move(info)) {}
    const VolumeInfo& info() const { return info_; }
    // The path its node opens by: the name without its final backslash.
    std::string nodePath() const;
    bool ioControl(IoControl& request, std::uint32_t access);

private:
    VolumeInfo info_;
};

std::vector<std::uint8_t> encodeVolumeDiskExtents(const std::vector<VolumeExtent>& extents);

}  // namespace sim::storage
