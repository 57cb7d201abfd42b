// The readings the trend window shows, collected from the moment the program
// hands over its feed, whether or not the window has been opened yet: the
// store and its one subscription. The window listens through it for redraws.
// Depends on trend/TrendStore and frontend/Readings.
#pragma once

#include <functional>
#include <utility>

#include "frontend/Readings.hpp"
#include "trend/TrendStore.hpp"

namespace velmora {

class TrendHistory {
 public:
  using Listener = std::function<void(const Reading&)>;

  explicit TrendHistory(ReadingsFeed& feed, std::size_t capacityPerChannel = TrendStore::kDefaultCapacity)
      : feed_(feed), store_(capacityPerChannel) {
    handle_ = feed_.subscribe([this](const Reading& reading) {
      store_.add(reading);
      if (listener_) listener_(reading);
    });
  }
  ~TrendHistory() { feed_.unsubscribe(handle_); }
  TrendHistory(const TrendHistory&) = delete;
  TrendHistory& operator=(const TrendHistory&) = delete;

  TrendStore& store() { return store_; }
  const TrendStore& store() const { return store_; }
  // Told after each reading is stored; an empty listener stops it.
  void setListener(Listener listener) { listener_ = std::move(listener); }

 private:
  ReadingsFeed& feed_;
  TrendStore store_;
  ReadingsFeed::Handle handle_ = 0;
  Listener listener_;
};

}  // namespace velmora
