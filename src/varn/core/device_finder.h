#pragma once
// Looking devices up in the tree by attribute values.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "varn/common/attribute_value.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

// The devices every search of the process has visited so far: what the
// lookups of the tree cost, read by benchmarks and tests.
std::uint64_t deviceVisits();
// Counts one device visited by a search.
void countDeviceVisit();

class DeviceFinder {
public:
    using Devices = Common::list<Common::shared_ptr<Device>>;
    // Search directions; any other value tests the start device only.
    enum Direction : std::int32_t { TowardRoot = 1, Subtree = 2 };

    explicit DeviceFinder(Common::shared_ptr<Device> start) : start_(std::move(start)) {}
    virtual ~DeviceFinder() = default;

    // A device matches when it has every criterion's attribute with the same
    // text. A criterion of the same name is replaced.
    void addAttribute(const std::string& name, const AttributeValue& value);
    // The first present match in the order of the direction; empty when none.
    // The search ends at that match.
    Common::shared_ptr<Device> find(std::int32_t direction);
    // Appends every match, in the order of the direction.
    void findAll(Devices& result, std::int32_t direction);
    // Visits the device and what lies beyond it in the direction: the parent
    // chain (1) or the subtree, depth first, a device before its children
    // (2). A device that is not present is skipped with everything beyond it.
    virtual void search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction);

protected:
    bool matches(Device& device);
    // Appends the matches of the search; with firstOnly it stops at the
    // first one and answers true once it has it.
    bool walk(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction, bool presentOnly,
              bool firstOnly = false);

private:
    Common::shared_ptr<Device> start_;
    Common::map<std::string, AttributeValue, Common::less<std::string>> criteria_;
    // The criteria's texts, in the criteria's order.
    std::vector<std::pair<std::string, std::string>> criteriaText_;
};

// Also sees devices marked stale, in findAll; find still skips them.
class DeletedDeviceFinder : public DeviceFinder {
public:
    using DeviceFinder::DeviceFinder;
    void search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction) override;
};

}  // namespace Core
