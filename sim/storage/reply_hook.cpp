/*
 * Holds the process-wide hook pointer in an atomic, so installing and reading it need no lock.
 */
#include "sim/storage/reply_hook.h"

#include <atomic>

namespace sim::storage {
namespace {

std::atomic<ReplyHook*> installed{nullptr};

}  // namespace

void setReplyHook(ReplyHook* hook) { installed.store(hook); }

ReplyHook* replyHook() { return installed.load(std::memory_order_relaxed); }

}  // namespace sim::storage
