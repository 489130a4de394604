#include "varn/commands/fenrik_format.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace Ddff {

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes 32-bit lengths.
    while (length > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
        crc = ::crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

namespace {

bool inside(std::uint64_t offset, std::uint64_t size, std::size_t length) { return offset + size <= length; }

}  // namespace

bool updateChecksums(std::uint8_t* image, std::size_t length) {
    if (image == nullptr || length < headerSize) return false;
    DDFF_HEADER header = load<DDFF_HEADER>(image, 0);
    if (!inside(header.dwStatusOffset, header.dwStatusSize, length) ||
        !inside(header.dwRequestOffset, header.dwRequestSize, length) ||
        !inside(header.dwDataOffset, header.dwDataSize, length))
        return false;
    header.dwStatusCRC = crc32(image + header.dwStatusOffset, header.dwStatusSize);
    header.dwRequestCRC = crc32(image + header.dwRequestOffset, header.dwRequestSize);
    header.dwDataCRC = crc32(image + header.dwDataOffset, header.dwDataSize);
    store(image, 0, header);
    header.dwCRC = crc32(image + headerCrcStart, headerSize - headerCrcStart);
    store(image, 0, header);
    return true;
}

}  // namespace Ddff
