#pragma once
// The simulated storage stack: the adapters of the scenario as device nodes
// and as a configuration-manager tree, and the dispatch of every request to
// the adapter model behind the node; the disks the operating system sees
// below the adapters (os_disk_model.h) and the volumes on them
// (volume_model.h), each a node of its own.
//
// - Nodes open by path (interface paths compare without regard to ASCII
//   case): adapters by their storage-port interface path, disks by their
//   disk interface path, volumes by their name without its final
//   backslash; an unknown path gives error 2 (file not found).
// - Each I/O control on an open node goes to its adapter's, disk's or
//   volume's model; disks and volumes check the access the node was opened
//   with against the control code.
// - Faults from the scenario: an open that fails with a given error, and an
//   I/O control answered with a given error (170, busy, typically) or with
//   success and fewer bytes than its answer holds, for all or only one
//   control code (and one miniport signature and function), every time or a
//   given number of times, after letting a given number through.
// - Trace: with a trace file set, one line per request (open, I/O control,
//   close), appended and flushed at once; below an I/O control line, one
//   indented line per command the adapter's driver handed to a device
//   ("  scsi <device> cdb=26 00 ... -> status=0x00 data=1024").
//
// The tree: a root node ("HTREE\ROOT\0") with the adapters as its children
// in scenario order; an adapter may sit below a device node of its own
// (an IDE channel below its controller). The platform's CR_ codes are used
// for answers.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/state_store.h"
#include "sim/storage/adapter_model.h"
#include "sim/storage/os_disk_model.h"
#include "sim/storage/volume_model.h"

namespace sim::storage {

// Configuration-manager answers.
enum : std::uint32_t {
    kCrSuccess = 0x00,
    kCrNoSuchDevNode = 0x0D,
    kCrNoSuchValue = 0x25,
    kCrNoSuchDeviceInterface = 0x37,
};

enum class InterfaceClass { StoragePort, Disk };

struct Fault {
    enum class On { Open, IoControl };
    Fault() = default;
    Fault(On on, std::uint32_t error, std::optional<std::uint32_t> controlCode = std::nullopt, int remaining = -1)
        : on(on), error(error), controlCode(controlCode), remaining(remaining) {}

    On on = On::IoControl;
    std::uint32_t error = kErrorBusy;
    std::optional<std::uint32_t> controlCode;  // I/O control faults: only this code
    // I/O control faults: only miniport requests (4D008h) with this
    // signature and this function (the request header's control code).
    std::optional<std::string> signature;
    std::optional<std::uint32_t> function;
    int remaining = -1;                        // -1: every time
    int after = 0;                             // matching requests let through first
    // I/O control faults: the request is answered and succeeds, but only
    // this many bytes of its output come back; past them the output buffer,
    // and all of a pass-through's data buffer, hold what they held before.
    std::optional<std::uint32_t> shortReply;
};

class StorageStack {
public:
    StorageStack();

    // Adds an adapter below the root, or below the given tree node; the model
    // answers its node's requests (a plain AdapterModel when none is given).
    AdapterModel& addAdapter(AdapterInfo info, std::unique_ptr<AdapterModel> model = nullptr,
                             std::uint32_t parentNode = kRootNode);
    // Adds a device node that is no storage port (the controller above an
    // IDE channel) below the root, with its properties; answers its tree node.
    std::uint32_t addDeviceNode(AdapterInfo info);
    static constexpr std::uint32_t kRootNode = 1;
    std::size_t adapterCount() const { return adapters_.size(); }
    AdapterModel& adapter(std::size_t index) { return *adapters_[index].model; }
    // The adapter of that name; null when there is none.
    AdapterModel* findAdapter(std::string_view name);
    // A fault of the node of the adapter, disk or volume of that name.
    void addFault(std::string_view nodeName, Fault fault);

    // Adds a disk below its adapter's node (the disk's tree node is a child
    // of the adapter's), with the faults of its node.
    OsDiskModel& addDisk(AdapterModel& adapter, std::unique_ptr<OsDiskModel> disk, std::vector<Fault> faults = {});
    std::size_t diskCount() const { return disks_.size(); }
    OsDiskModel& disk(std::size_t index) { return *disks_[index].model; }
    // The disk of that name or number; null when there is none.
    OsDiskModel* findDisk(std::string_view name);
    OsDiskModel* diskByNumber(std::uint32_t number);
    // Adds a volume, with the faults of its node.
    VolumeModel& addVolume(std::unique_ptr<VolumeModel> volume, std::vector<Fault> faults = {});
    // The volume names in the order the volume manager lists them.
    std::vector<std::string> volumeNames() const;
    // The path names of a volume (name compared without regard to case);
    // none when there is no such volume.
    std::optional<std::vector<std::string>> volumePathNames(std::string_view volumeName) const;

    // Device nodes. open answers a handle (never 0) or 0 with the error.
    std::uint64_t open(std::string_view path, std::uint32_t access, std::uint32_t& error);
    bool close(std::uint64_t handle);
    bool ioControl(std::uint64_t handle, IoControl& request);
    std::size_t openNodeCount() const;
    // The I/O control requests received so far (benchmarks count the
    // commands of a run by it).
    std::uint64_t ioControlCount() const;

    // Configuration manager.
    std::vector<std::string> interfaces(InterfaceClass kind) const;
    std::uint32_t interfaceInstanceId(std::string_view path, std::string& instanceId) const;
    std::uint32_t locate(std::string_view instanceId, std::uint32_t& node) const;
    std::uint32_t deviceId(std::uint32_t node, std::string& id) const;
    std::uint32_t parent(std::uint32_t node, std::uint32_t& out) const;
    std::uint32_t child(std::uint32_t node, std::uint32_t& out) const;
    std::uint32_t sibling(std::uint32_t node, std::uint32_t& out) const;
    // The properties of a tree node (an adapter's, or a device node's own);
    // null for the root and unknown nodes.
    const AdapterInfo* nodeInfo(std::uint32_t node) const;

    // Trace file (empty: no trace).
    void setTraceFile(std::string path);
    // A clock (milliseconds) for the trace: with one set, a request line is
    // preceded by "clock <ms>" at the first request and whenever a second or
    // more went by since the last such line, so that a reader can tell how
    // long the run's requests took on that clock (the product's scaled one).
    void setTraceClock(std::function<std::uint64_t()> clock);

    // What devices keep between runs (sim/state_store.h); the machine sets
    // it before the devices are made. Null: nothing is kept.
    void setStateStore(std::shared_ptr<StateStore> store) { state_ = std::move(store); }
    StateStore* stateStore() const { return state_.get(); }

private:
    struct AdapterEntry {
        std::unique_ptr<AdapterModel> model;
        std::vector<Fault> faults;
        std::uint32_t node = 0;
    };
    struct TreeNode {
        std::string id;
        std::uint32_t parent = 0;
        std::vector<std::uint32_t> children;
        int adapter = -1;
        std::shared_ptr<const AdapterInfo> own;  // a device node that is no adapter
    };
    std::uint32_t addTreeNode(TreeNode node);
    struct DiskEntry {
        std::unique_ptr<OsDiskModel> model;
        std::vector<Fault> faults;
        std::uint32_t node = 0;
    };
    struct VolumeEntry {
        std::unique_ptr<VolumeModel> model;
        std::vector<Fault> faults;
    };
    // What a node is: an adapter's, a disk's or a volume's, by index.
    struct NodeTarget {
        enum class Kind { Adapter, Disk, Volume } kind = Kind::Adapter;
        std::size_t index = 0;
    };
    struct OpenNode {
        std::uint64_t handle;
        NodeTarget target;
        std::uint32_t access = 0;
    };

    std::optional<NodeTarget> nodeByPath(std::string_view path) const;
    const std::string& nodeName(const NodeTarget& target) const;
    std::vector<Fault>& nodeFaults(const NodeTarget& target);
    // The first matching fault, its count taken down; null when none.
    static const Fault* takeFault(std::vector<Fault>& faults, Fault::On on, const IoControl* request);
    void trace(const std::string& line);
    const TreeNode* treeNode(std::uint32_t node) const;

    mutable std::mutex mutex_;
    std::vector<AdapterEntry> adapters_;
    std::vector<DiskEntry> disks_;
    std::vector<VolumeEntry> volumes_;
    std::vector<TreeNode> tree_;  // node n is tree_[n - 1]; node 1 is the root
    std::vector<OpenNode> open_;
    std::uint64_t nextHandle_ = 0x100;
    std::string tracePath_;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // The trace file, open between two lines (POSIX) until it is removed,
    // the trace changes its file or the stack goes.
    std::unique_ptr<std::FILE, FileCloser> traceFile_;
    std::function<std::uint64_t()> traceClock_;
    std::optional<std::uint64_t> lastClock_;
    std::uint64_t ioControls_ = 0;
    std::shared_ptr<StateStore> state_;
};

}  // namespace sim::storage
