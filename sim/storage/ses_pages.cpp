/*
 * Encodes the pages that describe an enclosure, and the component version table, as byte vectors.
 * Each encoder starts with a zeroed header, appends its entries and fills in the length last, when
 * the size is known. Positions are kept as indexes because growing the vector can move its
 * storage.
 */
#include "sim/storage/ses_pages.h"

#include <algorithm>

namespace sim::storage {
namespace {

constexpr std::uint8_t kConfigurationPage = 0x01;
constexpr std::uint8_t kElementDescriptorPage = 0x07;
constexpr std::size_t kPageHeader = 4;          // page code, byte 1, page length
constexpr std::size_t kEnclosureDescriptor = 40;  // 4-byte head + 36
constexpr std::uint8_t kVersionEntry = 0x10;

// Has to run after the last append, since it counts what is there: a page of 57 bytes gets length
// 53.
void finishPageLength(Bytes& page) { putBig16(page, 2, static_cast<std::uint16_t>(page.size() - kPageHeader)); }

void appendText(Bytes& page, const std::string& text) { page.insert(page.end(), text.begin(), text.end()); }

// An element descriptor: two reserved bytes, the text length, the text.
void appendDescriptor(Bytes& page, const std::string& text) {
    // Taken before the resize, so it marks the head of this descriptor. A text of 5 characters
    // adds 9 bytes and stores 5.
    std::size_t at = page.size();
    page.resize(at + 4, 0);
    putBig16(page, at + 2, static_cast<std::uint16_t>(text.size()));
    appendText(page, text);
}

}  // namespace

Bytes encodeSupportedDiagnosticPages(const Bytes& pageCodes) {
    Bytes page(kPageHeader + pageCodes.size(), 0);
    std::copy(pageCodes.begin(), pageCodes.end(), page.begin() + kPageHeader);
    finishPageLength(page);
    return page;
}

Bytes encodeConfigurationPage(const SesEnclosureDescriptor& enclosure, const std::vector<SesElementType>& types,
                              std::uint32_t generationCode) {
    Bytes page(8, 0);
    page[0] = kConfigurationPage;
    page[1] = 0;  // no secondary subenclosures
    putBig32(page, 4, generationCode);

    const std::size_t at = page.size();
    page.resize(at + kEnclosureDescriptor, 0);
    page[at + 0] = 0x11;  // relative process identifier 1 of 1
    page[at + 1] = 0;     // subenclosure 0, the primary
    page[at + 2] = static_cast<std::uint8_t>(types.size());
    // Counts the bytes after the 4-byte head, here 36.
    page[at + 3] = kEnclosureDescriptor - 4;
    // A shorter identifier leaves zeros at the end; bytes past the eighth are ignored.
    for (std::size_t i = 0; i < 8 && i < enclosure.logicalIdentifier.size(); ++i)
        page[at + 4 + i] = enclosure.logicalIdentifier[i];
    putText(page, at + 12, 8, enclosure.vendor);
    putText(page, at + 20, 16, enclosure.product);
    putText(page, at + 36, 4, enclosure.revision);

    // Type descriptor headers: element type, possible elements, subenclosure,
    // text length.
    for (const SesElementType& t : types) {
        page.push_back(t.type);
        page.push_back(t.possibleElements);
        page.push_back(0x00);
        page.push_back(static_cast<std::uint8_t>(t.text.size()));
    }
    // A second loop, because the texts follow the headers of all types. A reader finds each text
    // by adding up the lengths before it, so both loops must keep the same order.
    for (const SesElementType& t : types) appendText(page, t.text);
    finishPageLength(page);
    return page;
}

Bytes encodeElementDescriptorPage(const std::vector<SesElementType>& types, std::uint32_t generationCode) {
    Bytes page(8, 0);
    page[0] = kElementDescriptorPage;
    putBig32(page, 4, generationCode);
    const std::string none;
    for (const SesElementType& t : types) {
        appendDescriptor(page, t.descriptor);
        // The element count decides, not the number of texts: 3 elements with 1 text give the
        // overall descriptor, one with text and two empty ones. Leaving out the empty ones would
        // shift the descriptors that follow to the wrong elements.
        for (std::size_t k = 0; k < t.possibleElements; ++k)
            appendDescriptor(page, k < t.elementDescriptors.size() ? t.elementDescriptors[k] : none);
    }
    finishPageLength(page);
    return page;
}

Bytes encodeComponentVersionTable(const std::vector<ComponentVersion>& versions) {
    Bytes table(4, 0);
    for (const ComponentVersion& v : versions) {
        const std::size_t at = table.size();
        table.resize(at + 8, 0);
        table[at] = kVersionEntry;
        table[at + 2] = v.component;
        putText(table, at + 4, 4, v.version);
    }
    // Two components make 4 + 2 * 8 = 20 bytes and a stored length of 16; no components give 0.
    putBig16(table, 2, static_cast<std::uint16_t>(table.size() - 4));
    return table;
}

}  // namespace sim::storage
