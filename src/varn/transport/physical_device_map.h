#pragma once
// The devices behind one controller or host bus adapter, as the discovery
// and flash operations look them up: by kind, all together, and by device
// number. Built from the controller's SCSI transport through the command
// cache's physical-device discovery (answered from the cache when the
// controller is cached). For a drive the controller does not list, collect
// adds the address an array controller builds from the drive's number alone.
//
// Kind keys: 0 physical drive, 1 tape drive, 5 expander, 6 SEP, 7 external
// array controller; other keys for devices of other types. The end devices
// that a CSMI adapter's topology shows but that could not be read are kept
// apart (unreadEndDevices) and are not devices of the map: no kind, the
// combined list or the number index holds them. The combined list holds the
// kinds in ascending key order; the device number of an
// address is its field 19 (0 when the field is empty, as on CSMI devices).
// The combined list and the number index are built on first use and again
// after collect changes the map.
#include <cstdint>
#include <optional>
#include <string>

#include "varn/common/failed_request.h"
#include "varn/common/list.h"
#include "varn/common/map.h"

class ConcreteSCSIDevice;

namespace Core::SysMod {

class PhysicalDeviceMap {
public:
    using AddressList = Common::list<std::string>;
    using iterator = AddressList::iterator;

    explicit PhysicalDeviceMap(const ConcreteSCSIDevice& controller);
    // The same from the controller's or adapter's device address.
    explicit PhysicalDeviceMap(std::string address);

    // The addresses of one kind, in discovery order. A kind not seen yet gets
    // an empty list (begin equals end).
    iterator begin(std::uint8_t key);
    iterator end(std::uint8_t key);
    // The number of addresses of one kind; 0, without adding the kind, when
    // there are none.
    std::size_t count(std::uint8_t key) const;

    // The addresses of the end devices found but not read (field 9 the
    // reason, Interface::SysMod::Discovery::BuildCSMIUnreadAddress), in SAS
    // address order; empty for every other controller.
    AddressList unreadEndDevices() const;

    // False when the controller's list of its devices could not be read:
    // the map then holds none, which says nothing of what is there.
    bool listRead() const;
    // What failed when the list could not be read, where the discovery
    // tells it (a CSMI adapter's open or request); else empty.
    std::string listFailure() const;
    // The request the list's read failed on, where one is known.
    std::optional<Common::FailedRequest> listFailedRequest() const;
    // Asks for a list that could not be read once more; answers listRead.
    bool readAgainIfUnread();

    // All addresses, kind after kind in ascending key order.
    iterator beginAll();
    iterator endAll();

    // The address of the device with the number (the later one when two
    // carry it), or the empty text. Answers out.
    const std::string& parseAddresses(std::string& out, std::uint16_t number);
    // Adds the number-only address of device `number` under the key when the
    // controller is an array controller (other controllers add nothing), then
    // answers parseAddresses of the number.
    const std::string& collect(std::string& out, const ConcreteSCSIDevice& controller, std::uint16_t number,
                               std::uint8_t key);

    // Readers of an address (the map is not used): its device kind code, the
    // phy and SAS address of its parent's and of its own CSMI protocol
    // address.
    static std::uint8_t deviceKind(const std::string& address);
    static std::uint8_t addressNumber(const std::string& address);
    static std::string addressText(const std::string& address);
    static std::uint8_t addressNumber2(const std::string& address);
    static std::string addressText2(const std::string& address);

private:
    void buildAll();
    void changed();

    std::string address_;
    Common::map<unsigned short, AddressList> byKind_;
    AddressList all_;
    Common::map<unsigned short, std::string> byNumber_;
};

}  // namespace Core::SysMod
