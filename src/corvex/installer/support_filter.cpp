/*
 * Decides which storage devices an update may touch by comparing them with model and type pairs
 * from the component document. The constructor fills the list in document order, and the queries
 * walk it and stop at the first match. Each query asks the device for its product id and interface
 * again, so nothing about a device is kept between calls.
 */
#include "corvex/installer/support_filter.h"

#include "corvex/devices/flash_device_base.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/text.h"

namespace Corvex {
namespace {

const char kFirmwarePrefix[] = "firmware:sd:";

// The drive's interface text: its trait for a flash drive, its interface
// attribute for a flash drive without one, its type attribute otherwise.
std::string interfaceText(hal::DeviceBase* device) {
    using Disk = hal::FlashDevice::Disk;
    // Both attribute fallbacks dereference the device, so it must not be null; matches() has
    // checked that before it calls here.
    if (auto* disk = dynamic_cast<Disk*>(device)) {
        if (disk->isKind(Disk::KindSas)) return "SAS";
        if (disk->isKind(Disk::KindSata)) return "SATA";
        if (disk->isKind(Disk::KindNvme)) return "NVME";
        return device->getAttribute(storageIdentifier(device, "PhysicalDriveAttrInterface"));
    }
    return device->getAttribute(storageIdentifier(device, "AttrType"));
}

}  // namespace

bool SupportFilter::Requirement::matches(hal::DeviceBase* device) const {
    if (!device || !device->getStorageApi()) return false;
    const std::string productId = device->getProductId();
    switch (device->getType()) {
        case hal::DeviceBase::TypeSep:
        case hal::DeviceBase::TypeArrayController:
            // The requirement's type plays no part for these devices. The empty checks keep a
            // blank model from matching a device that reports no product id.
            return !model_.empty() && !productId.empty() && platform::equalsNoCase(model_, productId);
        case hal::DeviceBase::TypePhysicalDrive:
        case hal::DeviceBase::TypeNonVorelPhysicalDrive: {
            const std::string interface = interfaceText(device);
            // The type need only occur within the interface text, while the product id must equal
            // the model exactly, letter case included, unlike the controller case above.
            return !model_.empty() && !type_.empty() && !productId.empty() && !interface.empty() &&
                   contains(interface, type_, false) && productId == model_;
        }
        default:
            return false;
    }
}

SupportFilter::SupportFilter(const ComponentXmlHandler& componentXml) {
    const Xml::XmlHandlerElement& root = componentXml.getElement("/");
    // The first missing index ends the loop. A document without entries leaves the list empty, and
    // isFiltered() then refuses every device.
    for (unsigned i = 0; root.hasElement("/sw_keys/sw_keys_and", i); ++i) {
        const Xml::XmlHandlerElement& entry = root.getElement("/sw_keys/sw_keys_and", i);
        const std::string model = entry.getAttributeValue("sw_key/name");
        const std::string path = entry.getElementValue("sw_key/sw_key_expectedpath");
        std::string type = path;
        // sizeof counts the terminating zero, so 12 characters are cut: "firmware:sd:SAS" gives
        // the type "SAS". A path without the prefix becomes the type whole.
        if (startsWith(type, kFirmwarePrefix, false)) type = type.substr(sizeof(kFirmwarePrefix) - 1);
        requirements_.emplace_back(model, type, path);
    }
}

std::string SupportFilter::toString() const {
    if (requirements_.empty()) return "";
    std::vector<std::string> texts;
    for (const Requirement& requirement : requirements_) texts.push_back(requirement.toString());
    return "Requires ANY of Model/Type: " + join(texts, ",");
}

std::string SupportFilter::expectedPathOf(hal::DeviceBase* device) const {
    for (const Requirement& requirement : requirements_) {
        if (requirement.matches(device)) return requirement.getExpectedPath();
    }
    return {};
}

// True means refused, which is also the answer for a null device, since no requirement matches
// one.
bool SupportFilter::isFiltered(hal::DeviceBase* device) {
    for (const Requirement& requirement : requirements_) {
        if (requirement.matches(device)) return false;
    }
    return true;
}

bool SupportFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    recursive = false;
    return isFiltered(device);
}

}  // namespace Corvex
