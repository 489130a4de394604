// Feeds arbitrary bytes to the selection document reader, all of them, as
// the installer reads the selection file.
//
// A document that passes the validation is answered with one candidate per
// listed id (controllers, SEPs and drives in turn): the selection must then
// succeed and pick exactly the ids of the entries that are not skipped, and
// a drive that takes both flash modes ends in the mode of the last entry
// that selected it; a document that both skips and selects one id is
// refused with nothing selected. The user options are the children of user_options.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/memory_devices.h"
#include "../tests/support/memory_file.h"
#include "corvex/xml/selection_xml_handler.h"
#include "corvex/xml/xml_handler_parser.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

std::string firstWord(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    testsupport::MemoryFile file(data, size);
    Corvex::SelectionXmlHandler selection;
    try {
        selection.parse(file);
    } catch (const Xml::XmlHandlerParser::FailedParseException&) {
        if (!selection.getUserOptions().empty()) fail("options read from a failed parse", input);
        return 0;
    } catch (const Xml::XmlHandlerBase::InvalidOrMissingTagException&) {
        if (!selection.getUserOptions().empty()) fail("options read from an invalid document", input);
        return 0;
    }
    const Xml::XmlHandlerElement& root = selection.getElement("/");
    if (selection.getUserOptions().size() != root.getChildren("user_options").size()) {
        fail("user options miscounted", input);
    }

    // One candidate per id; what each id should end as.
    testsupport::MemoryStorageApi storage;
    std::vector<std::unique_ptr<hal::DeviceBase>> owned;
    std::map<std::string, testsupport::MemoryDisk*> drives;
    std::map<std::string, std::string> lastWord;  // id -> takes-effect word of its last selecting entry
    std::set<std::string> skippedIds;             // ids an entry skips
    hal::DeviceSet candidates;
    for (const Xml::XmlHandlerElement* entry : root.getChildren("devices")) {
        const std::string id = entry->getAttributeValue("id");
        if (firstWord(entry->getAttributeValue("fw_item/action/value")) != "skip") {
            lastWord[id] = firstWord(entry->getAttributeValue("fw_item/takes_effect/value"));
        } else {
            skippedIds.insert(id);
        }
        bool known = false;
        for (const hal::DeviceBase* candidate : candidates) known = known || candidate->getUniqueId() == id;
        if (known) continue;
        switch (owned.size() % 3) {
        case 0:
            owned.push_back(std::make_unique<testsupport::MemoryCtrl>(id, &storage));
            break;
        case 1:
            owned.push_back(std::make_unique<testsupport::MemorySep>(id, &storage, hal::DeviceBase::TypeSep));
            break;
        default: {
            auto drive = std::make_unique<testsupport::MemoryDisk>(id, &storage);
            drives[id] = drive.get();
            owned.push_back(std::move(drive));
        }
        }
        candidates.insert(owned.back().get());
    }

    selection.addDevices(candidates);
    // A device that one entry skips and another selects refuses the whole
    // selection before anything is selected.
    bool conflicting = false;
    for (const auto& [id, word] : lastWord) conflicting = conflicting || skippedIds.count(id) != 0;
    hal::DeviceSet selected;
    try {
        selection.selectDevices(selected);
    } catch (const Corvex::SelectionXmlHandler::MissingSelectionDeviceException& e) {
        fail(e.what(), input);
    } catch (const Corvex::SelectionXmlHandler::ConflictingSelectionException& e) {
        if (!conflicting) fail(e.what(), input);
        if (!selected.empty()) fail("devices selected by a refused selection", input);
        return 0;
    }
    if (conflicting) fail("a device both skipped and selected was taken", input);
    std::set<std::string> selectedIds;
    for (const hal::DeviceBase* device : selected) selectedIds.insert(device->getUniqueId());
    std::set<std::string> expectedIds;
    for (const auto& [id, word] : lastWord) expectedIds.insert(id);
    if (selectedIds != expectedIds) fail("selected the wrong devices", input);

    for (const auto& [id, drive] : drives) {
        auto word = lastWord.find(id);
        if (word == lastWord.end()) {
            if (drive->getFlashMode() != hal::FlashDeviceBase::FlashModeUndecided) fail("skipped drive changed", input);
            continue;
        }
        const std::int32_t expected = word->second == "immediate" ? hal::FlashDeviceBase::FlashModeImmediate
                                                                   : hal::FlashDeviceBase::FlashModeDeferred;
        if (drive->getFlashMode() != expected) fail("drive ended in the wrong flash mode", input);
    }
    return 0;
}
