/*
 * Builds the discovery document from a component handler and the devices, folders and options
 * collected through the add methods. generate clears the tree, writes the header, then the device
 * selection part unless the package is of the fixed category, then one entry per device. For each
 * device, writeVersions picks a writer by the device's class, which fills in the versions and the
 * action. Devices have to be added before generate, because the header's takes_effect and each
 * entry's duration depend on the whole set. Later additions show up after another generate.
 */
#include "corvex/xml/discovery_xml_handler.h"


#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/version_base.h"

namespace Corvex {
namespace {

// SelectionXmlHandler accepts exactly these two takes_effect words, spelled the same; a change
// here needs the same change there.
const char kImmediate[] = "immediate";
const char kDeferred[] = "deferred";
const char kUpgrade[] = "upgrade";
const char kDowngrade[] = "downgrade";
const char kRewrite[] = "rewrite";
const char kEnglish[] = "en";
const char kMakerProductPrefix[] = "ZJ ";

// An element E with value V: a child E with the attribute value = V.
void addValueElement(Xml::XmlHandlerElement& parent, const std::string& name, const std::string& value) {
    parent.addElement(name, "")->addAttribute("value", value);
}

// The qualified text of a storage-API identifier, as the device's storage
// interface names it.
std::string identifier(const hal::DeviceBase& device, const char* shortName) {
    // The device's own map is preferred. Without a storage interface, or for a name the map lacks,
    // the general qualified form is used, so a lookup miss is not an error.
    if (const hal::StorageApiInterface* storage = device.getStorageApi()) {
        const auto& identifiers = storage->getIdentifierMap();
        if (auto found = identifiers.find(shortName); found != identifiers.end()) return found->second;
    }
    return hal::StorageApiInterface::qualify(shortName);
}

bool isImmediate(const hal::DeviceBase* device) {
    // The cast gives null for a device that is not flashable, and such a device counts as not
    // immediate.
    const auto* flashable = dynamic_cast<const hal::FlashDeviceBase*>(device);
    return flashable && flashable->getFlashMode() == hal::FlashDeviceBase::FlashModeImmediate;
}

// The firmware type under fw_item: the third ":"-separated field of the
// component type when it has at least three (empty ones count), else the
// whole text.
std::string firmwareType(const std::string& componentType) {
    // Starting with one empty field makes the count one more than the number of colons.
    // "firmware:sd:SAS" gives "SAS", "firmware::SAS" also gives "SAS", and "firmware:sd" has two
    // fields and comes back whole.
    std::vector<std::string> fields(1);
    for (char c : componentType) {
        if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields.size() >= 3 ? fields[2] : componentType;
}

// The first blank-separated word, as the component type is read.
std::string firstWord(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    // When no blank follows the word, the search gives npos; the length is then larger than what
    // remains, and substr stops at the end of the text.
    return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

// Without the maker's "ZJ " prefix and the blanks after it.
std::string withoutMakerPrefix(const std::string& productId) {
    // The blank belongs to the prefix, so "ZJX100" stays whole. A text shorter than three
    // characters never matches and is returned as it is.
    if (productId.compare(0, 3, kMakerProductPrefix) != 0) return productId;
    // Starts just past the three characters of the prefix: "ZJ  X100" moves from index 3 to 4 and
    // gives "X100".
    std::size_t start = 3;
    while (start < productId.size() && productId[start] == ' ') ++start;
    return productId.substr(start);
}

const char* action(const VersionBase& device, const VersionBase& image) {
    // The order of the operands sets the meaning: a device at 8.32 with an image of 8.40 compares
    // negative and is an upgrade. Swapping them would exchange upgrade and downgrade.
    const std::int32_t order = device.compare(image);
    if (order < 0) return kUpgrade;
    if (order > 0) return kDowngrade;
    return kRewrite;
}

}  // namespace

const char* const DiscoveryXmlHandler::kRootName = "zj_rom_discovery";
const char* const DiscoveryXmlHandler::kDocumentVersion = "2.0.2.0";

// The three values are checked here once but read again from the component handler during
// generate, so they are not held fixed by this check.
DiscoveryXmlHandler::DiscoveryXmlHandler(const ComponentXmlHandler& component) : component_(component) {
    if (component_.getComponentType().empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__) << "Missing component type";
    }
    if (component_.getLocalizedAltName(kEnglish).empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__) << "Missing component alt name";
    }
    if (component_.getVersion().empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__) << "Missing component version";
    }
}

bool DiscoveryXmlHandler::allDevicesImmediate() const {
    for (const hal::DeviceBase* device : devices_) {
        if (!isImmediate(device)) return false;
    }
    return true;
}

void DiscoveryXmlHandler::generate() {
    try {
        Xml::XmlHandlerElement& root = getElement("/");
        // Makes generate repeatable: without the clear, a second run would add its elements to
        // those of the first.
        root.clear();
        writeHeader(root);
        // For the fixed category the collected user options do not appear in the document at all.
        if (!component_.hasFixedCategory()) writeDeviceSelection(root);
        writeDevices(root);
    } catch (const std::exception& caught) {
        throw FailedToGenerateXmlException(caught);
    }
}

// Names are not checked for duplicates; each call yields its own user_option element, in the order
// of the calls.
void DiscoveryXmlHandler::addUserOption(const std::string& name, const std::string& value) {
    userOptions_.emplace_back(name, value);
}

void DiscoveryXmlHandler::addDevice(hal::DeviceBase* device) {
    if (device == nullptr) throw InvalidNullDeviceException(__FILE__, __LINE__);
    if (device->getStorageApi() == nullptr) throw NullHwInterfaceException(__FILE__, __LINE__);
    // The pointer is kept and used again by generate, so the device must live until then.
    devices_.insert(device);
}

void DiscoveryXmlHandler::addDevices(const hal::DeviceSet& devices) {
    // Each device passes the checks of addDevice; when one is refused, those before it stay added.
    for (hal::DeviceBase* device : devices) addDevice(device);
}

void DiscoveryXmlHandler::addFirmwareDirectory(const std::string& path) {
    if (path.empty()) throw InvalidFirmwareDirectoryException(__FILE__, __LINE__);
    directories_.push_back(path);
}

void DiscoveryXmlHandler::addFirmwareDirectories(const std::vector<std::string>& paths) {
    // An empty path throws midway and leaves the paths before it in the list.
    for (const std::string& path : paths) addFirmwareDirectory(path);
}

void DiscoveryXmlHandler::writeHeader(Xml::XmlHandlerElement& root) {
    root.setName(kRootName);
    root.addAttribute("version", kDocumentVersion);
    addValueElement(root, "type", component_.getComponentType());
    addValueElement(root, "alt_name", component_.getLocalizedAltName(kEnglish));
    addValueElement(root, "version", component_.getVersion());
    // A single device that is not immediate turns this document-wide word to deferred; each
    // fw_item still carries its own device's word.
    addValueElement(root, "takes_effect", allDevicesImmediate() ? kImmediate : kDeferred);
}

void DiscoveryXmlHandler::writeDeviceSelection(Xml::XmlHandlerElement& root) {
    // The word is the element's text here, not a value attribute as in the elements made by
    // addValueElement.
    root.addElement("enable_device_select", "true");
    // Written even when there are no options, so the element is there whenever device selection
    // is.
    Xml::XmlHandlerElement* options = root.addElement("user_options", "");
    for (const auto& [name, value] : userOptions_) {
        Xml::XmlHandlerElement* option = options->addElement("user_option", "");
        option->addAttribute("name", name);
        option->addAttribute("value", value);
    }
}

void DiscoveryXmlHandler::writeDevices(Xml::XmlHandlerElement& root) {
    Xml::XmlHandlerElement* devices = root.addElement("devices", "");
    for (hal::DeviceBase* device : devices_) writeDevice(*devices, *device);
}

void DiscoveryXmlHandler::writeDevice(Xml::XmlHandlerElement& devices, hal::DeviceBase& device) {
    Xml::XmlHandlerElement* entry = devices.addElement("device", "");
    // This id is what ties an answer to its device: SelectionXmlHandler compares the id of its
    // entries with getUniqueId.
    entry->addAttribute("id", device.getUniqueId());
    if (component_.hasFixedCategory()) addValueElement(*entry, "device_id", device.getUniqueId());
    const hal::DeviceBase* controller = device.getController();
    // A device without a controller gets the element with an empty value instead of no element.
    addValueElement(*entry, "controller_id", controller ? controller->getUniqueId() : std::string());
    const std::int32_t type = device.getType();
    const std::string productId = device.getProductId();
    // Array controllers and SEP devices keep their product id untouched; other types lose the
    // prefix.
    addValueElement(*entry, "product_id",
                    type == hal::DeviceBase::TypeArrayController || type == hal::DeviceBase::TypeSep
                        ? productId
                        : withoutMakerPrefix(productId));

    Xml::XmlHandlerElement* item = entry->addElement("fw_item", "");
    // Calling an unset function object would throw, hence the test. An answer of nothing but
    // blanks becomes empty here and so falls back to the component type, like a missing function.
    const std::string keyPath = expectedPathOf_ ? firstWord(expectedPathOf_(device)) : std::string();
    addValueElement(*item, "type", firmwareType(keyPath.empty() ? component_.getComponentType() : keyPath));
    addValueElement(*item, "firmware_id", "");
    addValueElement(*item, "takes_effect", isImmediate(&device) ? kImmediate : kDeferred);
    writeVersions(*item, device);
    // Depends on the size of the whole set, not on this device: with 4 devices, every entry says
    // 12.
    addValueElement(*item, "duration", Corvex::toString(static_cast<std::uint64_t>(3 * devices_.size())));
    addValueElement(*item, "shared", "no");
}

void DiscoveryXmlHandler::writeVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device) {
    // The first matching class decides, so the order of the tests matters for a class that fits
    // more than one.
    if (dynamic_cast<hal::FlashDevice::Disk*>(&device)) {
        writeDiskVersions(item, device);
    } else if (dynamic_cast<hal::FlashDevice::Ctrl*>(&device)) {
        writeCtrlVersions(item, device);
    } else if (dynamic_cast<hal::FlashDevice::SEP*>(&device)) {
        writeSepVersions(item, device);
    } else {
        // For other kinds of device no versions are compared; the action is upgrade even when both
        // texts are equal.
        addValueElement(item, "version", getImageVersion(device));
        addValueElement(item, "active_version", device.getFirmwareVersion());
        addValueElement(item, "action", kUpgrade);
    }
}

void DiscoveryXmlHandler::writeCtrlVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device) {
    // Controllers and SEP devices share one way of writing but have separate virtual methods, so a
    // derived class can change one without the other.
    writeHostVersions(item, device);
}

void DiscoveryXmlHandler::writeSepVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device) {
    writeHostVersions(item, device);
}

void DiscoveryXmlHandler::writeHostVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& device) {
    const std::string image = getImageVersion(device);
    const std::string active = device.getFirmwareVersion();
    addValueElement(item, "version", image);
    addValueElement(item, "active_version", active);
    // The comparison is numeric and pads with zeros: an active "1.98" against an image "1.98.0" is
    // a rewrite although the texts differ.
    addValueElement(item, "action", action(SimpleVersion(active), SimpleVersion(image)));
}

void DiscoveryXmlHandler::writeDiskVersions(Xml::XmlHandlerElement& item, hal::DeviceBase& drive) {
    const std::string image = getImageVersion(drive);
    const std::string pending = drive.getAttribute(identifier(drive, "PhysicalDriveAttrDeferredFirmware"));
    addValueElement(item, "version", pending.empty() ? image : pending);
    addValueElement(item, "active_version", drive.getFirmwareVersion());

    // The parameter is a plain device, so the cast is tested; anything that is not a Disk counts
    // as not SATA and depends on the vendor attribute.
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(&drive);
    const bool sata = disk && disk->isKind(hal::FlashDevice::Disk::KindSata);
    // Both the attribute name and the expected value go through identifier, so the comparison uses
    // the naming of this drive's storage interface.
    const bool maker = drive.getAttribute(identifier(drive, "PhysicalDriveAttrVendor")) ==
                       identifier(drive, "PhysicalDriveAttrVendorValueZJ");
    if (!sata && !maker) {
        // Another maker's revisions do not compare.
        addValueElement(item, "action", kUpgrade);
        return;
    }
    // Firmware already waiting on the drive takes the place of the running revision. With D2
    // running, D4 waiting and an image of D4, both sides parse to 13, 4 and the action is rewrite,
    // while active_version comes from getFirmwareVersion.
    const std::string current =
        pending.empty() ? drive.getAttribute(identifier(drive, "PhysicalDriveAttrFirmware")) : pending;
    // Letters rank before numbers: ZJG3 becomes 16, 3 and D4 becomes 13, 4, so going from D4 to
    // ZJG3 is an upgrade.
    addValueElement(item, "action", action(ZJDriveVersion(current), ZJDriveVersion(image)));
}

std::string DiscoveryXmlHandler::getImageVersion(const hal::DeviceBase& device) const {
    return component_.getImageVersion(&device, directories_);
}

}  // namespace Corvex
