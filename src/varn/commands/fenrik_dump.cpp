// The text dump of a Fenrik image for the debug log.
#include <algorithm>
#include <string>

#include "varn/commands/fenrik_builder.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fills the digits from the right and pads with zeros. Digits beyond the width are dropped, so
// 0x1A3 at width 2 gives "A3".
std::string hex(std::uint64_t value, std::size_t width) {
    std::string digits(width, '0');
    for (std::size_t i = width; i-- > 0; value >>= 4) digits[i] = kHexDigits[value & 0xF];
    return digits;
}

// Zero still takes one digit; 0xC0 takes two.
std::size_t hexWidth(std::uint64_t value) {
    std::size_t width = 1;
    while (value >>= 4) ++width;
    return width;
}

constexpr const char* kTruncated = "<TRUNCATED>";

}  // namespace

std::string Fenrik::hexDump(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return {};
    constexpr std::size_t rowSize = 16;
    // The offset column is as wide as the offset of the last row, so that all rows line up. For
    // 204 bytes that row starts at 192 (0xC0), giving width 2.
    const std::size_t width = hexWidth((length - 1) & ~std::size_t{rowSize - 1});

    // The column heading has the letter O in "OB", as the log has always shown.
    std::string text = "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | " + std::string(width, ' ') +
                       " | 0123456789ABCDEF\n";
    text += "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | " + std::string(width, '-') + " | ----------------\n";
    for (std::size_t row = 0; row < length; row += rowSize) {
        const std::size_t count = std::min(rowSize, length - row);
        // Bytes run from high to low, so a short last row lacks its leftmost columns. For 40 bytes
        // the last row holds 8, and 24 blanks stand in for the others.
        text.append(3 * (rowSize - count), ' ');
        // Counting down puts the lowest offset at the right, which makes little-endian numbers
        // readable: the signature bytes 72 42 6C 43 appear as "43 6C 42 72".
        for (std::size_t i = count; i-- > 0;) {
            text += hex(bytes[row + i], 2);
            text += ' ';
        }
        text += "| " + hex(row, width) + " | ";
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t c = bytes[row + i];
            // Only printable ASCII is shown as it is; a raw line feed or other control byte would
            // break the table.
            text += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
        }
        text.append(rowSize - count, ' ');
        text += '\n';
    }
    return text;
}

// After a refused build the image is empty, and the result is just the truncation marker.
std::string Fenrik::dump() const { return dump(image_.data(), image_.size()); }

std::string Fenrik::dump(const std::uint8_t* buffer, std::size_t length) {
    // A whole image begins with the signature; anything else is taken to
    // begin with the status block (a controller's status reply).
    const bool whole = buffer != nullptr && length >= sizeof(std::uint32_t) &&
                       Ddff::load<std::uint32_t>(buffer, 0) == Ddff::signature;
    const std::size_t fixedBytes = whole ? Ddff::fixedSize : Ddff::headerlessFixedSize;
    // Everything up to the end of the request's fixed part must be present, 204 bytes with a
    // header or 156 without, because the loads below do not check bounds.
    if (buffer == nullptr || length < fixedBytes) return kTruncated;
    const std::size_t statusAt = whole ? Ddff::statusOffset : 0;
    const std::size_t requestAt = statusAt + Ddff::statusSize;

    const DDFF_REQUEST req = Ddff::load<DDFF_REQUEST>(buffer, requestAt);
    // Used only for the printed figures. The request itself is read from its fixed place, so a
    // damaged offset in the header cannot misdirect the dump.
    const std::uint32_t requestOffset = whole ? Ddff::load<DDFF_HEADER>(buffer, 0).dwRequestOffset : 0;

    std::string text = "Fenrik Header Request Offset: ";
    text += whole ? std::to_string(requestOffset) + "\n" : "N/A\n";
    text += "Fenrik Request Instruction Offset: " + std::to_string(req.dwInstructionOff) + "\n";
    text += "Fenrik Request Instruction Count: " + std::to_string(req.dwInstructionCount) + "\n";
    text += "Fenrik Request Instruction Size: " + std::to_string(req.dwInstructionSize) + "\n";
    // The figure the log has always shown under this name.
    text += "Fenrik Total Size: " +
            std::to_string(std::uint64_t{req.dwInstructionOff} +
                           2 * std::uint64_t{req.dwInstructionCount} * req.dwInstructionSize + requestOffset);
    text += "\nFenrik Header:\n";
    text += whole ? hexDump(buffer, Ddff::headerSize) : "N/A\n";
    text += "\nFenrik Status:\n" + hexDump(buffer + statusAt, Ddff::statusSize);
    text += "\nFenrik Request:\n" + hexDump(buffer + requestAt, Ddff::requestFixedSize);

    // Bytes behind the fixed part, data area included. Each instruction shown takes 40 off, so two
    // instructions without data go from 80 to 40 to 0.
    std::size_t remaining = length - fixedBytes;
    if (remaining == 0) return text;
    text += "\nFenrik Instructions:\n";
    // Records are located through dwFixedSize; dwInstructionOff is only printed. In a whole image
    // with the usual sizes, the second record lies at 92 + 112 + 40 = 244. The sum is 64-bit, so
    // large counts or sizes from a foreign buffer cannot wrap back into range.
    for (std::uint32_t i = 0; i < req.dwInstructionCount; ++i) {
        // Records that the request places outside the buffer, or all on one
        // spot, end the dump.
        const std::uint64_t at =
            requestAt + std::uint64_t{req.dwFixedSize} + std::uint64_t{i} * req.dwInstructionSize;
        if (remaining < req.dwInstructionSize || req.dwInstructionSize == 0 || at + Ddff::instructionSize > length) {
            text += kTruncated;
            break;
        }
        const std::uint8_t tag = buffer[at];
        const char* kind = tag == Ddff::ctrlTag ? "CTRL" : tag == Ddff::scsiTag ? "SCSI" : nullptr;
        // A slot with another tag, such as one left zero by build, is passed over without reducing
        // remaining. It still counts in the numbering, so the output may go from 1/3 to 3/3.
        if (kind == nullptr) continue;
        text += std::string(kind) + " Instruction (" + std::to_string(i + 1) + "/" +
                std::to_string(req.dwInstructionCount) + "):\n";
        text += hexDump(buffer + at, Ddff::instructionSize);
        // dwInstructionSize comes from the buffer and may be below 40, so remaining can be too;
        // the minimum keeps the unsigned subtraction from wrapping.
        remaining -= std::min<std::size_t>(remaining, Ddff::instructionSize);
    }
    return text;
}
