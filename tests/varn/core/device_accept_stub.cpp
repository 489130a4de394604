// Until the device classes are in the tree, operations built in these tests
// are never visited; this stands in for the device's accept slot so that the
// test program links. Remove it when Core::Device defines acceptVisitor.
#include "varn/core/operation_source.h"

namespace Core {

OperationReturn acceptVisitor(Device&, VisitorDevice&) {
    return OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
}

}  // namespace Core
