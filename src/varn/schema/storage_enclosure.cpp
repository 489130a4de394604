/*
 * Holds an enclosure's serial text, cage positions, SEP and drive addresses, and derives its
 * identity from the serial text. The constructor makes that text printable, so comparison and key
 * both work on the converted form. Update replaces this state with that of a newer enclosure.
 */
#include "varn/schema/storage_enclosure.h"

#include <algorithm>

#include "varn/common/text_helpers.h"
#include "varn/schema/key_crc.h"

namespace Schema {

StorageEnclosure::StorageEnclosure(std::uint8_t box, const std::string& serialNumber, const std::string& serialText)
    : serialText_(serialText) {
    publish("ATTR_NAME_BOX", Common::toString(box));
    publish("ATTR_NAME_SERIAL_NUMBER", serialNumber);
    serialText_ = PrintableSerialText(serialText_);
}

std::string StorageEnclosure::PrintableSerialText(const std::string& serialText) {
    bool printable = std::all_of(serialText.begin(), serialText.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
    if (printable) return serialText;
    // One unprintable byte replaces the whole text, not just that byte. The result is itself
    // printable, so converting it again changes nothing.
    return "CHK_" + Common::toString<std::uint32_t>(keyCrc32(serialText));
}

void StorageEnclosure::AddPortBox(const PortBox& portBox) {
    Guard hold(GetLock());
    portBoxes_.push_back(portBox);
}

StorageEnclosure::PortBoxes StorageEnclosure::GetPortBoxes() {
    Guard hold(GetLock());
    // The returned list is built before the guard releases the lock.
    return portBoxes_;
}

std::string StorageEnclosure::GetSerialText() {
    Guard hold(GetLock());
    return serialText_;
}

void StorageEnclosure::SetSEP(Common::shared_ptr<Core::Device> sep) {
    Guard hold(GetLock());
    // The enclosure shares ownership, so the SEP lives at least as long as it is held here.
    sep_ = std::move(sep);
}

Common::shared_ptr<Core::Device> StorageEnclosure::GetSEP() {
    Guard hold(GetLock());
    return sep_;
}

void StorageEnclosure::SetDriveAddresses(const Common::list<std::string>& addresses) {
    Guard hold(GetLock());
    driveAddresses_ = addresses;
}

Common::list<std::string> StorageEnclosure::GetDriveAddresses() const { return driveAddresses_; }

bool StorageEnclosure::IsSameDevice(Core::Device& other) {
    StorageEnclosure* same = sameClass(other);
    return same != nullptr && same->serialText_ == serialText_;
}

std::string StorageEnclosure::UniqueIdText() { return keyBelow(Above::Owner, ",SE:" + serialText_); }

void StorageEnclosure::Update(Common::shared_ptr<Core::Device> newer) {
    StorageEnclosure* same = sameClass(newer);
    // Updating from itself, or when sameClass gives null, changes nothing.
    if (same == nullptr || same == this) return;
    serialText_ = same->serialText_;
    // The lists are replaced, not merged, so cages and drives missing from the newer enclosure
    // drop out.
    portBoxes_ = same->portBoxes_;
    sep_ = same->sep_;
    driveAddresses_ = same->driveAddresses_;
}

}  // namespace Schema
