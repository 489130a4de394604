/*
 * Checks the table of controller codes as a whole, then the lookup that turns a controller's
 * attributes into a name. The first test walks the rows once for size, order and name prefixes;
 * the second gives each case a new controller and asks it for its name. A listed code decides the
 * name even when its text is empty, an unlisted one leads to a name put together from the ids, and
 * a missing code gives the default whatever the vendor id says.
 */
#include "varn/operations/readers/controller_marketing_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "../discovery/discovery_test_devices.h"

namespace {

using namespace DiscoveryTest;
using Operations::getControllerMarketingName;

TEST(ControllerMarketingNames, TheTableIsSortedWithEachCodeOnce) {
    auto rows = Operations::controllerMarketingNames();
    EXPECT_EQ(rows.size(), 84u);
    std::set<std::string> codes;
    std::string previous;
    int vorel = 0, pellor = 0;
    for (const auto& row : rows) {
        EXPECT_TRUE(codes.insert(row.controllerName).second) << row.controllerName;
        // Strictly less, so equal neighbours fail too. Since previous starts empty, the first code
        // must not be empty.
        EXPECT_LT(previous, row.controllerName);
        previous = row.controllerName;
        std::string name = row.marketingName;
        // A search from position 0 backwards can match only at the start of the name.
        vorel += name.rfind("Vorel ", 0) == 0;
        pellor += name.rfind("Pellor ", 0) == 0;
    }
    EXPECT_GE(vorel, 51);
    EXPECT_EQ(pellor, 6);
}

TEST(ControllerMarketingNames, FromTheTableOrBuiltFromTheIds) {
    // An absent vendor id is replaced by "Vorel", but a blank one is dropped: blank vendor and
    // product P2 give "P2". "Vorel" returns only when all the parts are blank.
    struct Case {
        const char* what;
        std::map<std::string, std::string> attributes;
        const char* answer;
    } cases[] = {
        {"no controller name", {{"ATTR_NAME_CONTROLLER_VENDOR_ID", "ABC"}}, "Vorel"},
        {"a code of the table", {{"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_R4210"}}, "Vorel R4210"},
        {"the generic code", {{"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_GENERIC"}},
         "Quorin/HBA Controller"},
        {"a row with the empty text",
         {{"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA"},
          {"ATTR_NAME_CONTROLLER_VENDOR_ID", "ABC"}},
         ""},
        {"vendor, family and product",
         {{"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_UNLISTED"},
          {"ATTR_NAME_CONTROLLER_VENDOR_ID", " ABC "},
          {"ATTR_NAME_FAMILY_ID", "F1"},
          {"ATTR_NAME_CONTROLLER_PRODUCT_ID", "P2"}},
         "ABC F1 P2"},
        {"no vendor, a family", {{"ATTR_NAME_CONTROLLER_NAME", "X"}, {"ATTR_NAME_FAMILY_ID", "F1"}}, "Vorel F1"},
        {"all blank",
         {{"ATTR_NAME_CONTROLLER_NAME", "X"},
          {"ATTR_NAME_CONTROLLER_VENDOR_ID", "  "},
          {"ATTR_NAME_FAMILY_ID", " "},
          {"ATTR_NAME_CONTROLLER_PRODUCT_ID", ""}},
         "Vorel"},
        {"a blank vendor and a product",
         {{"ATTR_NAME_CONTROLLER_NAME", "X"},
          {"ATTR_NAME_CONTROLLER_VENDOR_ID", " "},
          {"ATTR_NAME_CONTROLLER_PRODUCT_ID", "P2"}},
         "P2"},
        {"a code in another case", {{"ATTR_NAME_CONTROLLER_NAME", "attr_value_controller_name_r4210"}}, "Vorel"},
    };
    for (const Case& c : cases) {
        DevicePtr controller(new TestController("1"));
        for (const auto& [name, value] : c.attributes) set(controller, name, value);
        EXPECT_EQ(getControllerMarketingName(*controller), c.answer) << c.what;
        // The second call on the same controller shows an answer that depends on the first.
        EXPECT_EQ(getControllerMarketingName(*controller), c.answer) << c.what << ", asked again";
    }
}

}  // namespace
