/*
 * Holds the simulated adapters, disks and volumes, the device tree above them, and the table of
 * open handles. A path is resolved to a NodeTarget by open and kept under a handle; ioControl
 * looks the handle up, applies a matching fault or passes the request to the node's model, lets an
 * installed ReplyHook adjust the answer, and traces the outcome. One mutex guards all of this: the
 * public methods lock it, while the helpers nodeByPath, nodeName, nodeFaults, takeFault, treeNode,
 * addTreeNode and trace expect it to be held already.
 */
#include "sim/storage/storage_stack.h"
#include "sim/storage/reply_hook.h"
#include "sim/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace sim::storage {
namespace {




std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Each byte is widened before its shift; shifting a promoted int by 24 could run into the sign
// bit.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// " signature=CSMIALL function=0x00000001" for a miniport request whose
// header is there, read from the raw bytes (SRB_IO_CONTROL: signature at 4,
// control code at 16).
// The signature of a miniport request (4D008h): the request header's
// eight bytes at 4, up to the first zero; none for any other request.
std::optional<std::string> miniportSignature(const IoControl& r) {
    // A buffer under 28 bytes cannot hold the whole header, so callers that get a signature may
    // also read the function at 16.
    if (r.controlCode != kIoctlScsiMiniport || !r.in || r.inSize < 28) return std::nullopt;
    std::string signature;
    // Bytes outside printable ASCII become '?', which keeps the trace readable. Fault filters
    // compare this same text, so a filter has to spell such a byte as '?' too.
    for (int i = 4; i < 12 && r.in[i]; ++i)
        signature += (r.in[i] >= 0x20 && r.in[i] < 0x7F) ? static_cast<char>(r.in[i]) : '?';
    return signature;
}

// Starts with a blank so that ioControl can append it directly, and is empty for requests without
// a miniport header.
std::string miniportText(const IoControl& r) {
    const std::optional<std::string> signature = miniportSignature(r);
    if (!signature) return {};
    return " signature=" + *signature + " function=" + hex32(le32(r.in + 16));
}

// Whether an I/O control fault's filters take the request.
bool faultTakes(const Fault& f, const IoControl& r) {
    // Filters that are not set match everything; those that are set must all match. A fault with
    // none takes any I/O control.
    if (f.controlCode && *f.controlCode != r.controlCode) return false;
    if (!f.signature && !f.function) return true;
    const std::optional<std::string> signature = miniportSignature(r);
    // A signature or function filter needs a header to compare with, so other requests pass this
    // fault by.
    if (!signature) return false;
    if (f.signature && *f.signature != *signature) return false;
    return !f.function || *f.function == le32(r.in + 16);
}

}  // namespace

// The root must be the first entry: node numbers are positions plus one, and locate answers 1 for
// an empty instance id.
StorageStack::StorageStack() {
    TreeNode root;
    root.id = "HTREE\\ROOT\\0";
    tree_.push_back(std::move(root));
}

// Appends a node and links it to its parent. Its number is the new size of the tree: the first
// node after the root sits at index 1 and is number 2. The parent must be a valid number, since it
// is used as an index unchecked; 0 stands for no node.
std::uint32_t StorageStack::addTreeNode(TreeNode node) {
    std::uint32_t parent = node.parent;
    tree_.push_back(std::move(node));
    std::uint32_t number = static_cast<std::uint32_t>(tree_.size());
    tree_[parent - 1].children.push_back(number);
    return number;
}

// Adds an adapter and its tree node. A model passed in keeps its own info, and only the instance
// id is then taken from the argument; without one, a plain model is made from info. The returned
// reference outlives growth of the list because the model is held by pointer.
AdapterModel& StorageStack::addAdapter(AdapterInfo info, std::unique_ptr<AdapterModel> model,
                                       std::uint32_t parentNode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the model is made, which gets its info, name included, from here. The
    // number is the adapter's position: the first one becomes "adapter0".
    if (info.name.empty()) info.name = "adapter" + std::to_string(adapters_.size());
    if (!model) model = std::make_unique<AdapterModel>(info);
    TreeNode node;
    node.id = info.instanceId;
    // An unknown parent number falls back to the root, which keeps addTreeNode's index valid.
    node.parent = treeNode(parentNode) ? parentNode : kRootNode;
    node.adapter = static_cast<int>(adapters_.size());
    AdapterEntry entry;
    entry.model = std::move(model);
    entry.node = addTreeNode(std::move(node));
    adapters_.push_back(std::move(entry));
    return *adapters_.back().model;
}

// Adds a node with properties but no adapter model, directly under the root. nodeInfo later
// returns the info stored here.
std::uint32_t StorageStack::addDeviceNode(AdapterInfo info) {
    std::lock_guard<std::mutex> lock(mutex_);
    TreeNode node;
    // Copied before info is moved away below.
    node.id = info.instanceId;
    node.parent = kRootNode;
    node.own = std::make_shared<const AdapterInfo>(std::move(info));
    return addTreeNode(std::move(node));
}

AdapterModel* StorageStack::findAdapter(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : adapters_)
        if (a.model->info().name == name) return a.model.get();
    return nullptr;
}

// Gives a copy of the fault to every adapter, disk and volume with this name, each copy counting
// on its own. A name that matches nothing is ignored without an error.
void StorageStack::addFault(std::string_view nodeName, Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : adapters_)
        if (a.model->info().name == nodeName) a.faults.push_back(fault);
    for (auto& d : disks_)
        if (d.model->info().name == nodeName) d.faults.push_back(fault);
    for (auto& v : volumes_)
        if (v.model->info().name == nodeName) v.faults.push_back(fault);
}

// Finds the first fault that strikes now and counts it down; null when none does. With after 2 and
// remaining 1, two matching calls pass, the third is struck, and later ones pass again. Calls that
// do not match leave the counters alone.
const Fault* StorageStack::takeFault(std::vector<Fault>& faults, Fault::On on, const IoControl* request) {
    for (Fault& f : faults) {
        if (f.on != on || f.remaining == 0) continue;
        if (request && !faultTakes(f, *request)) continue;
        // A fault still waiting does not end the search, so a later one in the list can strike
        // this call. Faults behind the one returned are not counted.
        if (f.after > 0) {
            --f.after;
            continue;
        }
        // A negative count is left as it is and so never runs out.
        if (f.remaining > 0) --f.remaining;
        return &f;
    }
    return nullptr;
}

OsDiskModel& StorageStack::addDisk(AdapterModel& adapter, std::unique_ptr<OsDiskModel> disk, std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The parent is found by the identity of the model; an adapter that is not in this stack
    // leaves the disk under the root.
    std::uint32_t parent = kRootNode;
    for (const auto& a : adapters_)
        if (a.model.get() == &adapter) parent = a.node;
    TreeNode node;
    node.id = disk->info().instanceId;
    node.parent = parent;
    DiskEntry entry;
    entry.model = std::move(disk);
    entry.faults = std::move(faults);
    entry.node = addTreeNode(std::move(node));
    disks_.push_back(std::move(entry));
    return *disks_.back().model;
}

OsDiskModel* StorageStack::findDisk(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& d : disks_)
        if (d.model->info().name == name) return d.model.get();
    return nullptr;
}

OsDiskModel* StorageStack::diskByNumber(std::uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& d : disks_)
        if (d.model->info().number == number) return d.model.get();
    return nullptr;
}

VolumeModel& StorageStack::addVolume(std::unique_ptr<VolumeModel> volume, std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    volumes_.push_back(VolumeEntry{std::move(volume), std::move(faults)});
    return *volumes_.back().model;
}

std::vector<std::string> StorageStack::volumeNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& v : volumes_) names.push_back(v.model->info().name);
    return names;
}

std::optional<std::vector<std::string>> StorageStack::volumePathNames(std::string_view volumeName) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& v : volumes_)
        if (sameText(v.model->info().name, volumeName)) return v.model->info().paths;
    return std::nullopt;
}

// Searches adapters, then disks, then volumes, and the first match wins. The result holds a
// position instead of a pointer, which stays right in open handles as long as entries are only
// appended, as the add methods do.
std::optional<StorageStack::NodeTarget> StorageStack::nodeByPath(std::string_view path) const {
    for (std::size_t i = 0; i < adapters_.size(); ++i) {
        const std::string& own = adapters_[i].model->info().interfacePath;
        // An adapter without an interface path cannot be opened, not even with an empty path.
        if (!own.empty() && sameText(own, path)) return NodeTarget{NodeTarget::Kind::Adapter, i};
    }
    for (std::size_t i = 0; i < disks_.size(); ++i)
        if (sameText(disks_[i].model->info().interfacePath, path)) return NodeTarget{NodeTarget::Kind::Disk, i};
    for (std::size_t i = 0; i < volumes_.size(); ++i)
        if (sameText(volumes_[i].model->nodePath(), path)) return NodeTarget{NodeTarget::Kind::Volume, i};
    return std::nullopt;
}

const std::string& StorageStack::nodeName(const NodeTarget& target) const {
    switch (target.kind) {
    case NodeTarget::Kind::Disk: return disks_[target.index].model->info().name;
    case NodeTarget::Kind::Volume: return volumes_[target.index].model->info().name;
    default: return adapters_[target.index].model->info().name;
    }
}

std::vector<Fault>& StorageStack::nodeFaults(const NodeTarget& target) {
    switch (target.kind) {
    case NodeTarget::Kind::Disk: return disks_[target.index].faults;
    case NodeTarget::Kind::Volume: return volumes_[target.index].faults;
    default: return adapters_[target.index].faults;
    }
}

// Returns a handle with error 0, or 0 with error set. The path is resolved first, so an unknown
// path uses up no fault.
std::uint64_t StorageStack::open(std::string_view path, std::uint32_t access, std::uint32_t& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line = "open \"" + std::string(path) + "\" access=" + hex32(access);
    std::optional<NodeTarget> target = nodeByPath(path);
    if (!target) {
        error = kErrorFileNotFound;
    } else if (const Fault* f = takeFault(nodeFaults(*target), Fault::On::Open, nullptr)) {
        error = f->error;
        line += " (injected)";
    } else {
        error = 0;
        std::uint64_t handle = nextHandle_;
        nextHandle_ += 4;
        // The access is kept because disk and volume models are given it with each I/O control.
        open_.push_back(OpenNode{handle, *target, access});
        trace(line + " -> handle " + hex32(static_cast<std::uint32_t>(handle)) + " " + nodeName(*target));
        return handle;
    }
    trace(line + " -> error " + std::to_string(error));
    return 0;
}

bool StorageStack::close(std::uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->handle == handle) {
            // The trace needs the entry's target, so it is written before the erase.
            trace("close " + hex32(static_cast<std::uint32_t>(handle)) + " " + nodeName(it->target));
            open_.erase(it);
            return true;
        }
    }
    trace("close " + hex32(static_cast<std::uint32_t>(handle)) + " -> error 6");
    return false;
}

std::size_t StorageStack::openNodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

std::uint64_t StorageStack::ioControlCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioControls_;
}

// Runs one request and returns whether it succeeded, with the error and byte count left in the
// request. The mutex stays held while the model and the hook run, so neither may call back into a
// public method of the stack that locks it.
bool StorageStack::ioControl(std::uint64_t handle, IoControl& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the handle is checked, so failed requests are included.
    ++ioControls_;
    request.bytesReturned = 0;
    request.error = 0;
    // The hook sees the request before anything is looked up or traced, even when the handle turns
    // out to be unknown.
    if (ReplyHook* hook = replyHook()) hook->request(request);
    std::string line = "ioctl " + hex32(static_cast<std::uint32_t>(handle));
    const OpenNode* node = nullptr;
    for (const auto& n : open_)
        if (n.handle == handle) node = &n;
    bool ok = false;
    if (!node) {
        request.error = kErrorInvalidHandle;
        line += " code=" + hex32(request.controlCode);
    } else {
        const NodeTarget& target = node->target;
        line += " " + nodeName(target) + " code=" + hex32(request.controlCode) + miniportText(request) +
                " in=" + std::to_string(request.inSize) + " out=" + std::to_string(request.outSize);
        // Taking the fault already counts it down, even if the model then refuses a request meant
        // for a short reply.
        const Fault* f = takeFault(nodeFaults(target), Fault::On::IoControl, &request);
        if (f && !f->shortReply) {
            request.error = f->error;
            line += " (injected)";
        } else {
            // A short answer: what the buffers held before the request.
            std::vector<std::uint8_t> out, data;
            if (f) {
                // Copied before the model runs, because the model writes into these same buffers.
                if (request.out) out.assign(request.out, request.out + request.outSize);
                if (request.data) data.assign(request.data, request.data + request.dataSize);
            }
            switch (target.kind) {
            case NodeTarget::Kind::Adapter: ok = adapters_[target.index].model->ioControl(request); break;
            case NodeTarget::Kind::Disk: ok = disks_[target.index].model->ioControl(request, node->access); break;
            case NodeTarget::Kind::Volume: ok = volumes_[target.index].model->ioControl(request, node->access); break;
            }
            // Brings result and error into line: success carries no error, and a failure for which
            // the model named none becomes an invalid function.
            if (ok) request.error = 0;
            else if (request.error == 0) request.error = kErrorInvalidFunction;
            if (f && ok) {
                // With a limit of 16 and a model that returned 100 bytes, the count becomes 16 and
                // the output from byte 16 on gets its earlier contents back. An answer already
                // shorter than the limit keeps its count.
                request.bytesReturned = std::min(request.bytesReturned, *f->shortReply);
                if (!out.empty())
                    std::copy(out.begin() + request.bytesReturned, out.end(), request.out + request.bytesReturned);
                // The separate data buffer is restored in full, and no data is reported as
                // received.
                if (!data.empty()) std::copy(data.begin(), data.end(), request.data);
                request.dataReceived = 0;
                line += " (injected short reply)";
            }
        }
        if (ReplyHook* hook = replyHook()) {
            // The hook may turn a success into a failure or the reverse, so the error is brought
            // into line again and the byte count is held to the output size.
            ok = hook->ioControl(request, ok);
            if (ok) request.error = 0;
            else if (request.error == 0) request.error = kErrorInvalidFunction;
            if (request.bytesReturned > request.outSize) request.bytesReturned = request.outSize;
        }
    }
    trace(line + (ok ? " -> ok bytes=" + std::to_string(request.bytesReturned)
                     : " -> error " + std::to_string(request.error)));
    for (const std::string& note : request.notes) trace(note);
    return ok;
}

std::vector<std::string> StorageStack::interfaces(InterfaceClass kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Adapters without an interface path are left out. Any class other than these two gives an
    // empty list.
    if (kind == InterfaceClass::StoragePort)
        for (const auto& a : adapters_)
            if (!a.model->info().interfacePath.empty()) out.push_back(a.model->info().interfacePath);
    if (kind == InterfaceClass::Disk)
        for (const auto& d : disks_) out.push_back(d.model->info().interfacePath);
    return out;
}

std::uint32_t StorageStack::interfaceInstanceId(std::string_view path, std::string& instanceId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : adapters_) {
        if (sameText(a.model->info().interfacePath, path)) {
            instanceId = a.model->info().instanceId;
            return kCrSuccess;
        }
    }
    for (const auto& d : disks_) {
        if (sameText(d.model->info().interfacePath, path)) {
            instanceId = d.model->info().instanceId;
            return kCrSuccess;
        }
    }
    return kCrNoSuchDeviceInterface;
}

// Translates a one-based node number into its entry; null for 0 and for numbers past the end.
const StorageStack::TreeNode* StorageStack::treeNode(std::uint32_t node) const {
    if (node == 0 || node > tree_.size()) return nullptr;
    return &tree_[node - 1];
}

// Leaves node untouched when the id is not found, which loadAdapters relies on for its default
// parent. If an id occurs twice, the node added first is found.
std::uint32_t StorageStack::locate(std::string_view instanceId, std::uint32_t& node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (instanceId.empty()) {
        node = 1;
        return kCrSuccess;
    }
    for (std::size_t i = 0; i < tree_.size(); ++i) {
        if (sameText(tree_[i].id, instanceId)) {
            node = static_cast<std::uint32_t>(i + 1);
            return kCrSuccess;
        }
    }
    return kCrNoSuchDevNode;
}

std::uint32_t StorageStack::deviceId(std::uint32_t node, std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TreeNode* n = treeNode(node);
    if (!n) return kCrNoSuchDevNode;
    id = n->id;
    return kCrSuccess;
}

std::uint32_t StorageStack::parent(std::uint32_t node, std::uint32_t& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TreeNode* n = treeNode(node);
    // The root has parent 0, so asking for its parent fails like an unknown node.
    if (!n || n->parent == 0) return kCrNoSuchDevNode;
    out = n->parent;
    return kCrSuccess;
}

std::uint32_t StorageStack::child(std::uint32_t node, std::uint32_t& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TreeNode* n = treeNode(node);
    if (!n || n->children.empty()) return kCrNoSuchDevNode;
    // Children stand in the order they were added; a caller walks them by taking the first here
    // and then calling sibling until it fails.
    out = n->children.front();
    return kCrSuccess;
}

std::uint32_t StorageStack::sibling(std::uint32_t node, std::uint32_t& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TreeNode* n = treeNode(node);
    if (!n || n->parent == 0) return kCrNoSuchDevNode;
    const auto& brothers = tree_[n->parent - 1].children;
    // Stops one short of the end, since the last child has no next one. With children 2, 4 and 5,
    // the sibling of 2 is 4, and asking for that of 5 fails.
    for (std::size_t i = 0; i + 1 < brothers.size(); ++i) {
        if (brothers[i] == node) {
            out = brothers[i + 1];
            return kCrSuccess;
        }
    }
    return kCrNoSuchDevNode;
}

// A device node's own info comes first, then that of the adapter at the node. A negative adapter
// index means there is none, and the answer is null.
const AdapterInfo* StorageStack::nodeInfo(std::uint32_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TreeNode* n = treeNode(node);
    if (!n) return nullptr;
    if (n->own) return n->own.get();
    if (n->adapter < 0) return nullptr;
    return &adapters_[static_cast<std::size_t>(n->adapter)].model->info();
}

void StorageStack::setTraceFile(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, trace would go on writing to the old file, since it opens the path only when
    // it holds no stream. An empty path turns tracing off.
    traceFile_.reset();
    tracePath_ = std::move(path);
}

void StorageStack::setTraceClock(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    traceClock_ = std::move(clock);
    // Forgetting the last reading makes the next stamped line write the new clock at once, even if
    // it runs behind the old one.
    lastClock_.reset();
}

// Each line is appended whole and flushed before the request is answered,
// so that a reader, and another writer's appends after it (the host marks
// Install's answer), find the lines in order; a file removed between two
// lines is made anew. On POSIX the file stays open from line to line
// (opening it for each one cost a traced run under the sanitizers a sixth
// of its time); on Windows, where an open file cannot be removed, it is
// opened for each line.
void StorageStack::trace(const std::string& line) {
    if (tracePath_.empty()) return;
#if !defined(_WIN32)
    std::error_code unseen;
    // A stream to a removed file would still accept writes that no path leads to. The error_code
    // overload does not throw; a failed check counts as missing and leads to a new open.
    if (traceFile_ && !std::filesystem::exists(tracePath_, unseen)) traceFile_.reset();
#endif
    if (!traceFile_) traceFile_.reset(std::fopen(tracePath_.c_str(), "ab"));
    std::FILE* f = traceFile_.get();
    // A trace file that cannot be opened loses the line but does not fail the request.
    if (!f) return;
    // Lines that begin with a blank are details of the line before and get no clock line between
    // them.
    if (traceClock_ && !line.empty() && line[0] != ' ') {
        const std::uint64_t now = traceClock_();
        // Writes the clock for the first line and then only after it has advanced by 1000 or more:
        // after 5000, a reading of 5999 adds nothing and 6000 does.
        if (!lastClock_ || now >= *lastClock_ + 1000) {
            std::fprintf(f, "clock %llu\n", static_cast<unsigned long long>(now));
            lastClock_ = now;
        }
    }
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
#if defined(_WIN32)
    traceFile_.reset();
#endif
}

}  // namespace sim::storage
