/*
 * Reports how far a logical drive's rebuild or expansion has come. Each visit clears the old
 * progress, fetches a fresh status reply, publishes the status on the drive and lets that status
 * choose which figures to compute. The reply supplies the blocks left, while the totals come from
 * attributes already on the drive, which is why the filter demands them. Row gathers the figures
 * so that drive and result receive the same ones.
 */
#include "varn/operations/readers/read_expand_rebuild_info.h"

#include <utility>
#include <vector>

#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/drive_map.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

using SenseStatus = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;

constexpr std::size_t kBlocksLeft = 421, kBlocksLeftWide = 988;

// Every progress name that the visit adds to a Row must be listed here, or an old value would
// survive on the drive after the state changes.
const char* const kProgressAttributes[] = {
    "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND",  "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD",
    "ATTR_NAME_EXPAND_PERCENT_COMPLETE", "ATTR_NAME_REBUILD_PERCENT_COMPLETE",
    "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE"};

// The attributes of one row, published on the drive as they come and in
// the result once the row is complete.
class Row {
public:
    explicit Row(Schema::LogicalDrive& drive) : drive_(drive) {}

    void add(const char* name, const std::string& text) {
        // Empty text stands for a figure that could not be computed, so callers can pass it on
        // without testing it first.
        if (text.empty()) return;
        Core::Attribute attribute(name, Core::AttributeValue(text));
        publishAttribute(&drive_, attribute, false);
        published_.push_back(std::move(attribute));
    }
    void into(Core::OperationReturn& result) const {
        for (const Core::Attribute& attribute : published_) result.setAttribute(attribute);
    }

private:
    // Held by reference, so the drive must outlive the row.
    Schema::LogicalDrive& drive_;
    std::vector<Core::Attribute> published_;
};

// (T - L) x 100 / T with T - L taken modulo 2^64 (a count left above the
// total wraps); the empty text for a total of 0.
bool percent(std::uint64_t total, std::uint64_t left, double& value) {
    if (total == 0) return false;
    // With a total of 1000 and 250 left this gives 750 x 100 / 1000 = 75.
    value = static_cast<double>(total - left) * 100.0 / static_cast<double>(total);
    return true;
}

std::string percentText(std::uint64_t total, std::uint64_t left) {
    double value = 0;
    return percent(total, left, value) ? Common::toString<double>(value) : std::string();
}

std::uint64_t attributeUInt64(Core::Device& device, const char* name) {
    return Common::toUInt64(device.getAttributeString(name));
}

}  // namespace

bool faultTolerancePercent(std::uint16_t p, std::uint64_t n, double m, double& f) {
    // Besides the division by zero, this prevents p - n from wrapping, as it is computed unsigned.
    if (p == 0 || n > p) return false;
    // Drives not being rebuilt count as complete, and the rebuilding ones add m / p once. With p =
    // 2, n = 1 and m = 50 the result is 50 + 25 = 75.
    f = static_cast<double>(p - n) * (100.0 / p) + m / p;
    return true;
}

Core::OperationReturn ReadExpandRebuildInfo::visit(Schema::LogicalDrive& drive) {
    // Removal comes before the command, so a failed command also leaves no old progress on the
    // drive.
    for (const char* name : kProgressAttributes) drive.removeAttribute(name);
    SenseStatus status(Schema::LogicalDrive::GetDriveNumber(&drive));
    status.setSkipCacheLookup(true);
    status.setSkipCacheUpdate(true);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    BMICDevice& commands = drive;
    if (!publishCommandStatus(status, &commands, result) || !result.isSuccess()) return result;

    const Schema::ReplyBytes reply(status.data(), status.dataLength());
    publishAttribute(&drive, Core::Attribute(Core::ATTR_NAME_STATUS, Schema::LogicalDrive::StatusValue(reply)), false);
    std::uint64_t left = Schema::replyDword(reply, kBlocksLeft);
    // The 32-bit field holding all ones defers to the wide one, but only if that is not zero. If
    // the wide field holds 5000000000, that is used; if it holds 0, 4294967295 stands.
    if (left == 0xFFFFFFFFu && Schema::replyQword(reply, kBlocksLeftWide) != 0)
        left = Schema::replyQword(reply, kBlocksLeftWide);
    const std::string leftText = Common::toString<std::uint64_t>(left);

    // Reads back the status published just above, so that publication must stay ahead of this
    // line.
    const std::string state = drive.getAttributeString(Core::ATTR_NAME_STATUS);
    Row row(drive);
    if (state == "ATTR_VALUE_STATUS_RECOVERING") {
        // A rebuild is measured against the blocks of one drive, an expansion further down against
        // the useable blocks of the logical drive.
        const std::uint64_t perDrive = attributeUInt64(drive, "ATTR_NAME_BLOCKS_PER_DRIVE");
        double m = 0;
        const bool known = percent(perDrive, left, m);
        // The replace map reads only inside the reply; its count is the
        // number of drives being rebuilt.
        Schema::StatusReplaceDriveMap replaced(commands, reply);
        const std::uint16_t p = Common::toUInt16(drive.getAttributeString("ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE"));
        double f = 0;
        // With 1000 blocks per drive and 250 left, m is 75; one of two fault-tolerance drives
        // being rebuilt then gives 50 + 37.5 = 87.5.
        if (known && faultTolerancePercent(p, replaced.count(), m, f))
            row.add("ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", Common::toString<double>(f));
        // An unknown percent becomes empty text, which the row drops; the blocks left are still
        // published.
        row.add("ATTR_NAME_REBUILD_PERCENT_COMPLETE", known ? Common::toString<double>(m) : std::string());
        row.add("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", leftText);
    } else if (state == "ATTR_VALUE_STATUS_READY_FOR_RECOVERY") {
        // Work that has not started gets a fixed 0 percent and no blocks-left attribute.
        row.add("ATTR_NAME_REBUILD_PERCENT_COMPLETE", Common::toString<double>(0.0));
    } else if (state == "ATTR_VALUE_STATUS_EXPANDING" || state == "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING" ||
               state == "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION") {
        row.add("ATTR_NAME_EXPAND_PERCENT_COMPLETE",
                percentText(attributeUInt64(drive, "ATTR_NAME_USEABLE_BLOCKS"), left));
        row.add("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", leftText);
    } else if (state == "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION") {
        row.add("ATTR_NAME_EXPAND_PERCENT_COMPLETE", Common::toString<double>(0.0));
    }
    // In a state matched by no branch the row is empty, and the result carries only what the
    // command's status put there.
    row.into(result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadExpandRebuildInfo::pFilterImpl() {
    class ReadExpandRebuildInfoFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            bool applies = device != nullptr;
            // A null device makes applies false at the start, and the short circuit then keeps
            // hasAttribute from being called on it.
            for (const char* name : {Core::ATTR_NAME_STATUS, "ATTR_NAME_BLOCKS_PER_DRIVE", "ATTR_NAME_USEABLE_BLOCKS"})
                applies = applies && device->hasAttribute(name);
            // One of the two is enough. A visit removes both and restores one only while
            // rebuilding or expanding, so afterwards this test fails until a blocks-left attribute
            // is published again.
            applies = applies && (device->hasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND") ||
                                  device->hasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"));
            if (!applies) verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadExpandRebuildInfoFilter());
}

}  // namespace Operations
