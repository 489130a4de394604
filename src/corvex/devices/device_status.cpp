// Status tests of the hardware tree's nodes: whether a device, the devices
// above it and the devices that depend on it are healthy enough to be
// flashed, from the status attributes the storage library publishes.
#include <algorithm>
#include <string>

#include "corvex/devices/device_base.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/module_objects.h"

namespace hal {
namespace {

std::string padded(const std::string& label, std::size_t width) {
    // The size test also protects the subtraction, which is unsigned and would wrap for a label
    // longer than width. "State:" has 6 characters, so width 20 adds 14 spaces.
    return label.size() >= width ? label : label + std::string(width - label.size(), ' ');
}

bool blank(const std::string& text) { return Corvex::trim(text).empty(); }

}  // namespace

// isZoningSafe compares these names whole, so a product that can appear with or without its vendor
// prefix needs both spellings in the table.
const std::vector<std::string>& DeviceBase::zoningProductNames() {
    // Kept through the process exit, as every table a flash thread reads.
    static const auto& names = platform::untilUnload(new std::vector<std::string>{
        "KE3600 Disk Enclosure", "Teralon 4800", "Velkor Teralon 4800", "Teralon 4810",
        "Velkor Teralon 4810",   "Quarrow",      "Brindle",
    });
    return names;
}

std::string DeviceBase::getControllerStatus() const {
    if (getType() != TypeArrayController) return {};
    const StorageApiInterface& s = api();
    const std::string status = getAttribute(s.CtrlAttrStatus);
    // A blank or OK status is returned alone, which lets callers compare the result with the OK
    // value. Any other status becomes a text of four lines that also gives the state and the
    // cache's status and state.
    if (blank(status) || status == s.CtrlAttrStatusValueOk) return status;
    return status + "\n" + padded("State:", 20) + getAttribute(s.CtrlAttrState) + "\n" +
           padded("Cache Status:", 20) + getAttribute(s.CtrlCacheAttrStatus) + "\n" + padded("Cache State:", 20) +
           getAttribute(s.CtrlCacheAttrState);
}

bool DeviceBase::isStatusOk(std::string& statusText) const {
    statusText.clear();
    // Without a storage library no status can be read, and the device counts as not OK with an
    // empty text.
    if (getStorageApi() == nullptr) return false;
    const StorageApiInterface& s = api();
    const std::int32_t type = getType();
    // For these types no status attribute is consulted; they pass with an empty text.
    if (type == TypeMirrorGroup || type == TypeParityGroup || type == TypePort) return true;
    const std::string* identifier = nullptr;
    std::vector<const std::string*> ok;
    switch (type) {
        case TypeExpander: identifier = &s.ExpanderAttrStatus, ok = {&s.ExpanderAttrStatusValueOk}; break;
        case TypeSep: identifier = &s.SEPAttrStatus, ok = {&s.SEPAttrStatusValueOk}; break;
        case TypeEnclosure: identifier = &s.EnclosureAttrStatus, ok = {&s.EnclosureAttrStatusValueOk}; break;
        case TypePhysicalDrive:
        case TypePhysicalDrive4Kn:
        case TypeNonVorelPhysicalDrive:
            identifier = &s.PhysicalDriveAttrStatus;
            // A drive that predicts its own failure still passes, so this warning alone does not
            // make the test fail. The text then holds the predictive failure value although the
            // result is true.
            ok = {&s.PhysicalDriveAttrStatusValueOk, &s.PhysicalDriveAttrStatusValuePredictiveFailure};
            break;
        case TypeDriveCage: identifier = &s.DriveCageAttrStatus, ok = {&s.DriveCageAttrStatusValueOk}; break;
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter: identifier = &s.HbaAttrStatus, ok = {&s.HbaAttrStatusValueOk}; break;
        // The identifier stays null here, which makes the code after the switch take the text from
        // getControllerStatus.
        case TypeArrayController: ok = {&s.CtrlAttrStatusValueOk}; break;
        case TypeArray: identifier = &s.ArrayAttrStatus, ok = {&s.ArrayAttrStatusValueOk}; break;
        case TypeLogicalDrive: identifier = &s.LunAttrStatus, ok = {&s.LunAttrStatusValueOk}; break;
        // An unlisted type passes but still sets a text, so callers must judge by the result and
        // not by whether the text is empty.
        default: statusText = "UNKNOWN DEVICE"; return true;
    }
    statusText = identifier ? getAttribute(*identifier) : Corvex::trim(getControllerStatus());
    // A device that reports no status is taken as OK; only a status that is present and not in the
    // accepted list fails.
    if (blank(statusText)) return true;
    return std::any_of(ok.begin(), ok.end(), [&](const std::string* value) { return statusText == *value; });
}

bool DeviceBase::isStatusOk() const {
    std::string scratch;
    return isStatusOk(scratch);
}

// Works like isStatusOk but knows only two types and is more lenient towards a controller, which
// may have a bad status and still be usable as a host.
bool DeviceBase::isHostStatusOk(std::string& statusText) const {
    statusText.clear();
    if (getStorageApi() == nullptr) return false;
    const StorageApiInterface& s = api();
    switch (getType()) {
        case TypeSep:
            statusText = getAttribute(s.SEPAttrStatus);
            return blank(statusText) || statusText == s.SEPAttrStatusValueOk;
        case TypeArrayController: {
            statusText = Corvex::trim(getControllerStatus());
            const std::string state = getAttribute(s.CtrlAttrState);
            if (statusText.empty() || statusText == s.CtrlAttrStatusValueOk) return true;
            // With a bad status the state decides: only a communication error or an unrecognized
            // controller fails. In the other states the result is true while statusText still
            // describes the problem.
            return state != s.CtrlAttrStateValueCommunicationError && state != s.CtrlAttrStateValueNotRecognized;
        }
        default: statusText = "UNKNOWN DEVICE"; return true;
    }
}

bool DeviceBase::isHostStatusOk() const {
    std::string scratch;
    return isHostStatusOk(scratch);
}

namespace {

// Every device of the set OK.
bool allOk(const DeviceSet& devices, std::string& statusText) {
    // Stops at the first failing device, so statusText names its status. If all pass, the text is
    // that of the last device tested, and an empty set passes without touching it.
    for (const DeviceBase* device : devices) {
        if (!device->isStatusOk(statusText)) return false;
    }
    return true;
}

// For each device of the set that is not a port, its associated devices and
// its children OK.
bool relativesOk(const DeviceSet& devices, std::string& statusText) {
    for (const DeviceBase* device : devices) {
        // A port is skipped whole: neither its associates nor its children are looked at.
        if (device->getType() == DeviceBase::TypePort) continue;
        // The device itself is not tested here, only its relatives; areAssociatesOk and
        // areChildrenOk cover the devices of the set. Associates come first, so their failure is
        // the one reported.
        if (!allOk(device->getAssociates(), statusText) || !allOk(device->getChildren(), statusText)) return false;
    }
    return true;
}

}  // namespace

bool DeviceBase::areAssociatesOk(std::string& statusText) const { return allOk(associates_, statusText); }

bool DeviceBase::areAssociatesOk() const {
    std::string scratch;
    return areAssociatesOk(scratch);
}

bool DeviceBase::areAssociateRelativesOk(std::string& statusText) const {
    return relativesOk(associates_, statusText);
}

bool DeviceBase::areAssociateRelativesOk() const {
    std::string scratch;
    return areAssociateRelativesOk(scratch);
}

bool DeviceBase::areChildrenOk() const {
    std::string scratch;
    return allOk(children_, scratch);
}

bool DeviceBase::areChildRelativesOk() const {
    std::string scratch;
    return relativesOk(children_, scratch);
}

bool DeviceBase::areAncestorsOk(std::string& statusText) const {
    // The condition on the ancestor's own parent ends the walk before the root, which is never
    // tested. For a drive below a controller below the root, only the controller is checked.
    for (const DeviceBase* ancestor = parent_; ancestor && ancestor->parent_; ancestor = ancestor->parent_) {
        if (!ancestor->isStatusOk(statusText)) return false;
    }
    return true;
}

bool DeviceBase::areAncestorsOk() const {
    std::string scratch;
    return areAncestorsOk(scratch);
}

bool DeviceBase::isZoningSafe(std::string& text) const {
    if (getType() != TypeSep) {
        text = "UNKNOWN DEVICE";
        return true;
    }
    const StorageApiInterface& s = api();
    const std::vector<std::string>& names = zoningProductNames();
    // Zoning matters only for the listed products; any other enclosure processor passes before its
    // ancestors are examined.
    if (std::find(names.begin(), names.end(), getAttribute(s.SEPAttrProduct)) == names.end()) return true;
    for (const DeviceBase* ancestor = parent_; ancestor && ancestor->parent_; ancestor = ancestor->parent_) {
        // The text is overwritten at each ancestor. On failure it is the enabled value that was
        // found; on success it is whatever the topmost examined ancestor gave.
        text = ancestor->getAttribute(s.CtrlAttrZoningEnabled);
        if (text == s.CtrlAttrZoningEnabledTrue) return false;
    }
    return true;
}

bool DeviceBase::isZoningSafe() const {
    // Without a storage library zoning cannot be ruled out, so the answer is false.
    if (getStorageApi() == nullptr) return false;
    std::string scratch;
    return isZoningSafe(scratch);
}

}  // namespace hal
