/*
 * Records an unusable argument in a result as two attributes, its status and its name; a null
 * result makes the call do nothing.
 */
#include "varn/operations/settings/publish_argument_status.h"

#include "varn/schema/publishing_and_tree_search.h"

void publishArgumentStatus(const std::string& status, const std::string& argumentName, Core::OperationReturn* result) {
    if (result == nullptr) return;
    publishAttribute(result, Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue(status)), false);
    publishAttribute(result, Core::Attribute("ATTR_NAME_ARGUMENT_NAME", Core::AttributeValue(argumentName)), false);
}
