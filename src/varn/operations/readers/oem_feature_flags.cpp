/*
 * Publishes a controller's capability bits as yes/no attributes. The caller's flag picks the
 * source for the whole run: one feature page, or fixed bits of the identify reply, and the two are
 * never mixed. Three flags exist only in the page, so they are set after both branches and come
 * out false when there is no page. Nothing is removed first, so an attribute that a run does not
 * set keeps its earlier value.
 */
#include "varn/operations/readers/oem_feature_flags.h"

#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

void publishControllerFeatureFlags(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // The OEM id comes from the controller's attributes, not from either reply, so it must be
    // published before this runs to count.
    bool authenticationOem = controller.hasAttributeValue("ATTR_NAME_CONTROLLER_OEM_ID",
                                                          "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE");
    // Declared outside the branches because the last three flags read it whichever source is used.
    Schema::ReplyBytes page;
    if (featurePagesInUse) {
        page = Schema::ArrayController::FindFeaturePage(featurePages, 6, 1);
        // An absent page does not fall back to the identify reply: the ten attributes below are
        // then left untouched rather than set to false.
        if (!page.empty()) {
            // Bytes the page's length does not cover read as 0.
            setYesNo(controller, "ATTR_NAME_NCQ_SUPPORTED", replyBit(page, 4, 0));
            setYesNo(controller, "ATTR_NAME_GASGAUGE_SUPPORTED", replyBit(page, 4, 1));
            setYesNo(controller, "ATTR_NAME_HBA_MODE_LED_SUPPORT", replyBit(page, 5, 0));
            setYesNo(controller, "ATTR_NAME_SED_INFO_SUPPORTED", replyBit(page, 5, 4));
            setYesNo(controller, "ATTR_NAME_SED_REFRESH_SECURITY_STATUS_SUPPORTED", replyBit(page, 5, 5));
            setYesNo(controller, "ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                     authenticationOem && replyBit(page, 6, 0));
            setYesNo(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED", replyBit(page, 4, 3));
            setYesNo(controller, "ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED", replyBit(page, 5, 7));
            setYesNo(controller, "ATTR_NAME_DWC_UNCHANGED_SUPPORTED", replyBit(page, 6, 1));
            setYesNo(controller, "ATTR_NAME_NVME_LOGPAGES_SUPPORTED", replyBit(page, 6, 2));
        }
    } else {
        // The fields at 268 and 286 count only when their test on the same reply passes; otherwise
        // their flags are false whatever those bytes hold. The one at 184 needs no test.
        bool extended = hasExtendedControllerFlags(identify);
        bool second = hasSecondExtendedControllerFlags(identify);
        setYesNo(controller, "ATTR_NAME_NCQ_SUPPORTED", replyDwordBit(identify, 184, 9));
        setYesNo(controller, "ATTR_NAME_GASGAUGE_SUPPORTED", extended && replyDwordBit(identify, 268, 12));
        setYesNo(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                 extended && replyDwordBit(identify, 268, 9));
        setYesNo(controller, "ATTR_NAME_HBA_MODE_LED_SUPPORT", second && replyDwordBit(identify, 286, 19));
        setYesNo(controller, "ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                 authenticationOem && extended && replyDwordBit(identify, 268, 14));
    }
    // An empty page (absent, or feature pages not in use) reads all false.
    setYesNo(controller, "ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT", replyBit(page, 5, 2));
    setYesNo(controller, "ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT", replyBit(page, 5, 3));
    setYesNo(controller, "ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT", replyBit(page, 5, 6));
}

}  // namespace Operations
