#pragma once
// Encoders of the enclosure pages an enclosure services processor answers,
// written from the SES layouts (multi-byte fields big-endian):
//
//   configuration page (01h)         the enclosure descriptor, one type
//                                    descriptor header per element type,
//                                    then the type descriptor texts
//   element descriptor page (07h)    per element type its overall
//                                    descriptor, then one per possible
//                                    element; each a 4-byte head with the
//                                    text length in bytes 2 and 3
//   supported diagnostic pages (00h) the page codes
//
// and of the vendor's component version table of READ BUFFER buffer D0h: a
// 4-byte header (bytes 2 and 3 the length of the entries that follow), then
// one 8-byte entry per component (byte 0 10h, byte 2 the component slot,
// bytes 4 to 7 its version, padded with blanks).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/scsi_encoders.h"

namespace sim::storage {

// One element type of an enclosure as its pages describe it.
struct SesElementType {
    std::uint8_t type = 0;                        // SES element type code
    std::uint8_t possibleElements = 0;
    std::string text;                             // type descriptor text (configuration page)
    std::string descriptor;                       // overall descriptor text (element descriptor page)
    std::vector<std::string> elementDescriptors;  // one per element; missing ones are empty
};

// The enclosure descriptor of the configuration page.
struct SesEnclosureDescriptor {
    Bytes logicalIdentifier;  // 8 bytes
    std::string vendor;       // 8 characters
    std::string product;      // 16
    std::string revision;     // 4
};

struct ComponentVersion {
    std::uint8_t component = 0;
    std::string version;  // at most 4 characters
};

Bytes encodeSupportedDiagnosticPages(const Bytes& pageCodes);
Bytes encodeConfigurationPage(const SesEnclosureDescriptor& enclosure, const std::vector<SesElementType>& types,
                              std::uint32_t generationCode);
Bytes encodeElementDescriptorPage(const std::vector<SesElementType>& types, std::uint32_t generationCode);
Bytes encodeComponentVersionTable(const std::vector<ComponentVersion>& versions);

}  // namespace sim::storage
