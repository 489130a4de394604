/*
 * Derives a yes/no attribute's value from its own name: ATTR_NAME_RAPID_REBUILD_SUPPORTED with
 * true gives ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE. A name of ten characters or fewer leaves the
 * middle part empty.
 */
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {
constexpr std::size_t kNamePrefixLength = 10;  // "ATTR_NAME_"
}

std::string yesNoValue(const std::string& name, bool value) {
    std::string suffix = name.size() > kNamePrefixLength ? name.substr(kNamePrefixLength) : std::string();
    return "ATTR_VALUE_" + suffix + (value ? "_TRUE" : "_FALSE");
}

void setYesNo(Core::AttributeSubscriber& sink, const std::string& name, bool value) {
    sink.setAttribute(Core::Attribute(name, yesNoValue(name, value)));
}

}  // namespace Operations
