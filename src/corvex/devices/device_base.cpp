/*
 * Links device nodes into a tree, walks and dissolves those links, and reads a device's properties
 * through its storage API. The type attribute steers most reads: getType maps its text to a code,
 * and the firmware, model and product getters choose their attribute by that code. addChild and
 * addAssociate set the parent and controller that later calls follow. collectTree gathers the
 * nodes that detachTree and deleteTree then unlink or delete, and both of these refuse a node that
 * has a parent.
 */
#include "corvex/devices/device_base.h"

#include <sstream>
#include <utility>

#include "corvex/devices/device_finder.h"
#include "corvex/runtime/text_helpers.h"

namespace hal {

DeviceBase::DeviceBase(std::string uniqueId, StorageApiInterface* storageApi)
    : uniqueId_(std::move(uniqueId)), storageApi_(storageApi) {
    // This already reads the type through the storage API, so the API must be usable when a node
    // is made. Within the constructor the call reaches DeviceBase's own getType, even if a derived
    // class overrides it.
    if (isControllerType(this)) controller_ = this;
}

std::string DeviceBase::getAttribute(const std::string& identifier) const {
    if (storageApi_ == nullptr) throw UseOfNullInterfaceException(__FILE__, __LINE__);
    return storageApi_->GetAttribute(uniqueId_, identifier);
}

std::int32_t DeviceBase::getAttributeAsInt(const std::string& identifier) const {
    std::istringstream stream(getAttribute(identifier));
    std::int32_t value = 0;
    // Extraction stops at the first character that cannot belong to the number: "12 GB" gives 12.
    // Text without a leading number and a number too large for 32 bits both fail and give 0.
    if (!(stream >> value)) return 0;
    return value;
}

std::int32_t DeviceBase::getType() const {
    if (storageApi_ == nullptr) return TypeUnknown;
    const StorageApiInterface& s = api();
    const std::string type = getAttribute(s.AttrType);
    // The first matching text wins, so the order matters if two identifiers hold the same text.
    // Two of the texts lead to TypeHba.
    const std::pair<const std::string*, std::int32_t> order[] = {
        {&s.HbaAttrNameType, TypeHba},
        {&s.HbaAttrAdapterTypeValueGeneric, TypeHba},
        {&s.HbaAttrAdapterTypeValueCsmi, TypeCsmiHba},
        {&s.HbaAttrAdapterTypeValueNVMe, TypeNvmeAdapter},
        {&s.CtrlAttrNameType, TypeArrayController},
        {&s.ExpanderAttrNameType, TypeExpander},
        {&s.EnclosureAttrNameType, TypeEnclosure},
        {&s.DriveCageAttrNameType, TypeDriveCage},
        {&s.PhysicalDriveAttrNameType, TypePhysicalDrive},
        {&s.SEPAttrNameType, TypeSep},
        {&s.NonVorelDriveAttrNameType, TypeNonVorelPhysicalDrive},
        {&s.PhysicalDrive4knAttrNameType, TypePhysicalDrive4Kn},
        {&s.ArrayAttrNameType, TypeArray},
        {&s.LunAttrNameType, TypeLogicalDrive},
        {&s.MirrorGroupAttrNameType, TypeMirrorGroup},
        {&s.ParityGroupAttrNameType, TypeParityGroup},
        {&s.PortAttrNameType, TypePort},
    };
    for (const auto& [text, code] : order) {
        if (type == *text) return code;
    }
    return TypeUnknown;
}

bool DeviceBase::isControllerType(const DeviceBase* node) {
    // Each test reads the type anew, so a node that is no controller costs four reads.
    return node->isType(TypeArrayController) || node->isType(TypeHba) || node->isType(TypeCsmiHba) ||
           node->isType(TypeNvmeAdapter);
}

std::vector<std::string> DeviceBase::unreadDeviceLines() const {
    if (storageApi_ == nullptr) return {};
    std::vector<std::string> lines;
    for (const std::string& line : Corvex::split(getAttribute(api().HbaAttrUnreadDevices), "\n", false))
        if (!Corvex::trim(line).empty()) lines.push_back(line);
    return lines;
}

bool DeviceBase::isNamedUnreadItself() const {
    for (const std::string& line : unreadDeviceLines())
        if (line.rfind("Controller: ", 0) == 0) return true;
    return false;
}

std::string DeviceBase::getFirmwareVersion() const {
    if (storageApi_ == nullptr) return {};
    const StorageApiInterface& s = api();
    switch (getType()) {
        case TypeExpander: return getAttribute(s.ExpanderAttrFirmware);
        case TypeSep: return getAttribute(s.SEPAttrFirmware);
        case TypeEnclosure: return getAttribute(s.EnclosureAttrFirmware);
        case TypePhysicalDrive:
        case TypePhysicalDrive4Kn:
        case TypeNonVorelPhysicalDrive: return getAttribute(s.PhysicalDriveAttrFirmware);
        case TypeDriveCage: return getAttribute(s.DriveCageAttrFirmware);
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter:
        case TypeArrayController: return getAttribute(s.CtrlAttrFirmware);
        default: return {};
    }
}

std::string DeviceBase::getModel() const {
    if (storageApi_ == nullptr) return {};
    const StorageApiInterface& s = api();
    switch (getType()) {
        case TypeSep: return getAttribute(s.SEPAttrProduct);
        case TypeEnclosure: return getAttribute(s.EnclosureAttrMarketName);
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter: return getAttribute(s.HbaAttrMarketName);
        case TypeArrayController: return getAttribute(s.CtrlAttrMarketName);
        case TypePhysicalDrive:
        case TypePhysicalDrive4Kn:
        case TypeNonVorelPhysicalDrive: {
            // The vendor word before the first blank is dropped.
            const std::string model = getAttribute(s.PhysicalDriveAttrModel);
            const std::size_t blank = model.find(' ');
            // The cut starts at the blank itself and trim removes it: "VENDOR AB 12" becomes "AB
            // 12", while a model of one word is returned whole.
            return blank == std::string::npos ? model : Corvex::trim(model.substr(blank));
        }
        default: return {};
    }
}

std::string DeviceBase::getProductId() const {
    if (storageApi_ == nullptr) return {};
    const StorageApiInterface& s = api();
    switch (getType()) {
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter: return getAttribute(s.HbaAttrPciDeviceID);
        case TypeArrayController: {
            const std::string id = Corvex::trim(getAttribute(s.CtrlAttrSubSystemIdHex));
            // "12345678" becomes "56781234"; an id of any other length is returned as read, apart
            // from the trimming.
            return id.size() == 8 ? id.substr(4) + id.substr(0, 4) : id;
        }
        default: return getModel();
    }
}

// The nearest controller wins: the linked node itself, then this node, then the controller this
// node already belongs to, which may be null. The cast is needed because the links are stored as
// pointers to non-const nodes.
DeviceBase* DeviceBase::controllerForLinked(const DeviceBase* node) {
    if (isControllerType(node)) return const_cast<DeviceBase*>(node);
    if (isControllerType(this)) return this;
    return controller_;
}

DeviceBase* DeviceBase::addChild(DeviceBase* child) {
    if (child == nullptr) throw InvalidNullPointerException(__FILE__, __LINE__);
    if (child == this || child->getUniqueId() == getUniqueId()) {
        throw RecursiveParentChildException(__FILE__, __LINE__) << "Recursive loop parent<->child device "
                                                                << getUniqueId();
    }
    if (hasChild(child->getUniqueId())) {
        throw DuplicateChildException(__FILE__, __LINE__) << "Adding second child device ID " << child->getUniqueId()
                                                          << " to device " << getUniqueId();
    }
    child->parent_ = this;
    // Only the child's controller is set here; nodes already linked below it keep theirs. Build a
    // tree from the root down so that each node finds its controller when it is linked.
    child->controller_ = controllerForLinked(child);
    children_.insert(child);
    return child;
}

DeviceBase* DeviceBase::addAssociate(DeviceBase* other) {
    if (other == nullptr) throw InvalidNullPointerException(__FILE__, __LINE__);
    if (other == this || other->getUniqueId() == getUniqueId()) {
        throw RecursiveParentChildException(__FILE__, __LINE__) << "Recursive loop parent<->child device "
                                                                << getUniqueId();
    }
    // The first parent stays, so a device that is already someone's child keeps its place and path
    // when it is associated elsewhere.
    if (other->parent_ == nullptr) other->parent_ = this;
    other->controller_ = controllerForLinked(other);
    // Unlike addChild, a second associate with the same identifier raises no exception; the set
    // simply keeps the one it has.
    associates_.insert(other);
    return other;
}

bool DeviceBase::hasChild(const std::string& uniqueId) const {
    // The set is ordered by node pointers compared through their identifiers, so a bare text is
    // looked up by a walk.
    for (const DeviceBase* child : children_) {
        if (child->getUniqueId() == uniqueId) return true;
    }
    return false;
}

void DeviceBase::collectTree(DeviceSet& set) const {
    for (DeviceBase* associate : associates_) {
        // The walk goes on only from nodes that were new to the set. Two nodes associated with
        // each other would otherwise recurse without end.
        if (set.insert(associate).second) associate->collectTree(set);
    }
    for (DeviceBase* child : children_) {
        if (set.insert(child).second) child->collectTree(set);
    }
}

// Clears this node's side alone. Other nodes may still point here, so callers gather the whole
// tree first and unlink each of its nodes.
void DeviceBase::unlink() {
    children_.clear();
    associates_.clear();
    parent_ = nullptr;
    controller_ = nullptr;
}

DeviceSet DeviceBase::detachTree() {
    if (parent_ != nullptr) {
        throw NonRootTreeDeleteException(__FILE__, __LINE__) << "Tried to disassociate nodes from non-Root device "
                                                             << getUniqueId();
    }
    DeviceSet nodes;
    // All nodes must be gathered before the first unlink, which clears the links this walk
    // follows.
    collectTree(nodes);
    for (DeviceBase* node : nodes) node->unlink();
    unlink();
    return nodes;
}

void DeviceBase::deleteTree() {
    if (parent_ != nullptr) {
        throw NonRootTreeDeleteException(__FILE__, __LINE__) << "Tried to delete tree from non-Root device "
                                                             << getUniqueId();
    }
    DeviceSet nodes;
    collectTree(nodes);
    // A node reached again through a link may be this root itself.
    nodes.erase(this);
    // The set orders its entries by asking the nodes for their identifiers, so the pointers move
    // to a plain vector and the set is emptied before any node is deleted.
    std::vector<DeviceBase*> doomed(nodes.begin(), nodes.end());
    nodes.clear();
    // Nodes below the root must have been created with new, and no pointer to them may be used
    // afterwards.
    for (DeviceBase* node : doomed) delete node;
    // The root's own sets still hold the deleted pointers until this clears them.
    unlink();
}

std::string DeviceBase::getPath() const {
    if (parent_ == nullptr) return "/" + getUniqueId();
    std::vector<std::string> ids;
    // The walk goes upwards, so each identifier is put in front: for a node C under B under root A
    // the result is "A/B/C", without the leading slash a root's own path has.
    for (const DeviceBase* node = this; node != nullptr; node = node->parent_) ids.insert(ids.begin(), node->getUniqueId());
    return Corvex::join(ids, "/");
}

void DeviceBase::refresh() {
    for (DeviceBase* child : children_) {
        // The recursion comes first, so the deepest nodes are refreshed before those above them.
        // It follows children alone; associates are refreshed one level deep, so loops among
        // associates cannot trap it. Nodes without a storage API are passed over, but their
        // children are still visited.
        child->refresh();
        if (child->storageApi_ != nullptr) child->storageApi_->Refresh(child->getUniqueId());
    }
    for (DeviceBase* associate : associates_) {
        if (associate->storageApi_ != nullptr) associate->storageApi_->Refresh(associate->getUniqueId());
    }
}

void DeviceBase::reenumerate() {
    refresh();
    if (storageApi_ != nullptr) storageApi_->Reenumerate(getUniqueId());
}

DeviceSet DeviceBase::find(const std::vector<const DeviceFinder*>& finders) const {
    DeviceSet found;
    // The finders add to one shared set, so the result is their union: a device matched by two
    // finders appears once, and an empty list finds nothing.
    for (const DeviceFinder* finder : finders) finder->collect(this, found);
    return found;
}

DeviceSet DeviceBase::find(const DeviceFinder& finder) const { return finder.findAll(this); }

}  // namespace hal
