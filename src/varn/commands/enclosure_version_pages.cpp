#include "varn/commands/enclosure_version_pages.h"

#include "varn/commands/big_endian.h"
#include "varn/common/text_helpers.h"

namespace {

constexpr std::uint8_t kReceiveDiagnosticResults = 0x1C;
constexpr std::uint8_t kReadBuffer = 0x3C;
constexpr std::uint8_t kVersionTableEntry = 0x10;
constexpr std::size_t kVersionLength = 4;

// Adds a version to a slot's text as its n-th entry; an empty version is
// skipped and not counted.
void appendVersion(std::string& text, const std::uint8_t* bytes) {
    std::string version = Common::asciiVersionToString(bytes, kVersionLength);
    if (version.empty()) return;
    std::size_t entries = 0;
    for (char c : text) entries += c == '(';
    if (!text.empty()) text += ", ";
    text += "(" + std::to_string(entries + 1) + ") " + version;
}

// The page length and generation code of a diagnostic page record into
// host order.
template <class Page>
void headerToHost(Page& page) {
    Commands::BigEndian::toHostInPlace(reinterpret_cast<std::uint8_t*>(&page.pageLength), sizeof page.pageLength);
    Commands::BigEndian::toHostInPlace(reinterpret_cast<std::uint8_t*>(&page.generationCode),
                                       sizeof page.generationCode);
}

// The slots whose element descriptor texts carry a version.
bool slotCarriesVersion(unsigned slot) {
    switch (slot) {
    case 3: case 4: case 5: case 6: case 10: case 12: case 16: case 18: case 19:
        return true;
    default:
        return false;
    }
}

const std::string kNoVersion;

}  // namespace

bool ReadEnclosureConfigurationDiagnosticPage::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {kReceiveDiagnosticResults, 0x01, 0x01, 0x04, 0x0C, 0x00};
    bool result = transmit(device, cdb, sizeof cdb, DataIn, reinterpret_cast<std::uint8_t*>(page_),
                           sizeof *page_);
    if (result) headerToHost(*page_);
    return result;
}

std::string ReadEnclosureConfigurationDiagnosticPage::productRevision() const {
    // Page bytes 44 to 47: bytes 36 to 39 of the enclosure descriptor.
    return Common::asciiVersionToString(page_->descriptors + 36, kVersionLength);
}

bool ReadEnclosureSubcomponentVersions2::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {kReceiveDiagnosticResults, 0x01, 0x07, 0x04, 0x08, 0x00};
    bool result = transmit(device, cdb, sizeof cdb, DataIn, reinterpret_cast<std::uint8_t*>(page_),
                           sizeof *page_);
    if (result) headerToHost(*page_);
    return result;
}

bool ReadEnclosureSubcomponentVersions2::parseVersions(const EnclosureConfigurationPage& configuration) {
    for (std::string& text : versions_) text.clear();
    const std::uint8_t* const config = reinterpret_cast<const std::uint8_t*>(&configuration);
    const std::uint8_t* const descriptors = page_->descriptors;
    constexpr std::size_t configEnd = sizeof configuration;
    constexpr std::size_t end = sizeof page_->descriptors;

    // The type descriptor headers follow the enclosure descriptor.
    const std::size_t headers = 12 + std::size_t{config[11]};
    // P: the overall descriptor of the slot's type in the element descriptor
    // page; F: its first element descriptor. All element descriptors of a
    // type are taken to be as long as the first.
    std::size_t overall = 0;
    for (unsigned slot = 0; slot < slotCount; ++slot) {
        const std::size_t header = headers + 4 * std::size_t{slot};
        if (header + 1 >= configEnd || overall + 3 >= end) break;
        const std::size_t elements = config[header + 1];
        const std::size_t overallText = descriptors[overall + 3];
        const std::size_t first = overall + 4 + overallText;
        const bool elementKnown = first + 3 < end;
        const std::size_t elementText = elementKnown ? descriptors[first + 3] : 0;

        if (slotCarriesVersion(slot) && elements > 0) {
            auto read = [&](std::size_t at) {
                if (at + kVersionLength > end) return false;
                appendVersion(versions_[slot], descriptors + at);
                return true;
            };
            if (overallText > 0) {
                read(overall + 4);
            } else if (elementText > 0) {
                for (std::size_t k = 0; k < elements && read(first + 4 + k * (elementText + 4)); ++k) {
                }
            }
        }
        // A walk that can no longer tell where the next type begins ends here.
        if (elements > 0 && !elementKnown) break;
        overall = first + (elementText + 4) * elements;
    }

    std::string& six = versions_[6];
    std::string& twelve = versions_[12];
    if (six.empty()) six = twelve;
    else if (twelve.empty()) twelve = six;
    return true;
}

const std::string& ReadEnclosureSubcomponentVersions2::version(unsigned slot) const {
    return slot < slotCount ? versions_[slot] : kNoVersion;
}

bool ReadEnclosureSubcomponentVersions::send(SCSIDevice& device) {
    std::uint8_t cdb[10] = {kReadBuffer, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x00};
    return transmit(device, cdb, sizeof cdb, DataIn, reinterpret_cast<std::uint8_t*>(table_), sizeof *table_);
}

bool ReadEnclosureSubcomponentVersions::parseVersions() {
    for (std::string& text : versions_) text.clear();
    for (const auto& entry : table_->entries) {
        if (entry[0] != kVersionTableEntry) break;
        const std::uint8_t slot = entry[2];
        if (slot < slotCount) appendVersion(versions_[slot], entry + 4);
    }
    return true;
}

const std::string& ReadEnclosureSubcomponentVersions::version(unsigned slot) const {
    return slot < slotCount ? versions_[slot] : kNoVersion;
}
