#pragma once
// The SAS topology behind a CSMI host bus adapter, as its attached-device
// map reports it. Every device address carries its own CSMI protocol
// address ("CSMI:" phy ":" SAS address, field 21) and its parent's (field
// 24); a device's position key is its phy as two upper-case hexadecimal
// digits followed by its SAS address text, and its parent key is formed the
// same way from the parent protocol address, so a device's parent key is the
// own key of the device it hangs from. A parent SAS address of sixteen zeros
// stands for the adapter itself.
//
// The tables are built once from the map and then only read: the expanders
// (kind 5), the expanders that carry an enclosure processor (kind 6), the
// expanders attached below each parent key, and what hangs from each
// expander (its own address first, then its drives and SEPs in map order).
// The expander walk visits each expander once, so a topology that names an
// expander below itself cannot make it loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/common/set.h"

namespace Core::SysMod {
class PhysicalDeviceMap;
}

namespace Operations {

// Device kinds of the attached-device map that the topology looks at.
inline constexpr std::uint8_t kCsmiDriveKind = 0;
inline constexpr std::uint8_t kCsmiExpanderKind = 5;
inline constexpr std::uint8_t kCsmiSepKind = 6;

// The SAS address a device attached to the adapter names as its parent's.
inline constexpr const char* kCsmiAdapterSasAddress = "0000000000000000";

// The position key of the device itself, and of the device it hangs from.
std::string csmiOwnKey(const std::string& address);
std::string csmiParentKey(const std::string& address);
// Whether the device hangs from the adapter itself.
bool isAttachedToAdapter(const std::string& address);

class CsmiTopology {
public:
    using Keys = Common::set<std::string>;
    using KeyLists = Common::map<std::string, Common::list<std::string>>;

    // The deepest expander chain the walk follows (the adapter's own
    // expanders are at depth 1).
    static constexpr unsigned kMaxDepth = 64;

    explicit CsmiTopology(Core::SysMod::PhysicalDeviceMap& devices);

    // Own keys of every expander.
    const Keys& expanderKeys() const { return expanders_; }
    // Keys of the expanders that a SEP hangs from.
    const Keys& enclosureExpanderKeys() const { return enclosureExpanders_; }
    // Parent key -> keys of the expanders attached there, in map order.
    const KeyLists& children() const { return children_; }
    // Expander key -> the expander's own address, then the addresses of the
    // drives and SEPs attached to it, in map order.
    const KeyLists& members() const { return members_; }

    // A drive whose expander carries a SEP: it belongs to that enclosure.
    bool isEnclosureDrive(const std::string& address) const;

    // Visits the expanders attached to the adapter (depth 1), each followed
    // by the expanders below it (depth + 1), children in map order; parents
    // are taken in key order. No expander is visited twice, and nothing
    // deeper than kMaxDepth is visited.
    void walkExpanders(const std::function<void(const std::string& key, unsigned depth)>& visit) const;

private:
    Keys expanders_;
    Keys enclosureExpanders_;
    KeyLists children_;
    KeyLists members_;
};

// The walk of walkExpanders over a table of parent key -> attached
// expander keys.
void walkCsmiExpanders(const CsmiTopology::KeyLists& children,
                       const std::function<void(const std::string& key, unsigned depth)>& visit);

}  // namespace Operations
