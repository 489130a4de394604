/*
 * Decodes the controller's online activation flags from one feature page and publishes them. The
 * old delay and status attributes go first, so a controller that lost support does not keep
 * showing them; the status refresh comes last and runs only when support is reported.
 */
#include "varn/operations/readers/online_firmware_activation_support.h"

#include "varn/common/operation_return.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/read_ofa_status.h"

namespace Operations {

namespace {
constexpr std::uint8_t kPage = 14, kSubpage = 6;
}

OFASupport decodeOFASupport(Schema::ReplyBytes page) {
    OFASupport support;
    // The length leaves out the first four bytes, so 3 is the smallest value that covers the
    // version at byte 6; with 2 the page ends at byte 5 and the defaults are returned.
    if (pageLength(page) <= 2) return support;
    support.supported = replyBit(page, 5, 0);
    support.enabled = replyBit(page, 5, 1);
    support.softResetSupported = replyBit(page, 5, 2);
    support.version = Schema::replyByte(page, 6);
    return support;
}

void publishOFASupport(Schema::ArrayController& controller, Schema::ReplyBytes, Schema::ReplyBytes featurePages,
                       bool featurePagesInUse) {
    controller.removeAttribute("ATTR_NAME_OFA_DELAY_TIME_SET");
    controller.removeAttribute("ATTR_NAME_OFA_DELAY_TIME_REMAINING");
    controller.removeAttribute("ATTR_NAME_OFA_STATUS");
    OFASupport support;
    // Without feature pages the defaults stand, so support is published as no.
    if (featurePagesInUse)
        support = decodeOFASupport(Schema::ArrayController::FindFeaturePage(featurePages, kPage, kSubpage));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_OFA_SUPPORTED", support.supported);
    if (!support.supported) return;
    setYesNo(controller, "ATTR_NAME_CONTROLLER_OFA_ENABLED", support.enabled);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED", support.softResetSupported);
    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_OFA_VERSION", Core::AttributeValue(support.version)));
    Core::OperationReturn own;
    publishOFAStatus(controller, own);
}

}  // namespace Operations
