#pragma once
// The firmware versions of an enclosure's subcomponents (expanders, power
// supplies, fans ...), read from its enclosure services processor before and
// after a flash:
//
//   - the SES configuration diagnostic page (01h): the enclosure's product
//     revision and its type descriptor headers;
//   - the SES element descriptor page (07h), whose descriptor texts begin
//     with a version on the enclosures that report them this way;
//   - READ BUFFER of buffer D0h: a table of component versions.
//
// A version is 4 bytes of the reply of which only the digits and dots are
// kept; an empty version is skipped. The versions found for one slot are
// joined as "(1) 1.05, (2) 1.06".
//
// The reply records belong to the caller and must outlive the command.
// Nothing is read outside them, whatever the enclosure's lengths announce.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/commands/scsi_command.h"

// The configuration page as received (1032 bytes); after a successful send
// the page length and generation code are in host order.
struct EnclosureConfigurationPage {
    std::uint8_t pageCode;
    std::uint8_t secondarySubenclosures;
    std::uint16_t pageLength;
    std::uint32_t generationCode;
    // The enclosure descriptor (its length at byte 3), then the type
    // descriptor headers (4 bytes each: element type, possible elements,
    // subenclosure, text length), then the type descriptor texts.
    std::uint8_t descriptors[1024];
};
static_assert(sizeof(EnclosureConfigurationPage) == 1032);
static_assert(offsetof(EnclosureConfigurationPage, descriptors) == 8);

// The element descriptor page as received (1032 bytes); after a successful
// send the page length and generation code are in host order.
struct EnclosureElementDescriptorPage {
    std::uint8_t pageCode;
    std::uint8_t reserved;
    std::uint16_t pageLength;
    std::uint32_t generationCode;
    // For each type in the order of the configuration page: its overall
    // descriptor, then one descriptor per possible element; each descriptor
    // is 4 bytes (its text length at byte 3) and its text.
    std::uint8_t descriptors[1024];
};
static_assert(sizeof(EnclosureElementDescriptorPage) == 1032);
static_assert(offsetof(EnclosureElementDescriptorPage, descriptors) == 8);

// The component version table of READ BUFFER D0h (164 bytes): a 4-byte
// header, then up to 20 entries of 8 bytes: byte 0 10h for an entry in use,
// byte 2 the component slot, bytes 4 to 7 its version.
struct EnclosureVersionTable {
    std::uint8_t header[4];
    std::uint8_t entries[20][8];
};
static_assert(sizeof(EnclosureVersionTable) == 164);

// RECEIVE DIAGNOSTIC RESULTS of the configuration page.
class ReadEnclosureConfigurationDiagnosticPage : public ScsiCommand {
public:
    explicit ReadEnclosureConfigurationDiagnosticPage(EnclosureConfigurationPage* page) : page_(page) {}
    bool send(SCSIDevice& device) override;

    // The product revision level of the enclosure descriptor (page bytes 44
    // to 47), digits and dots only.
    std::string productRevision() const;

private:
    EnclosureConfigurationPage* page_;
};

// RECEIVE DIAGNOSTIC RESULTS of the element descriptor page, and the
// versions of its 22 component slots. Slot j stands for the j-th type
// descriptor header of the configuration page.
class ReadEnclosureSubcomponentVersions2 : public ScsiCommand {
public:
    static constexpr unsigned slotCount = 22;

    explicit ReadEnclosureSubcomponentVersions2(EnclosureElementDescriptorPage* page) : page_(page) {}
    bool send(SCSIDevice& device) override;

    // Fills the slot texts from the element descriptor page, walking it with
    // the element counts of the configuration page. Answers true.
    bool parseVersions(const EnclosureConfigurationPage& configuration);
    // The text of a slot; empty for a slot that reported none or does not
    // exist.
    const std::string& version(unsigned slot) const;

private:
    EnclosureElementDescriptorPage* page_;
    std::array<std::string, slotCount> versions_;
};

// READ BUFFER of the component version table, and the versions of its 7
// component slots.
class ReadEnclosureSubcomponentVersions : public ScsiCommand {
public:
    static constexpr unsigned slotCount = 7;

    explicit ReadEnclosureSubcomponentVersions(EnclosureVersionTable* table) : table_(table) {}
    bool send(SCSIDevice& device) override;

    // Fills the slot texts from the table. Answers true.
    bool parseVersions();
    const std::string& version(unsigned slot) const;

private:
    EnclosureVersionTable* table_;
    std::array<std::string, slotCount> versions_;
};
