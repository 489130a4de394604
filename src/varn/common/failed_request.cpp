#include "varn/common/failed_request.h"

namespace Common {
namespace {

thread_local std::optional<FailedRequest> lastFailure;

}  // namespace

void noteFailedRequest(const FailedRequest& request) { lastFailure = request; }

void forgetFailedRequest() { lastFailure.reset(); }

std::optional<FailedRequest> lastFailedRequest() { return lastFailure; }

}  // namespace Common
