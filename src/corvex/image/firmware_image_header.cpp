#include "corvex/image/firmware_image_header.h"

#include <cstring>

namespace {

constexpr char kMark[] = "CVXFWIMG";
constexpr std::uint64_t kMarkSize = sizeof kMark - 1;
constexpr std::uint64_t kRevisionOffset = 12;
constexpr std::uint64_t kRevisionSize = 8;

}  // namespace

std::optional<std::string> firmwareImageRevision(const std::uint8_t* data, std::uint64_t size) {
    if (data == nullptr || size < kRevisionOffset + kRevisionSize || std::memcmp(data, kMark, kMarkSize) != 0)
        return std::nullopt;
    std::string revision(reinterpret_cast<const char*>(data + kRevisionOffset), kRevisionSize);
    revision.erase(revision.find_last_not_of(' ') + 1);
    return revision;
}
