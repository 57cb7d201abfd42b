#include "frontend/State.hpp"

#include <algorithm>

namespace velmora {

StateFeed::Handle StateFeed::subscribe(Sink sink) {
  const Handle handle = next_++;
  sinks_.emplace_back(handle, std::move(sink));
  return handle;
}

void StateFeed::unsubscribe(Handle handle) {
  std::erase_if(sinks_, [handle](const auto& entry) { return entry.first == handle; });
}

void StateFeed::publish(const InstrumentState& state) {
  if (revision_ != 0 && state == latest_) return;
  latest_ = state;
  ++revision_;
  std::vector<Handle> handles;
  handles.reserve(sinks_.size());
  for (const auto& entry : sinks_) handles.push_back(entry.first);
  for (const Handle handle : handles) {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(), [handle](const auto& e) { return e.first == handle; });
    if (it == sinks_.end()) continue;
    const Sink sink = it->second;
    // A newer state published by a sink has been delivered already.
    sink(latest_);
  }
}

}  // namespace velmora
