// The encryption, managed-SED and configuration readers against the
// simulated controller: the scenario sets the controller's state, the
// simulator writes its replies from the layouts, and the attributes the
// flash filters and the array status read come out.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "simulated_controller_in_tree.h"
#include "varn/commands/controller_info_commands.h"
#include "varn/common/debug_log.h"
#include "varn/operations/readers/controller_encryption_info.h"

namespace {

using simtest::TextStream;

// Everything the library logs, for the whole program.
TextStream& libraryLog() {
    // The function-local static runs the lambda once, on the first call, so the stream is
    // registered a single time however many tests ask for it. What is logged before that first
    // call is not captured, and the text keeps growing from then on across the tests of the
    // program.
    static Common::shared_ptr<TextStream> stream = [] {
        Common::shared_ptr<TextStream> s(new TextStream());
        Common::addDebugOutputStream(-1, s);
        return s;
    }();
    return *stream;
}

// One simulated controller with the given scenario members, reenumerated
// once; then, since the identify-controller step that runs it in the
// operation is not part of this test, the encryption reader on the
// controller's own identify reply and feature pages.
class SimulatedController : public ReaderTest::SimulatedControllerInTree {
public:
    // The members are JSON text spliced into the controller's scenario, so an empty string means a
    // controller with the scenario's defaults. Construction does not throw on a bad scenario by
    // itself; the caller has to look at error() before trusting any attribute.
    explicit SimulatedController(const std::string& members)
        : SimulatedControllerInTree(ReaderTest::controllerScenario(members),
                           ReaderTest::ControllerSetup().limits(32, 128).traced()) {
        // A scenario that was refused leaves no controller to work on. Returning here keeps the
        // object usable for its error(), which the malformed-member test at the end relies on.
        if (!controller()) return;
        reenumerate();
        Schema::ArrayController& array = *controller();
        IdentifyController identify;
        GetSenseFeaturePages pages(allFeaturePagesBlock, 0, 0);
        // The feature pages are requested only after identify succeeded, and the reader runs only
        // with both replies. If either command fails nothing is published, and a test notices it
        // through attributes that read "-". The reader gets pointers into the two command objects,
        // so both must stay alive until it returns.
        if (identify.execute(array) && pages.execute(array))
            Operations::publishEncryptionInfo(array, {identify.data(), identify.dataLength()},
                                              {pages.data(), pages.dataLength()}, true);
    }
};

using Expected = std::map<std::string, std::string>;

// Each row lists only the attributes it cares about; others may be present without failing it. The
// controller lock and the firmware lock are checked as independent states: one row has the first
// true and the second false, the next row has them the other way round.
TEST(SimulatedControllerSecurity, LockStatesOfATableOfScenarios) {
    const char* kLocked = "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED";
    const char* kFwLocked = "ATTR_NAME_ENCRYPTION_FW_LOCKED";
    // Three outcomes matter here: "-" when managed SEDs are unsupported or supported but not
    // enabled, FALSE when they are enabled with nothing waiting, and TRUE when the status names
    // the controller password.
    const char* kWaiting = "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD";
    // The master key identifier shows why the mode belongs in a row. In remote mode "MK01" comes
    // out as the hex of its bytes, 4D 4B 30 31, while in local mode "LOCAL-KEY" comes out as plain
    // text.
    struct Case {
        const char* what;
        std::string members;
        Expected expected;
    } cases[] = {
        {"no encryption, no managed SEDs", "",
         {{"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE"}, {kLocked, "-"}, {kFwLocked, "-"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED", "ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_FALSE"},
          {kWaiting, "-"}}},
        {"locked, waiting for its boot password",
         R"("encryption": {"flags": ["enabled", "controllerPasswordEnabled"],
                           "bootPassword": {"controllerLocked": true, "unlockAttempts": 3}})",
         {{kLocked, "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"}, {kFwLocked, "ATTR_VALUE_ENCRYPTION_FW_LOCKED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS", "3"},
          {"ATTR_NAME_ENCRYPTION_MODE", "ATTR_VALUE_ENCRYPTION_MODE_BYPASS"}}},
        {"unlocked with its firmware locked",
         R"("encryption": {"flags": ["enabled", "firmwareLocked"], "mode": "noBypass", "bootPassword": {}})",
         {{kLocked, "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE"}, {kFwLocked, "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE"},
          {"ATTR_NAME_ENCRYPTION_MODE", "ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS"}}},
        {"key manager on, remote keys",
         R"("encryption": {"capabilities": ["featureBreakout"], "flags": ["enabled", "remoteKekSet"],
                           "keyManager": {"retrieval": 3, "connection": 4}, "keyStatus": [3, 0, 1],
                           "enabledFeatures": "0x40", "disabledReasons": ["keyRetrievalConnectivityError"]})",
         {{"ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS", "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID"},
          {"ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS",
           "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_OK"},
          {"ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK", "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_REMOTE_MODE", "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_REMOTE_MODE_TRUE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_MODE", "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_LOCAL_MODE_FALSE"},
          {"ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR",
           "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR_TRUE"},
          {kLocked, "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE"}}},
        {"managed SEDs waiting for the controller password",
         R"("managedSed": {"modes": ["remote"], "state": ["enabled", "remoteMode", "controllerPasswordEnabled"],
                           "controllerPassword": {"unlockAttemptsLeft": 4}, "kmsAction": 2,
                           "status": ["waitingOnControllerPassword"], "masterKeyIdentifier": "MK01"})",
         {{kWaiting, "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION",
           "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_POST"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT", "4"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER", "4D4B3031"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_SUPPORT",
           "ATTR_VALUE_CONTROLLER_MANAGED_SED_REMOTE_MODE_SUPPORT_TRUE"}}},
        {"managed SEDs in local mode, nothing waiting",
         R"("managedSed": {"modes": ["local"], "state": ["enabled", "localMode"], "masterKeyIdentifier": "LOCAL-KEY"})",
         {{kWaiting, "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_FALSE"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER", "LOCAL-KEY"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION", "-"}}},
        {"managed SEDs supported, not enabled", R"("managedSed": {})",
         {{"ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED", "ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_TRUE"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED", "ATTR_VALUE_CONTROLLER_MANAGED_SED_ENABLED_FALSE"},
          {kWaiting, "-"}}},
    };
    for (const Case& c : cases) {
        // A new controller for each row keeps attributes published for one row from satisfying the
        // next.
        SimulatedController controller(c.members);
        // A scenario error ends the whole test, since the attribute checks would then only report
        // missing values.
        ASSERT_EQ(controller.error(), "") << c.what;
        for (const auto& [name, value] : c.expected) EXPECT_EQ(controller[name.c_str()], value) << c.what << ": " << name;
    }
}

TEST(SimulatedControllerSecurity, NoSecretReachesALogATraceOrTheTree) {
    // Called for its side effect: the stream has to be registered before the controller is built,
    // or the log search below would look through text that missed the reads.
    libraryLog();
    std::string phrase = Operations::oneButtonPassPhrase();
    // The phrase goes between the quotes of the JSON string unescaped, so this works only while it
    // holds no quote or backslash.
    SimulatedController controller(R"("encryption": {"flags": ["enabled", "standaloneMode", "localKekSet"],
                                                     "recoveryQuestion": ")" + phrase + R"("})");
    ASSERT_EQ(controller.error(), "");
    // One-button mode being true shows that the phrase did reach the reader and was recognised,
    // which gives the searches below something to find if it leaked.
    EXPECT_EQ(controller["ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE"], "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_TRUE");
    EXPECT_EQ(controller["ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"], "-");
    // Searching for the first 24 characters instead of the whole phrase also catches output that
    // cuts it off later.
    std::string fragment = phrase.substr(0, 24);
    EXPECT_EQ(libraryLog().text.find(fragment), std::string::npos);
    EXPECT_EQ(controller.trace().find(fragment), std::string::npos);
    EXPECT_EQ(controller.dump().find(fragment), std::string::npos);
    // An empty trace would pass the search above, so this asks for at least one recorded command.
    EXPECT_NE(controller.trace().find("cdb=26"), std::string::npos) << "the trace was written";
}

TEST(SimulatedControllerConfiguration, StatesCountsAndSurfaceAnalysis) {
    // The text ends in a comma so that each controller below can append its own logicalDrives
    // member. The two then differ in layoutCode alone, 20 against 21, and any difference in their
    // attributes comes from that.
    const std::string drives = R"("maxLogicalDrives": 32, "maxPhysicalDrives": 128,
        "physicalDrives": [{"number": 0, "count": 2}], "firmwareFeatures": ["vod"], "mnpDelay": 45,
        "surfaceAnalysis": {"delay": 25, "maxParallelScans": 4, "currentParallelScans": 2},
        "disabledConfiguration": ["maxVolumesReached"], )";
    SimulatedController known(drives + R"("logicalDrives": [{"number": 0, "raid": "1", "dataDrives": [0, 1], "layoutCode": 20}])");
    ASSERT_EQ(known.error(), "");
    // The one configured delay of 25 appears twice, as 2 in the plain attribute and as 25 in the
    // extended one. The scan count expected is the maximum of 4, not the 2 currently running.
    Expected expected = {
        {"ATTR_NAME_CONTROLLER_STATE", "-"},
        {"ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS", "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED"},
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "2"},
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "25"},
        {"ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED", "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_TRUE"},
        {"ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT", "4"},
        {"ATTR_NAME_MNP_DELAY", "45"},
        {"ATTR_NAME_ARRAY_COUNT", "0"},  // the bottom-up pass counted (no array in this tree)
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(known[name.c_str()], value) << name;

    SimulatedController unknown(drives + R"("logicalDrives": [{"number": 0, "raid": "1", "dataDrives": [0, 1], "layoutCode": 21}])");
    ASSERT_EQ(unknown.error(), "");
    // One logical drive with an unrecognised layout is enough to mark the whole controller, in
    // both its state and its status.
    EXPECT_EQ(unknown["ATTR_NAME_CONTROLLER_STATE"], "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    EXPECT_EQ(unknown["ATTR_NAME_STATUS"], "ATTR_VALUE_STATUS_NOT_OK");
    // The feature readers and the command chain were skipped.
    EXPECT_EQ(unknown["ATTR_NAME_SURFACE_ANALYSIS_DELAY"], "-");
    // A missing attribute could also mean a command that failed; the trace shows it was not sent
    // at all. The text runs to the seventh CDB byte because "cdb=26" alone would match other
    // commands too.
    EXPECT_EQ(unknown.trace().find("cdb=26 00 00 00 00 00 70"), std::string::npos);
}

// Each string breaks one member: an unknown flag, mode, state or reason, two key statuses where
// the accepted row above has three, and 16 unlock attempts where 3 is accepted.
TEST(SimulatedControllerConfiguration, AMalformedSecurityMemberStopsTheScenario) {
    for (const char* members :
         {R"("encryption": {"flags": ["open"]})", R"("encryption": {"mode": "sideways"})",
          R"("encryption": {"keyStatus": [1, 2]})", R"("managedSed": {"state": ["asleep"]})",
          R"("disabledConfiguration": ["tired"])", R"("encryption": {"bootPassword": {"unlockAttempts": 16}})"}) {
        SimulatedController controller(members);
        // Only the presence of an error is required, so its wording can change freely.
        EXPECT_NE(controller.error(), "") << members;
    }
}

}  // namespace
