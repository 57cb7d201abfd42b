// The subscribers of a feed: each gets every value published, in the order
// of subscription, synchronously on the publisher's thread. A sink may
// subscribe or unsubscribe while a value is delivered; one added then first
// sees the next value.
// Depends on the standard library only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace velmora {

template <typename Value>
class Sinks {
 public:
  using Sink = std::function<void(const Value&)>;
  using Handle = std::size_t;

  Handle subscribe(Sink sink) {
    const Handle handle = next_++;
    sinks_.emplace_back(handle, std::move(sink));
    return handle;
  }
  void unsubscribe(Handle handle) {
    std::erase_if(sinks_, [handle](const auto& entry) { return entry.first == handle; });
  }
  void deliver(const Value& value) {
    // By handle, so that a sink may change the list while it runs.
    std::vector<Handle> handles;
    handles.reserve(sinks_.size());
    for (const auto& entry : sinks_) handles.push_back(entry.first);
    for (const Handle handle : handles) {
      const auto it = std::find_if(sinks_.begin(), sinks_.end(), [handle](const auto& e) { return e.first == handle; });
      if (it == sinks_.end()) continue;
      const Sink sink = it->second;  // a copy: the sink may unsubscribe itself
      sink(value);
    }
  }

 private:
  std::vector<std::pair<Handle, Sink>> sinks_;
  Handle next_ = 1;
};

}  // namespace velmora
