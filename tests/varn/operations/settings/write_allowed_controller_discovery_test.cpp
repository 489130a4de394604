/*
 * Checks the operation that sets which controllers discovery may report, by performing it and then
 * asking the discovery functions what they allow. The setting is a mask type and a list of
 * controller names, both global to the process, so the fixture puts them back after each test.
 * With the mask enabled the listed names are allowed, and with it disabled the listed names are
 * the ones refused. A refused mask type has to leave the old setting whole, and the capability has
 * to mark what is current.
 */
#include "varn/operations/settings/write_allowed_controller_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "varn/transport/allowed_controller_discovery.h"
#include "varn/transport/controller_identification.h"

namespace {

using Core::DeviceOperation;

// Both names are used as plain list entries; the capability test also relies on this one being in
// the table of known controllers.
const std::string kA = "ATTR_VALUE_CONTROLLER_NAME_R4210";
const std::string kB = "ATTR_VALUE_CONTROLLER_NAME_S2200";

class WriteAllowedControllers : public ::testing::Test {
protected:
    // Disabled with an empty list refuses no name, so a later test does not inherit a mask from
    // this one.
    void TearDown() override {
        setAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        allowedControllerMask().clear();
    }
    Core::OperationReturn perform(Common::shared_ptr<Operations::WriteAllowedControllerDiscovery>& operation) {
        return root->PerformOperation(operation);
    }
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->SharedThis();
};

// Takes a list and not a map, because one operation can carry several controller names under the
// same argument name.
Common::shared_ptr<Operations::WriteAllowedControllerDiscovery> withArguments(
    std::initializer_list<DeviceOperation::Argument> arguments) {
    Common::shared_ptr<Operations::WriteAllowedControllerDiscovery> operation(
        new Operations::WriteAllowedControllerDiscovery());
    for (const auto& argument : arguments) operation->setArgument(argument);
    return operation;
}

// The tag defaults to the storage API's, which a controller name needs in order to be listed.
// Tests pass ActionNone to show what happens without it.
DeviceOperation::Argument argument(const char* name, const std::string& value,
                                   DeviceOperation::EnAction tag = DeviceOperation::ActionStorageApi) {
    return DeviceOperation::makeArgument(name, Core::AttributeValue(value), tag);
}

// Three writes in a row on the same global setting, so each check also shows that nothing is left
// over from the write before.
TEST_F(WriteAllowedControllers, TheArgumentsReplaceTheSetting) {
    auto enabled = withArguments({argument("ATTR_NAME_MASK_TYPE", ATTR_VALUE_MASK_TYPE_ENABLED),
                                  argument("ATTR_NAME_CONTROLLER_NAME", kA),
                                  argument("ATTR_NAME_CONTROLLER_NAME", kB, DeviceOperation::ActionNone)});
    EXPECT_EQ(enabled->name(), "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY");
    EXPECT_EQ(enabled->type(), DeviceOperation::KindWrite);
    EXPECT_TRUE(perform(enabled).isSuccess());
    EXPECT_TRUE(isControllerDiscoveryAllowed(kA));
    EXPECT_FALSE(isControllerDiscoveryAllowed(kB)) << "an entry not set by the storage API is not listed";

    // The tag that kept the second name off the list does not matter for the mask type. With no
    // names given, the list becomes empty, and an enabled mask with an empty list allows neither
    // name.
    auto noNames = withArguments({argument("ATTR_NAME_MASK_TYPE", ATTR_VALUE_MASK_TYPE_ENABLED,
                                           DeviceOperation::ActionNone)});
    EXPECT_TRUE(perform(noNames).isSuccess());
    EXPECT_EQ(allowedControllerMaskType(), ATTR_VALUE_MASK_TYPE_ENABLED) << "the mask type is read whatever its tag";
    EXPECT_FALSE(isControllerDiscoveryAllowed(kA)) << "the names were replaced by none";

    // The same name now has the opposite effect: under the disabled mask A is listed and so
    // refused, while B is not listed and so allowed.
    auto disabled = withArguments({argument("ATTR_NAME_MASK_TYPE", ATTR_VALUE_MASK_TYPE_DISABLED),
                                   argument("ATTR_NAME_CONTROLLER_NAME", kA)});
    EXPECT_TRUE(perform(disabled).isSuccess());
    EXPECT_FALSE(isControllerDiscoveryAllowed(kA));
    EXPECT_TRUE(isControllerDiscoveryAllowed(kB));

}

// The match is exact: a missing last letter, lower case or an unknown type is refused. An absent
// type is reported as missing, the others as invalid.
TEST_F(WriteAllowedControllers, AMaskTypeNoCheckCanReadIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        const char* type;  // null: no mask-type argument
        const char* status;
    } cases[] = {
        {"absent", nullptr, "ATTR_VALUE_STATUS_ARGUMENT_MISSING"},
        {"empty", "", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {"misspelt", "ATTR_VALUE_MASK_TYPE_ENABLE", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {"another case", "attr_value_mask_type_disabled", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {"another type", "ATTR_VALUE_MASK_TYPE_OTHER", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row first puts a known setting in place, A alone under an enabled mask, so that any
        // change made by the refused write can be seen.
        auto enabled = withArguments({argument("ATTR_NAME_MASK_TYPE", ATTR_VALUE_MASK_TYPE_ENABLED),
                                      argument("ATTR_NAME_CONTROLLER_NAME", kA)});
        ASSERT_TRUE(perform(enabled).isSuccess());

        // The refused write names B, so if the names were stored before the type was checked, B
        // would become allowed and A would not.
        auto bad = c.type ? withArguments({argument("ATTR_NAME_MASK_TYPE", c.type),
                                           argument("ATTR_NAME_CONTROLLER_NAME", kB)})
                          : withArguments({argument("ATTR_NAME_CONTROLLER_NAME", kB)});
        Core::OperationReturn result = perform(bad);
        EXPECT_FALSE(result.isSuccess());
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_MASK_TYPE");
        // The setting is the one before: A alone is allowed.
        EXPECT_EQ(allowedControllerMaskType(), ATTR_VALUE_MASK_TYPE_ENABLED);
        EXPECT_TRUE(isControllerDiscoveryAllowed(kA));
        EXPECT_FALSE(isControllerDiscoveryAllowed(kB));
    }
}

// The current and default marks of the capability, by value, per class.
std::map<std::string, std::pair<bool, bool>> marks(Core::Capability& capability, std::size_t index,
                                                   const std::string& argumentName) {
    // The index picks one class among the capability's children: 0 for the mask types and 1 for
    // the controller names. It is not checked here, so it must be below the number of children.
    auto it = capability.capabilitiesBegin();
    std::advance(it, index);
    std::map<std::string, std::pair<bool, bool>> found;
    for (auto i = (*it)->capabilitiesBegin(); i != (*it)->capabilitiesEnd(); ++i) {
        std::string value = (*i)->getAttributeString(argumentName);
        // Checked before the entry is stored, since a second one would overwrite the first and go
        // unnoticed.
        EXPECT_EQ(found.count(value), 0u) << value << " listed twice";
        // The first of the pair is the default mark and the second the current mark. Only the
        // presence of the attribute counts, not its value.
        found[value] = {(*i)->hasAttribute("ATTR_NAME_DEFAULT_VALUE"), (*i)->hasAttribute("ATTR_NAME_CURRENT_VALUE")};
    }
    return found;
}

TEST_F(WriteAllowedControllers, TheCapabilityListsTheMaskTypesAndEveryKnownName) {
    // The names the maps alone know, and one the table knows, are listed.
    std::string mapOnly;
    // Looks for the first name that the subsystem map has and the table lacks, because the two
    // kinds are marked differently below.
    for (const auto& entry : subsystemIdToControllerName()) {
        std::string family;
        if (!findKnownControllerFamily(entry.second, family)) {
            mapOnly = entry.second;
            break;
        }
    }
    auto operation = withArguments({argument("ATTR_NAME_MASK_TYPE", ATTR_VALUE_MASK_TYPE_DISABLED),
                                    argument("ATTR_NAME_CONTROLLER_NAME", mapOnly),
                                    argument("ATTR_NAME_CONTROLLER_NAME", kA)});
    // The setting has to be written before the capability is built, as the current marks reflect
    // it.
    ASSERT_TRUE(perform(operation).isSuccess());
    Common::shared_ptr<Core::Capability> capability = operation->pCapabilityImpl(root);
    ASSERT_TRUE(capability);

    auto types = marks(*capability, 0, "ATTR_NAME_MASK_TYPE");
    EXPECT_EQ(types.size(), 2u);
    // Disabled is both the default and the type just written, so it has both marks, and enabled
    // has neither.
    EXPECT_EQ(types[ATTR_VALUE_MASK_TYPE_DISABLED], std::make_pair(true, true));
    EXPECT_EQ(types[ATTR_VALUE_MASK_TYPE_ENABLED], std::make_pair(false, false));

    auto names = marks(*capability, 1, "ATTR_NAME_CONTROLLER_NAME");
    // Both names were written, but only the one from the map is marked as current.
    EXPECT_EQ(names[mapOnly], std::make_pair(false, true));
    EXPECT_EQ(names[kA], std::make_pair(false, false)) << "a table name carries no current mark";
    std::size_t tableNames = 0;
    // The table ends at a row whose vendor id is 0. A listed name adds 1 for each row that has it,
    // so this counts rows and not distinct names.
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row)
        tableNames += names.count(row->name);
    // A row whose name is not listed lowers the sum and a new listed row raises it, so this number
    // has to follow the table.
    EXPECT_EQ(tableNames, 257u);
}

}  // namespace
