// A driver that records every call as a line of text and answers with
// scripted statuses, for the USB port tests. A call on a handle other than
// the one it gave out answers 1, as the vendor library does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "usb/FtDriver.hpp"

namespace velmora::testing {

// Plays the chip's side of the FtDriver interface from a few public fields that a test sets. A
// call on a handle passes through answer, which logs it, refuses any handle but the open one, and
// otherwise takes the next status scripted under the call's name. open and openEx pass through
// opened, which makes handleToGive the valid handle until close. The receive queue is only the
// counter rxWaiting: purge and read lower it, but write adds nothing, so a test sets the echoes
// itself, after any purge.
class ScriptedFtDriver : public FtDriver {
 public:
  // Statuses a call answers in turn, keyed by the call's name; 0 once used up.
  std::map<std::string, std::deque<FtStatus>> script;
  // Refused calls are logged too, so an empty list shows that nothing reached the driver.
  std::vector<std::string> calls;

  // Logged in decimal: 0x51 appears as 81 in the expected lines.
  FtHandle handleToGive = 0x51;
  std::uint32_t rxWaiting = 0;     // bytes in the receive queue
  std::int64_t acceptAtMost = -1;  // a write accepts no more than this; -1: all
  int txPollsAfterWrite = 0;       // status calls that still see bytes in the transmit queue
  bool txNeverDrains = false;
  std::vector<std::uint8_t> lastWrite;

  FtStatus open(std::int32_t index, FtHandle& handle) override {
    return opened("open(" + std::to_string(index) + ")", handle);
  }
  FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) override {
    return opened("openEx(" + arg + "," + std::to_string(flags) + ")", handle);
  }
  FtStatus close(FtHandle handle) override {
    // Answered before open_ is cleared, or the handle being closed would itself be refused.
    const FtStatus status = answer("close", handle, "");
    open_ = 0;
    return status;
  }
  FtStatus resetDevice(FtHandle handle) override { return answer("resetDevice", handle, ""); }
  FtStatus setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) override {
    return answer("setBitMode", handle, args({mask, mode}));
  }
  FtStatus setBaudRate(FtHandle handle, std::uint32_t baud) override {
    return answer("setBaudRate", handle, args({baud}));
  }
  FtStatus setLatencyTimer(FtHandle handle, std::uint8_t ms) override {
    return answer("setLatencyTimer", handle, args({ms}));
  }
  FtStatus setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) override {
    return answer("setUSBParameters", handle, args({inSize, outSize}));
  }
  FtStatus setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override {
    return answer("setFlowControl", handle, args({flow, xon, xoff}));
  }
  FtStatus purge(FtHandle handle, std::uint32_t mask) override {
    const FtStatus status = answer("purge", handle, args({mask}));
    if (status == kFtOk && (mask & kPurgeRx) != 0) rxWaiting = 0;
    return status;
  }
  FtStatus write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) override {
    const FtStatus status = answer("write", handle, args({size}));
    if (status != kFtOk) return status;
    // With 5 bytes offered, a limit of 3 accepts 3 and still returns success, which is how a short
    // write looks to the port.
    written = acceptAtMost < 0 ? size : std::min<std::uint32_t>(size, static_cast<std::uint32_t>(acceptAtMost));
    lastWrite.assign(data, data + written);
    pendingTxPolls_ = txPollsAfterWrite;
    return status;
  }
  FtStatus getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) override {
    const FtStatus status = answer("getStatus", handle, "");
    if (status != kFtOk) return status;
    rx = rxWaiting;
    // With txPollsAfterWrite at 2, the first two successful calls after a write see one byte and
    // the third sees none. A scripted failure returns earlier and uses up no poll.
    tx = txNeverDrains || pendingTxPolls_ > 0 ? 1 : 0;
    if (pendingTxPolls_ > 0) --pendingTxPolls_;
    events = 0;
    return status;
  }
  FtStatus getQueueStatus(FtHandle handle, std::uint32_t& rx) override {
    const FtStatus status = answer("getQueueStatus", handle, "");
    if (status == kFtOk) rx = rxWaiting;
    return status;
  }
  // Fills the buffer with 1, 2, 3, ... so that a test sees where the bytes went.
  FtStatus read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) override {
    const FtStatus status = answer("read", handle, args({size}));
    if (status != kFtOk) return status;
    got = std::min(size, rxWaiting);
    // Each read starts again at 1, so the values show a position within one read, not within the
    // stream.
    for (std::uint32_t i = 0; i < got; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    rxWaiting -= got;
    return status;
  }
  FtStatus createDeviceInfoList(std::uint32_t& numDevs) override {
    calls.push_back("createDeviceInfoList");
    numDevs = 0;
    return kFtOk;
  }
  FtStatus getDeviceInfoDetail(std::uint32_t, std::uint32_t&, std::uint32_t&, std::uint32_t&, std::uint32_t&,
                               std::array<char, 16>&, std::array<char, 64>&, FtHandle&) override {
    calls.push_back("getDeviceInfoDetail");
    return kFtDeviceNotFound;
  }

  // Lines of the calls of one name.
  std::vector<std::string> callsNamed(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
      // The bracket is part of the prefix, so that "open" does not also find the openEx lines.
      if (call.rfind(name + "(", 0) == 0) found.push_back(call);
    }
    return found;
  }

 private:
  static std::string args(std::initializer_list<std::uint32_t> values) {
    std::string text;
    // Each value brings its own leading comma, because the text follows the handle: {254, 4} gives
    // ",254,4".
    for (auto value : values) text += "," + std::to_string(value);
    return text;
  }
  FtStatus next(const std::string& name) {
    // Looking up a name that was not scripted creates an empty queue, which answers 0.
    auto& queue = script[name];
    if (queue.empty()) return kFtOk;
    const FtStatus status = queue.front();
    queue.pop_front();
    return status;
  }
  FtStatus opened(const std::string& line, FtHandle& handle) {
    calls.push_back(line);
    // The script key is the part before the bracket, so "openEx(12345678,1)" takes its status from
    // "openEx".
    const FtStatus status = next(line.substr(0, line.find('(')));
    if (status == kFtOk) {
      open_ = handleToGive;
      handle = handleToGive;
    }
    return status;
  }
  FtStatus answer(const std::string& name, FtHandle handle, const std::string& rest) {
    calls.push_back(name + "(" + std::to_string(handle) + rest + ")");
    // Refused before the script is consulted, so a scripted status waits for the next call on the
    // valid handle.
    if (handle == 0 || handle != open_) return kFtInvalidHandle;
    return next(name);
  }

  FtHandle open_ = 0;
  int pendingTxPolls_ = 0;
};

}  // namespace velmora::testing
