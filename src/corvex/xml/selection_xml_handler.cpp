/*
 * Applies an outside tool's answer to a set of candidate devices. parse builds the tree, validates
 * it and collects the user options; addDevice gathers the candidates; selectDevices then matches
 * entries to candidates by unique id, sets flash modes and fills the caller's set. Both the parse
 * and the adding of candidates must come before selectDevices, which looks at the tree and the
 * candidates as they are at that moment.
 */
#include "corvex/xml/selection_xml_handler.h"

#include <set>

#include "corvex/devices/flash_device_base.h"

namespace Corvex {
namespace {

const char kTakesEffectDeferred[] = "deferred";
const char kTakesEffectImmediate[] = "immediate";
const char kActionSkip[] = "skip";
// Paths relative to one device entry; the last part names the attribute, the parts before it the
// elements leading there.
const char kEntryAction[] = "fw_item/action/value";
const char kEntryTakesEffect[] = "fw_item/takes_effect/value";

[[noreturn]] void invalid(const std::string& detail) {
    throw Xml::XmlHandlerBase::InvalidOrMissingTagException(__FILE__, __LINE__) << detail;
}

bool isTakesEffectWord(const std::string& word) {
    // The match is exact, including case: "Immediate" is refused.
    return word == kTakesEffectDeferred || word == kTakesEffectImmediate;
}

}  // namespace

// Nothing in this class acts on the option; it is collected in userOptions_ like the others, and
// selectDevices sets modes from the device entries alone.
const char* const SelectionXmlHandler::kDeferredUpdateOption = "Use deferred update on selected devices";

void SelectionXmlHandler::parse(FileManager::FileInterface& file) {
    Xml::XmlHandlerBase::parse(file);
    validate();
    readUserOptions();
}

void SelectionXmlHandler::parse(const std::string& text) {
    Xml::XmlHandlerBase::parse(text);
    // Has to come before the options are read: they are appended to a list that outlives this
    // parse, and a refused document must leave nothing in it.
    validate();
    readUserOptions();
}

void SelectionXmlHandler::validate() const {
    const Xml::XmlHandlerElement& root = getElement("/");
    if (!root.hasElement("devices")) invalid("Missing device list element");
    // The document-wide word is required and checked, but selectDevices goes by the word of each
    // entry.
    if (!root.hasAttribute("takes_effect/value")) invalid("Missing attribute for global firmware takes_effect");
    const std::string takesEffect = root.getAttributeValue("takes_effect/value");
    if (!isTakesEffectWord(takesEffect)) {
        invalid("Invalid attribute value <" + takesEffect + "> " + "<takes_effect> attribute");
    }
    for (const Xml::XmlHandlerElement* entry : root.getChildren("devices")) {
        if (!entry->hasAttribute("id")) invalid("Missing attribute for device ID");
        if (!entry->hasAttribute(kEntryAction)) invalid("Missing attribute for device action");
        // Required of skipped entries too, although selectDevices never uses their word.
        if (!entry->hasAttribute(kEntryTakesEffect)) invalid("Missing attribute for device firmware takes_effect");
        // Read the same way as in selectDevices, so the word checked is the word acted on.
        const std::string word = Xml::getAttributeValueAs<std::string>(*entry, kEntryTakesEffect);
        if (!isTakesEffectWord(word)) {
            invalid("Invalid attribute value <" + word + ">" + "for device " + entry->getAttributeValue("id") +
                    " <takes_effect>");
        }
    }
}

void SelectionXmlHandler::readUserOptions() {
    for (const Xml::XmlHandlerElement* option : getElement("user_options").getChildren()) {
        userOptions_.emplace_back(option->getAttributeValue("name"), option->getAttributeValue("value"));
    }
}

void SelectionXmlHandler::addDevice(hal::DeviceBase* device) {
    if (device == nullptr) throw InvalidNullDeviceException(__FILE__, __LINE__);
    if (device->getStorageApi() == nullptr) throw NullHwInterfaceException(__FILE__, __LINE__);
    // The pointer is kept for selectDevices, which may change the device's flash mode, so the
    // device must still be alive then.
    candidates_.insert(device);
}

void SelectionXmlHandler::addDevices(const hal::DeviceSet& devices) {
    for (hal::DeviceBase* device : devices) addDevice(device);
}

void SelectionXmlHandler::refuseSkippedAndSelected() const {
    std::set<std::string> skipped;
    std::set<std::string> chosen;
    for (const Xml::XmlHandlerElement* entry : getElement("devices").getChildren()) {
        // Any action other than skip counts as choosing the device; upgrade, downgrade and rewrite
        // are not told apart.
        const bool skip = Xml::getAttributeValueAs<std::string>(*entry, kEntryAction) == kActionSkip;
        const std::string id = entry->getAttributeValue("id");
        (skip ? skipped : chosen).insert(id);
        // Testing after each insert finds the conflict at the second of the two entries, whichever
        // came first. Repeated entries that agree, such as two skips of one id, pass.
        if (skipped.count(id) == 0 || chosen.count(id) == 0) continue;
        // The bare id serves when no candidate has it: the conflict is reported even for an
        // unknown device.
        std::string named = "device " + id;
        for (hal::DeviceBase* candidate : candidates_) {
            if (candidate->getUniqueId() == id) named = candidate->getDisplayName() + " (device " + id + ")";
        }
        throw ConflictingSelectionException(__FILE__, __LINE__)
            << "The selection XML both skips and selects " << named << " for update";
    }
}

void SelectionXmlHandler::selectDevices(hal::DeviceSet& selected) {
    // Must run before the loop, which changes flash modes and the caller's set entry by entry and
    // undoes nothing.
    refuseSkippedAndSelected();
    for (const Xml::XmlHandlerElement* entry : getElement("devices").getChildren()) {
        // Skipped before the lookup, so a skip entry for a device that is no candidate is not an
        // error.
        if (Xml::getAttributeValueAs<std::string>(*entry, kEntryAction) == kActionSkip) continue;

        const std::string id = entry->getAttributeValue("id");
        hal::DeviceBase* device = nullptr;
        for (hal::DeviceBase* candidate : candidates_) {
            if (candidate->getUniqueId() == id) {
                device = candidate;
                break;
            }
        }
        // Besides staying in the set, the devices handled before this entry keep the flash modes
        // set for them.
        if (device == nullptr) throw MissingSelectionDeviceException(__FILE__, __LINE__) << "Could not find device " << id;

        // A candidate that is not flashable is still selected, just without a mode being set.
        if (auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device)) {
            const bool immediate =
                Xml::getAttributeValueAs<std::string>(*entry, kEntryTakesEffect) == kTakesEffectImmediate;
            // A mode the device does not support is passed over without an error, and the device
            // keeps the mode it had.
            if (!immediate && flashable->supportsFlashMode(hal::FlashDeviceBase::FlashModeDeferred)) {
                flashable->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
            } else if (immediate && flashable->supportsFlashMode(hal::FlashDeviceBase::FlashModeImmediate)) {
                flashable->setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
            }
        }
        // Entries repeating an id find the same candidate, and the last one whose mode is
        // supported decides its flash mode.
        selected.insert(device);
    }
}

}  // namespace Corvex
