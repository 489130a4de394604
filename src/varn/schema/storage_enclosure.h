#pragma once
// A box of drive bays: behind an array controller (one per distinct serial,
// with the drive cages of that box) or behind a host bus adapter through
// CSMI. Controller commands go to its owning controller.
//
// Behind a host bus adapter it also holds its SEP until SEP discovery
// publishes it, and the addresses of the drives behind the same expander.
//
// It is known by its serial text. A serial text holding a byte that is not
// printable (below 20h, 7Fh, or 80h and above) is replaced at construction
// by "CHK_" + the decimal CRC-32 of its bytes, so that the enclosure keeps
// its identity from one reenumeration and one run to the next.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/common/list.h"
#include "varn/common/pair.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class StorageEnclosure : public DeviceFrame<StorageEnclosure>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";

    // A port index and a box index on the controller, in that order.
    using PortBox = Common::pair<std::uint8_t, std::uint8_t>;
    using PortBoxes = Common::list<PortBox>;

    // Publishes "ATTR_NAME_TYPE", "ATTR_NAME_BOX" (decimal) and
    // "ATTR_NAME_SERIAL_NUMBER" (the serial number as given), then makes
    // the serial text printable. The port-box list starts empty.
    StorageEnclosure(std::uint8_t box, const std::string& serialNumber, const std::string& serialText);
    // Copies the serial text and the port-box list as they stand.
    StorageEnclosure(const StorageEnclosure& other) = default;
    ~StorageEnclosure() override = default;

    // Appends the position of a drive cage of the enclosure (an equal pair
    // is appended again).
    void AddPortBox(const PortBox& portBox);
    // The positions of the enclosure's drive cages, in the order added.
    PortBoxes GetPortBoxes();
    std::string GetSerialText();

    // The enclosure's own SEP, built by the discovery that found the
    // enclosure (behind a host bus adapter); empty otherwise.
    void SetSEP(Common::shared_ptr<Core::Device> sep);
    Common::shared_ptr<Core::Device> GetSEP();
    // The addresses of the drives that hang off the enclosure's expander.
    void SetDriveAddresses(const Common::list<std::string>& addresses);
    Common::list<std::string> GetDriveAddresses() const;

    // Another enclosure with the same serial text.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",SE:" + the serial text.
    std::string UniqueIdText() override;
    // From a rediscovered enclosure: its serial text, its port-box list, its
    // SEP and its drive addresses (the drives found this time, so that a
    // drive added behind the expander is seen). The attributes are left to
    // the merge.
    void Update(Common::shared_ptr<Core::Device> newer) override;

    // The serial text as an enclosure keeps it: unchanged when every byte
    // is printable (an empty text included), else "CHK_" + the decimal
    // CRC-32 of all its bytes.
    static std::string PrintableSerialText(const std::string& serialText);

private:
    std::string serialText_;
    PortBoxes portBoxes_;
    Common::shared_ptr<Core::Device> sep_;
    Common::list<std::string> driveAddresses_;
};

using VisitorStorageEnclosure = Visitor<StorageEnclosure>;

}  // namespace Schema
