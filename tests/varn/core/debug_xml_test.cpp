/*
 * Compares the text that the debug visitor writes for a device tree with a literal expectation,
 * byte for byte. One test fills a root with operations, a capability tree, a refused operation, an
 * association and a discovered child, so that each section of the layout appears; the other dumps
 * a lone device without a type. The operations come from global registries and the controllers
 * from the shared hardware table, so the fixture sets both before a test. Output is gathered in a
 * memory stream that the visitor writes to.
 */
#include <gtest/gtest.h>

#include "test_devices.h"
#include "varn/core/visitor_debug_xml.h"

namespace {

using namespace TestTree;
using Core::Attribute;

// A write operation with a non-empty capability tree, needed because an operation with the
// default, empty capability prints nothing between its tags.
class CapableWrite : public RecordingOperation {
public:
    CapableWrite() : RecordingOperation("OPERATION_WRITE_TEST_CAPABLE", KindWrite, 7) {}
    // Builds root, class and instance afresh on each call. The instance joins the class here, so
    // the dump shows its value as ATTR_NAME_MODE="ATTR_VALUE_MODE_ON"; of its two flags only the
    // default one is set, hence no current value in the text.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(DevicePtr) override {
        Common::shared_ptr<Core::Capability> root(new Core::Capability());
        Common::shared_ptr<Core::Capability> mode(
            new CapabilityClass(Core::AttributeValue("ATTR_NAME_MODE"), Core::AttributeValue("TEXT"),
                                Core::AttributeValue("1"), Core::AttributeValue("SET"), Core::AttributeValue("")));
        mode->add(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue("ATTR_VALUE_MODE_ON"), true, false)));
        root->add(mode);
        return root;
    }
};

class DebugXmlTest : public ::testing::Test {
protected:
    // Leaves one controller and no drives, which keeps the expected text short. The model contains
    // quotes and angle brackets so that the dump of such characters is covered too.
    void SetUp() override {
        clearRegistries();
        std::lock_guard<std::mutex> hold(hardware().lock);
        hardware().controllers = {1};
        hardware().drives.clear();
        hardware().models = {{1, "say \"hi\" <b>"}};
    }
    void TearDown() override { clearRegistries(); }
};

TEST_F(DebugXmlTest, TheDumpWritesEveryPartOfEveryDeviceInItsLayout) {
    auto& rootOps = DeviceOperationRegistry<Root>::operations();
    rootOps.push_back(OperationPtr(new DiscoverControllers()));
    Common::shared_ptr<RecordingOperation> refused(
        new RecordingOperation("OPERATION_READ_TEST_REFUSED", DeviceOperation::KindRead, 7));
    // The root has a unique id, so this operation is refused for it and must be listed as
    // unavailable, with the reason and comment from the refusal.
    refused->refuseWhenAttribute = "ATTR_NAME_UNIQUE_ID";
    rootOps.push_back(refused);
    rootOps.push_back(OperationPtr(new CapableWrite()));
    DevicePtr root = makeRoot();
    Device::Results results;
    Device::ReenumeratePredicate predicate;
    // The pass has to come before the association is built, since it is what creates controller 1,
    // the device that childNumbered looks up.
    root->Reenumerate(results, predicate);
    Common::shared_ptr<Core::DeviceAssociation> association(new Core::DeviceAssociation("ASSOCIATION_X"));
    association->addDevice(childNumbered(root, 1));
    root->AddAssociation(association);

    Common::shared_ptr<MemoryStream> out(new MemoryStream());
    VisitorDebugXML dump(out);
    EXPECT_TRUE(dump.visit(*root).isSuccess());

    // The root's id is read at run time rather than written into the expectation, unlike the
    // controller's, which is simply C:1.
    std::string id = root->UniqueId();
    // The order is attributes, available operations, unavailable operations, associations, then
    // child devices. The refused operation was registered second of three but comes last of them,
    // so the sections do not follow registration order.
    std::string expected =
        "<ATTR_VALUE_TYPE_MOD_ROOT>\n"
        "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_MOD_ROOT\" />\n"
        "<Attribute ATTR_NAME_UNIQUE_ID=\"" + id + "\" />\n"
        "<Operation Name=\"OPERATION_DISCOVER_TEST_CONTROLLERS\"></Operation>\n"
        "<Operation Name=\"OPERATION_WRITE_TEST_CAPABLE\"><ATTR_NAME_CAPABILITY>\n"
        "<ATTR_NAME_CAPABILITY_CLASS ATTR_NAME_ACTION=\"SET\" ATTR_NAME_ATTRIBUTE_NAME=\"ATTR_NAME_MODE\""
        " ATTR_NAME_CARDINALITY=\"1\" ATTR_NAME_INSTANCE_RANGE=\"\" ATTR_NAME_INSTANCE_TYPE=\"TEXT\">\n"
        "<ATTR_NAME_CAPABILITY_INSTANCE ATTR_NAME_DEFAULT_VALUE=\"ATTR_VALUE_DEFAULT_VALUE_TRUE\""
        " ATTR_NAME_MODE=\"ATTR_VALUE_MODE_ON\">\n"
        "</ATTR_NAME_CAPABILITY_INSTANCE>\n"
        "</ATTR_NAME_CAPABILITY_CLASS>\n"
        "</ATTR_NAME_CAPABILITY>\n"
        "</Operation>\n"
        "<UnavailableOperation  ATTR_NAME_OPERATION_NAME=\"OPERATION_READ_TEST_REFUSED\""
        " ATTR_NAME_UNAVAILABLE_REASON=\"ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED\""
        " ATTR_NAME_UNAVAILABLE_REASON_COMMENT=\"refused by test\"/>\n"
        "<Association name=\"ASSOCIATION_X\"><device ATTR_NAME_UNIQUE_ID=\"C:1\" />\n"
        "</Association>\n"
        "<ATTR_VALUE_TYPE_TEST_CONTROLLER>\n"
        "<Attribute ATTR_NAME_MODEL=\"say \"hi\" <b>\" />\n"
        "<Attribute ATTR_NAME_NUMBER=\"1\" />\n"
        "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST_CONTROLLER\" />\n"
        "<Attribute ATTR_NAME_UNIQUE_ID=\"C:1\" />\n"
        "</ATTR_VALUE_TYPE_TEST_CONTROLLER>\n"
        "</ATTR_VALUE_TYPE_MOD_ROOT>\n";
    EXPECT_EQ(out->text(), expected);
}

TEST_F(DebugXmlTest, ADeviceWithoutTypeGetsAnEmptyElementName) {
    DevicePtr drive(new Drive(4));
    // The drive was not attached to a parent, so it has no stored unique id. With the type removed
    // as well, the number is the one attribute left, and the element name is empty in both the
    // opening and the closing tag.
    drive->removeAttribute("ATTR_NAME_TYPE");
    Common::shared_ptr<MemoryStream> out(new MemoryStream());
    VisitorDebugXML(out).visit(*drive);
    EXPECT_EQ(out->text(), "<>\n<Attribute ATTR_NAME_NUMBER=\"4\" />\n</>\n");
}

}  // namespace
