/*
 * Remembers failed device requests in two places. One slot per thread holds the latest failure as
 * plain data: noting overwrites it, forgetting marks it empty, and reading rebuilds a
 * FailedRequest from it without emptying it. A process-wide map under a mutex holds failures by a
 * text key, so another thread can fetch them. Nothing here moves a failure from the slot to the
 * map; the caller passes it on.
 */
#include "varn/common/failed_request.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/module_objects.h"

namespace Common {
namespace {

// Plain data: a thread-local with a destructor would keep the library from
// ever unloading.
struct Kept {
    // False in a thread that has noted nothing yet; the other fields count only while this is
    // true.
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

FailedRequest cutReply(const std::string& kind, int opcode, int bmicOpcode, std::size_t received) {
    FailedRequest cut;
    cut.kind = kind;
    cut.opcode = opcode;
    cut.bmicOpcode = bmicOpcode;
    // Zero received bytes still mark a cut reply, because only -1 stands for "not cut".
    cut.cutBytes = static_cast<std::int64_t>(received);
    return cut;
}

void noteFailedRequest(const FailedRequest& request) {
    Kept kept{};
    kept.held = true;
    // Copies at most 7 characters. The eighth byte stays zero from the initialisation above, so a
    // longer kind is shortened but still terminated.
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

// Clears only the flag. The old values stay in the slot, out of reach because lastFailedRequest
// tests the flag first.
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

namespace {

struct KeptRequests {
    std::mutex lock;
    std::map<std::string, FailedRequest> byWhat;
};

KeptRequests& keptRequests() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static KeptRequests& requests = platform::untilUnload(new KeptRequests());
    return requests;
}

}  // namespace

void keepFailedRequestOf(const std::string& what, const std::optional<FailedRequest>& failed) {
    KeptRequests& requests = keptRequests();
    const std::lock_guard<std::mutex> hold(requests.lock);
    if (failed)
        requests.byWhat[what] = *failed;
    else
        requests.byWhat.erase(what);
}

std::optional<FailedRequest> failedRequestOf(const std::string& what) {
    KeptRequests& requests = keptRequests();
    const std::lock_guard<std::mutex> hold(requests.lock);
    const auto found = requests.byWhat.find(what);
    if (found == requests.byWhat.end()) return std::nullopt;
    // The copy is made before the lock is released, so later changes to the map do not reach the
    // caller.
    return found->second;
}

}  // namespace Common
