/*
 * Rebuilds the device tree recursively from the ids the storage API reports. known_ finds nodes by
 * unique id, and retired_ holds the old nodes not met again so far. The child pass and the
 * association pass both get their nodes from nodeFor, which takes a known node out of retired_ or
 * creates a new one. Nodes still retired after both passes are deleted. HostRoot holds the root
 * and starts each build.
 */
#include "corvex/hal/device_tree_builder.h"

#include <vector>

namespace hal {

DeviceTreeBuilder<FlashDevice>::DeviceTreeBuilder(StorageApiInterface* storageApi) : storageApi_(storageApi) {
    if (storageApi_ == nullptr) throw InvalidNullHwInterfaceException(__FILE__, __LINE__);
}

FlashDeviceBase* DeviceTreeBuilder<FlashDevice>::makeNode(const std::string& uniqueId, const std::string& typeText,
                                                          StorageApiInterface* storageApi) {
    const StorageApiInterface& s = *storageApi;
    for (const std::string* drive : {&s.PhysicalDriveAttrNameType, &s.NonVorelDriveAttrNameType,
                                     &s.PhysicalDrive4knAttrNameType}) {
        if (typeText == *drive) return new FlashDevice::Disk(uniqueId, storageApi);
    }
    // A host adapter is recognised either by the general HBA type or by one of the three adapter
    // type values.
    for (const std::string* controller : {&s.CtrlAttrNameType, &s.HbaAttrNameType, &s.HbaAttrAdapterTypeValueGeneric,
                                          &s.HbaAttrAdapterTypeValueCsmi, &s.HbaAttrAdapterTypeValueNVMe}) {
        if (typeText == *controller) return new FlashDevice::Ctrl(uniqueId, storageApi);
    }
    if (typeText == s.SEPAttrNameType) return new FlashDevice::SEP(uniqueId, storageApi);
    // An unrecognised type gets a plain node rather than an error, so the device keeps its place
    // and its children can be linked below it.
    return new FlashDeviceBase(uniqueId, storageApi);
}

DeviceBase* DeviceTreeBuilder<FlashDevice>::known(const std::string& uniqueId) const {
    // A probe without storage API reads nothing.
    DeviceBase probe(uniqueId, nullptr);
    // The set orders devices by unique id, so a temporary node carrying that id is enough to find
    // the stored one.
    const auto found = known_.find(&probe);
    return found == known_.end() ? nullptr : *found;
}

void DeviceTreeBuilder<FlashDevice>::build(FlashDeviceBase* root) {
    known_ = root->detachTree();
    // Every old node counts as retired until nodeFor meets its id again, so this copy is taken
    // before known_ is narrowed.
    retired_ = known_;
    DeviceSet reusable;
    for (DeviceBase* node : known_) {
        if (node->getStorageApi() == storageApi_) reusable.insert(node);
    }
    // Nodes made for another storage API object leave known_ but stay in retired_: their devices
    // get new nodes and the old ones are deleted below.
    known_.swap(reusable);

    storageApi_->Reenumerate();
    addChildren(root);
    // This pass walks the child links, so it has to follow addChildren.
    addAssociations(root);

    std::vector<DeviceBase*> leftovers(retired_.begin(), retired_.end());
    retired_.clear();
    for (DeviceBase* node : leftovers) delete node;
}

void DeviceTreeBuilder<FlashDevice>::addChildren(DeviceBase* node) {
    for (const std::string& childId : storageApi_->GetChildren(node->getUniqueId(), std::string())) {
        const std::string typeText = storageApi_->GetAttribute(childId, storageApi_->AttrType);
        DeviceBase* placed = known(childId);
        // A known node outside retired_ was already met in this build, while one still in retired_
        // is merely left from the previous tree. Only the array controller type is refused;
        // another device reported twice gets the same node from nodeFor both times.
        if (placed != nullptr && retired_.count(placed) == 0 && typeText == storageApi_->CtrlAttrNameType) {
            throw DuplicateDeviceException(__FILE__, __LINE__) << "Duplicate Device: " << node->getPath() << "/"
                                                               << childId << " already in tree @ "
                                                               << placed->getPath();
        }
        DeviceBase* child = nodeFor(childId);
        node->addChild(child);
        addChildren(child);
    }
}

DeviceBase* DeviceTreeBuilder<FlashDevice>::nodeFor(const std::string& uniqueId) {
    if (DeviceBase* node = known(uniqueId)) {
        // Erasing a node that has already left retired_ does nothing, so the same id may be asked
        // for repeatedly.
        retired_.erase(node);
        return node;
    }
    const std::string typeText = storageApi_->GetAttribute(uniqueId, storageApi_->AttrType);
    FlashDeviceBase* node = makeNode(uniqueId, typeText, storageApi_);
    // The drive is held to the serial number it has now, in the tree the
    // inventory builds.
    if (auto* drive = dynamic_cast<FlashDevice::Disk*>(node)) drive->keepInventorySerialNumber();
    // Registered at once, so a later child or associate with this id gets this node and not a
    // second one.
    known_.insert(node);
    return node;
}

void DeviceTreeBuilder<FlashDevice>::addAssociations(DeviceBase* node) {
    // The loop runs over a copy, so changes to the node's own set during the recursion cannot
    // disturb it.
    const DeviceSet children = node->getChildren();
    for (DeviceBase* child : children) addAssociations(child);
    // An associate the child pass did not meet gets its node here; it enters known_ but is not
    // linked as a child.
    for (const std::string& associateId : storageApi_->GetAssociates(node->getUniqueId()))
        node->addAssociate(nodeFor(associateId));
}

// ---------------------------------------------------------------------------
// HostRoot

HostRoot::HostRoot() : root_(std::string(), nullptr) {}

// The nodes below the root come from new in makeNode, so they need this explicit deletion while
// root_ still exists.
HostRoot::~HostRoot() { root_.deleteTree(); }

void HostRoot::updateKernelInfo() { kernelInfo_.update(&Corvex::systemUname()); }

void HostRoot::buildTree(StorageApiInterface* storageApi) {
    // The builder lasts for one build; nodes can still be reused because build takes the old ones
    // from root_, not from an earlier builder.
    DeviceTreeBuilder<FlashDevice> builder(storageApi);
    builder.build(&root_);
}

void HostRoot::printTree(std::string& out) const { root_.printTree(out); }

}  // namespace hal
