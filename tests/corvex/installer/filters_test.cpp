/*
 * Asks the installer's device filters which devices they refuse, and checks the sentence each
 * gives as its reason, on a host tree held in memory. The fixture builds a controller with drives
 * and a SEP below it and one controller without storage; a test then sets attributes, product ids
 * or firmware and calls isFiltered. The form with a flag also tells whether a refusal covers
 * everything below the device. Some filters write that flag and others leave it as the caller set
 * it, so several tests preset it to the value that would expose a mistake. Filters built from
 * package or task XML get a handler that was parsed first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "corvex/installer/installer.h"
#include "corvex/installer/installer_device_filters.h"
#include "corvex/installer/restriction_filter.h"
#include "corvex/installer/status_filter.h"
#include "corvex/installer/support_filter.h"
#include "installer_test_support.h"

namespace {

using Corvex::ComponentXmlHandler;
using Corvex::Installer;
using Corvex::TaskXmlHandler;
using Disk = hal::FlashDevice::Disk;
using hal::DeviceBase;
using installertest::componentDocument;
using installertest::MemoryCtrl;
using installertest::MemoryDisk;
using installertest::MemorySep;

const std::vector<std::string> kIdentifiers = {
    "AttrType",         "PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", "PhysicalDriveAttrInterface",
    "PhysicalDriveAttrSPCRev", "PhysicalDriveAttrStatus", "PhysicalDriveAttrStatusValueOk", "CtrlAttrStatus",
    "CtrlAttrStatusValueOk",   "SEPAttrStatus",           "SEPAttrProduct",                 "ArrayAttrStatus",
    "ArrayAttrStatusValueOk",  "LunAttrStatus",           "LunAttrStatusValueOk"};

// A host with one controller, below it drives and a SEP.
class FilterTest : public ::testing::Test {
protected:
    // The controller comes first because drive() hangs each disk below it. It is also set as its
    // own controller, so a lookup of the controller works the same from it as from a drive.
    FilterTest() {
        controller = own(std::make_unique<MemoryCtrl>("ctrl", &storage, DeviceBase::TypeArrayController));
        controller->productId = "Z408I";
        controller->firmware = "1.10";
        host.addChild(controller);
        controller->setController(controller);
        makerSas = drive("sas-zj", Disk::KindSas);
        // Values named by an identifier are set with true; plain text such as "ORVANE" goes
        // without it.
        makerSas->set("PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", true);
        otherSas = drive("sas-other", Disk::KindSas);
        otherSas->set("PhysicalDriveAttrVendor", "ORVANE");
        otherSata = drive("sata-other", Disk::KindSata);
        otherSata->set("PhysicalDriveAttrVendor", "ORVANE");
        // No vendor is set on this drive, so a filter that judges it by maker finds nothing to
        // compare.
        nvme = drive("nvme", Disk::KindNvme);
        sep = own(std::make_unique<MemorySep>("sep", &storage, DeviceBase::TypeSep));
        controller->addChild(sep);
        sep->setController(controller);
        // Owned by the host but never added as a child: it has no storage, no parent and no
        // controller, the edge case most filters are asked about.
        detached = own(std::make_unique<MemoryCtrl>("detached", nullptr, DeviceBase::TypeArrayController));
    }

    // Hands the device to the host and returns a plain pointer, valid as long as the host lives.
    // The pointer is taken before the move, which leaves the unique_ptr empty.
    template <class D>
    D* own(std::unique_ptr<D> device) {
        D* raw = device.get();
        host.adopt(std::move(device));
        return raw;
    }
    // Links the disk both ways, as a child of the controller and with the controller as its own,
    // since filters look downwards as well as upwards.
    MemoryDisk* drive(const std::string& id, std::uint32_t traits) {
        MemoryDisk* disk = own(std::make_unique<MemoryDisk>(id, &storage, traits));
        controller->addChild(disk);
        disk->setController(controller);
        return disk;
    }

    // Declared before host, so it is destroyed after the devices that were given its address.
    installertest::MemoryStorageApi storage{kIdentifiers};
    Installer::HostRoot host;
    // These pointers own nothing; the devices belong to host.
    MemoryCtrl* controller;
    MemoryDisk* makerSas;
    MemoryDisk* otherSas;
    MemoryDisk* otherSata;
    MemoryDisk* nvme;
    MemorySep* sep;
    MemoryCtrl* detached;
};

TEST_F(FilterTest, TheVendorFilterRefusesOtherMakersSasDrivesAndDevicesWithoutStorage) {
    Installer::DeviceVendorFilter filter;
    EXPECT_EQ(filter.toString(), "Non-ZJ devices require /force on command-line");
    // The vendor counts for SAS drives alone: ORVANE is refused as SAS and passes as SATA, and the
    // NVMe drive passes with no vendor at all.
    const std::pair<DeviceBase*, bool> cases[] = {{controller, false}, {makerSas, false}, {otherSata, false},
                                                  {nvme, false},       {sep, false},      {otherSas, true},
                                                  {detached, true}};
    for (const auto& [device, refused] : cases) {
        EXPECT_EQ(filter.isFiltered(device), refused) << device->getDisplayName();
        // The flag starts as true and must stay so for accepted devices too; this filter leaves it
        // to the caller.
        bool recursive = true;
        EXPECT_EQ(filter.isFiltered(device, recursive), refused);
        EXPECT_TRUE(recursive) << "flag touched for " << device->getDisplayName();
    }
    // One byte off the maker's vendor value is another maker.
    makerSas->attributes[hal::StorageApiInterface::qualify("PhysicalDriveAttrVendor")] =
        hal::StorageApiInterface::qualify("PhysicalDriveAttrVendorValueZJ") + " ";
    // The value differs by one trailing space, so the comparison must be exact, without trimming.
    EXPECT_TRUE(filter.isFiltered(makerSas));
}

TEST_F(FilterTest, TheFirmwareFiltersCompareWithThePackageVersion) {
    ComponentXmlHandler component;
    component.parse(componentDocument("QV123456.exe", "1.9"));
    Installer::DowngradeFilter downgrade(&component, ".");
    Installer::RewriteFilter rewrite(&component, ".");
    EXPECT_EQ(downgrade.toString(),
              "Device(s) have newer firmware versions and can only be updated with /force or /downgrade");
    EXPECT_EQ(rewrite.toString(), "Device(s) are up-to-date and can only be updated with /force or /rewrite");
    struct Case {
        const char* firmware;
        bool downgradeRefuses;
        bool rewriteRefuses;
    };
    // Versions compare number by number: 1.10 is newer than 1.9 because 10 > 9, though as text it
    // would sort first. Newer firmware stops only the downgrade filter, equal firmware only the
    // rewrite filter, and older firmware neither.
    for (const Case& c : {Case{"1.10", true, false}, Case{"1.9", false, true}, Case{"1.8", false, false}}) {
        controller->firmware = c.firmware;
        EXPECT_EQ(downgrade.isFiltered(controller), c.downgradeRefuses) << c.firmware;
        EXPECT_EQ(rewrite.isFiltered(controller), c.rewriteRefuses) << c.firmware;
        bool recursive = false;
        rewrite.isFiltered(controller, recursive);
        EXPECT_FALSE(recursive);
    }
    // Other makers' devices and devices without storage pass both.
    otherSas->firmware = "9.9";
    // 9.9 is newer than the package's 1.9, so the downgrade filter would refuse this drive if it
    // judged other makers.
    for (DeviceBase* device : {static_cast<DeviceBase*>(otherSas), static_cast<DeviceBase*>(detached)}) {
        EXPECT_FALSE(downgrade.isFiltered(device));
        EXPECT_FALSE(rewrite.isFiltered(device));
    }
    // The maker's drives compare by drive revision rules: ZJ prefix dropped.
    component.parse(componentDocument("QV123456.exe", "D4"));
    // The filters were given the handler's address and see the version just parsed into it. ZJD4
    // without its prefix equals D4, so a rewrite is refused; ZJE1 becomes E1, newer than D4, so it
    // is a downgrade.
    makerSas->firmware = "ZJD4";
    EXPECT_TRUE(rewrite.isFiltered(makerSas));
    makerSas->firmware = "ZJE1";
    EXPECT_TRUE(downgrade.isFiltered(makerSas));
}

TEST_F(FilterTest, TheSupportFilterKeepsTheModelsOfTheSoftwareKeys) {
    ComponentXmlHandler component;
    component.parse(componentDocument(
        "QV123456.exe", "1.20",
        "<sw_keys><sw_keys_and><sw_key name='z408i'><sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath>"
        "</sw_key></sw_keys_and><sw_keys_and><sw_key name='XK4000'>"
        "<sw_key_expectedpath>FIRMWARE:SD:SAS</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"));
    // Each key here becomes one requirement: its name is the model and the last part of its path
    // the type, so firmware:sd:CTRL gives CTRL. The leading parts are taken in either case.
    Corvex::SupportFilter filter(component);
    ASSERT_EQ(filter.getRequirements().size(), 2u);
    EXPECT_EQ(filter.getRequirements()[1].getType(), "SAS");
    // The name is shown as the document writes it, in lower case, although matching ignores case.
    EXPECT_EQ(filter.toString(), "Requires ANY of Model/Type: z408i/CTRL,XK4000/SAS");

    otherSas->productId = "XK4000";
    otherSata->productId = "XK4000";
    nvme->productId = "xk4000";
    sep->productId = "XK4000";
    // XK4000 is asked for as SAS, so the SATA and NVMe drives with that model are refused, while
    // the SEP passes in spite of its type.
    const std::pair<DeviceBase*, bool> cases[] = {
        {controller, false},  // product id compared in upper case
        {otherSas, false}, {otherSata, true}, {nvme, true}, {makerSas, true},
        {sep, false},  // SEPs match by model alone
        {detached, true}};
    for (const auto& [device, refused] : cases) {
        // Preset to true so that the check below proves the filter clears it, for accepted and
        // refused devices alike.
        bool recursive = true;
        EXPECT_EQ(filter.isFiltered(device, recursive), refused) << device->getDisplayName();
        EXPECT_FALSE(recursive);
        EXPECT_EQ(filter.isFiltered(device), refused);
    }

    Corvex::SupportFilter none(ComponentXmlHandler{});
    EXPECT_EQ(none.toString(), "");
    // A device passes by matching a requirement. With no keys there is nothing to match, so even
    // the controller is refused, unlike an empty restriction, which refuses nothing.
    EXPECT_TRUE(none.isFiltered(controller));
}

// Adds a task handler to the host tree. A test loads its rules into the handler before it builds
// the filter from it.
class RestrictionTest : public FilterTest {
protected:
    // Puts the given elements unchanged inside the dependencies of a minimal task document, so
    // they must be well-formed XML.
    void load(const std::string& dependencies) {
        task.parse("<task><installation><install><install_caps online='yes'/></install></installation>"
                   "<dependencies>" + dependencies + "</dependencies></task>");
    }
    TaskXmlHandler task;
};

TEST_F(RestrictionTest, AnEmptyRestrictionRefusesNothing) {
    load("<description>Nothing restricted</description><restrictions/>");
    Corvex::RestrictionFilter filter(task);
    EXPECT_EQ(filter.toString(), "Nothing restricted");
    for (DeviceBase* device : {static_cast<DeviceBase*>(controller), static_cast<DeviceBase*>(makerSas)}) {
        bool recursive = false;
        EXPECT_FALSE(filter.isFiltered(device, recursive));
        EXPECT_FALSE(recursive);
    }
    // A handler that never parsed a document has neither description nor rules, and the filter
    // built from it lets the controller pass.
    TaskXmlHandler defaults;
    Corvex::RestrictionFilter fromDefault(defaults);
    EXPECT_EQ(fromDefault.toString(), "");
    EXPECT_FALSE(fromDefault.isFiltered(controller));
}

TEST_F(RestrictionTest, ARecursiveRuleCoversTheSubtree) {
    load("<description>Old controllers</description><restrictions>"
         "<expr-recursive operator='eq' lhs='device:CtrlAttrStatus' rhs='attr:CtrlAttrStatusValueOk'/>"
         "</restrictions>");
    Corvex::RestrictionFilter filter(task);
    // A rule refuses when its expression holds. This one compares for equality with the OK value,
    // so here it is the OK status that gets the controller refused.
    controller->set("CtrlAttrStatus", "CtrlAttrStatusValueOk", true);
    bool recursive = false;
    EXPECT_TRUE(filter.isFiltered(controller, recursive));
    EXPECT_TRUE(recursive);
    // The mark belongs to one evaluation.
    EXPECT_FALSE(filter.isFiltered(makerSas, recursive));
    EXPECT_FALSE(recursive);
}

TEST_F(RestrictionTest, ADeferRuleTurnsARefusalIntoADeferredUpdate) {
    load("<restrictions><expr-defer operator='eq' lhs='device:PhysicalDriveAttrVendor' "
         "rhs='attr:PhysicalDriveAttrVendorValueZJ'/></restrictions>");
    Corvex::RestrictionFilter filter(task);
    // Asking has a side effect: the rule holds, but the drive can defer its update, so it passes
    // and its flash mode becomes deferred.
    EXPECT_FALSE(filter.isFiltered(makerSas));
    EXPECT_EQ(makerSas->getFlashMode(), hal::FlashDeviceBase::FlashModeDeferred);

    // Undoes the mode set by the first call; otherwise the check below would find the old deferred
    // mode.
    makerSas->setFlashMode(hal::FlashDeviceBase::FlashModeUndecided);
    // Without deferral the same rule refuses the drive, and its mode stays undecided.
    makerSas->deferred = false;
    EXPECT_TRUE(filter.isFiltered(makerSas));
    EXPECT_EQ(makerSas->getFlashMode(), hal::FlashDeviceBase::FlashModeUndecided);
    // A device the rule does not hold for is untouched.
    EXPECT_FALSE(filter.isFiltered(otherSas));
    EXPECT_EQ(otherSas->getFlashMode(), hal::FlashDeviceBase::FlashModeUndecided);
}

// Two results matter here: a device refused for its own status or its controller's takes its
// subtree along, while one refused for a neighbour's status is refused alone.
TEST_F(FilterTest, TheStatusFilterLooksAtTheDeviceAndItsSurroundings) {
    Corvex::StatusFilter filter;
    EXPECT_EQ(filter.toString(), "Requires device and all attached and associated devices to have \"OK\" status");
    const auto refusal = [&](DeviceBase* device) {
        bool recursive = false;
        // The call stands on its own line because the order in which arguments are evaluated is
        // not fixed: inside the pair, the flag could be read before the call writes it.
        const bool refused = filter.isFiltered(device, recursive);
        return std::pair<bool, bool>(refused, recursive);
    };
    // Empty statuses count as OK.
    EXPECT_EQ(refusal(controller), std::make_pair(false, false));

    // One failed drive: the drive with its subtree; the controller above
    // it is refused alone.
    otherSas->set("PhysicalDriveAttrStatus", "FAILED");
    makerSas->set("PhysicalDriveAttrStatus", "PhysicalDriveAttrStatusValueOk", true);
    EXPECT_EQ(refusal(controller), std::make_pair(true, false));
    EXPECT_EQ(refusal(otherSas), std::make_pair(true, true));
    // A failed sibling does not matter: the controller is refused only on that drive's account and
    // its own status is still OK.
    EXPECT_EQ(refusal(makerSas), std::make_pair(false, false));
    // A drive associated with the failed one (as a port or an array would
    // be) is refused alone.
    nvme->addAssociate(otherSas);
    EXPECT_EQ(refusal(nvme), std::make_pair(true, false));
    // A predictive failure still counts as OK.
    otherSata->set("PhysicalDriveAttrStatus", "PhysicalDriveAttrStatusValuePredictiveFailure", true);
    EXPECT_EQ(refusal(otherSata), std::make_pair(false, false));

    // A controller that is not OK: refused with everything below it.
    otherSas->set("PhysicalDriveAttrStatus", "PhysicalDriveAttrStatusValueOk", true);
    // The failed drive was set back to OK first, so the refusals below come from the controller's
    // own status.
    controller->set("CtrlAttrStatus", "FAILED");
    EXPECT_EQ(refusal(controller), std::make_pair(true, true));
    // The drive's own status is OK; the controller above it is what refuses it.
    EXPECT_EQ(refusal(makerSas), std::make_pair(true, true));

    // A device without storage is never OK.
    EXPECT_EQ(refusal(detached), std::make_pair(true, true));
}

// A controller is held back by what is below it as well as by what is linked
// to it: its children, its children's children and associated devices (not
// those of a port), its associated devices and their children and associates.
TEST_F(FilterTest, TheStatusFilterRefusesAControllerAloneForAFailedDeviceBelowOrLinked) {
    Corvex::StatusFilter filter;
    // A second controller, so that the fixture's devices have no part in the result. Below it are
    // an array with a logical drive and a port with a drive; one drive is linked to the array,
    // another to the controller, and a logical drive to that last one.
    auto* raid = own(std::make_unique<MemoryCtrl>("raid", &storage, DeviceBase::TypeArrayController));
    host.addChild(raid);
    auto* array = own(std::make_unique<testsupport::MemoryDevice>("raid-array", &storage, DeviceBase::TypeArray));
    auto* lun = own(std::make_unique<testsupport::MemoryDevice>("raid-lun", &storage, DeviceBase::TypeLogicalDrive));
    auto* port = own(std::make_unique<testsupport::MemoryDevice>("raid-port", &storage, DeviceBase::TypePort));
    auto* member = own(std::make_unique<MemoryDisk>("raid-member", &storage, Disk::KindSas));
    auto* portDrive = own(std::make_unique<MemoryDisk>("raid-port-drive", &storage, Disk::KindSas));
    auto* linked = own(std::make_unique<MemoryDisk>("raid-linked", &storage, Disk::KindSas));
    auto* linkedLun = own(std::make_unique<testsupport::MemoryDevice>("raid-linked-lun", &storage,
                                                                        DeviceBase::TypeLogicalDrive));
    raid->addChild(array);
    array->addChild(lun);
    array->addAssociate(member);
    raid->addChild(port);
    port->addChild(portDrive);
    raid->addAssociate(linked);
    linked->addAssociate(linkedLun);

    // Sets one device's status attribute.
    const auto status = [](auto* device, const char* identifier) {
        // Wrapped in std::function because the devices have different types and each lambda would
        // have its own, while the table needs a single type.
        return std::function<void(const std::string&)>(
            [device, identifier](const std::string& value) { device->set(identifier, value); });
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> setStatus;
        const char* failed;
        bool refused;
    };
    // One device fails per case. The last case marks the limit: a failed drive below a port does
    // not hold the controller back, whereas the logical drive below the array does.
    const Case cases[] = {
        {"degraded logical drive of an array", status(lun, "LunAttrStatus"), "INTERIM_RECOVERY", true},
        {"array not OK", status(array, "ArrayAttrStatus"), "FAILED", true},
        {"failed drive linked to an array", status(member, "PhysicalDriveAttrStatus"), "FAILED", true},
        {"failed linked drive", status(linked, "PhysicalDriveAttrStatus"), "FAILED", true},
        {"degraded logical drive linked to a linked drive", status(linkedLun, "LunAttrStatus"), "REBUILDING", true},
        {"failed drive below a port", status(portDrive, "PhysicalDriveAttrStatus"), "FAILED", false},
    };
    for (const Case& c : cases) {
        c.setStatus(c.failed);
        // The controller itself stays OK throughout, so the flag must come back false whatever the
        // outcome.
        bool recursive = true;
        EXPECT_EQ(filter.isFiltered(raid, recursive), c.refused) << c.what;
        EXPECT_FALSE(recursive) << c.what;
        // An empty status counts as OK, which clears the failure before the next case; the check
        // after it confirms that nothing lingers.
        c.setStatus("");
        EXPECT_FALSE(filter.isFiltered(raid, recursive)) << c.what;
    }
    // The drives of a controller whose logical drive is degraded are judged
    // by themselves and what is around them.
    lun->set("LunAttrStatus", "INTERIM_RECOVERY");
    // This logical drive status refused the controller in the first case above, yet neither drive
    // is refused for it.
    EXPECT_FALSE(filter.isFiltered(member));
    EXPECT_FALSE(filter.isFiltered(linked));
}

TEST_F(FilterTest, TheSpecFilterRefusesSasDrivesOutsideSpc2ToSpc4) {
    Corvex::SpecFilter filter;
    EXPECT_EQ(filter.toString(), "Disk devices must have SPC-2, SPC-3, or SPC-4");
    // The accepted values 4, 5 and 6 stand for SPC-2, SPC-3 and SPC-4. Both neighbours, 3 and 7,
    // are refused, and so is text that is no number.
    const std::pair<const char*, bool> revisions[] = {{"3", true},  {"4", false}, {"5", false},
                                                      {"6", false}, {"7", true},  {"zz", true}};
    for (const auto& [revision, refused] : revisions) {
        otherSas->set("PhysicalDriveAttrSPCRev", revision);
        bool recursive = true;
        EXPECT_EQ(filter.isFiltered(otherSas, recursive), refused) << revision;
        EXPECT_TRUE(recursive) << "flag touched for " << revision;
    }
    // Revision 3 refuses a SAS drive but not this SATA one, since the rule is for SAS drives only.
    otherSata->set("PhysicalDriveAttrSPCRev", "3");
    EXPECT_FALSE(filter.isFiltered(otherSata));
    EXPECT_FALSE(filter.isFiltered(controller));
    EXPECT_TRUE(filter.isFiltered(detached));
}

TEST_F(FilterTest, TheHostStatusFilterNeedsAnOkHost) {
    Corvex::HostStatusFilter filter;
    EXPECT_EQ(filter.toString(), "Requires host device and its parent device to have \"OK\" status");
    EXPECT_FALSE(filter.isFiltered(sep));
    EXPECT_FALSE(filter.isFiltered(makerSas));
    EXPECT_TRUE(filter.isFiltered(detached));  // no controller

    sep->set("SEPAttrStatus", "FAILED");
    EXPECT_TRUE(filter.isFiltered(sep));
    // Set back to OK so that the SEP's refusal further down can only come from its controller.
    sep->set("SEPAttrStatus", "SEPAttrStatusValueOk", true);

    // A controller not OK by status still serves when its state is readable.
    controller->set("CtrlAttrStatus", "FAILED");
    EXPECT_FALSE(filter.isFiltered(controller));
    // The state decides for a controller: FAILED as status alone let it pass, a communication
    // error does not. The SEP and the drive are then refused too, because they are reached through
    // it.
    controller->set("CtrlAttrState", "CtrlAttrStateValueCommunicationError", true);
    EXPECT_TRUE(filter.isFiltered(controller));
    EXPECT_TRUE(filter.isFiltered(sep));
    EXPECT_TRUE(filter.isFiltered(makerSas));
}

TEST_F(FilterTest, TheZoningFilterRefusesZoningCapableSepsBelowZonedControllers) {
    Corvex::SEPZoningFilter filter;
    EXPECT_EQ(filter.toString(), "SEP Flash in Zoned environment is not allowed");
    // Takes the first name of the product list, which must not be empty.
    sep->set("SEPAttrProduct", DeviceBase::zoningProductNames().front());
    EXPECT_FALSE(filter.isFiltered(sep));
    // Both conditions are needed: the same SEP passed while zoning was not enabled, and with
    // another product name it passes below although zoning stays on.
    controller->set("CtrlAttrZoningEnabled", "CtrlAttrZoningEnabledTrue", true);
    bool recursive = true;
    EXPECT_TRUE(filter.isFiltered(sep, recursive));
    EXPECT_FALSE(recursive);
    sep->set("SEPAttrProduct", "OTHER ENCLOSURE");
    EXPECT_FALSE(filter.isFiltered(sep));
    // The controller has zoning enabled itself but is no SEP, so the filter lets it pass.
    EXPECT_FALSE(filter.isFiltered(controller));
}

}  // namespace
