// The field-by-field dump of a Fenrik image for the log.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "corvex/flash/cv_fenrik.h"

namespace Corvex {
namespace {

// Named in the dump's own messages.
constexpr char kDumpFile[] = "corvex/flash/cv_fenrik_dump.cpp";
constexpr char kDumpFunction[] = "Corvex::CVFenrik::dump";

constexpr int kNameColumns = 21;
constexpr int kValueColumns = 32;

// Title and underline lines of a table; an instruction title's underline is
// as long as its label.
constexpr char kTitleStart[] = "\n GlO LO Sz  ";
constexpr std::size_t kTitleFrame = sizeof kTitleStart - 1 + 1;  // the start and the closing line break

std::string hexByte(std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0xF]};
}

// Prints the fields of one block and moves the global offset on.
class FieldPrinter {
public:
    FieldPrinter(PrintInterface& output, std::uint32_t global) : output_(output), global_(global) {}

    void field(const std::uint8_t* block, const Ddff::Field& field) {
        std::string value;
        if (field.text) {
            const auto* text = reinterpret_cast<const char*>(block + field.offset);
            const void* end = std::memchr(text, 0, field.width);
            value.assign(text, end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : field.width);
        } else {
            // Last byte first, so that a little-endian number reads naturally.
            for (std::uint32_t i = field.width; i-- > 0;) value += hexByte(block[field.offset + i]);
        }
        output_.printf(" %03X %02X %02X  %-*s  %-*s", global_, field.offset, field.width, kNameColumns, field.name,
                       kValueColumns, value.c_str());
        output_.write("\n");
        global_ += field.width;
    }

    template <std::size_t N>
    void table(const std::uint8_t* block, const Ddff::Field (&fields)[N]) {
        for (const Ddff::Field& f : fields) field(block, f);
    }

    // A SCSI instruction: its CDB in two parts, the bytes in use and the
    // rest of the field.
    void scsiInstruction(const std::uint8_t* record) {
        const std::size_t count = std::size(Ddff::scsiInstructionFields);
        for (std::size_t i = 0; i + 1 < count; ++i) field(record, Ddff::scsiInstructionFields[i]);
        const std::uint32_t cdbAt = offsetof(DDFF_SCSI_INST, bCDB);
        const std::uint32_t cdbField = sizeof(DDFF_SCSI_INST::bCDB);
        const std::uint32_t used = std::min<std::uint32_t>(record[offsetof(DDFF_SCSI_INST, bCDBLength)], cdbField);
        field(record, Ddff::Field{"bCDB", cdbAt, used, false});
        field(record, Ddff::Field{"bCDB+", cdbAt + used, cdbField - used, false});
    }

private:
    PrintInterface& output_;
    std::uint32_t global_;
};

void title(PrintInterface& output, const std::string& label) {
    const std::string line = kTitleStart + label + "\n";
    output.printf("%s", line.c_str());
    const std::size_t rule = line.size() > kTitleFrame ? line.size() - kTitleFrame : 1;
    output.printf(" %s %s %s  %s\n", "===", "==", "==", std::string(rule, '=').c_str());
}

}  // namespace

std::int32_t CVFenrik::FenrikDump::write(const char* text) {
    if (text == nullptr) return -1;
    const std::size_t length = std::strlen(text);
    text_.append(text, length);
    return static_cast<std::int32_t>(length);
}

void CVFenrik::dump(const std::uint8_t* buffer, std::int32_t length, PrintInterface& output) {
    if (buffer == nullptr || length <= 0) {
        output.printf("\n%04d:%s:%s No resident buffer to dump\n", __LINE__, kDumpFile, kDumpFunction);
        return;
    }
    // A whole image starts with the signature; anything else is taken to
    // start with the status block (a controller's status reply), which has
    // the status and request blocks only.
    const bool whole = length >= 4 && Ddff::load<std::uint32_t>(buffer, 0) == Ddff::signature;
    const std::int64_t size = whole ? length : std::min<std::int64_t>(length, Ddff::headerlessFixedSize);
    std::int64_t remaining = size;
    std::size_t at = 0;
    FieldPrinter printer(output, whole ? 0 : Ddff::statusOffset);

    if (whole) {
        if (remaining < Ddff::headerSize || remaining < Ddff::load<DDFF_HEADER>(buffer, 0).dwHeaderSize) {
            output.printf("\n%04d:%s:%s Truncated DDFF_HEADER\n", __LINE__, kDumpFile, kDumpFunction);
            return;
        }
        output.printf("\n GlO LO Sz  DDFF_HEADER\n");
        output.printf(" === == ==  ===========\n");
        printer.table(buffer, Ddff::headerFields);
        remaining -= Ddff::headerSize;
        at += Ddff::headerSize;
    }

    if (remaining < Ddff::statusSize || remaining < Ddff::load<DDFF_STATUS>(buffer, at).dwFixedSize) {
        output.printf("\n%04d:%s:%s Truncated DDFF_STATUS\n", __LINE__, kDumpFile, kDumpFunction);
        return;
    }
    output.printf("\n GlO LO Sz  DDFF_STATUS\n");
    output.printf(" === == ==  ===========\n");
    printer.table(buffer + at, Ddff::statusFields);
    remaining -= Ddff::statusSize;
    at += Ddff::statusSize;

    const std::size_t requestAt = at;
    const DDFF_REQUEST request =
        remaining < Ddff::requestFixedSize ? DDFF_REQUEST{} : Ddff::load<DDFF_REQUEST>(buffer, requestAt);
    if (remaining < Ddff::requestFixedSize || remaining < request.dwFixedSize) {
        output.printf("\n%04d:%s:%s Truncated DDFF_REQUEST\n", __LINE__, kDumpFile, kDumpFunction);
        return;
    }
    output.printf("\n GlO LO Sz  DDFF_REQUEST\n");
    output.printf(" === == ==  ============\n");
    printer.table(buffer + requestAt, Ddff::requestFields);
    remaining -= Ddff::requestFixedSize;

    const auto count = static_cast<std::int32_t>(request.dwInstructionCount);
    if (remaining <= 0 || count <= 0) return;
    for (std::int32_t i = 1; i <= count; ++i) {
        // The records start after the request's fixed part, as the request
        // says; one that does not lie whole inside the buffer ends the dump.
        const std::uint64_t place = requestAt + std::uint64_t{request.dwFixedSize} +
                                    std::uint64_t{static_cast<std::uint32_t>(i - 1)} * request.dwInstructionSize;
        if (remaining < request.dwInstructionSize || remaining < Ddff::instructionSize ||
            place + Ddff::instructionSize > static_cast<std::uint64_t>(size)) {
            output.printf("\n%04d:%s:%s Missing or truncated DDFF instruction\n", __LINE__, kDumpFile, kDumpFunction);
            return;
        }
        const std::uint8_t* record = buffer + place;
        if (record[0] == Ddff::ctrlTag) {
            title(output, "DDFF_CTRL_INST (" + std::to_string(i) + " of " + std::to_string(count) + ")");
            printer.table(record, Ddff::ctrlInstructionFields);
        } else if (record[0] == Ddff::scsiTag) {
            title(output, "DDFF_SCSI_INST (" + std::to_string(i) + " of " + std::to_string(count) + ")");
            printer.scsiInstruction(record);
        } else {
            output.printf("\n%04d:%s:%s Unrecognized instruction opcode %02X\n", __LINE__, kDumpFile, kDumpFunction,
                          record[0]);
            return;
        }
        remaining -= Ddff::instructionSize;
    }
}

}  // namespace Corvex
