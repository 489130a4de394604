/*
 * Sends new PIC firmware for a storage enclosure's backplane to the array controller that owns it.
 * The visit reads the image from the caller's buffer, looks up the controller and then picks one
 * of two ways: a single command with the whole image, or the controller's collect buffer. The
 * second way depends on its order: the buffer is freed, filled with numbered segments and then
 * named as the source by a flash command without data. The filter, which decides whether the
 * operation is offered, is separate from the checks made during the visit.
 */
#include "varn/operations/flash/write_flash_backplane_pic.h"

#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/flash/controller_firmware_flash.h"
#include "varn/operations/flash/image_buffer_arguments.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/visitor_dispatch.h"

namespace Operations {
namespace {

constexpr const char* kEnclosureType = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
constexpr std::uint32_t kChunkingUbmVersion = 5;

class WriteFlashBackplanePICFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = ofaStatusVerdict(device, true);
        // The PIC is looked at only while the verdict is still available, so a reason already set
        // by the activation check is not replaced.
        if (verdict.available && device &&
            !device->hasAttributeValue("ATTR_NAME_BACKPLANE_PIC_PRESENT", "ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE")) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
            verdict.setUnavailableComment("The operation is only supported for when the backplane has PIC present.");
        }
        return verdict;
    }
};

Common::shared_ptr<Core::Capability> bufferArgument(const char* name) {
    auto argument = argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    argument->add(argumentInstance(""));
    return argument;
}

}  // namespace

// All three conditions must hold, otherwise the image goes in one command. An enclosure without
// the version attribute counts as not capable. The size test is strict: 16384 bytes still fit one
// command, 16385 take the segmented way.
bool flashesBackplaneInSegments(const Core::Device& controller, const Core::Device& enclosure, std::size_t size) {
    const bool ubm = enclosure.hasAttribute("ATTR_NAME_BACKPLANE_UBM_VERSION") &&
                     Common::toUInt64(enclosure.getAttributeString("ATTR_NAME_BACKPLANE_UBM_VERSION")) >=
                         kChunkingUbmVersion;
    return controller.isTrue("ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED") && ubm && size > collectBufferSegmentSize;
}

Core::OperationReturn flashBackplaneInSegments(Core::Device& controller, std::uint8_t box, const FirmwareImage& image) {
    Core::OperationReturn result;
    // This test comes before the first command, so a refusal leaves the controller's collect
    // buffer untouched.
    if (isOFAInitiatePending(&controller) || isOFARunning(&controller)) {
        failOperation(result, ATTR_VALUE_STATUS_FAILED, ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING);
        return result;
    }
    // The status of the free command is not published, so its failure does not change the result
    // or keep the segments from being sent.
    if (auto* bmic = dynamic_cast<BMICDevice*>(&controller)) {
        FreeCollectBufferComponent free;
        free.execute(*bmic);
    }
    CollectBufferSegments segments(image.bytes());
    // Segments are numbered from 1; an image of 40000 bytes makes three, of 16384, 16384 and 7232
    // bytes. The test against 0 matters when the count is 65535: the 16-bit index then wraps to 0,
    // which is still below the count, and the loop would start over without it.
    for (std::uint16_t index = 1; index <= segments.count() && index != 0 && result.isSuccess(); ++index) {
        CollectBufferComponentSegment segment(segments.segment(index), index, segments.count());
        publishCommandStatus(segment, &controller, result);
    }
    FlashQuillBackplaneNoTransfer flash(box);
    publishCommandStatus(flash, &controller, result);
    return result;
}

Core::OperationReturn WriteFlashBackplanePIC::visit(Core::Device& enclosure) {
    if (!enclosure.hasAttributeValue("ATTR_NAME_TYPE", kEnclosureType))
        return Core::OperationReturn(Schema::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    Core::OperationReturn result;
    FirmwareImage image;
    if (!readImageBuffer(*this, image, result)) return result;
    // The index is parsed as a signed byte and then taken as unsigned, so -1 would become 255.
    // Eight bits are all that the box field of the flash word holds.
    const auto box = static_cast<std::uint8_t>(Common::toInt8(enclosure.getAttributeString("ATTR_NAME_BOX_INDEX")));
    // The search starts at the enclosure's parent and may find nothing, so the pointer is tested
    // before the next condition dereferences it.
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(enclosure.GetParent());
    if (controller && flashesBackplaneInSegments(*controller, enclosure, image.size())) {
        // The segment index and count are 16-bit: a longer image cannot be
        // numbered, and its wrapped numbers would corrupt it at the controller.
        if (collectBufferSegmentCount(image.size()) > collectBufferMaxSegments) {
            // Refusing here, ahead of flashBackplaneInSegments, means that not even the free
            // command has been sent.
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
            return result;
        }
        return flashBackplaneInSegments(*controller, box, image);
    }
    // Without a controller the command fails as undeliverable.
    FlashQuillBackplane flash(box, image.bytes());
    publishCommandStatus(flash, controller.get(), result);
    return result;
}

// The device is not consulted, as both ways of flashing take the same two arguments.
Common::shared_ptr<Core::Capability> WriteFlashBackplanePIC::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->add(bufferArgument("ATTR_NAME_BUFFER_ADDRESS"));
    root->add(bufferArgument("ATTR_NAME_BUFFER_SIZE"));
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashBackplanePIC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashBackplanePICFilter());
}

}  // namespace Operations
