#pragma once
// Event sources of the library, their creators and the process-wide registry
// of sources by name.
//
// Lock order: the event-source lock before the process-wide tree lock and
// before any device lock. The registry has a lock of its own.
#include <cstddef>
#include <string>

#include "varn/common/process_mutex.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class EventSource {
public:
    virtual ~EventSource() = default;
};

// A source that watches devices.
class DeviceEventSource : public EventSource {};

// Marker bases of the poller.
class EventPublisher {
public:
    virtual ~EventPublisher() = default;
};

class CloneConsumer {
public:
    virtual ~CloneConsumer() = default;
};

// The lock that serialises subscriptions and the poll cycles of every
// source.
Common::Synchronization::RecursiveProcessMutex& eventSourceLock();

}  // namespace Core

// Builds one event source; the caller owns the source.
class EventSourceCreatorBase {
public:
    virtual ~EventSourceCreatorBase() = default;
    virtual Core::EventSource* create() = 0;
};

template <class Source>
class EventSourceCreator : public EventSourceCreatorBase {
public:
    Core::EventSource* create() override { return new Source(); }
};

namespace Core {

// Adds the creator under the name unless a creator of exactly that name is
// registered already (then nothing changes).
void registerEventSource(const std::string& name, Common::shared_ptr<EventSourceCreatorBase> creator);
// The creator registered under the name; empty when there is none.
Common::shared_ptr<EventSourceCreatorBase> findEventSourceCreator(const std::string& name);
std::size_t eventSourceCount();
// Empties the registry (library unload).
void clearEventSources();

}  // namespace Core
