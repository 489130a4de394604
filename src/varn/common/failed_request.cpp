#include "varn/common/failed_request.h"

#include <cstring>

namespace Common {
namespace {

// Plain data: a thread-local with a destructor would keep the library from
// ever unloading.
struct Kept {
    bool held;
    char kind[8];
    int opcode;
    int bmicOpcode;
    int vpdPage;
    std::int64_t controlCode;
    char signature[8];
    std::int64_t function;
    AnswerFields answer;
    std::uint32_t nvmeStatus;
    bool aborted;
    std::int64_t cutBytes;
};

thread_local Kept lastFailure{};

}  // namespace

void noteFailedRequest(const FailedRequest& request) {
    Kept kept{};
    kept.held = true;
    std::strncpy(kept.kind, request.kind.c_str(), sizeof kept.kind - 1);
    kept.opcode = request.opcode;
    kept.bmicOpcode = request.bmicOpcode;
    kept.vpdPage = request.vpdPage;
    kept.controlCode = request.controlCode;
    std::strncpy(kept.signature, request.signature.c_str(), sizeof kept.signature - 1);
    kept.function = request.function;
    kept.answer = request.answer;
    kept.nvmeStatus = request.nvmeStatus;
    kept.aborted = request.aborted;
    kept.cutBytes = request.cutBytes;
    lastFailure = kept;
}

void forgetFailedRequest() { lastFailure.held = false; }

std::optional<FailedRequest> lastFailedRequest() {
    if (!lastFailure.held) return std::nullopt;
    FailedRequest request;
    request.kind = lastFailure.kind;
    request.opcode = lastFailure.opcode;
    request.bmicOpcode = lastFailure.bmicOpcode;
    request.vpdPage = lastFailure.vpdPage;
    request.controlCode = lastFailure.controlCode;
    request.signature = lastFailure.signature;
    request.function = lastFailure.function;
    request.answer = lastFailure.answer;
    request.nvmeStatus = lastFailure.nvmeStatus;
    request.aborted = lastFailure.aborted;
    request.cutBytes = lastFailure.cutBytes;
    return request;
}

}  // namespace Common
