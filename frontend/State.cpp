#include "frontend/State.hpp"

namespace velmora {

void StateFeed::publish(const InstrumentState& state) {
  if (revision_ != 0 && state == latest_) return;
  latest_ = state;
  ++revision_;
  // The latest: after a sink has published a newer state, the sinks after it
  // get that one (they have had it already; they keep the newest).
  sinks_.deliver(latest_);
}

}  // namespace velmora
