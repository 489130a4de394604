/*
 * Tests the filters that decide from a controller's state whether an operation is available on a
 * device. Tree builds a controller with the given attributes and a drive two levels below it; the
 * filters are asked on that drive and must find the controller themselves. reasonOf reduces each
 * verdict to its reason, with an empty string for available, so the case tables can hold plain
 * text. The last test runs the filters as a chain, where their order decides which reason is
 * reported.
 */
#include "varn/operations/discovery/controller_state_filters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "discovery_test_devices.h"
#include "varn/operations/discovery/discover_operation.h"

namespace {

using namespace DiscoveryTest;
using Operations::FilterControllerStatusHBAMode;
using Operations::FilterControllerStatusNoEncryptionLockoutCheck;
using Operations::FilterOFAStatus;

// These can be compared with EXPECT_EQ because reasonOf returns a std::string, which makes it a
// comparison of text and not of pointers.
const char* const kOFAActive = "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE";
const char* const kStatusNotOK = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK";
const char* const kHBAMode = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE";
const char* const kMismatched = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS";

using Attributes = std::map<std::string, std::string>;

// The reason of the verdict; empty when available (which then carries no
// attribute at all).
std::string reasonOf(const Core::FilterReturn& verdict) {
    if (verdict.available) {
        EXPECT_EQ(verdict.attributesBegin(), verdict.attributesEnd()) << "an available verdict carries nothing";
        return "";
    }
    // A refusal has to explain itself: the comment must not be empty, though its wording is left
    // open.
    EXPECT_FALSE(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT").empty());
    return verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
}

// A controller with the attributes, a cage below it and a drive in the
// cage; the filters are asked on the drive, so the owner is found upward.
struct Tree {
    // Initialised before the constructor body runs, which attaches the controller to it.
    DevicePtr root = newRoot();
    DevicePtr controller;
    DevicePtr drive;

    explicit Tree(const Attributes& attributes, bool failedController = false) {
        // The two test classes are different pointer types, so one branch is cast to the common
        // base to give the conditional expression a single type.
        controller = attach(root, failedController ? static_cast<Core::Device*>(new TestFailedController("1"))
                                                   : new TestController("1"));
        for (const auto& [name, value] : attributes) set(controller, name, value);
        // The cage puts one more level between drive and controller, so looking only at the direct
        // parent would not find the owner.
        DevicePtr cage = attach(controller, new TestCage("1"));
        drive = attach(cage, new TestDrive("0"));
    }
};

// The lenient and strict filters differ in one state only: a pending activation is refused by the
// strict one alone. Both let a missing status pass, and both refuse a value they do not know as
// not running.
TEST(ControllerStateFilters, OnlineFirmwareActivation) {
    struct Case {
        const char* status;  // null: no ATTR_NAME_OFA_STATUS
        const char* lenient;
        const char* strict;
    } cases[] = {
        {nullptr, "", ""},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", "", ""},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED", "", ""},
        {"ATTR_VALUE_OFA_STATUS_NOT_ENABLED", "", ""},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "", ""},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED", "", ""},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "", kOFAActive},
        {"ATTR_VALUE_OFA_STATUS_ACTIVATING", kOFAActive, kOFAActive},
        {"", kOFAActive, kOFAActive},  // present, and none of the not-running values
    };
    for (const Case& c : cases) {
        Attributes attributes;
        // A null status leaves the attribute unset, which is not the same as the empty string:
        // absent passes, present but empty is refused.
        if (c.status) attributes["ATTR_NAME_OFA_STATUS"] = c.status;
        Tree tree(attributes);
        SCOPED_TRACE(c.status ? c.status : "(absent)");
        EXPECT_EQ(reasonOf(FilterOFAStatus(false).check(tree.drive)), c.lenient);
        EXPECT_EQ(reasonOf(FilterOFAStatus(true).check(tree.drive)), c.strict);
        EXPECT_EQ(reasonOf(FilterOFAStatus(true).check(tree.controller)), c.strict) << "a controller owns itself";
    }
}

// Only the exact OK value passes, and letter case counts. Unlike the activation status, a missing
// status is refused.
TEST(ControllerStateFilters, ControllerStatus) {
    struct Case {
        const char* what;
        Attributes attributes;
        bool failedController;
        const char* reason;
    } cases[] = {
        {"OK", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}}, false, ""},
        {"not OK", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}}, false, kStatusNotOK},
        {"absent", {}, false, kStatusNotOK},
        {"another case", {{"ATTR_NAME_STATUS", "attr_value_status_ok"}}, false, kStatusNotOK},
        {"a failed controller", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_LOCKED_UP"}}, true, kStatusNotOK},
    };
    for (const Case& c : cases) {
        Tree tree(c.attributes, c.failedController);
        EXPECT_EQ(reasonOf(FilterControllerStatusNoEncryptionLockoutCheck().check(tree.drive)), c.reason) << c.what;
    }
}

// Two separate grounds for refusal. HBA mode counts whether it is active now or merely enabled for
// later, even while the current mode is still RAID. Mismatched ports count only if the controller
// supports mixed mode and the drive concerned has not failed.
TEST(ControllerStateFilters, HBAModeAndMismatchedPorts) {
    struct DriveState {
        const char* status;       // null: none
        const char* portsMatch;   // null: none
    };
    struct Case {
        const char* what;
        Attributes attributes;
        std::vector<DriveState> drives;
        const char* reason;
    } cases[] = {
        {"RAID mode", {{"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_RAID"}}, {}, ""},
        {"HBA mode", {{"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"}}, {}, kHBAMode},
        {"HBA mode after the next reboot",
         {{"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_RAID"},
          {"ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE"}},
         {},
         kHBAMode},
        {"HBA mode not enabled", {{"ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_FALSE"}}, {}, ""},
        {"mixed mode, a healthy drive on mismatched ports",
         {{"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"}},
         {{nullptr, "ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE"}, {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE"}},
         kMismatched},
        {"mixed mode, only a failed drive on mismatched ports",
         {{"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"}},
         {{"ATTR_VALUE_STATUS_FAILED", "ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE"}, {nullptr, nullptr}},
         ""},
        {"mismatched ports without mixed-mode support",
         {{"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_FALSE"}},
         {{nullptr, "ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE"}},
         ""},
    };
    for (const Case& c : cases) {
        Tree tree(c.attributes);
        // Numbering starts at 1 because the drive that Tree puts in the cage already has the
        // number 0.
        int n = 1;
        for (const DriveState& state : c.drives) {
            // These drives hang directly below the controller, beside the cage, while the filter
            // is still asked on the cage's drive; the ports it judges are therefore those of other
            // drives under the same controller.
            DevicePtr drive = attach(tree.controller, new TestDrive(std::to_string(n++)));
            if (state.status) set(drive, "ATTR_NAME_STATUS", state.status);
            if (state.portsMatch) set(drive, "ATTR_NAME_DRIVE_PORTS_MATCH", state.portsMatch);
        }
        EXPECT_EQ(reasonOf(FilterControllerStatusHBAMode().check(tree.drive)), c.reason) << c.what;
    }
}

// An adapter does not count as an owner. Without one there is no state to judge, so even the
// status filter passes, although it refuses a controller whose status is missing.
TEST(ControllerStateFilters, ADeviceWithoutAnOwnerPassesAll) {
    DevicePtr root = newRoot();
    DevicePtr adapter = attach(root, new TestAdapter("1"));
    DevicePtr drive = attach(adapter, new TestDrive("0"));
    for (const DevicePtr& device : {root, adapter, drive}) {
        EXPECT_TRUE(FilterOFAStatus(true).check(device).available);
        EXPECT_TRUE(FilterControllerStatusNoEncryptionLockoutCheck().check(device).available);
        EXPECT_TRUE(FilterControllerStatusHBAMode().check(device).available);
    }
}

TEST(ControllerStateFilters, TheChainStopsAtTheFirstRefusalAndTakesOverItsVerdict) {
    // Passes the status filter, is refused for its pending activation only under the strict
    // setting, and would always be refused for HBA mode. Which reason comes back thus shows where
    // the chain stopped.
    Tree busy(Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
               {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"},
               {"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"}});
    // The filters run in the order of the arguments: status, then firmware activation, then HBA
    // mode.
    auto chain = [](const DevicePtr& device, bool strict) {
        return Operations::runFilterChain(device, FilterControllerStatusNoEncryptionLockoutCheck(),
                                          FilterOFAStatus(strict), FilterControllerStatusHBAMode());
    };
    EXPECT_EQ(reasonOf(chain(busy.drive, true)), kOFAActive);
    EXPECT_EQ(reasonOf(chain(busy.drive, false)), kHBAMode);

    // Has no status and is in HBA mode, so two filters would refuse it; the status reason is
    // reported because that filter comes first.
    Tree notOK(Attributes{{"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"}});
    EXPECT_EQ(reasonOf(chain(notOK.drive, false)), kStatusNotOK);

    Tree ready(Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}});
    EXPECT_EQ(reasonOf(chain(ready.drive, true)), "");
    // A chain without filters has nothing to refuse and reports the device as available.
    EXPECT_EQ(reasonOf(Operations::runFilterChain(ready.drive)), "");
}

}  // namespace
