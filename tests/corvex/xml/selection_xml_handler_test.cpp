/*
 * Tests how a selection XML picks devices for flashing. parse() or load() validates the document,
 * addDevices() hands over the candidates, and selectDevices() fills a set and changes flash modes
 * on the devices themselves. The handler works on pointers to the fixture's in-memory devices, so
 * the tests read results off those same objects. Most documents are built inline from entry() and
 * document(); a few tests read files from the data directory. Failures differ in when they strike:
 * bad documents at parsing, bad candidates when added, conflicts and unknown ids at selection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_devices.h"
#include "corvex/xml/selection_xml_handler.h"
#include "corvex/xml/xml_handler_parser.h"

namespace {

using Corvex::SelectionXmlHandler;
using hal::FlashDeviceBase;
using testsupport::MemoryCtrl;
using testsupport::MemoryDisk;
using testsupport::MemoryStorageApi;
using testsupport::MemoryDevice;
using testsupport::MemorySep;
using Xml::XmlHandlerBase;

// Ends in a slash, so file names are appended to it directly.
const std::string kDataDir = std::string(CORVEX_TEST_DATA_DIR) + "/corvex/xml/data/";

// Takes the common base by reference, so one helper serves the selection exceptions as well as the
// missing-tag one.
std::string detailOf(const Corvex::RuntimeExceptionBase& e) { return e.detail(); }

// One entry of a selection document.
std::string entry(const std::string& id, const std::string& takesEffect, const std::string& action,
                  const std::string& name = "device") {
    // Values go into single-quoted attributes without escaping, so an id or action holding a
    // quote, '<' or '&' would break the XML instead of testing the handler.
    return "<" + name + " id='" + id + "'><fw_item><takes_effect value='" + takesEffect + "'/><action value='" +
           action + "'/></fw_item></" + name + ">";
}

// The takesEffect argument here is the document-wide value, separate from the one inside each
// entry. An empty string still writes value='', which is an invalid value and not a missing
// attribute; cases for a missing one spell out their own XML.
std::string document(const std::string& entries, const std::string& takesEffect = "immediate",
                     const std::string& options = "") {
    return "<selection><takes_effect value='" + takesEffect + "'/>" + options + "<devices>" + entries +
           "</devices></selection>";
}

// Follows the iteration order of the set, which is by id and not by document position: a test
// below lists DISK-5 before DISK-4 and gets DISK-4 first. Expected lists must therefore be written
// in id order.
std::vector<std::string> ids(const hal::DeviceSet& devices) {
    std::vector<std::string> out;
    for (const hal::DeviceBase* device : devices) out.push_back(device->getUniqueId());
    return out;
}

class SelectionXmlTest : public ::testing::Test {
protected:
    SelectionXmlTest()
        : ctrl("CTRL-1", &storage), sep("SEP-1", &storage, hal::DeviceBase::TypeSep), disk1("DISK-1", &storage),
          disk2("DISK-2", &storage), disk3("DISK-3", &storage), disk4("DISK-4", &storage),
          disk5("DISK-5", &storage) {
        // The one drive here without an immediate download method; the other drives keep the
        // default so that they can serve as contrast.
        disk2.immediate = false;
        candidates = {&ctrl, &sep, &disk1, &disk2, &disk3, &disk4, &disk5};
    }

    // Must stay the first member: the devices below take its address in the constructor's
    // initializer list, and since members are destroyed in reverse order it also outlives them.
    MemoryStorageApi storage;
    MemoryCtrl ctrl;
    MemorySep sep;
    MemoryDisk disk1, disk2, disk3, disk4, disk5;
    // Holds plain pointers to the members above, so a device must not be replaced or moved while a
    // test runs.
    hal::DeviceSet candidates;
};

TEST_F(SelectionXmlTest, SelectsTheListedCandidatesWithTheirFlashModes) {
    SelectionXmlHandler selection;
    // load() both reads and validates; no candidate has to be known yet, because ids are matched
    // in selectDevices().
    selection.load(kDataDir + "selection_good.xml");
    selection.addDevices(candidates);
    hal::DeviceSet selected;
    selection.selectDevices(selected);

    // "Skip" is not skip (case-sensitive); " skip please" is; a skipped id
    // that names no candidate is ignored.
    EXPECT_EQ(ids(selected), (std::vector<std::string>{"CTRL-1", "DISK-1", "DISK-2", "DISK-3", "SEP-1"}));
    // A controller takes only deferred flashing: immediate leaves it as it was.
    EXPECT_EQ(ctrl.getFlashMode(), FlashDeviceBase::FlashModeUndecided);
    // The same kind of request that a controller or drive may refuse is accepted by the SEP, which
    // shows that the mode change depends on the device and not on the document alone.
    EXPECT_EQ(sep.getFlashMode(), FlashDeviceBase::FlashModeDeferred);
    // The first word decides.
    EXPECT_EQ(disk1.getFlashMode(), FlashDeviceBase::FlashModeImmediate);
    // A drive without an immediate download method keeps its mode.
    EXPECT_EQ(disk2.getFlashMode(), FlashDeviceBase::FlashModeUndecided);
    // Listed twice: selected once, the second entry decides.
    EXPECT_EQ(disk3.getFlashMode(), FlashDeviceBase::FlashModeImmediate);
    // DISK-4 is not among the selected ids above, so its mode must not have been touched either.
    EXPECT_EQ(disk4.getFlashMode(), FlashDeviceBase::FlashModeUndecided);

    // An option without a value is kept with an empty string, and blanks around a value are kept
    // as written, unlike the action and entry takes_effect words, which are cut to their first
    // word.
    const SelectionXmlHandler::UserOptions expected = {
        {SelectionXmlHandler::kDeferredUpdateOption, "true"},
        {"Only a name", ""},
        {"Order of attributes", " spaced value "},
    };
    EXPECT_EQ(selection.getUserOptions(), expected);
}

TEST_F(SelectionXmlTest, DeferredRequestOnADriveWithoutDeferredMethodKeepsTheMode) {
    // Starting from Immediate makes the check meaningful: a mode reset to Undecided would fail
    // just as a change to Deferred would.
    disk5.deferred = false;
    disk5.setFlashMode(FlashDeviceBase::FlashModeImmediate);
    SelectionXmlHandler selection;
    // DISK-4 is the contrast: same request, but the drive supports it. Its entry is called "item",
    // which shows that the element name inside the list does not matter. The document-wide value
    // is "immediate", so the Deferred result also shows that the entry's own value decides.
    selection.parse(document(entry("DISK-5", "deferred", "upgrade") + entry("DISK-4", "deferred", "upgrade", "item")));
    selection.addDevices(candidates);
    hal::DeviceSet selected;
    selection.selectDevices(selected);
    EXPECT_EQ(ids(selected), (std::vector<std::string>{"DISK-4", "DISK-5"}));
    EXPECT_EQ(disk5.getFlashMode(), FlashDeviceBase::FlashModeImmediate);
    EXPECT_EQ(disk4.getFlashMode(), FlashDeviceBase::FlashModeDeferred);
    EXPECT_TRUE(selection.getUserOptions().empty());
}

TEST_F(SelectionXmlTest, ADeviceThatCannotBeFlashedIsSelectedAsItIs) {
    // Built on the fixture's storage because a candidate without a storage interface is refused;
    // declared before the handler so that it outlives the pointer handed over below.
    MemoryDevice port("PORT-1", &storage, hal::DeviceBase::TypePort);
    SelectionXmlHandler selection;
    selection.parse(document(entry("PORT-1", "immediate", "upgrade")));
    selection.addDevice(&port);
    hal::DeviceSet selected;
    selection.selectDevices(selected);
    // There is no flash mode to compare here; being in the set without an exception is the whole
    // result.
    EXPECT_EQ(ids(selected), std::vector<std::string>{"PORT-1"});
}

TEST_F(SelectionXmlTest, AnUnknownDeviceStopsTheSelectionAndKeepsTheEarlierOnes) {
    SelectionXmlHandler selection;
    // The unknown id stands between two known ones to show that entries are applied one by one in
    // document order: SEP-1 is done before the exception, DISK-1 is not reached.
    selection.parse(document(entry("SEP-1", "deferred", "update") + entry("SEP-9", "deferred", "update") +
                             entry("DISK-1", "immediate", "update")));
    selection.addDevices(candidates);
    hal::DeviceSet selected;
    try {
        selection.selectDevices(selected);
        FAIL() << "no exception";
    } catch (const SelectionXmlHandler::MissingSelectionDeviceException& e) {
        EXPECT_STREQ(e.message().c_str(), "Error: selected device was not found");
        EXPECT_EQ(detailOf(e), "Could not find device SEP-9");
    }
    // There is no rollback. A caller that catches this exception holds a partly filled set, and
    // the flash mode of SEP-1 has already changed.
    EXPECT_EQ(ids(selected), std::vector<std::string>{"SEP-1"});
    EXPECT_EQ(sep.getFlashMode(), FlashDeviceBase::FlashModeDeferred);
    EXPECT_EQ(disk1.getFlashMode(), FlashDeviceBase::FlashModeUndecided);

    // The id is compared whole and byte for byte.
    SelectionXmlHandler spaced;
    // The leading blank makes " SEP-1" a different id from "SEP-1", so no candidate matches it.
    spaced.parse(document(entry(" SEP-1", "deferred", "update")));
    spaced.addDevices(candidates);
    EXPECT_THROW(spaced.selectDevices(selected), SelectionXmlHandler::MissingSelectionDeviceException);
}

// One entry skips a device and another selects it: the document says two
// things of it, so nothing is selected and the device is named, whichever
// entry comes first and whatever the words after "skip" or the other
// action. Skipping a device twice, or selecting it twice, says one thing.
TEST_F(SelectionXmlTest, ADeviceBothSkippedAndSelectedIsRefusedByName) {
    struct Case {
        std::string entries;
        std::string named;  // empty: taken
    };
    // The expected name has two forms. An id that matches a candidate gives "Device DISK-1 (device
    // DISK-1)", one that matches none gives just "device NOT-A-CANDIDATE". That third case also
    // fixes the order of checks: the conflict is reported, not the missing device.
    const Case cases[] = {
        {entry("SEP-1", "deferred", "update") + entry("DISK-1", "immediate", "skip") +
             entry("DISK-1", "immediate", "upgrade"),
         "Device DISK-1 (device DISK-1)"},
        {entry("DISK-1", "immediate", "rewrite") + entry("DISK-1", "deferred", "skip this one"),
         "Device DISK-1 (device DISK-1)"},
        {entry("NOT-A-CANDIDATE", "deferred", "skip") + entry("NOT-A-CANDIDATE", "deferred", "upgrade"),
         "device NOT-A-CANDIDATE"},
        {entry("DISK-1", "immediate", "skip") + entry("DISK-1", "deferred", "skip"), ""},
        {entry("DISK-1", "immediate", "upgrade") + entry("DISK-1", "deferred", "downgrade"), ""},
        // Ids are compared whole: these are two devices.
        {entry("DISK-1", "immediate", "skip") + entry("DISK-1 ", "immediate", "skip") +
             entry("DISK-2", "immediate", "upgrade"),
         ""},
    };
    // The fixture's devices are shared by all cases, so a mode set by an accepted case stays for
    // the next. The SEP check below still holds because SEP-1 occurs in the first case only, and
    // that one is refused.
    for (const Case& c : cases) {
        SelectionXmlHandler selection;
        selection.parse(document(c.entries));
        selection.addDevices(candidates);
        hal::DeviceSet selected;
        if (c.named.empty()) {
            EXPECT_NO_THROW(selection.selectDevices(selected)) << c.entries;
            continue;
        }
        try {
            selection.selectDevices(selected);
            ADD_FAILURE() << "taken: " << c.entries;
        } catch (const SelectionXmlHandler::ConflictingSelectionException& e) {
            EXPECT_STREQ(e.message().c_str(), "Error: a device is both skipped and selected");
            EXPECT_EQ(detailOf(e), "The selection XML both skips and selects " + c.named + " for update");
        }
        EXPECT_TRUE(selected.empty()) << c.entries;
        // In the first case a valid SEP-1 entry precedes the conflict. Still undecided means that
        // the whole document is checked for conflicts before any device is changed, unlike an
        // unknown id, which is found midway.
        EXPECT_EQ(sep.getFlashMode(), FlashDeviceBase::FlashModeUndecided);
    }
}

TEST_F(SelectionXmlTest, ValidationNamesTheFirstFault) {
    struct Case {
        const char* what;
        std::string text;
        std::string detail;
    };
    // A valid entry to put beside a faulty one, so that the fault reported can come only from the
    // other part of the document.
    const std::string good = entry("A", "deferred", "upgrade");
    // The document-wide value is compared whole, so "deferred " is refused and quoted with its
    // blank. An entry's value is cut to its first word before it is checked, so "  " is quoted as
    // <>. Entries are validated even if their action is skip, and the entry without an id also
    // lacks an action, yet the id is what gets reported.
    const Case cases[] = {
        {"no devices", "<s><takes_effect value='deferred'/></s>", "Missing device list element"},
        {"no takes_effect", "<s><devices/></s>", "Missing attribute for global firmware takes_effect"},
        {"takes_effect without value", "<s><takes_effect/><devices/></s>",
         "Missing attribute for global firmware takes_effect"},
        {"global Immediate", document(good, "Immediate"), "Invalid attribute value <Immediate> <takes_effect> attribute"},
        {"global with a blank", document(good, "deferred "),
         "Invalid attribute value <deferred > <takes_effect> attribute"},
        {"global empty", document(good, ""), "Invalid attribute value <> <takes_effect> attribute"},
        {"entry without id", document(good + "<device><fw_item><takes_effect value='deferred'/></fw_item></device>"),
         "Missing attribute for device ID"},
        {"entry without action", document("<device id='B'><fw_item><takes_effect value='deferred'/></fw_item></device>"),
         "Missing attribute for device action"},
        {"entry without takes_effect", document("<device id='B'><fw_item><action value='skip'/></fw_item></device>"),
         "Missing attribute for device firmware takes_effect"},
        {"entry Deferred", document(good + entry("B", "Deferred", "skip")),
         "Invalid attribute value <Deferred>for device B <takes_effect>"},
        {"entry blank", document(entry("C", "  ", "skip")), "Invalid attribute value <>for device C <takes_effect>"},
    };
    for (const Case& c : cases) {
        SelectionXmlHandler selection;
        try {
            // parse() validates by itself, so these cases need no candidates and no
            // selectDevices() call.
            selection.parse(c.text);
            ADD_FAILURE() << c.what << ": valid";
        } catch (const XmlHandlerBase::InvalidOrMissingTagException& e) {
            EXPECT_EQ(e.message(), "A required tag in the XML data is missing") << c.what;
            EXPECT_EQ(detailOf(e), c.detail) << c.what;
        }
    }
}

TEST_F(SelectionXmlTest, UserOptionsAccumulateAndAFailedValidationReadsNone) {
    // The second option is called "x" to show that options are read by their attributes, whatever
    // the element is called.
    const std::string options =
        "<user_options><user_option name='a' value='1'/><x name='b' value='2'/></user_options>";
    SelectionXmlHandler selection;
    selection.parse(document(entry("A", "deferred", "skip"), "deferred", options));
    ASSERT_EQ(selection.getUserOptions().size(), 2u);
    // The same options stand in this document, but the faulty entry is found before they are read,
    // so the count stays at 2 and does not become 4.
    EXPECT_THROW(selection.parse(document(entry("A", "Deferred", "skip"), "deferred", options)),
                 XmlHandlerBase::InvalidOrMissingTagException);
    EXPECT_EQ(selection.getUserOptions().size(), 2u);
    selection.parse(document(entry("A", "deferred", "skip"), "immediate", options));
    // A later document adds to the options of the earlier one and does not replace them: 2 from
    // the first parse, 0 from the refused one, 2 from the third. Use a new handler where old
    // options must not carry over.
    const SelectionXmlHandler::UserOptions expected = {{"a", "1"}, {"b", "2"}, {"a", "1"}, {"b", "2"}};
    EXPECT_EQ(selection.getUserOptions(), expected);
}

TEST_F(SelectionXmlTest, MalformedOrMissingFiles) {
    SelectionXmlHandler selection;
    // A file that cannot be opened has its own exception type, distinct from a file that is read
    // but fails validation below.
    EXPECT_THROW(selection.load(kDataDir + "no-such-selection.xml"), XmlHandlerBase::InvalidXmlFileException);
    try {
        selection.load(kDataDir + "selection_bad_entry.xml");
        ADD_FAILURE() << "valid";
    } catch (const XmlHandlerBase::InvalidOrMissingTagException& e) {
        EXPECT_EQ(detailOf(e), "Invalid attribute value <Deferred>for device A <takes_effect>");
    }
    EXPECT_TRUE(selection.getUserOptions().empty());
    // The mismatched closing tag is caught by the parser, before validation, so the type differs
    // again. The handler stays usable afterwards.
    EXPECT_THROW(selection.parse("<s><devices></s>"), Xml::XmlHandlerParser::FailedParseException);
    selection.addDevices(candidates);
    hal::DeviceSet selected;
    selection.selectDevices(selected);  // an empty tree selects nothing
    EXPECT_TRUE(selected.empty());
}

TEST_F(SelectionXmlTest, CandidatesNeedAStorageInterface) {
    SelectionXmlHandler selection;
    // A null pointer is refused when it is added, so selectDevices() does not have to meet one.
    EXPECT_THROW(selection.addDevice(nullptr), SelectionXmlHandler::InvalidNullDeviceException);
    // The null storage pointer is what makes this drive unacceptable; its id and type are
    // ordinary.
    MemoryDisk offline("DISK-X", nullptr);
    // The good drive goes in with the bad one: a single device without an interface is enough to
    // make addDevices() throw.
    hal::DeviceSet withOffline = {&disk1, &offline};
    try {
        selection.addDevices(withOffline);
        FAIL() << "no exception";
    } catch (const SelectionXmlHandler::NullHwInterfaceException& e) {
        EXPECT_EQ(e.message(), "Unexpected device with unregistered HW interface");
    }
}

}  // namespace
