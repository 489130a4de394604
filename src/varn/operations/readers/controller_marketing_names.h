#pragma once
// The product name shown for a controller ("ATTR_NAME_MARKETING_NAME"), from
// its name code ("ATTR_NAME_CONTROLLER_NAME") through a fixed table of 84
// rows, or built from its vendor, family and product ids.
#include <span>
#include <string>

namespace Core {
class Device;
}

namespace Operations {

// The text that stands for "no specific name known".
inline constexpr const char* kDefaultMarketingName = "Vorel";

struct MarketingNameRow {
    const char* controllerName;
    const char* marketingName;
};

// The table, in key order.
std::span<const MarketingNameRow> controllerMarketingNames();

// The controller's marketing name, trimmed: "Vorel" for a controller without
// "ATTR_NAME_CONTROLLER_NAME"; the table's text for a listed code (exact
// match; the text may be empty); otherwise the trimmed
// "ATTR_NAME_CONTROLLER_VENDOR_ID" ("Vorel" when absent) followed by the
// trimmed "ATTR_NAME_FAMILY_ID" and "ATTR_NAME_CONTROLLER_PRODUCT_ID", each
// after one blank when not empty, and "Vorel" when that is blank. Reads the
// controller's attributes, writes nothing.
std::string getControllerMarketingName(Core::Device& controller);

}  // namespace Operations
