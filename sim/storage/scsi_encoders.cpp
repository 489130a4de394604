/*
 * Builds SCSI reply bytes as plain vectors, without state and without talking to a device. The
 * putBig functions and putText write into space the caller has already sized, while the encode
 * functions create the buffer, fill fixed offsets and append variable parts. Length fields that
 * depend on those parts are computed from the finished body or buffer. Nothing is cut to an
 * allocation length here, so the caller gets the complete layout.
 */
#include "sim/storage/scsi_encoders.h"

namespace sim::storage {

// The buffer must already reach at + 2 bytes, since nothing is grown or checked. The wider
// versions build on this one: 12345678h becomes 1234h at the first position and 5678h two bytes
// later.
void putBig16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void putBig32(Bytes& out, std::size_t at, std::uint32_t value) {
    putBig16(out, at, static_cast<std::uint16_t>(value >> 16));
    putBig16(out, at + 2, static_cast<std::uint16_t>(value));
}

void putBig64(Bytes& out, std::size_t at, std::uint64_t value) {
    putBig32(out, at, static_cast<std::uint32_t>(value >> 32));
    putBig32(out, at + 4, static_cast<std::uint32_t>(value));
}

Bytes big64(std::uint64_t value) {
    Bytes out(8);
    putBig64(out, 0, value);
    return out;
}

void putText(Bytes& out, std::size_t at, std::size_t width, const std::string& text) {
    // The full width is written every time: with width 8, "ABC" gives three letters and five
    // blanks, and a ten-character text loses its last two. No terminating zero is stored.
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

Bytes encodeStandardInquiry(const StandardInquiryData& data) {
    Bytes out(96, 0);
    out[0] = data.peripheralType & 0x1F;
    out[2] = data.version;
    out[3] = 0x12;  // HISUP, response data format 2
    // The additional length counts what follows byte 4, hence 96 - 5 = 91.
    out[4] = 96 - 5;
    out[6] = static_cast<std::uint8_t>((data.encServ ? 0x40 : 0) | (data.multiPort ? 0x10 : 0));
    out[7] = data.cmdQue ? 0x02 : 0x00;
    putText(out, 8, 8, data.vendor);
    putText(out, 16, 16, data.product);
    putText(out, 32, 4, data.revision);
    putText(out, 36, 20, data.vendorSpecific);
    // Descriptors past the eighth are dropped. The eighth lands at 58 + 14 = 72 and ends at byte
    // 73, well inside the 96 bytes; unused slots stay zero.
    for (std::size_t i = 0; i < data.versionDescriptors.size() && i < 8; ++i)
        putBig16(out, 58 + 2 * i, data.versionDescriptors[i]);
    return out;
}

Bytes encodeVpdPage(std::uint8_t peripheralType, std::uint8_t pageCode, const Bytes& body) {
    Bytes out(4, 0);
    out[0] = peripheralType & 0x1F;
    out[1] = pageCode;
    // The page length leaves out the 4-byte header, and the body must fit its 16 bits. An empty
    // body gives a valid page of length 0.
    putBig16(out, 2, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes encodeSupportedVpdPages(std::uint8_t peripheralType, const Bytes& pageCodes) {
    return encodeVpdPage(peripheralType, 0x00, pageCodes);
}

Bytes encodeUnitSerialNumberPage(std::uint8_t peripheralType, const std::string& serial) {
    return encodeVpdPage(peripheralType, 0x80, Bytes(serial.begin(), serial.end()));
}

Bytes encodeDeviceIdentificationPage(std::uint8_t peripheralType, const std::vector<Designator>& designators) {
    Bytes body;
    for (const Designator& d : designators) {
        // Protocol identifier and code set share a byte: SAS (6) with binary (1) gives 61h.
        body.push_back(static_cast<std::uint8_t>((d.protocolIdentifier << 4) | (d.codeSet & 0x0F)));
        // PIV is bit 7, the association bits 5 and 4, the type the low four. PIV set, target port
        // (1) and NAA (3) give 80h + 10h + 03h = 93h.
        body.push_back(static_cast<std::uint8_t>((d.piv ? 0x80 : 0) | ((d.association & 0x03) << 4) | (d.type & 0x0F)));
        body.push_back(0);
        // One byte holds the designator length, so a designator may have at most 255 bytes.
        body.push_back(static_cast<std::uint8_t>(d.bytes.size()));
        body.insert(body.end(), d.bytes.begin(), d.bytes.end());
    }
    return encodeVpdPage(peripheralType, 0x83, body);
}

Bytes encodeExtendedInquiryPage(std::uint8_t peripheralType, std::uint8_t activateMicrocode) {
    // Body index i is page byte i + 4, and 60 bytes of body make a 64-byte page. The field in the
    // first body byte sits in the top two bits, so the default 2 becomes 80h.
    Bytes body(60, 0);
    // ACTIVATE MICROCODE (default 10b: new microcode is active when the final
    // WRITE BUFFER completes; 00b: not reported)
    body[0] = static_cast<std::uint8_t>((activateMicrocode & 0x03) << 6);
    body[1] = 0x07;  // HEADSUP, ORDSUP, SIMPSUP
    body[2] = 0x01;  // V_SUP
    return encodeVpdPage(peripheralType, 0x86, body);
}

Bytes encodeBlockDeviceCharacteristicsPage(std::uint16_t rotationRate, std::uint8_t formFactor) {
    Bytes body(60, 0);
    putBig16(body, 0, rotationRate);
    body[3] = formFactor & 0x0F;
    return encodeVpdPage(kPeripheralDisk, 0xB1, body);
}

Bytes encodeReadCapacity10(std::uint64_t blocks, std::uint32_t blockLength) {
    Bytes out(8, 0);
    // The reply carries the last address, not the count: 1000 blocks give 999. An empty medium
    // gives 0 instead of wrapping around to the highest address.
    std::uint64_t last = blocks ? blocks - 1 : 0;
    // The saturated value is the signal to ask again with READ CAPACITY(16), which has room for 64
    // bits.
    putBig32(out, 0, last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(last));
    putBig32(out, 4, blockLength);
    return out;
}

Bytes encodeReadCapacity16(std::uint64_t blocks, std::uint32_t blockLength, std::uint8_t blocksPerPhysicalExponent) {
    Bytes out(32, 0);
    putBig64(out, 0, blocks ? blocks - 1 : 0);
    putBig32(out, 8, blockLength);
    // The field is an exponent: 3 means 8 logical blocks in a physical one, as with 512-byte
    // blocks on 4096-byte sectors.
    out[13] = blocksPerPhysicalExponent & 0x0F;
    return out;
}

Bytes encodeModeParameterList(bool tenByte, std::uint8_t deviceSpecific,
                              std::optional<std::pair<std::uint64_t, std::uint32_t>> blockDescriptor,
                              const Bytes& pages) {
    Bytes out(tenByte ? 8 : 4, 0);
    Bytes descriptor;
    if (blockDescriptor) {
        descriptor.assign(8, 0);
        std::uint64_t blocks = blockDescriptor->first;
        // Unlike READ CAPACITY, the block descriptor holds the number of blocks, so nothing is
        // subtracted before the limit is applied.
        putBig32(descriptor, 0, blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(blocks));
        // The block length has only three bytes here, and byte 4 of the descriptor stays zero. 512
        // (000200h) is stored as 00h 02h 00h.
        descriptor[5] = static_cast<std::uint8_t>(blockDescriptor->second >> 16);
        descriptor[6] = static_cast<std::uint8_t>(blockDescriptor->second >> 8);
        descriptor[7] = static_cast<std::uint8_t>(blockDescriptor->second);
    }
    if (tenByte) {
        out[3] = deviceSpecific;
        // Without a block descriptor this length is 0, which tells the reader that the pages start
        // right after the header.
        putBig16(out, 6, static_cast<std::uint16_t>(descriptor.size()));
    } else {
        out[2] = deviceSpecific;
        out[3] = static_cast<std::uint8_t>(descriptor.size());
    }
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    out.insert(out.end(), pages.begin(), pages.end());
    // Filled in last because it covers everything after the length field itself. With a block
    // descriptor and the 20-byte caching page, the ten-byte form has 8 + 8 + 20 = 36 bytes and
    // stores 34; the short form has 32 and stores 31.
    if (tenByte) putBig16(out, 0, static_cast<std::uint16_t>(out.size() - 2));
    else out[0] = static_cast<std::uint8_t>(out.size() - 1);
    return out;
}

Bytes encodeReadWriteErrorRecoveryModePage() {
    Bytes page(12, 0);
    page[0] = 0x81;  // savable, page 01h
    // Mode page lengths leave out the first two bytes of the page, so a 12-byte page says 0Ah and
    // the 20-byte caching page 12h. A change of the array size must change this byte too.
    page[1] = 0x0A;
    page[2] = 0xC0;  // AWRE, ARRE
    page[3] = 0x01;  // read retry count
    page[8] = 0x01;  // write retry count
    return page;
}

Bytes encodeCachingModePage(bool writeCacheEnabled) {
    Bytes page(20, 0);
    // As in the other mode pages, the top bit marks the page as savable and the low six bits are
    // the page code, here 08h.
    page[0] = 0x88;
    page[1] = 0x12;
    page[2] = writeCacheEnabled ? 0x04 : 0x00;  // WCE
    return page;
}

Bytes encodeControlModePage(bool descriptorSense) {
    Bytes page(12, 0);
    page[0] = 0x8A;
    page[1] = 0x0A;
    page[2] = descriptorSense ? 0x04 : 0x00;  // D_SENSE
    page[3] = 0x10;                           // unrestricted reordering
    putBig16(page, 8, 0xFFFF);                // busy timeout: unlimited
    return page;
}

Bytes encodeInformationalExceptionsModePage() {
    Bytes page(12, 0);
    page[0] = 0x9C;
    page[1] = 0x0A;
    page[3] = 0x06;  // MRIE: only report on request
    return page;
}

Bytes encodeLogPage(std::uint8_t pageCode, const std::vector<LogParameter>& parameters) {
    Bytes out(4, 0);
    out[0] = pageCode & 0x3F;
    for (const LogParameter& p : parameters) {
        // Each parameter is a 4-byte header followed by its value, in the order given. The value
        // length is one byte, so a value may have at most 255 bytes; an empty one leaves just the
        // header.
        out.push_back(static_cast<std::uint8_t>(p.code >> 8));
        out.push_back(static_cast<std::uint8_t>(p.code));
        out.push_back(p.control);
        out.push_back(static_cast<std::uint8_t>(p.value.size()));
        out.insert(out.end(), p.value.begin(), p.value.end());
    }
    // Counts all parameters with their headers but not the page header: one parameter with an
    // 8-byte value gives 12.
    putBig16(out, 2, static_cast<std::uint16_t>(out.size() - 4));
    return out;
}

Bytes encodeSupportedLogPages(const Bytes& pageCodes) {
    Bytes out(4, 0);
    out.insert(out.end(), pageCodes.begin(), pageCodes.end());
    putBig16(out, 2, static_cast<std::uint16_t>(pageCodes.size()));
    return out;
}

Bytes encodeReportLunsSingle() {
    Bytes out(16, 0);
    // The list length is in bytes, not entries: a single LUN takes 8. The entry itself is left at
    // zero, which is LUN 0.
    putBig32(out, 0, 8);
    return out;
}

Bytes encodeReadBufferDescriptor(std::uint8_t offsetBoundaryExponent, std::uint32_t capacity) {
    Bytes out(4, 0);
    out[0] = offsetBoundaryExponent;
    // The capacity has 24 bits, so the largest that can be reported is FFFFFFh.
    out[1] = static_cast<std::uint8_t>(capacity >> 16);
    out[2] = static_cast<std::uint8_t>(capacity >> 8);
    out[3] = static_cast<std::uint8_t>(capacity);
    return out;
}

}  // namespace sim::storage
