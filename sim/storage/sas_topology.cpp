/*
 * Builds the SAS side of an adapter from a scenario object in two passes. The first walks the phy
 * lists recursively, creates each device it meets, places it in the adapter's directory and notes
 * where every phy leads. The second turns those notes into phy descriptions and hands them to the
 * adapter and the expander models. The split lets a phy name a device that is defined further on,
 * and both passes share the node list, whose indexes stand for the devices.
 */
#include "sim/storage/sas_topology.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/storage/device_fault.h"
#include "sim/storage/sas_expander_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {
namespace {

using json = nlohmann::json;

constexpr std::size_t kAdapterMaxPhys = 32;    // the CSMI phy table holds 32
constexpr std::size_t kExpanderMaxPhys = 255;  // phy identifiers are one byte
constexpr unsigned kMaxRepeat = 4096;
constexpr SasAddress kDefaultAdapterAddress = {0x50, 0x00, 0xB5, 0xA0, 0xA0, 0x00, 0x00, 0x00};
constexpr SasAddress kDefaultAddressBase = {0x50, 0x00, 0xB5, 0xA0, 0xB0, 0x00, 0x00, 0x00};

std::string addressText(const SasAddress& address) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : address) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Adds n to a big-endian address, carrying from the last byte upwards: adding 1 to an address
// ending in 00 FF gives 01 00. The loop stops once nothing is left to carry, and a carry out of
// the first byte is dropped.
SasAddress plus(SasAddress address, std::uint64_t n) {
    for (std::size_t i = 8; i-- > 0 && n;) {
        n += address[i];
        address[i] = static_cast<std::uint8_t>(n);
        n >>= 8;
    }
    return address;
}

// Where one phy of the adapter or of an expander leads.
struct PendingPhy {
    enum class To { Vacant, Node, Reference, Upstream };
    To to = To::Vacant;
    std::size_t node = 0;   // To::Node
    std::string reference;  // To::Reference: a device name
    std::string path;       // the scenario member, for errors
    bool virtualPhy = false;
};

// A device defined within the topology. Both pointers refer to objects owned elsewhere, the device
// by the adapter's directory and the expander by that device's smp pointer, so they hold only
// while the directory keeps the device in place.
struct Node {
    PlacedDevice* device = nullptr;
    SasExpanderModel* expander = nullptr;  // null: an end device
    SasDeviceType type = SasDeviceType::EndDevice;
    std::uint8_t targets = kSasSsp;
    std::vector<PendingPhy> phys;          // an expander's
    std::optional<std::size_t> parent;     // where it was defined; none: the adapter
};

class Loader {
public:
    Loader(AdapterModel& adapter, StateStore* state) : adapter_(adapter), devices_(adapter.devices()), state_(state) {}
    void load(ScenarioObject& topology);

private:
    std::vector<PendingPhy> readPhys(ScenarioObject& owner, std::optional<std::size_t> ownerNode, bool repeated,
                                     std::size_t limit);
    std::size_t readDevice(const json& entry, const std::string& path, std::optional<std::size_t> parent,
                           bool repeated);
    // The attachment a link to the pending phy's device shows, and the
    // topology node it reaches (none for the adapter, a device of the
    // adapter's list, or nothing).
    SasPhy resolve(const PendingPhy& pending, std::optional<std::size_t> owner, std::optional<std::size_t>& reached);
    SasPhy towards(std::size_t node) const;
    void link();

    AdapterModel& adapter_;
    TargetDirectory& devices_;
    StateStore* state_;
    // Grows while expanders are being read, so links between nodes are kept as indexes; a
    // reference into it would not survive a nested readDevice.
    std::vector<Node> nodes_;
    // Holds topology devices only; the directory also knows devices that the adapter had before.
    std::map<std::string, std::size_t> byName_;
    std::vector<PendingPhy> adapterPhys_;
    // Advances only when an entry gives no address of its own.
    SasAddress nextAddress_{};
    std::uint8_t linkRate_ = kSasRate12G;
    // An entry inside a repeated expander is read again under the same path, so its numbering runs
    // on: 2 expanders with 3 drives each number the drives 0 to 5.
    std::map<std::string, unsigned> instances_;  // copies made of each entry, by its member path
    unsigned unnamed_ = 0;
};

// Expands each "phys" entry into single phys, in order, so that the position in the result is the
// phy identifier. "count" repeats the attached device and "width" gives each copy a wide port:
// count 2 with width 4 makes two devices and eight phys. A device given by name is not copied, so
// all eight phys would then lead to the same one.
std::vector<PendingPhy> Loader::readPhys(ScenarioObject& owner, std::optional<std::size_t> ownerNode, bool repeated,
                                         std::size_t limit) {
    std::vector<PendingPhy> phys;
    for (ScenarioObject& p : owner.objects("phys")) {
        unsigned count = p.number<unsigned>("count", 1, 1, kMaxRepeat);
        unsigned width = p.number<unsigned>("width", 1, 1, static_cast<unsigned>(limit));
        bool upstream = p.flag("upstream", false);
        bool virtualPhy = p.flag("virtual", false);
        const json* attached = p.raw("attached");
        // An explicit null means the same as leaving the member out: a vacant phy.
        if (attached && attached->is_null()) attached = nullptr;
        if (!ownerNode && upstream) p.fail("upstream", "applies only to the phys of an expander");
        if (!ownerNode && virtualPhy) p.fail("virtual", "applies only to the phys of an expander");
        if (upstream && attached) p.fail("attached", "cannot stand beside \"upstream\"");
        if (attached && !attached->is_string() && !attached->is_object())
            p.fail("attached", "needs a device entry or the name of a device");
        for (unsigned c = 0; c < count; ++c) {
            PendingPhy pending;
            pending.path = p.memberPath("attached");
            pending.virtualPhy = virtualPhy;
            if (upstream) {
                pending.to = PendingPhy::To::Upstream;
            } else if (attached && attached->is_string()) {
                pending.to = PendingPhy::To::Reference;
                pending.reference = attached->get<std::string>();
            } else if (attached) {
                pending.to = PendingPhy::To::Node;
                pending.node = readDevice(*attached, pending.path, ownerNode, repeated || count > 1);
            }
            // The device was read once above; copying the note puts the same node on each phy of
            // the wide port.
            for (unsigned w = 0; w < width; ++w) {
                if (phys.size() == limit)
                    owner.fail("phys", "lists more than " + std::to_string(limit) +
                                           (ownerNode ? " phys (an expander's phy identifiers are one byte)"
                                                      : " phys (the adapter's phy table holds 32)"));
                phys.push_back(pending);
            }
        }
        p.finish();
    }
    return phys;
}

// Creates one device with its name, address and model, and returns its node index. For an expander
// it calls readPhys, which calls back here for each nested entry, so a parent always has a lower
// index than the devices it holds.
std::size_t Loader::readDevice(const json& entry, const std::string& path, std::optional<std::size_t> parent,
                               bool repeated) {
    if (!entry.is_object()) scenarioFail(path, "needs a device entry or the name of a device");
    // The device's own members, with the SAS address it is given written in
    // (below), so that a model reporting its address reports this one.
    json members = entry;
    ScenarioObject e(members, path);
    std::string kind = e.requiredText("kind");
    // Copies are told apart by this number in both name and address: "d" with an address ending in
    // 10 and count 3 gives "d.0", "d.1" and "d.2" with addresses ending in 10, 11 and 12.
    unsigned copy = repeated ? instances_[path]++ : 0;
    auto given = e.optionalText("name");
    std::string name = given ? (repeated ? *given + "." + std::to_string(copy) : *given)
                             : adapter_.info().name + ".sas" + std::to_string(unnamed_++);
    if (devices_.byName(name)) e.fail("name", "\"" + name + "\" names another device of the adapter");
    SasAddress address{};
    if (auto explicitAddress = readEightBytes(e, "sasAddress")) {
        address = plus(*explicitAddress, copy);
    } else {
        address = nextAddress_;
        nextAddress_ = plus(nextAddress_, 1);
    }
    // Generated addresses are checked too, because the counter does not skip one that another
    // device already has.
    if (devices_.bySasAddress(address.data()))
        e.fail("sasAddress", addressText(address) + " is the address of another device of the adapter");
    members["sasAddress"] = addressText(address);
    e.optionalText("sasAddress");  // known, also where the loader gave it

    PlacedDevice device;
    device.name = name;
    device.kind = kind;
    device.sasAddress = address;
    for (ScenarioObject& f : e.objects("faults")) device.faults.push_back(readDeviceFault(f));
    Node node;
    node.parent = parent;
    // The node is appended only later, but nothing before that changes the list, so the index
    // holds.
    std::size_t index = nodes_.size();
    if (kind == "sasExpander") {
        if (e.has("protocol")) e.fail("protocol", "applies only to end devices");
        SasExpanderState state;
        state.name = name;
        state.sasAddress = address;
        state.fanout = e.flag("fanout", false);
        auto model = std::make_shared<SasExpanderModel>(std::move(state));
        node.expander = model.get();
        // Read back through the model because the local state has been moved from.
        node.type = node.expander->state().fanout ? SasDeviceType::FanoutExpander : SasDeviceType::EdgeExpander;
        node.targets = kSasSmp;
        device.smp = std::move(model);
        // The expander is registered before its phys are read, so that nested entries find its
        // name and address taken and can use its index as their parent.
        node.device = &devices_.add(std::move(device));
        nodes_.push_back(node);
        byName_[name] = index;
        // Collected in a local first; the nested calls may reallocate nodes_, so the element is
        // looked up by index afterwards.
        std::vector<PendingPhy> phys = readPhys(e, index, repeated, kExpanderMaxPhys);
        nodes_[index].phys = std::move(phys);
        e.finish();
        return index;
    }
    std::string protocol = e.text("protocol", kind == "sataDrive" ? "sata" : "ssp");
    if (protocol != "ssp" && protocol != "sata") e.fail("protocol", "is \"" + protocol + "\", not \"ssp\" or \"sata\"");
    node.targets = protocol == "sata" ? kSasSata : kSasSsp;
    TargetContext context{e, name, devices_, state_};
    // The maker reads the members of its kind from the same object, so finish has to wait until it
    // is done.
    TargetModels models = makeTarget(kind, context);
    e.finish();
    device.scsi = std::move(models.scsi);
    device.smp = std::move(models.smp);
    node.device = &devices_.add(std::move(device));
    nodes_.push_back(node);
    byName_[name] = index;
    return index;
}

// Describes a link as seen from its other end, looking at this node. The attached phy, rate and
// routing are left for resolve and link to fill in.
SasPhy Loader::towards(std::size_t index) const {
    const Node& node = nodes_[index];
    SasPhy phy;
    phy.attachedType = node.type;
    phy.attachedTargets = node.targets;
    phy.attachedAddress = *node.device->sasAddress;
    return phy;
}

SasPhy Loader::resolve(const PendingPhy& pending, std::optional<std::size_t> owner,
                       std::optional<std::size_t>& reached) {
    reached.reset();
    SasPhy phy;
    switch (pending.to) {
    // Returns before the rate is set, so a vacant phy reports an unknown link rate.
    case PendingPhy::To::Vacant: return phy;
    case PendingPhy::To::Node:
        reached = pending.node;
        phy = towards(pending.node);
        break;
    case PendingPhy::To::Upstream: {
        // The owner always has a value here, since readPhys refuses "upstream" on the adapter's
        // own phys.
        std::optional<std::size_t> parent = nodes_[*owner].parent;
        if (parent) {
            reached = parent;
            phy = towards(*parent);
        } else {
            // An expander defined directly under the adapter sees it as an end device with
            // initiator protocols only and the adapter's address.
            phy.attachedType = SasDeviceType::EndDevice;
            phy.attachedInitiators = kSasSsp | kSasStp | kSasSmp;
            phy.attachedAddress = adapter_.sasPhys().sasAddress;
        }
        phy.routing = SasRouting::Subtractive;
        break;
    }
    case PendingPhy::To::Reference: {
        // Topology names come first, because a node knows its exact type. Other devices of the
        // adapter are described from their models below, and reached stays empty for them, so link
        // does not pair their phys.
        auto found = byName_.find(pending.reference);
        if (found != byName_.end()) {
            reached = found->second;
            phy = towards(found->second);
            break;
        }
        PlacedDevice* device = devices_.byName(pending.reference);
        if (!device) scenarioFail(pending.path, "is \"" + pending.reference + "\", which names no device of the adapter");
        if (!device->sasAddress)
            scenarioFail(pending.path, "names \"" + pending.reference + "\", a device without a SAS address");
        phy.attachedAddress = *device->sasAddress;
        // With no node to ask, a device that answers SMP but not SCSI is taken for an edge
        // expander.
        if (device->smp && !device->scsi) {
            phy.attachedType = SasDeviceType::EdgeExpander;
            phy.attachedTargets = kSasSmp;
        } else {
            phy.attachedType = SasDeviceType::EndDevice;
            phy.attachedTargets = device->kind == "sataDrive" ? kSasSata : kSasSsp;
        }
        break;
    }
    }
    // Vacant phys have already returned, so any type other than an end device is an expander here.
    // Upward phys keep the subtractive routing set above.
    if (pending.to != PendingPhy::To::Upstream && phy.attachedType != SasDeviceType::EndDevice)
        phy.routing = SasRouting::Table;
    phy.linkRate = linkRate_;
    phy.virtualPhy = pending.virtualPhy;
    return phy;
}

// Resolves every phy, then pairs the links between a parent and the
// expanders it holds: the k-th parent phy to an expander and the expander's
// k-th upward phy name each other as attached phy.
void Loader::link() {
    struct Resolved {
        std::vector<SasPhy> phys;
        std::vector<std::optional<std::size_t>> reached;
    };
    auto resolveAll = [this](const std::vector<PendingPhy>& pending, std::optional<std::size_t> owner) {
        Resolved r;
        for (const PendingPhy& p : pending) {
            std::optional<std::size_t> reached;
            r.phys.push_back(resolve(p, owner, reached));
            r.reached.push_back(reached);
        }
        return r;
    };
    // Everything is resolved before any pairing, since each pair writes to both ends of a link.
    Resolved adapter = resolveAll(adapterPhys_, std::nullopt);
    // Indexed like nodes_; the entries of end devices stay empty.
    std::vector<Resolved> expanders(nodes_.size());
    for (std::size_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n].expander) expanders[n] = resolveAll(nodes_[n].phys, n);

    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        if (!nodes_[n].expander) continue;
        std::optional<std::size_t> parent = nodes_[n].parent;
        Resolved& above = parent ? expanders[*parent] : adapter;
        // With a parent's phys 0 to 3 leading to an expander whose phys 24 to 27 are upstream,
        // down is 0 to 3 and up is 24 to 27. Parent phy 0 then names 24 and expander phy 24 names
        // 0, and so on.
        std::vector<std::size_t> down, up;
        for (std::size_t i = 0; i < above.reached.size(); ++i)
            if (above.reached[i] == n) down.push_back(i);
        for (std::size_t i = 0; i < nodes_[n].phys.size(); ++i)
            if (nodes_[n].phys[i].to == PendingPhy::To::Upstream) up.push_back(i);
        // When the lists differ in length, the phys left over keep attached phy 0.
        for (std::size_t k = 0; k < down.size() && k < up.size(); ++k) {
            above.phys[down[k]].attachedPhy = static_cast<std::uint8_t>(up[k]);
            expanders[n].phys[up[k]].attachedPhy = static_cast<std::uint8_t>(down[k]);
        }
    }
    // The lists are moved out only now, because the pairing above still writes to them through its
    // reference.
    adapter_.sasPhys().phys = std::move(adapter.phys);
    for (std::size_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n].expander) nodes_[n].expander->state().phys = std::move(expanders[n].phys);
}

constexpr std::pair<const char*, std::uint8_t> kLinkRates[] = {
    {"1.5G", kSasRate1_5G}, {"3G", kSasRate3G}, {"6G", kSasRate6G}, {"12G", kSasRate12G}};

// The addresses and the link rate have to be set before the phys are read and linked: readDevice
// draws on the address counter, and resolve uses the adapter's address and the rate.
void Loader::load(ScenarioObject& topology) {
    adapter_.sasPhys().sasAddress = readEightBytes(topology, "sasAddress").value_or(kDefaultAdapterAddress);
    nextAddress_ = readEightBytes(topology, "addressBase").value_or(kDefaultAddressBase);
    if (auto rate = topology.optionalText("linkRate")) {
        bool known = false;
        for (const auto& [name, code] : kLinkRates)
            if (*rate == name) {
                linkRate_ = code;
                known = true;
            }
        if (!known) topology.fail("linkRate", "is \"" + *rate + "\", not one of \"1.5G\", \"3G\", \"6G\", \"12G\"");
    }
    adapterPhys_ = readPhys(topology, std::nullopt, false, kAdapterMaxPhys);
    topology.finish();
    link();
}

}  // namespace

// The loader and its nodes last only for this call; the devices and models live on in the
// adapter's directory.
void loadSasTopology(ScenarioObject topology, AdapterModel& adapter, StateStore* state) {
    Loader loader(adapter, state);
    loader.load(topology);
}

}  // namespace sim::storage
