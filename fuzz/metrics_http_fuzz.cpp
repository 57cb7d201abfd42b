// The metrics page's HTTP exchange on any bytes a peer can send: a request
// head is found only up to its blank line, and every answer is a whole
// HTTP/1.1 response whose Content-Length is its body's; only a GET of
// /metrics (with or without a query) is served the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/Metrics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto end = velmora::scpi::requestHeadEnd(bytes);
  if (!end) return 0;
  if (*end > bytes.size()) std::abort();
  const std::string_view head = bytes.substr(0, *end);
  static const std::string page = "# TYPE velmora_device_up gauge\nvelmora_device_up{serial=\"X\"} 1\n";
  const velmora::scpi::HttpAnswer a = velmora::scpi::httpAnswer(head, page);
  if (a.Status != 200 && a.Status != 400 && a.Status != 404 && a.Status != 405) std::abort();
  if (a.Bytes.rfind("HTTP/1.1 " + std::to_string(a.Status) + " ", 0) != 0) std::abort();
  const std::size_t split = a.Bytes.find("\r\n\r\n");
  if (split == std::string::npos) std::abort();
  const std::string body = a.Bytes.substr(split + 4);
  if (a.Bytes.find("Content-Length: " + std::to_string(body.size()) + "\r\n") == std::string::npos) std::abort();
  const bool get = head.rfind("GET /metrics ", 0) == 0 || head.rfind("GET /metrics?", 0) == 0;
  if (a.Status == 200 && (!get || body != page)) std::abort();
  return 0;
}
