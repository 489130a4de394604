/*
 * Turns the flat list of attached devices into lookup tables keyed by position, and walks the
 * expander tree from the adapter downwards. The constructor fills the tables in three passes, the
 * second of which needs the result of the first. Afterwards the const methods only read them. The
 * walk is a free function over a plain table of children, so it can run without a device map.
 */
#include "varn/operations/discovery/csmi_topology.h"

#include "varn/common/text_helpers.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

using Core::SysMod::PhysicalDeviceMap;

// Phy 10 gives the prefix "0A". The fixed two digits matter, because walkCsmiExpanders cuts them
// off by position.
std::string csmiOwnKey(const std::string& address) {
    return Common::byteToHex(PhysicalDeviceMap::addressNumber2(address)) + PhysicalDeviceMap::addressText2(address);
}

std::string csmiParentKey(const std::string& address) {
    return Common::byteToHex(PhysicalDeviceMap::addressNumber(address)) + PhysicalDeviceMap::addressText(address);
}

bool isAttachedToAdapter(const std::string& address) {
    return PhysicalDeviceMap::addressText(address) == kCsmiAdapterSasAddress;
}

CsmiTopology::CsmiTopology(PhysicalDeviceMap& devices) {
    for (auto it = devices.begin(kCsmiExpanderKind); it != devices.end(kCsmiExpanderKind); ++it)
        expanders_.insert(csmiOwnKey(*it));
    // Needs the complete expander set from the pass above: a SEP whose parent is not a known
    // expander, such as one on the adapter itself, marks no enclosure.
    for (auto it = devices.begin(kCsmiSepKind); it != devices.end(kCsmiSepKind); ++it) {
        const std::string parent = csmiParentKey(*it);
        if (expanders_.contains(parent)) enclosureExpanders_.insert(parent);
    }
    for (auto it = devices.beginAll(); it != devices.endAll(); ++it) {
        const std::string& address = *it;
        const std::uint8_t kind = PhysicalDeviceMap::deviceKind(address);
        const std::string parent = csmiParentKey(address);
        if (kind == kCsmiExpanderKind) {
            const std::string own = csmiOwnKey(address);
            children_[parent].push_back(own);
            members_[own].push_back(address);
        } else if ((kind == kCsmiDriveKind || kind == kCsmiSepKind) && !isAttachedToAdapter(address)) {
            members_[parent].push_back(address);
        }
    }
}

bool CsmiTopology::isEnclosureDrive(const std::string& address) const {
    return enclosureExpanders_.contains(csmiParentKey(address));
}

void CsmiTopology::walkExpanders(const std::function<void(const std::string& key, unsigned depth)>& visit) const {
    walkCsmiExpanders(children_, visit);
}

namespace {

void walkFrom(const CsmiTopology::KeyLists& children, const std::string& key, unsigned depth,
              CsmiTopology::Keys& visited, const std::function<void(const std::string&, unsigned)>& visit) {
    // If A lists B below it and B lists A, the second arrival at A fails the insert and the
    // recursion ends. Depth is tested first, so a key met too deep is not marked and can still be
    // visited over a shorter path.
    if (depth > CsmiTopology::kMaxDepth || !visited.insert(key).second) return;
    visit(key, depth);
    auto below = children.find(key);
    if (below == children.end()) return;
    for (const std::string& child : below->second) walkFrom(children, child, depth + 1, visited, visit);
}

}  // namespace

void walkCsmiExpanders(const CsmiTopology::KeyLists& children,
                       const std::function<void(const std::string& key, unsigned depth)>& visit) {
    // One set serves all starting points, so an expander listed under two adapter phys is visited
    // once.
    CsmiTopology::Keys visited;
    for (const auto& [parent, keys] : children) {
        // Skips the two phy digits and compares the rest, so "00" and "01" followed by sixteen
        // zeros both count as the adapter. The size test keeps compare from throwing on a shorter
        // key.
        if (parent.size() < 2 || parent.compare(2, std::string::npos, kCsmiAdapterSasAddress) != 0) continue;
        for (const std::string& key : keys) walkFrom(children, key, 1, visited, visit);
    }
}

}  // namespace Operations
