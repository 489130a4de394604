// Text renderings of the hardware tree's nodes: the one-line display name,
// the detail block by device type, and the report of a whole tree, which the
// installer logs as its hardware inventory.
#include <string>

#include "corvex/devices/device_base.h"
#include "corvex/runtime/text_helpers.h"

namespace hal {
namespace {

// One detail line: a tab, the label padded so that tab and label fill width,
// the value and a line feed.
void line(std::string& out, std::size_t width, const std::string& label, const std::string& value) {
    out += '\t';
    out += label;
    // The tab counts as one character of the width: "ID:" at width 11 gets 7 spaces. A label that
    // already fills the width gets none, and the test keeps the unsigned subtraction from
    // wrapping.
    if (label.size() + 1 < width) out.append(width - 1 - label.size(), ' ');
    out += value;
    out += '\n';
}

}  // namespace

// Replaces in place each byte that is neither printable ASCII nor white space with its number in
// angle brackets. The replacement is itself printable, so a text that passes through twice, as a
// display name inside a detail block does, is not changed again.
void escapeNonPrintable(std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Tab, line feed, vertical tab, form feed and carriage return are kept, because the
        // reports are laid out with tabs and line feeds.
        const bool white = c == ' ' || (c >= '\t' && c <= '\r');
        if (white || (c >= 32 && c <= 126)) continue;
        // The number is that of a signed char, so bytes from 128 up show as negative: byte 233
        // becomes "<-23>", while byte 1 becomes "<1>".
        const std::string shown = "<" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + ">";
        text.replace(i, 1, shown);
        // Moves to the last inserted character, and the loop's own increment then steps past it.
        // For "<1>" that is two places here and one in the loop.
        i += shown.size() - 1;
    }
}

void DeviceBase::keepDisplayName() {
    // getDisplayName returns a kept name as soon as there is one, so without this clearing a
    // second call would keep the old name instead of building a fresh one.
    keptName_.clear();
    keptName_ = getDisplayName();
}

std::string DeviceBase::getDisplayName() const {
    // This comes before the storage library test, so a name kept earlier is still answered when
    // the library is no longer there.
    if (!keptName_.empty()) return keptName_;
    if (getStorageApi() == nullptr) return {};
    const StorageApiInterface& s = api();
    auto v = [this](const std::string& identifier) { return getAttribute(identifier); };
    // Where a controller or an adapter stands; a slot the storage library
    // could not learn is said as such, not by the library's value for it.
    auto inSlot = [&v](const std::string& slot, const std::string& unknown) {
        const std::string value = v(slot);
        // Slot value "3" gives " in Slot 3". The leading space belongs to the result because
        // callers append it straight to the market name.
        return value == unknown ? std::string(" in an unknown slot") : " in Slot " + value;
    };
    std::string name;
    const std::int32_t type = getType();
    switch (type) {
        case TypeExpander: name = "Expander " + v(s.ExpanderAttrPort) + ":" + v(s.ExpanderAttrBox); break;
        case TypeSep:
            name = "SEP " + v(s.SEPAttrProduct) + " (Port " + v(s.SEPAttrPort) + " : Box " + v(s.SEPAttrBox) + ")";
            break;
        case TypeEnclosure: name = "Enclosure " + v(s.EnclosureAttrProduct); break;
        case TypePhysicalDrive:
        case TypePhysicalDrive4Kn:
        case TypeNonVorelPhysicalDrive: {
            const std::string location =
                v(s.PhysicalDriveAttrPort) + ":" + v(s.PhysicalDriveAttrBox) + ":" + v(s.PhysicalDriveAttrBay);
            if (type == TypePhysicalDrive4Kn) name = "4k Blocksize ";
            // Three empty parts joined by colons give exactly "::", which means no location is
            // known, and the serial number takes its place. One known part is enough to keep the
            // location, for example "1::".
            std::string known = location == "::" ? v(s.PhysicalDriveAttrSerialNumber) : location;
            // A controller's drive whose identity could not be read is known
            // by its number alone; an adapter's drive without a serial
            // number by the SAS address the adapter reaches it at.
            const std::string number = v(s.PhysicalDriveAttrDeviceNumber);
            // This fallback and the next run only while nothing better was found, so their order
            // is the order of preference: location, serial number, device number, SAS address.
            if (known.empty() && !number.empty()) known = "number " + number;
            if (known.empty() && type == TypeNonVorelPhysicalDrive) {
                const std::string sasAddress = getStorageApi()->GetDriveSasAddress(getUniqueId());
                if (!sasAddress.empty()) known = "at SAS address " + sasAddress;
            }
            // Appends instead of assigning, so that the "4k Blocksize " prefix set above survives.
            name += "Drive " + known;
            break;
        }
        case TypeDriveCage:
            name = "Drive Cage " + v(s.DriveCageAttrBus) + " Attached to Port " + v(s.DriveCageAttrPort);
            break;
        case TypeHba:
            name = "Generic HBA " + v(s.HbaAttrMarketName) + inSlot(s.HbaAttrSlot, s.HbaAttrSlotValueUnknown);
            break;
        case TypeCsmiHba:
            name = "CSMI HBA " + v(s.HbaAttrMarketName) + inSlot(s.HbaAttrSlot, s.HbaAttrSlotValueUnknown);
            break;
        case TypeNvmeAdapter:
            name = "NVME HBA " + v(s.HbaAttrMarketName) + inSlot(s.HbaAttrSlot, s.HbaAttrSlotValueUnknown);
            break;
        case TypeArrayController:
            name = v(s.CtrlAttrMarketName) + inSlot(s.CtrlAttrSlot, s.CtrlAttrSlotValueUnknown);
            break;
        case TypeArray: name = "Array " + v(s.ArrayAttrName); break;
        case TypeLogicalDrive: {
            // A logical drive without a name (its controller gave none, or
            // could not say) is named by its number alone: "()" would say
            // its name was read and is empty.
            const std::string label = v(s.LunAttrName);
            // The trimmed copy serves only for the test; the name itself is shown as read. Number
            // 2 with name "data" gives "LUN 2 (data)", and with a name of spaces just "LUN 2".
            name = "LUN " + v(s.LunAttrNumber) + (Corvex::trim(label).empty() ? "" : " (" + label + ")");
            break;
        }
        case TypeMirrorGroup: name = "Mirror Group " + v(s.MirrorGroupAttrNumber); break;
        case TypeParityGroup: name = "Parity Group " + v(s.ParityGroupAttrNumber); break;
        case TypePort: name = "Port " + v(s.PortAttrName); break;
        default: {
            // A failed controller is of no type here, but discovery knows
            // its model and slot. One that could not be read is not said to
            // have failed: its status is not known.
            const std::string typeText = v(s.AttrType);
            // A type unknown to this switch is shown by its type text in angle brackets; only the
            // failed controller type gets a name made from model and slot.
            if (typeText != s.FailedCtrlAttrNameType)
                name = "<" + typeText + ">";
            else
                name = (isNamedUnreadItself() ? "" : "Failed controller ") + v(s.CtrlAttrMarketName) +
                       inSlot(s.CtrlAttrSlot, s.CtrlAttrSlotValueUnknown);
            break;
        }
    }
    const DeviceBase* controller = getController();
    // Adds the owning controller's name, as in "Drive 1:1:4 (Model in Slot 3)". The comparison
    // with this is essential: a controller that is its own controller would otherwise call itself
    // without end.
    if (controller != nullptr && controller != this) name += " (" + controller->getDisplayName() + ")";
    escapeNonPrintable(name);
    return name;
}

std::string DeviceBase::toString() const {
    if (getStorageApi() == nullptr) return {};
    const std::int32_t type = getType();
    // Types outside the known range have no detail block and yield the bare name, without the line
    // feed that ends the other results.
    if (type <= TypeUnknown || type > TypePort) return getDisplayName();
    const StorageApiInterface& s = api();
    auto v = [this](const std::string& identifier) { return getAttribute(identifier); };
    std::string out = getDisplayName() + "\n";
    const std::string id = getUniqueId();
    switch (type) {
        case TypeExpander:
            line(out, 16, "ID:", id);
            line(out, 16, "Box:", v(s.ExpanderAttrBox));
            line(out, 16, "Port:", v(s.ExpanderAttrPort));
            line(out, 16, "Vendor:", v(s.ExpanderAttrVendor));
            line(out, 16, "Firmware:", v(s.ExpanderAttrFirmware));
            line(out, 16, "Status:", v(s.ExpanderAttrStatus));
            break;
        case TypeSep:
            line(out, 11, "ID:", id);
            line(out, 11, "Box:", v(s.SEPAttrBox));
            line(out, 11, "Port:", v(s.SEPAttrPort));
            line(out, 11, "Device:", v(s.SEPAttrNumber));
            line(out, 11, "Model:", v(s.SEPAttrMarketName));
            line(out, 11, "Type:", v(s.SEPAttrType));
            line(out, 11, "Product:", v(s.SEPAttrProduct));
            line(out, 11, "Vendor:", v(s.SEPAttrVendor));
            line(out, 11, "Firmware:", v(s.SEPAttrFirmware));
            line(out, 11, "WWID:", v(s.SEPAttrWWID));
            line(out, 11, "Status:", v(s.SEPAttrStatus));
            break;
        case TypeEnclosure:
            line(out, 16, "ID:", id);
            line(out, 16, "Box:", v(s.EnclosureAttrBox));
            line(out, 16, "Port:", v(s.EnclosureAttrPort));
            line(out, 16, "Model:", v(s.EnclosureAttrMarketName));
            line(out, 16, "Product:", v(s.EnclosureAttrProduct));
            line(out, 16, "Vendor:", v(s.EnclosureAttrVendor));
            line(out, 16, "Firmware:", v(s.EnclosureAttrFirmware));
            line(out, 16, "Serial Number:", v(s.EnclosureAttrSerialNumber));
            line(out, 16, "Location:", v(s.EnclosureAttrLocation));
            line(out, 16, "Status:", v(s.EnclosureAttrStatus));
            line(out, 16, "Fan Status:", v(s.EnclosureAttrFanStatus));
            line(out, 16, "PSU Status:", v(s.EnclosureAttrPSUStatus));
            line(out, 16, "Temp Status:", v(s.EnclosureAttrTempStatus));
            break;
        case TypeDriveCage:
            line(out, 11, "ID:", id);
            line(out, 11, "Product:", v(s.DriveCageAttrProduct));
            line(out, 11, "Vendor:", v(s.DriveCageAttrVendor));
            line(out, 11, "Firmware:", v(s.DriveCageAttrFirmware));
            line(out, 11, "Bays:", v(s.DriveCageAttrBays));
            line(out, 11, "Status:", v(s.DriveCageAttrStatus));
            break;
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter: {
            line(out, 11, "Name:", v(s.HbaAttrName));
            line(out, 11, "ID:", id);
            const std::string build = v(s.CtrlAttrFirmwareBuild);
            // An adapter's build is joined with a dot: firmware "1.20" and build "5" give
            // "1.20.5". Without a build the dot is dropped too.
            line(out, 11, "Firmware:", v(s.CtrlAttrFirmware) + (build.empty() ? "" : "." + build));
            line(out, 11, "Status:", v(s.HbaAttrStatus));
            break;
        }
        case TypeArrayController: {
            line(out, 21, "ID:", id);
            const std::string build = v(s.CtrlAttrFirmwareBuild);
            // Here the build is joined with a "b", so "1.20" and "5" give "1.20b5".
            line(out, 21, "Firmware:", getFirmwareVersion() + (build.empty() ? "" : "b" + build));
            line(out, 26, "CPLD Revision:", v(s.CtrlAttrCPLDRevision));
            line(out, 26, "Immediate:", v(s.CtrlAttrImmediate));
            line(out, 26, "Controller Mode:", v(s.CtrlAttrControllerMode));
            line(out, 26, "Pending Controller Mode:", v(s.CtrlAttrPendingControllerMode));
            line(out, 26, "Flash Direct:", v(s.CtrlAttrFlashDirect));
            line(out, 26, "ZMR:", v(s.CtrlAttrZmrMode));
            line(out, 26, "Driver:", v(s.CtrlAttrDriverName) + " v" + v(s.CtrlAttrDriverVersion));
            line(out, 26, "Serial Number:", v(s.CtrlAttrSerialNumber));
            line(out, 26, "Subsystem ID:", v(s.CtrlAttrSubSystemIdHex));
            // A status that is not OK spans several lines; the tab put after each line feed keeps
            // its further lines inside the detail block.
            line(out, 26, "Status:", Corvex::replaceAll(getControllerStatus(), "\n", "\n\t"));
            break;
        }
        case TypeArray:
            line(out, 12, "ID:", id);
            line(out, 12, "Number:", v(s.ArrayAttrNumber));
            line(out, 12, "Interface:", v(s.ArrayAttrInterface));
            line(out, 12, "Type:", v(s.ArrayAttrType));
            line(out, 12, "Status:", v(s.ArrayAttrStatus));
            break;
        case TypeLogicalDrive:
            line(out, 16, "ID:", id);
            line(out, 16, "RAID:", v(s.LunAttrRaid));
            line(out, 16, "Type:", v(s.LunAttrType));
            line(out, 16, "Status:", v(s.LunAttrStatus));
            line(out, 16, "State:", v(s.LunAttrState));
            line(out, 16, "Parity Groups:", v(s.LunAttrParityGroups));
            line(out, 16, "Stripe Size:", v(s.LunAttrStripeSize));
            line(out, 16, "Unique ID:", v(s.LunAttrUniqueID));
            break;
        case TypeMirrorGroup:
            line(out, 7, "ID:", id);
            line(out, 7, "Type:", v(s.MirrorGroupAttrType));
            break;
        case TypeParityGroup:
            line(out, 7, "ID:", id);
            line(out, 7, "Type:", v(s.ParityGroupAttrType));
            break;
        case TypePort:
            line(out, 16, "ID:", id);
            line(out, 16, "Name:", v(s.PortAttrName));
            line(out, 16, "BMIC ID:", v(s.PortAttrID));
            line(out, 16, "Mode:", v(s.PortAttrMode));
            line(out, 16, "Pending Mode:", v(s.PortAttrPendingMode));
            break;
        // Every type within the range tested above that has no case of its own lands here, so a
        // new type that is not a drive needs a case or it will be printed with drive attributes.
        default: {  // drives
            out.reserve(out.size() + 1024);
            line(out, 19, "ID:", id);
            line(out, 19, "WWID:", v(s.PhysicalDriveAttrWWID));
            line(out, 19, "Model:", v(s.PhysicalDriveAttrModel));
            line(out, 19, "Type:", v(s.PhysicalDriveAttrInterface));
            line(out, 19, "Drive Type:", v(s.PhysicalDriveAttrType));
            line(out, 19, "Firmware:", v(s.PhysicalDriveAttrFirmware));
            const std::string pending = v(s.PhysicalDriveAttrDeferredFirmware);
            // An empty attribute means no firmware is waiting to take effect, and "N/A" says so
            // instead of leaving the line blank.
            line(out, 19, "Pending Firmware:", pending.empty() ? "N/A" : pending);
            const std::string vendor = v(s.PhysicalDriveAttrVendor);
            // One particular vendor value is replaced by a short form; other vendors are shown as
            // read.
            line(out, 19, "Vendor:", vendor == s.PhysicalDriveAttrVendorValueZJ ? "ZJ" : vendor);
            line(out, 19, "Immediate:", v(s.PhysicalDriveAttrImmediate));
            const std::string ffwdl = v(s.PhysicalDriveAttrFFWDL);
            const std::string tfwdl = v(s.PhysicalDriveAttrTFWDL);
            // A flag that was not reported counts as 0, so both sides of the slash are filled: "1"
            // and an empty value give "1/0".
            line(out, 19, "FFWDL/TFWDL:", (ffwdl.empty() ? "0" : ffwdl) + "/" + (tfwdl.empty() ? "0" : tfwdl));
            line(out, 19, "SPC Revision:", v(s.PhysicalDriveAttrSPCRev));
            line(out, 19, "ActivateUcode:", v(s.PhysicalDriveAttrActivateUcode));
            line(out, 19, "POA Support:", v(s.PhysicalDriveAttrPOA_SUP));
            line(out, 19, "HRA Support:", v(s.PhysicalDriveAttrHRA_SUP));
            line(out, 19, "DeviceBufSize:", v(s.PhysicalDriveAttrDevBufSize));
            // This value and the next are read as integers and shown in hexadecimal, unlike the
            // other lines, which give the attribute text.
            line(out, 19, "FastWrBufModes:",
                 "0x" + Corvex::toHexString(getAttributeAsInt(s.PhysicalDriveAttrFastWrBufModes), false));
            line(out, 19, "SuppWrBufModes:",
                 "0x" + Corvex::toHexString(getAttributeAsInt(s.PhysicalDriveAttrSuppWrBufModes), false));
            line(out, 19, "Serial Number:", v(s.PhysicalDriveAttrSerialNumber));
            line(out, 19, "Status:", v(s.PhysicalDriveAttrStatus));
            const DeviceBase* controller = getController();
            // A controller without a storage library counts as unknown, because neither its name
            // nor its attributes could then be read through the library.
            const bool known = controller != nullptr && controller->getStorageApi() != nullptr;
            line(out, 19, "Controller:", known ? controller->getDisplayName() : "UNKNOWN");
            line(out, 19, "Ctrl Immediate:", known ? controller->getAttribute(s.CtrlAttrImmediate) : "UNKNOWN");
            break;
        }
    }
    // Runs once over the finished block, so attribute values need no escaping of their own; the
    // tabs and line feeds of the layout pass through unchanged.
    escapeNonPrintable(out);
    return out;
}

// Counts this node and everything below it through children, so a leaf gives 1. Associates are not
// counted.
std::size_t DeviceBase::getTreeSize() const {
    std::size_t size = 1;
    for (const DeviceBase* child : children_) size += child->getTreeSize();
    return size;
}

void DeviceBase::printTree(std::string& out) const {
    out.clear();
    // Reserves about 1024 bytes for each node to avoid repeated growth while the report is built.
    // It is an estimate, not a limit: a longer report still fits because the string grows.
    out.reserve(1024 * getTreeSize());
    std::string indent;
    printSubtree(out, indent);
}

// All levels of the recursion share one indent string, so each call must leave it as it found it.
void DeviceBase::printSubtree(std::string& out, std::string& indent) const {
    out += indent;
    // Every line feed is followed by the indent, so the whole block moves right. A detail block
    // ends in a line feed, so the one added below closes a line holding only the indent, which
    // separates the devices.
    out += Corvex::replaceAll(toString(), "\n", "\n" + indent);
    out += '\n';
    if (!associates_.empty()) {
        out += indent + "===== ASSOCIATES =====\n";
        // Associates are listed by name only; their details and children are not printed from
        // here.
        for (const DeviceBase* associate : associates_) {
            // A name may contain line feeds, since escapeNonPrintable keeps them, so it is
            // indented in the same way as a detail block.
            out += indent + Corvex::replaceAll(associate->getDisplayName(), "\n", "\n" + indent) + "\n";
        }
        out += indent + "=== END ASSOCIATES ===\n";
    }
    // One tab deeper for all children alike. A leaf adds and removes it as well, with no effect on
    // the output.
    indent += '\t';
    for (const DeviceBase* child : children_) child->printSubtree(out, indent);
    // Takes back the tab added above. Without it the next sibling of this node, and everything
    // printed after it, would drift to the right.
    indent.pop_back();
}

}  // namespace hal
