// What the controller information operation makes of a simulated
// controller's port modes, identity fields and cache: the scenario sets the
// controller's state, the simulator writes its replies from the layouts, and
// the attributes the update framework reads come out of one reenumeration.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "simulated_controller_in_tree.h"

namespace {

using ReaderTest::SimulatedControllerInTree;
using ReaderTest::controllerScenario;

using Expected = std::map<std::string, std::string>;

// Builds one controller from the JSON members, reenumerates it once and compares the attributes
// named in expected. Attributes that are not listed are not checked, so a case pins only what it
// is about. In the tables "-" stands for an attribute that must not be there.
void expectAttributes(const char* what, const std::string& members, const Expected& expected,
                      bool featurePages = true) {
    SimulatedControllerInTree controller(controllerScenario(members, featurePages));
    // A scenario that was not accepted ends this helper only: the caller's loop goes on with its
    // next case.
    ASSERT_EQ(controller.error(), "") << what;
    controller.reenumerate();
    // These checks are not fatal, so one run shows every wrong attribute of a case, with the case
    // text and the attribute name.
    for (const auto& [name, value] : expected) EXPECT_EQ(controller[name.c_str()], value) << what << ": " << name;
}

// Runs through support, mode in force and requested mode together, because the request attributes
// depend on all three. With RAID in force and HBA requested, enabled and changed are both true and
// the pending mode is HBA. With HBA already in force and no request, enabled stays true, changed
// is false and no pending mode appears. Once mixed support is there, the mode "hba" reads as mixed
// and the enabled, changed and pending attributes are all absent.
TEST(ControllerModeReader, ModesAndRequestsOfTheSimulatedController) {
    const char* kMode = "ATTR_NAME_CONTROLLER_MODE";
    const char* kPending = "ATTR_NAME_PENDING_CONTROLLER_MODE";
    const char* kEnabled = "ATTR_NAME_HBA_MODE_ENABLED";
    const char* kMixedEnabled = "ATTR_NAME_HBA_MIXED_MODE_ENABLED";
    const char* kChanged = "ATTR_NAME_HBA_MODE_CHANGED";
    const char* kState = "ATTR_NAME_CONTROLLER_STATE";
    // The threshold needs HBA support to appear: 9 without it gives "-", 512 with it gives "512".
    // A reported 0 is the special case and reads as 65.
    const char* kThreshold = "ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE";
    struct Case {
        const char* what;
        // JSON members without the enclosing braces, so that they can be placed inside the
        // controller's own object.
        std::string members;
        Expected expected;
    } cases[] = {
        {"no HBA capability: mode only, no 64h reading", R"("largeWriteCacheBypassThreshold": 9)",
         {{kMode, "ATTR_VALUE_CONTROLLER_MODE_VOREL"},
          {"ATTR_NAME_HBA_MODE_SUPPORTED", "ATTR_VALUE_HBA_MODE_SUPPORTED_FALSE"},
          {"ATTR_NAME_PELLOR_MODE_SUPPORTED", "ATTR_VALUE_PELLOR_MODE_SUPPORTED_FALSE"},
          {"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_FALSE"},
          {kEnabled, "-"}, {kChanged, "-"}, {kThreshold, "-"}, {kState, "-"}}},
        {"HBA mode in force, HBA support only", R"("mode": "hba", "hbaModes": {"supported": ["hba"], "inForce": "hba"})",
         {{kMode, "ATTR_VALUE_CONTROLLER_MODE_HBA"},
          {"ATTR_NAME_HBA_MODE_SUPPORTED", "ATTR_VALUE_HBA_MODE_SUPPORTED_TRUE"},
          {kEnabled, "ATTR_VALUE_HBA_MODE_ENABLED_TRUE"}, {kChanged, "ATTR_VALUE_HBA_MODE_CHANGED_FALSE"},
          {kPending, "-"}, {kMixedEnabled, "-"}}},
        {"RAID in force, HBA requested, Pellor support",
         R"("hbaModes": {"supported": ["hba", "pellor"], "requested": "hba"})",
         {{kMode, "ATTR_VALUE_CONTROLLER_MODE_VOREL"},
          {"ATTR_NAME_PELLOR_MODE_SUPPORTED", "ATTR_VALUE_PELLOR_MODE_SUPPORTED_TRUE"},
          {kEnabled, "ATTR_VALUE_HBA_MODE_ENABLED_TRUE"}, {kMixedEnabled, "ATTR_VALUE_HBA_MIXED_MODE_ENABLED_FALSE"},
          {kChanged, "ATTR_VALUE_HBA_MODE_CHANGED_TRUE"}, {kPending, "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA"}}},
        {"both requests with Pellor support: pending mode unknown",
         R"("hbaModes": {"supported": ["pellor"], "inForce": "hbaAndMixed"})",
         {{kEnabled, "ATTR_VALUE_HBA_MODE_ENABLED_TRUE"}, {kMixedEnabled, "ATTR_VALUE_HBA_MIXED_MODE_ENABLED_TRUE"},
          {kChanged, "ATTR_VALUE_HBA_MODE_CHANGED_FALSE"}, {kPending, "ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN"}}},
        {"mixed request without Pellor support enables HBA mode",
         R"("hbaModes": {"supported": ["hba"], "requested": "mixed"})",
         {{kEnabled, "ATTR_VALUE_HBA_MODE_ENABLED_TRUE"}, {kMixedEnabled, "-"}, {kPending, "-"}}},
        {"mixed support: provisional mixed mode, no request state, threshold 0 reads 65",
         R"("mode": "hba", "hbaModes": {"supported": ["hba", "mixed"], "requested": "hba"},
            "largeWriteCacheBypassThreshold": 0)",
         {{kMode, "ATTR_VALUE_CONTROLLER_MODE_MIXED"},
          {"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"},
          {"ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED",
           "ATTR_VALUE_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED_TRUE"},
          {kThreshold, "65"}, {kEnabled, "-"}, {kChanged, "-"}, {kPending, "-"}}},
        {"bypass threshold as reported", R"("hbaModes": {"supported": ["hba"]}, "largeWriteCacheBypassThreshold": 512)",
         {{kThreshold, "512"}}},
        {"mode byte 2 without mixed support: unknown mode, unsupported state, no 64h reading",
         R"("mode": "mixed", "hbaModes": {"supported": ["hba"], "requested": "hba"})",
         {{kMode, "ATTR_VALUE_CONTROLLER_MODE_UNKNOWN"}, {kEnabled, "-"}, {kChanged, "-"},
          {kState, "ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}}},
    };
    // Each case gets its own controller, so no attribute can carry over from the case before.
    for (const Case& c : cases) expectAttributes(c.what, c.members, c.expected);

    // Without feature pages the threshold is not supported, whatever 64h says.
    expectAttributes("no feature pages", R"("hbaModes": {"supported": ["hba"]}, "largeWriteCacheBypassThreshold": 512)",
                     {{"ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED",
                       "ATTR_VALUE_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED_FALSE"},
                      {kThreshold, "-"}},
                     false);
}

// Nothing is reenumerated here: the error has to be there as soon as the controller has been built
// from its scenario.
TEST(ControllerModeReader, AMalformedModeStopsTheScenario) {
    // One bad word for each place that takes a mode: the supported list, the request and the mode
    // itself. "pellor" is refused only as the mode; the cases above use it in the supported list.
    for (const char* members : {R"("hbaModes": {"supported": ["raid"]})", R"("hbaModes": {"requested": "half"})",
                                R"("mode": "pellor")"}) {
        SimulatedControllerInTree controller(controllerScenario(members));
        // Only the presence of an error is checked, so its wording may change freely.
        EXPECT_NE(controller.error(), "") << members;
    }
}

}  // namespace
