/*
 * Turns the values of a finished run into one JSON text and works out the identity each device has
 * in it. The identity comes from a device's attributes through identityOf, or from its name alone
 * through identityOfNamed. renderRunRecord then builds the document from the inside out: each
 * nested object or array is finished as a string of its own and handed to the enclosing Members as
 * a raw value. Strings reach the output through quoted, and outside texts pass
 * escapeControlCharacters before that, so escaping happens in one place.
 */
#include "corvex/installer/run_record.h"

#include <cctype>
#include <cstdio>

#include "corvex/devices/flash_device_base.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/runtime/text_helpers.h"

namespace Corvex {
namespace {

// A text as JSON takes it, quoted. Valid UTF-8 passes; any other byte is
// the character of its value (U+0080 to U+00FF).
std::string quoted(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Each branch moves i on by the bytes it consumed: one, or the whole length of a valid UTF-8
    // sequence.
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        char hex[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of a UTF-8 sequence that starts here, or 0.
            std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            // A sequence cut short by the end of the text, or with a byte that is no continuation
            // byte, sets length to 0. The tests below therefore read bytes[i + 1] only where it
            // exists.
            for (std::size_t k = 1; length != 0 && k < length; ++k)
                if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80) length = 0;
            // Overlong forms and surrogates are no UTF-8.
            if (length == 3 && ((c == 0xE0 && bytes[i + 1] < 0xA0) || (c == 0xED && bytes[i + 1] >= 0xA0))) length = 0;
            // After F0 the second byte must be at least 0x90 and after F4 below it, which keeps
            // four-byte sequences within U+10000 to U+10FFFF.
            if (length == 4 && ((c == 0xF0 && bytes[i + 1] < 0x90) || (c == 0xF4 && bytes[i + 1] >= 0x90))) length = 0;
            if (length == 0) {
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out + "\"";
}

// An outside text as the logs show it, quoted for JSON.
std::string shown(const std::string& text) { return quoted(escapeControlCharacters(text)); }

// An I/O control's code or a miniport request's function: "0x2D1400", "0x3".
std::string hexCode(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Padded to two digits, so 6 becomes 0x06; hexCode above does not pad.
std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Six significant digits without trailing zeros: 30.0 becomes 30 and 0.5 stays 0.5. The value must
// be finite, since JSON has no number for infinity or NaN.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Writes "name": value pairs, comma-separated, at one indent.
class Members {
public:
    // Keeps a reference to the caller's string, which must outlive this object. The caller writes
    // the opening brace before the first member and the closing one after the last.
    Members(std::string& out, const std::string& indent) : out_(out), indent_(indent) {}
    // The value goes in as it stands, so it must already be valid JSON: a number, a literal, a
    // quoted string or a finished object. The separator is written before a member, not after it,
    // so no comma is left hanging at the end.
    void raw(const std::string& name, const std::string& value) {
        out_ += (first_ ? "\n" : ",\n") + indent_ + quoted(name) + ": " + value;
        first_ = false;
    }
    void text(const std::string& name, const std::string& value) { raw(name, quoted(value)); }
    // For texts that come from devices or the command line; text() is for words the program chose
    // itself.
    void outside(const std::string& name, const std::string& value) { raw(name, shown(value)); }
    void integer(const std::string& name, std::int64_t value) { raw(name, std::to_string(value)); }
    void flag(const std::string& name, bool value) { raw(name, value ? "true" : "false"); }

private:
    std::string& out_;
    std::string indent_;
    bool first_ = true;
};

// Optional fields are written only when set, so a missing member means there was no such value,
// which differs from a value of zero. The members kind and text are written in each case, with
// "none" standing in for an empty kind.
std::string reasonObject(const hal::RequestAnswer& r, const std::string& indent) {
    std::string out = "{";
    Members m(out, indent + "  ");
    if (!r.request.empty()) m.text("request", r.request);
    m.text("kind", r.kind.empty() ? "none" : r.kind);
    if (r.opcode) m.text("opcode", hexByte(*r.opcode));
    if (r.bmicOpcode) m.text("bmicOpcode", hexByte(*r.bmicOpcode));
    if (!r.ioctl.empty()) m.outside("ioctl", r.ioctl);
    if (r.controlCode) m.text("controlCode", hexCode(*r.controlCode));
    if (!r.signature.empty()) m.outside("signature", r.signature);
    if (r.function) m.text("function", hexCode(*r.function));
    if (!r.target.empty()) m.outside("target", r.target);
    if (!r.answer.empty()) m.text("answer", r.answer);
    if (r.scsiStatus) m.text("scsiStatus", hexByte(*r.scsiStatus));
    if (r.senseKey) {
        // A sense key is a four-bit value, so it gets one digit: 5 becomes 0x5, where the bytes
        // below would be 0x05.
        char key[8];
        std::snprintf(key, sizeof key, "0x%X", *r.senseKey);
        m.text("senseKey", key);
    }
    if (r.asc) m.text("asc", hexByte(*r.asc));
    if (r.ascq) m.text("ascq", hexByte(*r.ascq));
    if (r.nvmeStatus) m.text("nvmeStatus", hexByte(*r.nvmeStatus));
    if (r.commandStatus) m.integer("commandStatus", *r.commandStatus);
    if (r.systemError) m.integer("systemError", *r.systemError);
    if (r.seconds) m.raw("seconds", number(*r.seconds));
    if (r.bytes) m.integer("bytes", static_cast<std::int64_t>(*r.bytes));
    m.outside("text", r.text);
    return out + "\n" + indent + "}";
}

// A bare null marks a value that was not read, as against "" for one that was read and is blank.
std::string optionalText(const std::optional<std::string>& text) { return text ? shown(*text) : "null"; }

// Identity fields that are empty are left out, while the three revisions and the line appear in
// each entry, as null when there is nothing to show. The indent is that of the closing brace;
// members stand two spaces deeper.
std::string deviceObject(const RunRecord::Device& device, const std::string& indent) {
    const DeviceIdentity& id = device.identity;
    const DeviceOutcome& o = device.outcome;
    std::string out = "{";
    Members m(out, indent + "  ");
    m.outside("name", device.name);
    m.text("class", id.deviceClass);
    if (!id.protocol.empty()) m.text("protocol", id.protocol);
    if (!id.serial.empty()) m.outside("serial", id.serial);
    if (!id.sasAddress.empty()) m.outside("sasAddress", id.sasAddress);
    if (!id.slot.empty()) m.outside("slot", id.slot);
    if (!id.controller.empty()) m.outside("controller", id.controller);
    m.raw("revisionBefore", optionalText(id.revisionBefore));
    m.raw("revisionAfter", optionalText(o.revisionAfter));
    m.raw("pendingRevision", optionalText(o.pendingRevision));
    m.text("value", valueName(o.value));
    // A device that was not wanted is explained by its rule, so it gets no reason object further
    // down.
    if (o.value == DeviceValue::NotWanted) {
        m.text("rule", o.rule);
        if (!o.versionRule.empty()) m.text("versionRule", o.versionRule);
    }
    if (o.value == DeviceValue::LeftOut) {
        m.text("by", o.by == LeftOutBy::Interrupt ? "interrupt" : "given-up");
        if (o.unfinished) m.flag("unfinished", true);
    }
    // The status its flash ended with, and whether that attempt failed.
    if (o.status >= 0) m.integer("status", o.status);
    // Written apart from the value, because a device can end in a success value although an
    // attempt on it failed.
    if (o.attemptFailed) m.flag("flashFailed", true);
    // These three values count as success even where the new firmware still waits for a reboot or
    // a power cycle.
    const bool success = o.value == DeviceValue::RunsNew || o.value == DeviceValue::WaitsReboot ||
                         o.value == DeviceValue::WaitsPowerCycle;
    // A success with a failed attempt behind it still gets a reason, so that the failure can be
    // traced.
    if (o.value != DeviceValue::NotWanted && (!success || o.attemptFailed)) {
        // Works on a copy, so the record itself stays as it was. Target and text are filled in
        // only where the outcome left them empty: the target with the device's name, the text from
        // the interruption, the abandoned task or the outcome's message.
        hal::RequestAnswer reason = o.reason;
        if (reason.target.empty()) reason.target = device.name;
        if (reason.text.empty()) reason.text = o.value == DeviceValue::LeftOut
                                                   ? (o.by == LeftOutBy::Interrupt ? "the run was interrupted"
                                                                                   : "its flash task was given up")
                                                   : failureReason(o.message);
        m.raw("reason", reasonObject(reason, indent + "  "));
    }
    m.raw("line", device.line.empty() ? "null" : shown(device.line));
    return out + "\n" + indent + "}";
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// What stands in the last parentheses of a name: the controller it names.
std::string lastParenthesised(const std::string& name) {
    // A name that does not end in a closing parenthesis names no controller, even if it holds a
    // pair further in.
    if (name.empty() || name.back() != ')') return {};
    int depth = 0;
    // Walks back from the end and counts depth, so nested pairs stay inside the result. For "Port
    // (A (B))" the depth goes 1, 2, 1 and reaches 0 at index 5; substr(6, 5) then gives "A (B)",
    // without the outer pair.
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        if (name[i] == '(' && --depth == 0) return name.substr(i + 1, name.size() - i - 2);
    }
    return {};
}

// Gives addresses one form, lower case behind 0x, so that those from attributes and those from
// names can be compared. A blank input stays empty and does not become a bare 0x.
std::string addressText(const std::string& hex) {
    const std::string digits = trim(hex);
    if (digits.empty()) return {};
    std::string lower = "0x";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char c : digits) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

// Fills in what holds for all devices first, then what depends on the type. The class stays empty
// for a type that no branch recognises.
DeviceIdentity identityOf(const hal::DeviceBase& device) {
    DeviceIdentity id;
    const hal::StorageApiInterface* api = device.getStorageApi();
    const std::int32_t type = device.getType();
    const hal::DeviceBase* controller = device.getController();
    // A device that is its own controller does not stand behind one, so the pointer is compared
    // with the device itself.
    if (controller != nullptr && controller != &device) id.controller = controller->getDisplayName();
    const std::string version = device.getFirmwareVersion();
    // A version the inventory read (blanks alone included); none where no
    // read brought one.
    if (!version.empty()) id.revisionBefore = trim(version);
    // The attribute names used below come from the storage interface. Without it, only the
    // controller and the revision can be given.
    if (api == nullptr) return id;
    auto attribute = [&](const std::string& identifier) { return trim(device.getAttribute(identifier)); };
    switch (type) {
    case hal::DeviceBase::TypeArrayController:
        id.deviceClass = "controller";
        id.slot = attribute(api->CtrlAttrSlot);
        id.serial = attribute(api->CtrlAttrSerialNumber);
        // Drops the name set above: a controller is recorded as standing behind nothing. The
        // adapter and failed controller branches do the same.
        id.controller.clear();
        break;
    case hal::DeviceBase::TypeHba:
    case hal::DeviceBase::TypeCsmiHba:
    case hal::DeviceBase::TypeNvmeAdapter:
        id.deviceClass = "hba";
        id.slot = attribute(api->HbaAttrSlot);
        id.controller.clear();
        break;
    case hal::DeviceBase::TypeSep:
        id.deviceClass = "sep";
        id.sasAddress = addressText(attribute(api->SEPAttrWWID));
        break;
    default:
        // A controller whose identity did not come back is a controller all
        // the same.
        if (device.getAttribute(api->AttrType) == api->FailedCtrlAttrNameType) {
            id.deviceClass = "controller";
            id.slot = attribute(api->CtrlAttrSlot);
            id.controller.clear();
        } else if (const auto* drive = dynamic_cast<const hal::FlashDevice::Disk*>(&device)) {
            id.deviceClass = "drive";
            // A drive that is neither NVMe nor SATA is recorded as SAS.
            id.protocol = drive->isKind(hal::FlashDevice::Disk::KindNvme)   ? "nvme"
                          : drive->isKind(hal::FlashDevice::Disk::KindSata) ? "sata"
                                                                            : "sas";
            id.serial = attribute(api->PhysicalDriveAttrSerialNumber);
            // The interface is asked for the address first, and the WWID attribute serves when
            // that brings nothing. An NVMe drive does not fall back to it, so its WWID does not
            // appear as a SAS address.
            std::string address =
                const_cast<hal::StorageApiInterface*>(api)->GetDriveSasAddress(device.getUniqueId());
            if (address.empty() && id.protocol != "nvme") address = attribute(api->PhysicalDriveAttrWWID);
            id.sasAddress = addressText(address);
        }
        break;
    }
    return id;
}

// Goes by how the name starts, so these prefixes must stay in step with the names the inventory
// gives. Serial, slot and revision stay unset, as a name does not carry them in a form read here.
DeviceIdentity identityOfNamed(const std::string& name) {
    DeviceIdentity id;
    id.controller = lastParenthesised(name);
    if (startsWith(name, "Enclosure processor")) {
        id.deviceClass = "sep";
    } else if (startsWith(name, "Enclosure, ")) {
        // An enclosure box its controller lists (it holds no firmware the
        // run flashes; it stands in the record where it could not be read).
        id.deviceClass = "enclosure";
    } else if (startsWith(name, "NVMe drive")) {
        id.deviceClass = "drive";
        id.protocol = "nvme";
    } else if (startsWith(name, "Drive") || startsWith(name, "SAS address") || startsWith(name, "Tape")) {
        id.deviceClass = "drive";
        static const std::string kAddress = "SAS address ";
        if (startsWith(name, kAddress)) {
            // In "SAS address 5000B5A000000031 on phy 0" the prefix takes 12 characters and the
            // next blank is at 28, so 16 digits are cut out and become 0x5000b5a000000031. If no
            // blank follows, the rest of the name is taken.
            const std::size_t end = name.find(' ', kAddress.size());
            id.sasAddress = addressText(name.substr(kAddress.size(), end - kAddress.size()));
        }
    } else {
        // A name with no known prefix is taken for a controller. What stands in its parentheses
        // then names no other controller, so it is cleared.
        id.deviceClass = "controller";
        id.controller.clear();
    }
    return id;
}

// Members appear in the order of the calls below. A change to their names or meaning affects
// readers of the record, who can tell its form by format and formatVersion.
std::string renderRunRecord(const RunRecord& record) {
    std::string out = "{";
    Members m(out, "  ");
    m.text("format", "corvex-run-record");
    m.integer("formatVersion", 1);
    {
        // The inner Members indents by four spaces, and the closing brace is added with two, to
        // line up with the outer member.
        std::string package = "{";
        Members p(package, "    ");
        p.outside("version", record.packageVersion);
        m.raw("package", package + "\n  }");
    }
    {
        std::string arguments = "[";
        // Arguments stay on one line in the order they were given; with none, the result is [].
        for (std::size_t i = 0; i < record.arguments.size(); ++i)
            arguments += (i == 0 ? "" : ", ") + shown(record.arguments[i]);
        m.raw("arguments", arguments + "]");
    }
    m.text("started", record.started);
    m.flag("interrupted", record.interrupted);
    {
        std::string answer = "{";
        Members a(answer, "    ");
        a.integer("internalStatus", record.internalStatus);
        a.integer("status", record.status);
        a.outside("sentence", record.sentence);
        m.raw("answer", answer + "\n  }");
    }
    {
        std::string counts = "{";
        Members c(counts, "    ");
        c.integer("activated", record.activated);
        c.integer("rebootNeeded", record.rebootNeeded);
        c.integer("powerCycleNeeded", record.powerCycleNeeded);
        c.integer("mayHold", record.mayHold);
        c.integer("failedAttempts", record.failedAttempts);
        c.integer("interruptedAttempts", record.interruptedAttempts);
        c.integer("notFlashedByCorvex", record.notFlashedByCorvex);
        c.integer("notFlashedByUser", record.notFlashedByUser);
        c.integer("notRead", record.notRead);
        m.raw("counts", counts + "\n  }");
    }
    std::string devices = "[";
    for (std::size_t i = 0; i < record.devices.size(); ++i)
        devices += (i == 0 ? "\n    " : ",\n    ") + deviceObject(record.devices[i], "    ");
    // An empty list closes as [] on the same line; otherwise the bracket goes on its own line
    // under the last entry.
    m.raw("devices", devices + (record.devices.empty() ? "]" : "\n  ]"));
    return out + "\n}\n";
}

}  // namespace Corvex
