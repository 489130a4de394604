/*
 * Turns a controller's name code into the product name to show, or puts a name together from the
 * device's id attributes. The lookup is a binary search over a constant table, so it depends on
 * the rows staying sorted by code. A code found there ends the work with the row's text; any other
 * code falls through to the vendor, family and product ids, which are joined by blanks. The
 * default name steps in when there is no name code, no vendor attribute or nothing left after
 * trimming.
 */
#include "varn/operations/readers/controller_marketing_names.h"

#include <algorithm>
#include <cstring>

#include "varn/common/text_helpers.h"
#include "varn/core/device.h"

namespace Operations {

namespace {

// Codes in byte order; each maps to its product name.
const MarketingNameRow marketingNames[] = {
    {"ATTR_VALUE_CONTROLLER_NAME_CHIPSET_SOFT_RAID", "Vorel Chipset Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_A", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_B", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_C", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_D", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_E", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_F", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_G", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_CORSA_SOFT_RAID_H", "Corsa Software RAID"},
    {"ATTR_VALUE_CONTROLLER_NAME_GENERIC", "Quorin/HBA Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA", ""},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_L7916", "Vorel L7916"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA1860", "Vorel LA1860"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA1861", "Vorel LA1861"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA1D60", "Vorel LA1D60"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA1D61", "Vorel LA1D61"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA2060", "Vorel LA2060"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA2061", "Vorel LA2061"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA2560", "Vorel LA2560"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA2561", "Vorel LA2561"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA3560", "Vorel LA3560"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_LA3561", "Vorel LA3561"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P001", "Vorel P001"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P002", "Vorel P002"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P003", "Vorel P003"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P004", "Vorel P004"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P005", "Vorel P005"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P006", "Vorel P006"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P007", "Vorel P007"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P008", "Vorel P008"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P009", "Vorel P009"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P010", "Vorel P010"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P011", "Vorel P011"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P012", "Vorel P012"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_P013", "Vorel P013"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_Q001", "Vorel Q001"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_T001", "Vorel T001"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_T002", "Vorel T002"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_T003", "Vorel T003"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_T004", "Vorel T004"},
    {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_TESTBOARD", "Vorel Bench Board"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC100", "KV SC100 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC200", "KV SC200 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC300", "KV SC300 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC400", "KV SC400 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC500", "KV SC500 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC600", "KV SC600 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC700", "KV SC700 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_KV_SC800", "KV SC800 Storage Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_1", "Marrow HBA 100"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_2", "Marrow HBA 200"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_3", "Marrow HBA 300"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_4", "Marrow HBA 400"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_5", "Marrow HBA 500"},
    {"ATTR_VALUE_CONTROLLER_NAME_MARROW_HBA_6", "Marrow HBA 600"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8400", "Vorel P8400"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8401", "Vorel P8401"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8402", "Vorel P8402"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8403", "Vorel P8403"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8404", "Vorel P8404"},
    {"ATTR_VALUE_CONTROLLER_NAME_P8405", "Vorel P8405"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H110", "Pellor H110"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H210", "Pellor H210"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H310", "Pellor H310"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H410", "Pellor H410"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H510", "Pellor H510"},
    {"ATTR_VALUE_CONTROLLER_NAME_PELLOR_H610", "Pellor H610"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "Vorel PK001"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K002", "Vorel PK002"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K003", "Vorel PK003"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K004", "Vorel PK004"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K005", "Vorel PK005"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K006", "Vorel PK006"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K007", "Vorel PK007"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K008", "Vorel PK008"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K009", "Vorel PK009"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K010", "Vorel PK010"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K011", "Vorel PK011"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K012", "Vorel PK012"},
    {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K013", "Vorel PK013"},
    {"ATTR_VALUE_CONTROLLER_NAME_R4210", "Vorel R4210"},
    {"ATTR_VALUE_CONTROLLER_NAME_S2200", "Vorel S2200"},
    {"ATTR_VALUE_CONTROLLER_NAME_TALVIK_PASSTHROUGH", "Talvik Pass-Through Controller"},
    {"ATTR_VALUE_CONTROLLER_NAME_VIRTUAL_STORAGE", "Vorel Virtual Storage Controller"},
};

// Gives the empty text both for an absent attribute and for a blank one. A caller that must tell
// the two apart has to test hasAttribute itself, as is done for the vendor id below.
std::string trimmedAttribute(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? Common::trim(device.getAttributeString(name)) : std::string();
}

}  // namespace

// The span covers an array that lives as long as the program, so callers may keep it and the row
// pointers in it.
std::span<const MarketingNameRow> controllerMarketingNames() { return marketingNames; }

std::string getControllerMarketingName(Core::Device& controller) {
    const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";
    // Without a name code the vendor, family and product ids are not consulted, even if the device
    // has them. An attribute that is present but empty goes on: it matches no row and ends in the
    // built name.
    if (!controller.hasAttribute(kControllerName)) return kDefaultMarketingName;
    const std::string code = controller.getAttributeString(kControllerName);
    // Finds the first row whose code is not less than the key, which works only while the table is
    // in the byte order that strcmp uses. A new row must go to its sorted place, since one out of
    // order can make its own code or others impossible to find. Digits sort before capital
    // letters, so KAVEL_T004 stands before KAVEL_TESTBOARD.
    auto row = std::lower_bound(std::begin(marketingNames), std::end(marketingNames), code,
                                [](const MarketingNameRow& r, const std::string& key) {
                                    return std::strcmp(r.controllerName, key.c_str()) < 0;
                                });
    // The search also stops at a neighbour when the code is not listed: a code ending in
    // KAVEL_P014 lands on the row of KAVEL_Q001, and the comparison rejects it. A code beyond the
    // last row gives the end, which must be tested before row is read. A listed row with an empty
    // text returns that empty text, not the default name.
    if (row != std::end(marketingNames) && code == row->controllerName) return Common::trim(row->marketingName);

    // The default stands in for an absent vendor id, not for a blank one. A blank vendor leaves
    // the answer empty here, so the family or product id can become the start of the name.
    std::string answer = controller.hasAttribute("ATTR_NAME_CONTROLLER_VENDOR_ID")
                             ? trimmedAttribute(controller, "ATTR_NAME_CONTROLLER_VENDOR_ID")
                             : std::string(kDefaultMarketingName);
    const std::string family = trimmedAttribute(controller, "ATTR_NAME_FAMILY_ID");
    const std::string product = trimmedAttribute(controller, "ATTR_NAME_CONTROLLER_PRODUCT_ID");
    // Both ids are trimmed before this test, so an id of blanks adds no stray separator. Vendor
    // absent, family blank and product "P1" give "Vorel P1".
    if (!family.empty()) answer += " " + family;
    if (!product.empty()) answer += " " + product;
    // With a blank vendor and family "F1" the text so far is " F1"; trimming takes off the leading
    // separator. If all three ids are blank nothing is left, and the default name is returned
    // instead.
    answer = Common::trim(answer);
    return answer.empty() ? kDefaultMarketingName : answer;
}

}  // namespace Operations
