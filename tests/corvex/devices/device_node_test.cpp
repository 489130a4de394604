// The hardware tree's nodes over a storage API that answers from a table:
// types, identity rules, links, status tests, renderings and finders, and the
// flashable nodes' flash-mode decisions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvex/devices/device_finder.h"
#include "corvex/devices/flash_device_base.h"
#include "platform/clock.h"

namespace {

using hal::DeviceBase;
using hal::DeviceSet;
using hal::FlashDevice;
using hal::WriteBufferModeEntry;

// Attributes by device and identifier name; value identifiers are given by
// name and stored as their texts. Refreshes and reenumerations are recorded.
class TableApi : public hal::StorageApiInterface {
public:
    // An unknown device and an unset attribute both read as empty text, which the tests rely on
    // for attributes they do not enter. The lookup uses find, so a read adds no entry to the
    // table.
    std::string GetAttribute(const std::string& uniqueId, const std::string& key) override {
        const auto device = values.find(uniqueId);
        if (device == values.end()) return {};
        const auto value = device->second.find(key);
        return value == device->second.end() ? std::string() : value->second;
    }
    void Refresh(const std::string& uniqueId) override { calls.push_back("refresh " + uniqueId); }
    void Reenumerate(const std::string& uniqueId) override { calls.push_back("reenumerate " + uniqueId); }
    // An empty identify vector stands for a refused command. Otherwise the whole vector is copied
    // and its size reported, so a test must keep it within the caller's buffer; 512 bytes is the
    // largest used here. The counter rises before the refusal, so it counts attempts, not
    // successes.
    bool ATA_IdentifyDevice(const std::string&, std::uint8_t* buffer, std::uint64_t& length) override {
        ++identifies;
        if (identify.empty()) return false;
        std::copy(identify.begin(), identify.end(), buffer);
        length = identify.size();
        return true;
    }
    // Works like the IDENTIFY answer, with its own vector and counter. The reported length is the
    // vector's size, so a vector of 35 bytes plays a reply that stops inside the revision at bytes
    // 32 to 35.
    bool SCSI_Inquiry(const std::string&, std::uint8_t* buffer, std::uint64_t& length) override {
        ++inquiries;
        if (inquiry.empty()) return false;
        std::copy(inquiry.begin(), inquiry.end(), buffer);
        length = inquiry.size();
        return true;
    }

    std::string GetDriveSasAddress(const std::string& uniqueId) override {
        const auto found = sasAddresses.find(uniqueId);
        return found == sasAddresses.end() ? std::string() : found->second;
    }
    // Without a value in slots the read fails and the caller's structure stays untouched, which is
    // how the tests play an NVMe drive that does not tell its slots.
    bool NVMe_ReadFirmwareSlots(const std::string&, FirmwareSlots& read) override {
        ++slotReads;
        if (!slots) return false;
        read = *slots;
        return true;
    }

    // The text of an identifier member.
    const std::string& text(const std::string& name) const { return identifierRegistry.at(name); }
    // The attribute name is turned into its identifier text, while the value is stored as given. A
    // name the registry does not hold makes at() throw, so a misspelt name ends the test instead
    // of quietly leaving an attribute unset.
    void set(const std::string& id, const std::string& name, const std::string& value) { values[id][text(name)] = value; }
    // Here the value is an identifier's name too and is stored as that identifier's text. With
    // set() the name itself would be stored, and a comparison with the identifier would not find
    // it.
    void setValue(const std::string& id, const std::string& name, const std::string& valueName) {
        values[id][text(name)] = text(valueName);
    }
    // A device of a type, by the name of its type value identifier.
    void type(const std::string& id, const std::string& typeValueName) { setValue(id, "AttrType", typeValueName); }

    // Keyed by device id, then by the identifier's text and not by its name. Code that touches the
    // map directly must go through text(), as the erase in
    // AKeptNameOutlivesTheAttributesItCameFrom does.
    std::map<std::string, std::map<std::string, std::string>> values;
    // Refreshes and reenumerations share one list, so their order among each other can be
    // compared.
    std::vector<std::string> calls;
    std::vector<std::uint8_t> identify;
    std::vector<std::uint8_t> inquiry;
    std::optional<FirmwareSlots> slots;
    std::map<std::string, std::string> sasAddresses;
    int identifies = 0;
    int inquiries = 0;
    int slotReads = 0;
};

// Gives each test a storage table, an empty root and a store that owns the nodes. Nodes are built
// with a pointer to api, so api is declared first and destroyed last. Links between nodes are made
// from plain pointers, so the destructor takes the trees apart before the first node is destroyed.
class NodeTest : public ::testing::Test {
protected:
    // The type is entered before the node is built, because construction already decides whether
    // the node is its own controller. An empty type name leaves the table as it is, so
    // make("drive-a") after an earlier drive-a gives a second node with the same id and the same
    // attributes. The fixture keeps ownership, so the returned pointer must not end up in a tree
    // that deleteTree takes down.
    template <class Node = hal::FlashDeviceBase>
    Node* make(const std::string& id, const std::string& typeValueName = "") {
        if (!typeValueName.empty()) api.type(id, typeValueName);
        auto node = std::make_unique<Node>(id, &api);
        Node* raw = node.get();
        owned.push_back(std::move(node));
        return raw;
    }
    ~NodeTest() override {
        // Unlink before the nodes go.
        root.detachTree();
        // Some tests build trees that do not hang below root, such as the adapters in
        // DriveKindsImagePathAndAtaRouting. detachTree refuses a node that has a parent, so it is
        // called on the heads; a child freed by its head has no parent any more and is detached
        // alone when its turn comes.
        for (auto& node : owned) {
            if (node->getParent() == nullptr) node->detachTree();
        }
    }

    TableApi api;
    // Has an empty id and no storage interface, so it brings no attributes of its own into a test
    // and its path is just "/".
    hal::FlashDeviceBase root{"", nullptr};
    std::vector<std::unique_ptr<DeviceBase>> owned;
};

TEST_F(NodeTest, TypeComesFromTheTypeAttributeInTheTableOrder) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"HbaAttrNameType", 7},          {"HbaAttrAdapterTypeValueGeneric", 7}, {"HbaAttrAdapterTypeValueCsmi", 8},
        {"HbaAttrAdapterTypeValueNVMe", 9}, {"CtrlAttrNameType", 10},          {"ExpanderAttrNameType", 1},
        {"EnclosureAttrNameType", 3},    {"DriveCageAttrNameType", 6},         {"PhysicalDriveAttrNameType", 4},
        {"SEPAttrNameType", 2},          {"NonVorelDriveAttrNameType", 11},    {"PhysicalDrive4knAttrNameType", 5},
        {"ArrayAttrNameType", 12},       {"LunAttrNameType", 13},              {"MirrorGroupAttrNameType", 14},
        {"ParityGroupAttrNameType", 15}, {"PortAttrNameType", 16},
    };
    // The name serves both as device id and as the name of the type value, so each case has its
    // own device in the table.
    for (const auto& [name, type] : cases) {
        // Built before its type is entered and still expected to report it: getType reads the
        // attribute when asked. The controller link is made during construction instead, which is
        // why a second node is built once the type is in the table.
        DeviceBase node(name, &api);
        api.type(name, name);
        EXPECT_EQ(node.getType(), type) << name;
        // Controller types are their own controller from construction on.
        DeviceBase fresh(name, &api);
        EXPECT_EQ(fresh.getController() == &fresh, type >= 7 && type <= 10) << name;
    }
    // A type text that the table does not know gives 0, the same answer as for a device without an
    // interface.
    api.set("odd", "AttrType", "SOMETHING_ELSE");
    EXPECT_EQ(DeviceBase("odd", &api).getType(), 0);

    // Without an interface the questions below answer with 0, null, empty text or false. Reading
    // an attribute directly is the one that throws.
    DeviceBase bare("bare", nullptr);
    EXPECT_EQ(bare.getType(), 0);
    EXPECT_EQ(bare.getController(), nullptr);
    EXPECT_EQ(bare.getFirmwareVersion(), "");
    EXPECT_EQ(bare.getModel(), "");
    EXPECT_EQ(bare.getProductId(), "");
    EXPECT_EQ(bare.getDisplayName(), "");
    EXPECT_FALSE(bare.isStatusOk());
    EXPECT_FALSE(bare.isHostStatusOk());
    EXPECT_THROW(bare.getAttribute("x"), DeviceBase::UseOfNullInterfaceException);
}

TEST_F(NodeTest, ProductIdModelAndNumbers) {
    auto* ctrl = make("c", "CtrlAttrNameType");
    auto* drive = make("d", "PhysicalDriveAttrNameType");
    auto* hba = make("h", "HbaAttrAdapterTypeValueCsmi");
    // An adapter's product id is its PCI device id exactly as stored, unlike a controller's
    // subsystem id, which is rearranged.
    api.set("h", "HbaAttrPciDeviceID", "0x0A11");
    EXPECT_EQ(hba->getProductId(), "0x0A11");
    // The value is trimmed first, and if eight characters are left their halves are swapped: "
    // ABCD1234\t" becomes ABCD1234 and then 1234ABCD. " ABCDEFG " leaves seven characters, which
    // stay in order.
    const std::pair<const char*, const char*> subsystem[] = {
        {"ABCDEFGH", "EFGHABCD"}, {" ABCDEFG ", "ABCDEFG"}, {"  ABCD1234\t", "1234ABCD"}, {"", ""}};
    for (const auto& [value, expected] : subsystem) {
        api.set("c", "CtrlAttrSubSystemIdHex", value);
        EXPECT_EQ(ctrl->getProductId(), expected) << value;
    }
    // A leading vendor word ZJ goes together with the blanks after it, and trailing blanks go too,
    // so a model of "ZJ " comes out empty. A drive answers with this same text when asked for its
    // product id.
    const std::pair<const char*, const char*> models[] = {
        {"ZJ  ZM0480ABCD ", "ZM0480ABCD"}, {"ZM0480ABCD", "ZM0480ABCD"}, {"ZJ ", ""}};
    for (const auto& [value, expected] : models) {
        api.set("d", "PhysicalDriveAttrModel", value);
        EXPECT_EQ(drive->getModel(), expected) << value;
        EXPECT_EQ(drive->getProductId(), expected) << value;
    }
    // The number is read from the front: a leading blank is skipped and reading stops at the first
    // character that does not fit, so 17kb gives 17. Text without a number gives 0, which a caller
    // cannot tell from a stored 0.
    const std::pair<const char*, std::int32_t> numbers[] = {{"", 0}, {"abc", 0}, {" 42", 42}, {"17kb", 17}, {"-3", -3}};
    for (const auto& [value, expected] : numbers) {
        api.set("d", "PhysicalDriveAttrDevBufSize", value);
        EXPECT_EQ(drive->getAttributeAsInt(api.PhysicalDriveAttrDevBufSize), expected) << value;
    }
}

TEST_F(NodeTest, LinksSetParentsAndControllersAndRefuseBadLinks) {
    // The tree becomes /ctrl/array/drive-b and /ctrl/drive-a. One drive sits a level deeper, so
    // finding its controller means climbing through the array.
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    auto* array = make("array", "ArrayAttrNameType");
    auto* drive = make("drive-b", "PhysicalDriveAttrNameType");
    auto* other = make("drive-a", "PhysicalDriveAttrNameType");
    auto* port = make("port", "PortAttrNameType");
    root.addChild(ctrl);
    ctrl->addChild(array);
    array->addChild(drive);
    ctrl->addChild(other);
    EXPECT_EQ(drive->getController(), ctrl);  // through the array
    EXPECT_EQ(other->getController(), ctrl);
    EXPECT_EQ(ctrl->getController(), ctrl);
    EXPECT_EQ(drive->getPath(), "/ctrl/array/drive-b");
    EXPECT_EQ(root.getPath(), "/");

    // Children in identifier order, whatever the order of adding.
    std::vector<std::string> ids;
    for (const DeviceBase* child : ctrl->getChildren()) ids.push_back(child->getUniqueId());
    EXPECT_EQ(ids, (std::vector<std::string>{"array", "drive-a"}));

    // An associate takes a parent only when it has none; its controller is
    // recomputed from the associating node; twice is once.
    drive->addAssociate(port);
    other->addAssociate(port);
    other->addAssociate(port);
    // drive-b linked the port first and stays its parent when drive-a associates with it
    // afterwards. Both drives lead to the same controller, so the recomputed link stays ctrl.
    EXPECT_EQ(port->getParent(), drive);
    EXPECT_EQ(port->getController(), ctrl);
    EXPECT_EQ(other->getAssociates().size(), 1u);

    try {
        // The new node is a different object whose id is already among the children, so the
        // refusal goes by id and not by address.
        ctrl->addChild(make("drive-a"));
        FAIL() << "a second child with the same identifier";
    } catch (const DeviceBase::DuplicateChildException& e) {
        EXPECT_NE(std::string(e.what()).find("Adding second child device ID drive-a to device ctrl"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(ctrl->addChild(ctrl), DeviceBase::RecursiveParentChildException);
    // A different node that carries ctrl's own id is refused as if it were ctrl itself; the check
    // against linking a node to itself goes by id as well.
    EXPECT_THROW(ctrl->addAssociate(make("ctrl")), DeviceBase::RecursiveParentChildException);
    EXPECT_THROW(ctrl->addChild(nullptr), DeviceBase::InvalidNullPointerException);
    EXPECT_THROW(ctrl->addAssociate(nullptr), DeviceBase::InvalidNullPointerException);
    // Taking a tree apart from the middle would leave the parent with a link to nodes that are
    // unlinked or gone, so both calls are refused on a node that has a parent.
    EXPECT_THROW(ctrl->detachTree(), DeviceBase::NonRootTreeDeleteException);
    EXPECT_THROW(ctrl->deleteTree(), DeviceBase::NonRootTreeDeleteException);
    // None of the refused calls above left a link behind: ctrl still has array and drive-a.
    EXPECT_EQ(ctrl->getChildren().size(), 2u);
    // The starting node counts too: root, ctrl, array, drive-b and drive-a make five, without the
    // port.
    EXPECT_EQ(root.getTreeSize(), 5u);  // associates are not counted

    // Refresh: each child's own subtree and associates first, then the
    // child; the node itself only by a reenumeration.
    api.calls.clear();
    array->refresh();
    drive->reenumerate();
    // The first two calls come from array->refresh(), which goes down to drive-b, does that
    // drive's port first and leaves the array itself out. The last two come from the
    // reenumeration, where the port is refreshed and drive-b itself is reenumerated.
    EXPECT_EQ(api.calls, (std::vector<std::string>{"refresh port", "refresh drive-b", "refresh port",
                                                   "reenumerate drive-b"}));

    // Detaching hands back every node unlinked.
    const DeviceSet nodes = root.detachTree();
    EXPECT_EQ(nodes.size(), 5u);
    for (DeviceBase* node : nodes) {
        // This holds for ctrl too: the link to itself that it got at construction is cleared along
        // with the others.
        EXPECT_EQ(node->getParent(), nullptr);
        EXPECT_EQ(node->getController(), nullptr);
        EXPECT_TRUE(node->getChildren().empty());
    }
}

TEST_F(NodeTest, DeleteTreeDeletesANodeReachedTwiceOnce) {
    // Lives on the stack, because deleteTree deletes the nodes below the head and leaves the head
    // to its owner.
    hal::FlashDeviceBase top("", nullptr);
    // Made with new and not with make(), because deleteTree takes these nodes over and the fixture
    // would delete them a second time.
    auto* ctrl = new hal::FlashDeviceBase("ctrl", &api);
    auto* drive = new hal::FlashDeviceBase("drive", &api);
    auto* port = new hal::FlashDeviceBase("port", &api);
    top.addChild(ctrl);
    ctrl->addChild(drive);
    ctrl->addChild(port);
    // The port can now be reached as ctrl's child and as drive's associate, the case in which a
    // plain walk would delete it twice.
    drive->addAssociate(port);
    top.deleteTree();  // the sanitizers see a double delete
    EXPECT_TRUE(top.getChildren().empty());
}

TEST_F(NodeTest, StatusTests) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    auto* drive = make("drive", "PhysicalDriveAttrNameType");
    auto* array = make("array", "ArrayAttrNameType");
    auto* lun = make("lun", "LunAttrNameType");
    auto* port = make("port", "PortAttrNameType");
    root.addChild(ctrl);
    ctrl->addChild(drive);
    ctrl->addChild(array);
    array->addChild(lun);
    drive->addAssociate(port);
    // The array hangs below ctrl and is the drive's associate as well, so its LUN is reached from
    // the drive through the association and not through the drive's ancestors.
    drive->addAssociate(array);

    struct Case {
        const char* value;
        bool ok;
    };
    // A missing or blank status counts as OK, and so does a predicted failure. FAILED is not one
    // of the accepted values and fails the drive.
    const Case drives[] = {{"", true},
                           {"   ", true},
                           {"FAILED", false},
                           {"PhysicalDriveAttrStatusValueOk", true},
                           {"PhysicalDriveAttrStatusValuePredictiveFailure", true}};
    std::string text;
    for (const Case& c : drives) {
        // Entries that name an identifier are replaced by its text; the others, such as FAILED,
        // are stored as written.
        const std::string value = api.getIdentifierMap().count(c.value) ? api.text(c.value) : c.value;
        api.set("drive", "PhysicalDriveAttrStatus", value);
        // The text handed back is the stored status for good and bad states alike, blanks
        // included.
        EXPECT_EQ(drive->isStatusOk(text), c.ok) << c.value;
        EXPECT_EQ(text, value);
    }
    api.set("drive", "PhysicalDriveAttrStatus", "");

    // A controller that is not OK fails with its three extra lines; the host
    // test lets a cache problem through but not a lost controller.
    api.set("ctrl", "CtrlAttrStatus", "DEGRADED");
    api.setValue("ctrl", "CtrlAttrState", "CtrlAttrStateValueCacheProblem");
    api.set("ctrl", "CtrlCacheAttrStatus", "BAD");
    api.set("ctrl", "CtrlCacheAttrState", "OFF");
    // The four parts are joined by newlines with none at the end. The labels are padded to one
    // column, and that padding is part of the comparison.
    const std::string expected = "DEGRADED\nState:              " + api.text("CtrlAttrStateValueCacheProblem") +
                                 "\nCache Status:       BAD\nCache State:        OFF";
    EXPECT_EQ(ctrl->getControllerStatus(), expected);
    EXPECT_FALSE(ctrl->isStatusOk(text));
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(ctrl->isHostStatusOk(text));
    // DEGRADED stays set throughout these checks, so it is the state that decides the host test: a
    // cache problem passes, while a communication error or an unrecognized controller fails.
    api.setValue("ctrl", "CtrlAttrState", "CtrlAttrStateValueCommunicationError");
    EXPECT_FALSE(ctrl->isHostStatusOk());
    api.setValue("ctrl", "CtrlAttrState", "CtrlAttrStateValueNotRecognized");
    EXPECT_FALSE(ctrl->isHostStatusOk());
    // The expected text holds the cache problem, so that state must be back before the ancestor
    // check compares with it.
    api.setValue("ctrl", "CtrlAttrState", "CtrlAttrStateValueCacheProblem");

    // Ancestors: the controller (below the root) is tested, the root not.
    EXPECT_FALSE(drive->areAncestorsOk(text));
    EXPECT_EQ(text, expected);
    // The one ancestor of ctrl is root, which is skipped, so nothing is left that could fail.
    EXPECT_TRUE(ctrl->areAncestorsOk());
    // The state still names the cache problem here; an OK status is enough to pass the ancestor
    // test.
    api.setValue("ctrl", "CtrlAttrStatus", "CtrlAttrStatusValueOk");
    EXPECT_TRUE(drive->areAncestorsOk());

    // Associates, and the relatives of the associates that are not ports.
    api.set("lun", "LunAttrStatus", "FAILED");
    // The array has no status of its own yet, so the direct associates pass while the LUN below
    // the array already fails the relatives test.
    EXPECT_TRUE(drive->areAssociatesOk());
    EXPECT_FALSE(drive->areAssociateRelativesOk(text));
    EXPECT_EQ(text, "FAILED");
    api.set("array", "ArrayAttrStatus", "FAILED");
    EXPECT_FALSE(drive->areAssociatesOk());
    // A port passes with empty text, so it cannot be the associate that failed in the check
    // before.
    EXPECT_TRUE(port->isStatusOk(text));
    EXPECT_EQ(text, "");
    // An adapter has no status that this test judges. It passes, and the text says UNKNOWN DEVICE,
    // so a true result alone does not show that a status was read.
    auto* hba = make("hba", "HbaAttrAdapterTypeValueGeneric");
    EXPECT_TRUE(hba->isHostStatusOk(text));
    EXPECT_EQ(text, "UNKNOWN DEVICE");
}

TEST_F(NodeTest, ZoningRefusesListedSepsBelowAZonedController) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    auto* enclosure = make("enclosure", "EnclosureAttrNameType");
    auto* sep = make("sep", "SEPAttrNameType");
    root.addChild(ctrl);
    ctrl->addChild(enclosure);
    enclosure->addChild(sep);
    // A SEP is refused when its product is listed and the controller above it has zoning enabled.
    // The steps below take away one condition at a time, first the zoning and then the listing,
    // and either one makes the SEP acceptable.
    api.set("sep", "SEPAttrProduct", DeviceBase::zoningProductNames().front());
    api.setValue("ctrl", "CtrlAttrZoningEnabled", "CtrlAttrZoningEnabledTrue");
    EXPECT_EQ(DeviceBase::zoningProductNames().size(), 7u);
    EXPECT_FALSE(sep->isZoningSafe());
    api.setValue("ctrl", "CtrlAttrZoningEnabled", "CtrlAttrZoningEnabledFalse");
    EXPECT_TRUE(sep->isZoningSafe());
    api.setValue("ctrl", "CtrlAttrZoningEnabled", "CtrlAttrZoningEnabledTrue");
    api.set("sep", "SEPAttrProduct", "UNLISTED");
    EXPECT_TRUE(sep->isZoningSafe());
    std::string text;
    // For a type other than a SEP the answer is yes, even for the zoned controller itself, with
    // UNKNOWN DEVICE as the text.
    EXPECT_TRUE(ctrl->isZoningSafe(text));
    EXPECT_EQ(text, "UNKNOWN DEVICE");
}

TEST_F(NodeTest, DisplayNamesByType) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    api.set("ctrl", "CtrlAttrMarketName", "Kavel Z408i");
    api.set("ctrl", "CtrlAttrSlot", "3");
    root.addChild(ctrl);
    // One device to be named: its type, its attributes by identifier name and the display name
    // expected. An empty sasAddress enters no address in the table.
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* name;
        const char* sasAddress = "";  // where an adapter reaches the drive
    };
    // Missing parts leave their separators standing, so bay 4 without port and box gives ::4. With
    // no location at all, the serial number takes its place. The bytes 07h and E9h are shown as
    // numbers in angle brackets, read as signed characters: <7>, and 233 - 256 = <-23>.
    const Case cases[] = {
        // An adapter's drive is named by its serial number, or without one
        // by the SAS address the adapter reaches it at.
        {"NonVorelDriveAttrNameType", {{"PhysicalDriveAttrSerialNumber", "SN2"}}, "Drive SN2 (Kavel Z408i in Slot 3)",
         "5000B5A000000031"},
        {"NonVorelDriveAttrNameType", {}, "Drive at SAS address 5000B5A000000031 (Kavel Z408i in Slot 3)",
         "5000B5A000000031"},
        {"NonVorelDriveAttrNameType", {{"PhysicalDriveAttrSerialNumber", ""}}, "Drive  (Kavel Z408i in Slot 3)"},
        {"PhysicalDriveAttrNameType",
         {{"PhysicalDriveAttrPort", "1I"}, {"PhysicalDriveAttrBox", "2"}, {"PhysicalDriveAttrBay", "7"}},
         "Drive 1I:2:7 (Kavel Z408i in Slot 3)"},
        {"PhysicalDriveAttrNameType", {{"PhysicalDriveAttrSerialNumber", "SN1"}}, "Drive SN1 (Kavel Z408i in Slot 3)"},
        {"PhysicalDriveAttrNameType", {{"PhysicalDriveAttrBay", "4"}}, "Drive ::4 (Kavel Z408i in Slot 3)"},
        {"PhysicalDrive4knAttrNameType", {{"PhysicalDriveAttrBay", "4"}},
         "4k Blocksize Drive ::4 (Kavel Z408i in Slot 3)"},
        {"SEPAttrNameType", {{"SEPAttrProduct", "KE3700"}, {"SEPAttrPort", "1I"}, {"SEPAttrBox", "2"}},
         "SEP KE3700 (Port 1I : Box 2) (Kavel Z408i in Slot 3)"},
        {"ExpanderAttrNameType", {{"ExpanderAttrPort", "1I"}, {"ExpanderAttrBox", "2"}},
         "Expander 1I:2 (Kavel Z408i in Slot 3)"},
        {"LunAttrNameType", {{"LunAttrNumber", "1"}, {"LunAttrName", "boot\x07"}},
         "LUN 1 (boot<7>) (Kavel Z408i in Slot 3)"},
        // Without a name, or with blanks alone, by its number alone.
        {"LunAttrNameType", {{"LunAttrNumber", "2"}}, "LUN 2 (Kavel Z408i in Slot 3)"},
        {"LunAttrNameType", {{"LunAttrNumber", "3"}, {"LunAttrName", "   "}}, "LUN 3 (Kavel Z408i in Slot 3)"},
        {"PortAttrNameType", {{"PortAttrName", "1I\xE9"}}, "Port 1I<-23> (Kavel Z408i in Slot 3)"},
    };
    // Each case needs a fresh id. The nodes all become children of ctrl, which refuses a repeated
    // id, and the attributes of one case must not reach the next.
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "dev-" + std::to_string(n++);
        auto* node = make(id, c.type);
        for (const auto& [name, value] : c.attributes) api.set(id, name, value);
        if (*c.sasAddress != '\0') api.sasAddresses[id] = c.sasAddress;
        // Linked before it is named, because the part in parentheses is the display name of the
        // controller found through the parent.
        ctrl->addChild(node);
        EXPECT_EQ(node->getDisplayName(), c.name) << c.type;
    }
    EXPECT_EQ(ctrl->getDisplayName(), "Kavel Z408i in Slot 3");
    auto* hba = make("hba", "HbaAttrAdapterTypeValueNVMe");
    api.set("hba", "HbaAttrMarketName", "N1");
    api.set("hba", "HbaAttrSlot", "5");
    EXPECT_EQ(hba->getDisplayName(), "NVME HBA N1 in Slot 5");
    // A slot the storage library could not learn is said in words, for an
    // adapter and a controller alike, and for the devices named after them.
    api.setValue("hba", "HbaAttrSlot", "HbaAttrSlotValueUnknown");
    EXPECT_EQ(hba->getDisplayName(), "NVME HBA N1 in an unknown slot");
    auto* unknownSlot = make("ctrl2", "CtrlAttrNameType");
    api.set("ctrl2", "CtrlAttrMarketName", "Kavel Z408i");
    api.setValue("ctrl2", "CtrlAttrSlot", "CtrlAttrSlotValueUnknown");
    auto* behind = make("behind", "NonVorelDriveAttrNameType");
    api.set("behind", "PhysicalDriveAttrSerialNumber", "SN3");
    unknownSlot->addChild(behind);
    EXPECT_EQ(unknownSlot->getDisplayName(), "Kavel Z408i in an unknown slot");
    EXPECT_EQ(behind->getDisplayName(), "Drive SN3 (Kavel Z408i in an unknown slot)");
    // A type text that matches no known type is itself shown in angle brackets, so the device can
    // still be told apart in a report.
    api.set("odd", "AttrType", "ATTR_VALUE_TYPE_ODD");
    auto* odd = make("odd");
    EXPECT_EQ(odd->getDisplayName(), "<ATTR_VALUE_TYPE_ODD>");
    EXPECT_EQ(odd->toString(), "<ATTR_VALUE_TYPE_ODD>");
    // A failed controller, of no type of the tree, by its model and slot.
    auto* failed = make("failed", "FailedCtrlAttrNameType");
    api.set("failed", "CtrlAttrMarketName", "Kavel Z408i");
    api.set("failed", "CtrlAttrSlot", "2");
    // The numeric type is unknown although the name below is specific, so naming has to look at
    // the type attribute's text and cannot rest on getType alone.
    EXPECT_EQ(failed->getType(), DeviceBase::TypeUnknown);
    EXPECT_EQ(failed->getDisplayName(), "Failed controller Kavel Z408i in Slot 2");
    EXPECT_EQ(failed->toString(), "Failed controller Kavel Z408i in Slot 2");
    // One that could not be read (it names itself among the devices it could
    // not read) is not said to have failed; the devices it names do not
    // change that.
    api.set("failed", "HbaAttrUnreadDevices", "Drive number 1: its controller could not be read");
    EXPECT_EQ(failed->getDisplayName(), "Failed controller Kavel Z408i in Slot 2");
    // The attribute lists a drive so far and no line for the controller itself, so the name keeps
    // saying failed. The second text adds a line that starts with "Controller:", and that line
    // changes both answers.
    EXPECT_FALSE(failed->isNamedUnreadItself());
    api.set("failed", "HbaAttrUnreadDevices",
            "Drive number 1: its controller could not be read\nController: no identity came back");
    EXPECT_TRUE(failed->isNamedUnreadItself());
    EXPECT_EQ(failed->getDisplayName(), "Kavel Z408i in Slot 2");
    // The attribute holds one device to a line; it is split at the newline and the order is kept.
    EXPECT_EQ(failed->unreadDeviceLines(), (std::vector<std::string>{"Drive number 1: its controller could not be read",
                                                                     "Controller: no identity came back"}));
}

// A kept name outlives what the storage library reads later: a drive it
// lost, and a controller it reads no name of, are named as before, in their
// report too; without a kept name the node names itself from its
// attributes.
TEST_F(NodeTest, AKeptNameOutlivesTheAttributesItCameFrom) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    api.set("ctrl", "CtrlAttrMarketName", "Kavel Z408i");
    api.set("ctrl", "CtrlAttrSlot", "3");
    auto* drive = make("pd", "PhysicalDriveAttrNameType");
    api.set("pd", "PhysicalDriveAttrPort", "1I");
    api.set("pd", "PhysicalDriveAttrBox", "1");
    api.set("pd", "PhysicalDriveAttrBay", "2");
    auto* other = make("other", "PhysicalDriveAttrNameType");
    api.set("other", "PhysicalDriveAttrSerialNumber", "SN9");
    root.addChild(ctrl);
    ctrl->addChild(drive);
    ctrl->addChild(other);
    // ctrl and drive keep their names and other does not, so the checks below show both behaviours
    // side by side.
    ctrl->keepDisplayName();
    drive->keepDisplayName();

    // This clears the type as well, so without its kept name the drive would be shown as <>, as
    // the last check of this test proves.
    api.values["pd"].clear();
    api.values["ctrl"].erase(api.text("CtrlAttrMarketName"));
    api.set("other", "PhysicalDriveAttrSerialNumber", "SN10");
    EXPECT_EQ(drive->getDisplayName(), "Drive 1I:1:2 (Kavel Z408i in Slot 3)");
    EXPECT_EQ(drive->toString(), "Drive 1I:1:2 (Kavel Z408i in Slot 3)");
    EXPECT_EQ(ctrl->getDisplayName(), "Kavel Z408i in Slot 3");
    // The drive's own part follows its new serial number, while the part in parentheses comes from
    // the controller's kept name, since its market name is gone from the table.
    EXPECT_EQ(other->getDisplayName(), "Drive SN10 (Kavel Z408i in Slot 3)");
    // Kept again, the name is the one the node has then.
    drive->keepDisplayName();
    // The type text is now empty, hence <>. The link to ctrl is still there and adds the
    // controller's kept name.
    EXPECT_EQ(drive->getDisplayName(), "<> (Kavel Z408i in Slot 3)");
}

TEST_F(NodeTest, DetailBlocksAndTheTreeReport) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    auto* drive = make<FlashDevice::Disk>("drive", "NonVorelDriveAttrNameType");
    auto* port = make("port", "PortAttrNameType");
    api.set("ctrl", "CtrlAttrMarketName", "Z1");
    api.set("ctrl", "CtrlAttrSlot", "0");
    // Version and build are printed as one, 1.50b2, and the driver's name and version as kvl v9.
    api.set("ctrl", "CtrlAttrFirmware", "1.50");
    api.set("ctrl", "CtrlAttrFirmwareBuild", "2");
    api.set("ctrl", "CtrlAttrDriverName", "kvl");
    api.set("ctrl", "CtrlAttrDriverVersion", "9");
    api.set("ctrl", "CtrlAttrStatus", "BAD");
    api.set("drive", "PhysicalDriveAttrBay", "1");
    api.setValue("drive", "PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ");
    api.set("drive", "PhysicalDriveAttrTFWDL", "1");
    // The mode sets are stored as decimal text and printed in hexadecimal: 30 becomes 0x1e. The
    // supported modes are not set here and print as 0x0, where most other unset attributes leave
    // their line blank.
    api.set("drive", "PhysicalDriveAttrFastWrBufModes", "30");
    api.set("port", "PortAttrName", "1I");
    root.addChild(ctrl);
    ctrl->addChild(drive);
    drive->addAssociate(port);
    // The text goes to the drive's own log, which the report prints line by line, two blanks
    // deeper than its label.
    drive->write("first\nsecond");

    std::string report;
    root.printTree(report);
    // The report is compared as one text, so label padding, tabs and empty lines all count. Root
    // adds an empty line and no block, and each level below it moves one tab to the right. The BAD
    // status brings in the state and cache lines, which are empty here. Associates follow the
    // drive's block at the drive's own depth, by display name alone.
    const std::string expected =
        "\n"
        "\tZ1 in Slot 0\n"
        "\t\tID:                 ctrl\n"
        "\t\tFirmware:           1.50b2\n"
        "\t\tCPLD Revision:           \n"
        "\t\tImmediate:               \n"
        "\t\tController Mode:         \n"
        "\t\tPending Controller Mode: \n"
        "\t\tFlash Direct:            \n"
        "\t\tZMR:                     \n"
        "\t\tDriver:                  kvl v9\n"
        "\t\tSerial Number:           \n"
        "\t\tSubsystem ID:            \n"
        "\t\tStatus:                  BAD\n"
        "\t\tState:              \n"
        "\t\tCache Status:       \n"
        "\t\tCache State:        \n"
        "\t\n"
        "\t\tDrive ::1 (Z1 in Slot 0)\n"
        "\t\t\tID:               drive\n"
        "\t\t\tWWID:             \n"
        "\t\t\tModel:            \n"
        "\t\t\tType:             \n"
        "\t\t\tDrive Type:       \n"
        "\t\t\tFirmware:         \n"
        "\t\t\tPending Firmware: N/A\n"
        "\t\t\tVendor:           ZJ\n"
        "\t\t\tImmediate:        \n"
        "\t\t\tFFWDL/TFWDL:      0/1\n"
        "\t\t\tSPC Revision:     \n"
        "\t\t\tActivateUcode:    \n"
        "\t\t\tPOA Support:      \n"
        "\t\t\tHRA Support:      \n"
        "\t\t\tDeviceBufSize:    \n"
        "\t\t\tFastWrBufModes:   0x1e\n"
        "\t\t\tSuppWrBufModes:   0x0\n"
        "\t\t\tSerial Number:    \n"
        "\t\t\tStatus:           \n"
        "\t\t\tController:       Z1 in Slot 0\n"
        "\t\t\tCtrl Immediate:   \n"
        "\t\t\tLog:\n"
        "\t\t\t  first\n"
        "\t\t\t  second\n"
        "\t\t\n"
        "\t\t===== ASSOCIATES =====\n"
        "\t\tPort 1I (Z1 in Slot 0)\n"
        "\t\t=== END ASSOCIATES ===\n";
    EXPECT_EQ(report, expected);

    // Without controller the drive block says so; a null text is refused.
    hal::FlashDeviceBase alone("drive", &api);
    // This node has the id of the drive above and so reads the same attributes, but it has no
    // parent and its log starts empty.
    const std::string text = alone.toString();
    EXPECT_NE(text.find("\tController:       UNKNOWN\n\tCtrl Immediate:   UNKNOWN\n"), std::string::npos) << text;
    // The refused write returns -1 and leaves the log as it was, so the text rendered afterwards
    // is the same.
    EXPECT_EQ(alone.write(nullptr), -1);
    EXPECT_EQ(alone.toString(), text);
}

TEST_F(NodeTest, FindersMatchAllOrAnyOfTheirMatchers) {
    auto* ctrl = make("ctrl", "CtrlAttrNameType");
    auto* sep1 = make("sep-1", "SEPAttrNameType");
    auto* sep2 = make("sep-2", "SEPAttrNameType");
    auto* drive = make("drive", "PhysicalDriveAttrNameType");
    root.addChild(ctrl);
    ctrl->addChild(sep1);
    ctrl->addChild(sep2);
    ctrl->addChild(drive);
    api.set("sep-1", "SEPAttrProduct", "KE3700");
    // Differs from sep-1 in letter case alone, so the exact flag decides whether it is found.
    api.set("sep-2", "SEPAttrProduct", "ke3700");

    DeviceBase::AndDeviceFinder seps;
    // With true the value must match letter for letter; with false the case is ignored. This
    // finder wants all of its matchers to hold, so the type keeps other devices out.
    seps.addMatcher(api.AttrType, api.SEPAttrNameType, true);
    seps.addMatcher(api.SEPAttrProduct, "KE3700", true);
    EXPECT_EQ(ctrl->find(seps), (DeviceSet{sep1}));
    // setMatcher replaces the value and the exactness already held for the attribute, where
    // addMatcher refuses a second matcher for it.
    seps.setMatcher(api.SEPAttrProduct, "KE3700", false);
    EXPECT_EQ(ctrl->find(seps), (DeviceSet{sep1, sep2}));
    seps.setMatcher(api.SEPAttrProduct, "Ke3700");  // keeps exact false
    EXPECT_EQ(ctrl->find(seps), (DeviceSet{sep1, sep2}));
    try {
        seps.addMatcher(api.SEPAttrProduct, "X", true);
        FAIL() << "a second matcher for one attribute";
    } catch (const DeviceBase::DeviceFinder::DuplicateMatcherException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Invalid override of finder attribute " + api.SEPAttrProduct), std::string::npos);
    }

    // Here a second matcher for the same attribute is an alternative and is accepted, while the
    // finder above, which needs all of them to hold, refuses it.
    DeviceBase::OrDeviceFinder either;
    either.addMatcher(api.AttrType, api.PhysicalDriveAttrNameType, true);
    either.addMatcher(api.AttrType, api.CtrlAttrNameType, true);
    // The search covers the node it starts from: ctrl finds itself.
    EXPECT_EQ(ctrl->find(either), (DeviceSet{ctrl, drive}));
    // Several finders give the union of their results: the first brings ctrl and drive, the second
    // the two SEPs.
    EXPECT_EQ(ctrl->find(std::vector<const DeviceBase::DeviceFinder*>{&either, &seps}),
              (DeviceSet{ctrl, drive, sep1, sep2}));
    // An empty list of finders finds nothing. A single finder without matchers is treated
    // differently below: the search throws instead of choosing between everything and nothing.
    EXPECT_TRUE(ctrl->find(std::vector<const DeviceBase::DeviceFinder*>{}).empty());

    DeviceBase::DeviceFinder empty;
    EXPECT_THROW(ctrl->find(empty), DeviceBase::DeviceFinder::EmptyMatcherListException);
    EXPECT_THROW(empty.addMatcher("", "x", true), DeviceBase::DeviceFinder::InvalidFinderAttributeNameException);
    EXPECT_THROW(either.addMatcher("", "x", true), DeviceBase::DeviceFinder::InvalidFinderAttributeNameException);
    EXPECT_THROW(empty.setMatcher("", "x"), DeviceBase::DeviceFinder::InvalidFinderAttributeNameException);
    // The refused attribute names left no matcher behind.
    EXPECT_TRUE(empty.getMatchers().empty());
}

// ---------------------------------------------------------------------------
// Flashable nodes

class FlashNodeTest : public NodeTest {
protected:
    // Puts a flashable controller below root, where the teardown of the base fixture reaches it.
    // Its mode is one in which drives may be flashed through it; the pending mode and the other
    // attributes stay unset until a test enters them.
    FlashNodeTest() {
        ctrl = make<FlashDevice::Ctrl>("ctrl", "CtrlAttrNameType");
        root.addChild(ctrl);
        api.setValue("ctrl", "CtrlAttrControllerMode", "CtrlAttrControllerModeValueXv");
    }
    FlashDevice::Ctrl* ctrl;
};

TEST_F(FlashNodeTest, ControllersAndSepsFlashDeferredOnly) {
    auto* sep = make<FlashDevice::SEP>("sep", "SEPAttrNameType");
    for (hal::FlashDeviceBase* node : std::vector<hal::FlashDeviceBase*>{ctrl, sep}) {
        EXPECT_FALSE(node->supportsFlashMode(0));
        EXPECT_TRUE(node->supportsFlashMode(1));
        EXPECT_FALSE(node->supportsFlashMode(2));
        // The result tells whether the mode is supported, not whether it was stored. Without the
        // flag the mode reads 2 afterwards; with true as second argument it becomes 0 although the
        // answer is still false.
        EXPECT_FALSE(node->setFlashMode(0, false));
        EXPECT_EQ(node->getFlashMode(), 2);
        EXPECT_FALSE(node->setFlashMode(0, true));
        EXPECT_EQ(node->getFlashMode(), 0);
    }
    // Without an interface even mode 1, which both classes otherwise support, is refused.
    FlashDevice::Ctrl bare("bare", nullptr);
    EXPECT_FALSE(bare.supportsFlashMode(1));
    EXPECT_FALSE(bare.allowsDriveFlash(1));

    // Without flash direct the controller allows mode 0. Once the attribute is "1", mode 1 is the
    // one accepted among the values tried, and 2 and -1 are refused as well.
    EXPECT_TRUE(ctrl->allowsDriveFlash(0));
    api.set("ctrl", "CtrlAttrFlashDirect", "1");
    EXPECT_FALSE(ctrl->allowsDriveFlash(0));
    EXPECT_TRUE(ctrl->allowsDriveFlash(1));
    EXPECT_FALSE(ctrl->allowsDriveFlash(2));
    EXPECT_FALSE(ctrl->allowsDriveFlash(-1));
    // Each of these refuses mode 1 by itself although flash direct is set: HBA mode now or
    // pending, an unknown mode, and ZMR.
    const std::pair<const char*, const char*> refusals[] = {
        {"CtrlAttrControllerMode", "CtrlAttrControllerModeValueHba"},
        {"CtrlAttrPendingControllerMode", "CtrlAttrPendingControllerModeValueHba"},
        {"CtrlAttrControllerMode", "CtrlAttrControllerModeValueUnknown"},
        {"CtrlAttrZmrMode", "CtrlAttrZmrModeValueTrue"},
    };
    for (const auto& [attribute, value] : refusals) {
        // The whole table is put back after each case, so each refusal is tested on a controller
        // that would otherwise allow the flash.
        const auto saved = api.values;
        api.setValue("ctrl", attribute, value);
        EXPECT_FALSE(ctrl->allowsDriveFlash(1)) << value;
        api.values = saved;
    }
}

// One drive profile: its type, interface, the attributes the choice reads,
// and the entries expected in immediate and in deferred mode.
struct Profile {
    // Shown with a failed expectation, since the profiles run in one loop.
    const char* name;
    const char* type;
    const char* interface;
    std::map<std::string, std::string> attributes;
    // Compared as lists, so the order of the entries is part of the expectation: 07h comes before
    // 05h for SAS and after it for SATA.
    std::vector<WriteBufferModeEntry> immediate;
    std::vector<WriteBufferModeEntry> deferred;
    bool behindController = false;
    // Attributes for the shared controller by identifier name, added to the type and mode it gets
    // anew for each profile.
    std::map<std::string, std::string> controller = {};
};

TEST_F(FlashNodeTest, WriteBufferModesPerDriveProfile) {
    using E = WriteBufferModeEntry;
    // The second number of an entry is the mode. The first is 1 for a deferred flash sent directly
    // to the drive and 0 for one that takes the image path. The mode attributes are bit sets: 8
    // alone yields 07h, and 24, which is 8 + 16, yields 07h and 05h. In immediate mode the second
    // list counts when TFWDL is exactly "1", so " 1" leaves that profile without entries.
    const Profile profiles[] = {
        {"SAS behind HBA, 0Eh with deferred activation",
         "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "3"}, {"PhysicalDriveAttrSuppWrBufModes", "0"}},
         {E{0, 0x0E, 0}}, {E{1, 0x0E, 0}}},
        {"SAS, modes 07h and 05h, SPC-5", "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSSSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "24"}, {"PhysicalDriveAttrSPCRev", "5"}},
         {E{0, 0x07, 0}, E{0, 0x05, 0}}, {}},
        {"SATA, modes 05h and 07h (SATA order)", "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSATA",
         {{"PhysicalDriveAttrFastWrBufModes", "24"}}, {E{0, 0x05, 0}, E{0, 0x07, 0}}, {}},
        {"SATA never gets 0Eh deferred without the image path", "NonVorelDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSATA", {{"PhysicalDriveAttrFastWrBufModes", "3"}}, {E{0, 0x0E, 0}}, {}},
        {"second list only with TFWDL in immediate mode", "NonVorelDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrSPCRev", "6"},
          {"PhysicalDriveAttrActivateUcode", "2"}},
         {}, {E{1, 0x07, 0}}},
        {"TFWDL brings the second list in", "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrTFWDL", "1"}, {"PhysicalDriveAttrSPCRev", "6"},
          {"PhysicalDriveAttrActivateUcode", "0"}},
         {E{0, 0x07, 0}}, {}},
        {"a blank before the digit is not \"1\"", "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrTFWDL", " 1"}, {"PhysicalDriveAttrSPCRev", "6"},
          {"PhysicalDriveAttrActivateUcode", "0"}},
         {}, {}},
        {"0Dh deferred with power-on and hard-reset activation", "NonVorelDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "5"}, {"PhysicalDriveAttrPOA_SUP", "1"},
          {"PhysicalDriveAttrHRA_SUP", "1"}},
         {E{0, 0x0D, 0}}, {E{1, 0x0D, 6}}},
        {"NVMe takes 0Eh and 05h only", "NonVorelDriveAttrNameType", "PhysicalDriveAttrInterfaceValueNVME",
         {{"PhysicalDriveAttrFastWrBufModes", "31"}, {"PhysicalDriveAttrSPCRev", "5"}},
         {E{0, 0x0E, 0}, E{0, 0x05, 0}}, {E{1, 0x0E, 0}}},
        {"behind an array controller: the image path in both modes", "PhysicalDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "24"}, {"PhysicalDriveAttrImmediate", "1"},
          {"PhysicalDriveAttrSPCRev", "5"}},
         {E{0, 0x07, 0}, E{0, 0x05, 0}}, {E{0, 0x07, 0}, E{0, 0x05, 0}}, true, {{"CtrlAttrImmediate", "1"}}},
        {"behind an array controller without immediate support", "PhysicalDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS", {{"PhysicalDriveAttrFastWrBufModes", "24"}},
         {}, {E{0, 0x07, 0}, E{0, 0x05, 0}}, true, {{"CtrlAttrImmediate", "1"}}},
        {"behind a flash-direct controller: immediate goes direct", "PhysicalDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "24"}, {"PhysicalDriveAttrSPCRev", "6"},
          {"PhysicalDriveAttrActivateUcode", "1"}},
         {E{0, 0x07, 0}, E{0, 0x05, 0}}, {E{0, 0x07, 0}, E{0, 0x05, 0}}, true, {{"CtrlAttrFlashDirect", "1"}}},
        {"an HBA-mode drive behind a controller gets no image path", "PhysicalDriveAttrNameType",
         "PhysicalDriveAttrInterfaceValueSAS",
         {{"PhysicalDriveAttrFastWrBufModes", "3"}, {"PhysicalDriveAttrType", "HBA"}},
         {E{0, 0x0E, 0}}, {E{1, 0x0E, 0}}, true},
    };
    int n = 0;
    for (const Profile& p : profiles) {
        const std::string id = "drive-" + std::to_string(n++);
        // The profiles share ctrl, so its attributes are wiped and its type and mode entered
        // again. Otherwise CtrlAttrImmediate or CtrlAttrFlashDirect of one profile would reach the
        // next.
        api.values.erase("ctrl");
        api.type("ctrl", "CtrlAttrNameType");
        api.setValue("ctrl", "CtrlAttrControllerMode", "CtrlAttrControllerModeValueXv");
        for (const auto& [name, value] : p.controller) api.set("ctrl", name, value);
        auto* drive = make<FlashDevice::Disk>(id, p.type);
        api.setValue(id, "PhysicalDriveAttrInterface", p.interface);
        for (const auto& [name, value] : p.attributes) {
            // HBA is a shorthand of the table above. The profile attributes are plain strings, so
            // the one value that has to be an identifier's text is swapped in here.
            api.set(id, name, value == "HBA" ? api.text("PhysicalDriveAttrTypeValueHba") : value);
        }
        // A drive that is not linked has no controller at all, which is how the other profiles
        // play a drive that is flashed directly.
        if (p.behindController) ctrl->addChild(drive);
        std::vector<WriteBufferModeEntry> entries;
        drive->setFlashMode(0);
        // The list is made for the mode set just before, and the call returns false when it is
        // empty.
        EXPECT_EQ(drive->getWriteBufferModes(entries), !p.immediate.empty()) << p.name;
        EXPECT_EQ(entries, p.immediate) << p.name;
        // A mode is supported exactly when its list has an entry, so the two answers must agree
        // for each profile.
        EXPECT_EQ(drive->supportsFlashMode(0), !p.immediate.empty()) << p.name;
        drive->setFlashMode(1);
        // The vector still holds the immediate entries, so the call has to replace its contents
        // and not add to them.
        drive->getWriteBufferModes(entries);
        EXPECT_EQ(entries, p.deferred) << p.name;
        EXPECT_EQ(drive->supportsFlashMode(1), !p.deferred.empty()) << p.name;
        EXPECT_FALSE(drive->supportsFlashMode(2)) << p.name;
    }
}

TEST_F(FlashNodeTest, DriveKindsImagePathAndAtaRouting) {
    auto* drive = make<FlashDevice::Disk>("drive", "PhysicalDriveAttrNameType");
    // Interface and medium are separate bits, 1 to 8 and 16 to 64. The SS forms of SAS and SATA
    // differ from the plain ones in the medium, 32 instead of 64, while both NVMe forms give 32.
    // AttrType is no interface value and plays an unknown one, which gives 1 and 16.
    const std::tuple<const char*, std::uint32_t, std::uint32_t> kinds[] = {
        {"PhysicalDriveAttrInterfaceValueSAS", 2, 64},   {"PhysicalDriveAttrInterfaceValueSSSAS", 2, 32},
        {"PhysicalDriveAttrInterfaceValueSATA", 4, 64},  {"PhysicalDriveAttrInterfaceValueSSSATA", 4, 32},
        {"PhysicalDriveAttrInterfaceValueNVME", 8, 32},  {"PhysicalDriveAttrInterfaceValueSSNVME", 8, 32},
        {"AttrType", 1, 16},
    };
    for (const auto& [value, interface, medium] : kinds) {
        api.setValue("drive", "PhysicalDriveAttrInterface", value);
        EXPECT_EQ(drive->getInterfaceKind(), interface) << value;
        EXPECT_EQ(drive->getMediumKind(), medium) << value;
        EXPECT_TRUE(drive->isKind(interface | medium)) << value;
        EXPECT_TRUE(drive->isKind(0));
        // isKind wants all the bits asked for. 0 asks for none and holds, while 6 asks for 2 and 4
        // together, SAS and SATA at once, which no drive in the table has.
        EXPECT_FALSE(drive->isKind(6));
    }

    // ATA commands only for SATA behind a generic or CSMI adapter.
    api.setValue("drive", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    // The drive has no adapter above it yet, and being SATA is not enough.
    EXPECT_FALSE(drive->usesAtaCommands());
    const std::pair<const char*, bool> adapters[] = {{"HbaAttrAdapterTypeValueGeneric", true},
                                                     {"HbaAttrAdapterTypeValueCsmi", true},
                                                     {"HbaAttrAdapterTypeValueNVMe", false},
                                                     {"CtrlAttrNameType", false}};
    int n = 0;
    for (const auto& [type, ata] : adapters) {
        // One class plays each kind of adapter, because the type attribute decides and not the
        // class. The counter rises in this call, so adapter-0 gets sata-1. These trees stay
        // outside root and are taken apart by the loop in the fixture's destructor.
        auto* adapter = make<FlashDevice::Ctrl>("adapter-" + std::to_string(n++), type);
        auto* sata = make<FlashDevice::Disk>("sata-" + std::to_string(n), "NonVorelDriveAttrNameType");
        api.setValue(sata->getUniqueId(), "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
        adapter->addChild(sata);
        EXPECT_EQ(sata->usesAtaCommands(), ata) << type;
    }

    // The image path: through the controller, refused by a port in HBA mode
    // and, for an unassigned drive, by a port in mixed mode.
    ctrl->addChild(drive);
    auto* port = make("port", "PortAttrNameType");
    drive->addAssociate(port);
    EXPECT_TRUE(drive->canUseFenrikImage(1));
    // The drive has no type yet, so a port that is to become mixed does not refuse it. The next
    // step makes the drive unassigned, and the same port then does.
    api.setValue("port", "PortAttrPendingMode", "PortAttrPendingModeValueMixed");
    EXPECT_TRUE(drive->canUseFenrikImage(1));
    api.setValue("drive", "PhysicalDriveAttrType", "PhysicalDriveAttrTypeValueUnassigned");
    EXPECT_FALSE(drive->canUseFenrikImage(1));
    api.setValue("port", "PortAttrPendingMode", "PortAttrPendingModeValueVorel");
    EXPECT_TRUE(drive->canUseFenrikImage(1));
    // The port's current mode counts beside the pending one: HBA now refuses the image although
    // the pending mode is Vorel.
    api.setValue("port", "PortAttrMode", "PortAttrModeValueHba");
    EXPECT_FALSE(drive->canUseFenrikImage(1));
    // The port goes back to an accepted mode first, so the refusal that follows can come only from
    // the 4kn drive type.
    api.setValue("port", "PortAttrMode", "PortAttrModeValueVorel");
    api.setValue("drive", "PhysicalDriveAttrType", "PhysicalDriveAttrTypeValue4kn");
    EXPECT_FALSE(drive->canUseFenrikImage(1));
}

// Scales product time so that the one-second pauses between attempts pass
// at once.
class FastTime {
public:
    // Keeps the scale that was in force and restores it in the destructor, which also runs when a
    // test returns early. The scale is process-wide as far as these tests use it, so the object
    // must live as long as the calls that pause.
    FastTime() : saved_(platform::timeScale()) { platform::setTimeScale(1e9); }
    ~FastTime() { platform::setTimeScale(saved_); }

private:
    double saved_;
};

TEST_F(FlashNodeTest, ConfirmFirmwareVersionReadsTheRunningRevision) {
    FastTime fast;
    auto* sata = make<FlashDevice::Disk>("sata", "NonVorelDriveAttrNameType");
    api.setValue("sata", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    // IDENTIFY DEVICE words 23-26: "ZB04" and four blanks, bytes swapped in
    // each word as the drive sends them.
    api.identify.assign(512, 0);
    const char revision[] = "ZB04    ";
    // Word 23 begins at byte 46. The two characters of each word are stored swapped, so ZB04 lies
    // in the buffer as BZ40.
    for (int i = 0; i < 8; i += 2) {
        api.identify[46 + i] = static_cast<std::uint8_t>(revision[i + 1]);
        api.identify[46 + i + 1] = static_cast<std::uint8_t>(revision[i]);
    }
    EXPECT_TRUE(sata->confirmFirmwareVersion("ZB04"));
    // A match ends the attempts at once, so one read is enough.
    EXPECT_EQ(api.identifies, 1);
    // ZB0 is the beginning of the running revision and still no match, so all the attempts are
    // used: 1 + 5 = 6 reads.
    EXPECT_FALSE(sata->confirmFirmwareVersion("ZB0"));
    EXPECT_EQ(api.identifies, 6);  // five attempts
    EXPECT_FALSE(sata->confirmFirmwareVersion("ZB05"));

    auto* sas = make<FlashDevice::Disk>("sas", "NonVorelDriveAttrNameType");
    api.setValue("sas", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS");
    // The INQUIRY data carries the revision in bytes 32 to 35. With four characters to look at,
    // the X that follows in the expected text cannot be checked.
    api.inquiry.assign(95, ' ');
    std::copy(revision, revision + 4, api.inquiry.begin() + 32);
    EXPECT_TRUE(sas->confirmFirmwareVersion("ZB04X"));  // four characters compared
    EXPECT_FALSE(sas->confirmFirmwareVersion("ZB03"));
    api.inquiry.clear();
    // The checks above have already raised the counter, so the difference is taken. A refused read
    // is tried as often as one that brings another version.
    const int before = api.inquiries;
    EXPECT_FALSE(sas->confirmFirmwareVersion("ZB04"));
    EXPECT_EQ(api.inquiries - before, 5);
}

// A reply that ends before the revision is a read that failed, not another
// version: the revision field is left as the buffer was, all zeros.
TEST_F(FlashNodeTest, AVersionCutFromItsReplyIsUnread) {
    FastTime fast;
    using Check = FlashDevice::Disk::VersionCheck;
    auto* sata = make<FlashDevice::Disk>("sata", "NonVorelDriveAttrNameType");
    api.setValue("sata", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    auto* sas = make<FlashDevice::Disk>("sas", "NonVorelDriveAttrNameType");
    api.setValue("sas", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS");
    // The sizes lie around the revision at bytes 46 to 53: 46 ends right before it, 50 in its
    // middle and 54 right after it.
    for (std::size_t arrived : {0, 4, 46, 50, 54, 512}) {
        SCOPED_TRACE(arrived);
        // The reported length stays 512 whatever arrived, and the bytes that did not arrive remain
        // zero. A short reply has to be recognized by its content here, not by its length.
        api.identify.assign(512, 0);
        const char revision[] = "ZB03    ";
        for (std::size_t i = 0; i < 8 && 46 + i < arrived; i += 2) {
            api.identify[46 + i] = static_cast<std::uint8_t>(revision[i + 1]);
            api.identify[46 + i + 1] = static_cast<std::uint8_t>(revision[i]);
        }
        // The revision read is told only when the whole field came back.
        std::string running = "left";
        // With 50 bytes the first half of the field holds ZB03 and the rest is zero: enough to
        // differ from ZB04, but not enough to tell the revision. With 46 or fewer the field is all
        // zeros. The inquiry vector is empty in this loop, so reading through the translation
        // fails too.
        EXPECT_EQ(sata->checkFirmwareVersion("ZB04", &running), arrived > 46 ? Check::Differs : Check::Unread);
        // Starting from "left" shows that the call empties the text when it has no whole revision
        // to tell.
        EXPECT_EQ(running, arrived >= 54 ? "ZB03" : "");
        running = "left";
        // The waiting form repeats the read and must end with the same verdict and the same text
        // as the single check.
        EXPECT_EQ(sata->awaitFirmwareVersion("ZB04", &running), arrived > 46 ? Check::Differs : Check::Unread);
        EXPECT_EQ(running, arrived >= 54 ? "ZB03" : "");
    }
    // Here the reported length shrinks with the reply: 0 plays a refused command, 4 and 32 end
    // before the revision, and 95 holds all of it.
    for (std::size_t arrived : {0, 4, 32, 95}) {
        SCOPED_TRACE(arrived);
        api.inquiry.assign(arrived, ' ');
        if (arrived >= 36) std::copy(std::begin("ZB03"), std::begin("ZB03") + 4, api.inquiry.begin() + 32);
        std::string running = "left";
        EXPECT_EQ(sas->awaitFirmwareVersion("ZB04", &running), arrived >= 36 ? Check::Differs : Check::Unread);
        EXPECT_EQ(running, arrived >= 36 ? "ZB03" : "");
    }
}

// A SATA drive whose IDENTIFY DEVICE data cannot be read (refused, or cut
// before the revision) is held to the revision its SCSI translation reports
// in its standard INQUIRY data: the last four characters of the firmware
// revision, or its first four when the last four are blanks.
TEST_F(FlashNodeTest, ASataDriveWithoutItsIdentifyIsReadThroughItsTranslation) {
    FastTime fast;
    using Check = FlashDevice::Disk::VersionCheck;
    auto* sata = make<FlashDevice::Disk>("sata", "NonVorelDriveAttrNameType");
    api.setValue("sata", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    // One drive reply and the verdict expected from it; the two sizes decide which of the two
    // reads can succeed.
    struct Row {
        std::size_t identified;  // IDENTIFY DEVICE bytes that came back (0: refused)
        std::size_t inquired;    // INQUIRY bytes that came back (0: refused)
        const char* reported;    // the INQUIRY's revision
        const char* expected;
        Check check;
        const char* running;
    };
    // For ABCDZB04 the last four characters count, so a reported ZB04 matches and ABCD differs.
    // ZB04X differs although it begins with ZB04, because more than blanks follows its first four
    // characters. A reply of 35 bytes lacks the last byte of the revision and is unread.
    const Row rows[] = {
        {0, 95, "ZB04", "ZB04", Check::Matches, "ZB04"},       {4, 95, "ZB04", "ZB04", Check::Matches, "ZB04"},
        {0, 95, "ZB03", "ZB04", Check::Differs, "ZB03"},       {0, 95, "ZB04", "ABCDZB04", Check::Matches, "ZB04"},
        {0, 95, "ABCD", "ABCDZB04", Check::Differs, "ABCD"},   {0, 95, "ZB04", "ZB04X", Check::Differs, "ZB04"},
        {0, 35, "ZB04", "ZB04", Check::Unread, ""},            {0, 0, "", "ZB04", Check::Unread, ""},
        {0, 95, "ZB04", "ZB04ZB04Z", Check::Differs, "ZB04"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.expected) + " " + std::to_string(row.identified) + " " +
                     std::to_string(row.inquired));
        // A size of 0 leaves the vector empty, which the storage table answers as a refused
        // command; 4 gives a reply that ends long before the revision.
        api.identify.assign(row.identified, 0);
        api.inquiry.assign(row.inquired, ' ');
        // Writes the bytes that lie inside the reply, so a size of 35 carries three of the four
        // characters. With size 0 nothing is read from the empty reported text.
        for (std::size_t i = 0; i < 4 && 32 + i < row.inquired; ++i)
            api.inquiry[32 + i] = static_cast<std::uint8_t>(row.reported[i]);
        std::string running = "left";
        EXPECT_EQ(sata->checkFirmwareVersion(row.expected, &running), row.check);
        EXPECT_EQ(running, row.running);
    }
}

// What a drive reads back after its flash is its whole revision, judged by
// the drive version rules the installer compares with: a drive on 5.20
// reports it as 05.20 or padded to any width and is on 5.20. An NVMe drive
// tells the revision of the slot it runs (its INQUIRY shows only four
// characters); a SATA drive read through its translation only is held to
// the four characters it shows, and when they are those of the revision the
// inventory read, runs that one.
TEST_F(FlashNodeTest, TheRevisionReadBackIsWholeAndJudgedByTheDriveVersionRules) {
    FastTime fast;
    using Check = FlashDevice::Disk::VersionCheck;
    using Slots = hal::StorageApiInterface::FirmwareSlots;
    auto* sata = make<FlashDevice::Disk>("sata", "NonVorelDriveAttrNameType");
    api.setValue("sata", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    auto* sas = make<FlashDevice::Disk>("sas", "NonVorelDriveAttrNameType");
    api.setValue("sas", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS");
    auto* nvme = make<FlashDevice::Disk>("nvme", "NonVorelDriveAttrNameType");
    api.setValue("nvme", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueNVME");
    // One reading after a flash: what each source would answer, what the inventory had read
    // before, and the verdict and revision text expected.
    struct Row {
        FlashDevice::Disk* drive;
        const char* identify;   // IDENTIFY DEVICE words 23-26 (empty: refused)
        const char* inquiry;    // the INQUIRY's four characters
        std::optional<Slots> slots;
        const char* inventory;  // the revision the inventory read
        const char* expected;
        Check check;
        const char* running;
    };
    // The running slot is the second one, counted from one, so this drive runs 5.20 although its
    // first slot holds 5.00.
    const Slots running520{{"5.00", "5.20"}, 2, 0};
    // Through the translation, an inventory revision of 10.00 padded to eight ends in "0   ", so a
    // drive showing that is taken to run 10.00; 0.01 does not fit and is told as shown. An NVMe
    // drive running slot 1 with 5.100 differs although slot 2 holds 5.20. If its slots cannot be
    // read, or slot 3 runs and no revision is listed for it, the drive is unread even though its
    // INQUIRY shows 5.20.
    const Row rows[] = {
        {sata, "5.20    ", "5.20", {}, "5.00", "5.20", Check::Matches, "5.20"},
        {sata, "05.20   ", "5.20", {}, "5.00", "5.20", Check::Matches, "05.20"},
        {sata, "5.020   ", "5.20", {}, "5.00", "5.20", Check::Matches, "5.020"},
        {sata, "5.100   ", "5.10", {}, "5.100", "5.20", Check::Differs, "5.100"},
        {sata, "5.2     ", "5.2 ", {}, "5.00", "5.20", Check::Differs, "5.2"},
        // Through the translation alone: the four characters it shows.
        {sata, "", "5.20", {}, "10.00", "5.20", Check::Matches, "5.20"},
        {sata, "", "0   ", {}, "10.00", "5.20", Check::Differs, "10.00"},
        {sata, "", ".01 ", {}, "6.00.01", "5.20", Check::Differs, "6.00.01"},
        {sata, "", "0.01", {}, "10.00", "5.20", Check::Differs, "0.01"},
        {nvme, "", "5.10", Slots{{"5.100", "5.20"}, 1, 2}, "5.100", "5.20", Check::Differs, "5.100"},
        {nvme, "", "5.20", running520, "5.00", "5.20", Check::Matches, "5.20"},
        {nvme, "", "05.2", Slots{{"05.20"}, 1, 0}, "5.00", "5.20", Check::Matches, "05.20"},
        {nvme, "", " 5.2", Slots{{" 5.20"}, 1, 0}, "5.00", "5.20", Check::Matches, " 5.20"},
        {nvme, "", "5.20", {}, "5.00", "5.20", Check::Unread, ""},
        {nvme, "", "5.20", Slots{{"5.20"}, 3, 0}, "5.00", "5.20", Check::Unread, ""},
        {sas, "", "5.20", {}, "5.00", "5.20", Check::Matches, "5.20"},
        {sas, "", "5.2 ", {}, "5.00", "5.20", Check::Differs, "5.2"},
        {sas, "", "10.0", {}, "5.00", "5.20", Check::Differs, "10.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive->getUniqueId() + " identify '" + row.identify + "' inquiry '" + row.inquiry +
                     "' expected " + row.expected);
        // The rows share one storage table, so the identify data of the row before must go first;
        // left empty, it plays the refused command.
        api.identify.clear();
        if (*row.identify != '\0') {
            api.identify.assign(512, 0);
            // Swaps the characters of each word as the drive sends them and reads eight
            // characters, so a row's identify text must be padded to that width.
            for (std::size_t i = 0; i < 8; i += 2) {
                api.identify[46 + i] = static_cast<std::uint8_t>(row.identify[i + 1]);
                api.identify[46 + i + 1] = static_cast<std::uint8_t>(row.identify[i]);
            }
        }
        api.inquiry.assign(95, ' ');
        // Takes four characters without looking for the end of the text, so shorter revisions in
        // the rows are padded with blanks.
        std::copy(row.inquiry, row.inquiry + 4, api.inquiry.begin() + 32);
        api.slots = row.slots;
        // The inventory revision is what the translation's four characters are held against when
        // they are not the expected ones.
        api.set(row.drive->getUniqueId(), "PhysicalDriveAttrFirmware", row.inventory);
        std::string running = "left";
        EXPECT_EQ(row.drive->checkFirmwareVersion(row.expected, &running), row.check);
        EXPECT_EQ(running, row.running);
    }
}

TEST(DriveRevision, IsTheSameByTheDriveVersionRulesWhateverPadsIt) {
    // Groups are compared as numbers and not as decimals: 05.20.00 is 5.20, but 5.2 is not, since
    // 2 and 20 differ. An empty or blank revision equals nothing, not even itself. A hyphen or a
    // blank may stand for the dot, a slash may not.
    const struct {
        const char* read;
        const char* revision;
        bool same;
    } rows[] = {
        {"5.20", "5.20", true},      {"05.20", "5.20", true},     {" 5.20", "5.20", true},
        {"5.20    ", "5.20", true},  {"05.20.00", "5.20", true},  {"ZJ5.20", "5.20", true},
        {"5.100", "5.10", false},    {"5.2", "5.20", false},      {"10.00", "5.20", false},
        {"6.00.01", "6.00", false},  {"", "", false},             {"5.20", "", false},
        {"    ", "    ", false},
        // A revision the rules cannot place is its own text alone: cut
        // after a separator (the first four characters of ZJ5.20), or
        // holding separators the rules would fold away.
        {"ZJ5.", "5.00", false},     {"ZJ5.", "ZJ5", false},      {"ZJ5.", "ZJ5.", true},
        {"5.", "5", false},          {".5", "5", false},          {"5..20", "5.20", false},
        {"5.20\xC3\xA9", "5.20", false}, {"5/20", "5.20", false},  {"ZB04A", "ZB04A", true},
        {"5-20", "5.20", true},      {"5 20", "5.20", true},
    };
    // Checked in both directions, because the answer must not depend on which text was read and
    // which was expected.
    for (const auto& row : rows) {
        EXPECT_EQ(FlashDevice::Disk::sameRevision(row.read, row.revision), row.same) << row.read << " " << row.revision;
        EXPECT_EQ(FlashDevice::Disk::sameRevision(row.revision, row.read), row.same) << row.revision << " " << row.read;
    }
}

}  // namespace
