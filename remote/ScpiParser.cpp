#include "remote/ScpiParser.hpp"

#include <charconv>
#include <system_error>

namespace velmora::scpi {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a run of letters and digits that starts with a letter, upper-cased.
std::optional<std::string> readKeyword(std::string_view s, std::size_t& i) {
  if (i >= s.size() || !isLetter(s[i])) return std::nullopt;
  std::string word;
  while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]))) word.push_back(upper(s[i++]));
  return word;
}

}  // namespace

void LineBuffer::append(std::string_view bytes) {
  if (overflowed_) return;
  // Drop what was handed out before the buffer grows again.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  checkOverflow();
}

void LineBuffer::checkOverflow() {
  // Only the line being assembled can be too long: complete lines were checked
  // as they are handed out.
  const std::size_t end = buffer_.find('\n', start_);
  const std::size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
  // A CR may still be followed by its LF, so one more character is allowed.
  const bool endsInCr = end == std::string::npos && length == kMaxLineLength + 1 && buffer_.back() == '\r';
  if (end == std::string::npos && length > kMaxLineLength && !endsInCr) overflowed_ = true;
}

std::optional<std::string> LineBuffer::next() {
  if (overflowed_) return std::nullopt;
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(start_, end - start_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxLineLength) {
    overflowed_ = true;
    return std::nullopt;
  }
  start_ = end + 1;
  checkOverflow();
  return line;
}

ParsedLine parseLine(std::string_view line) {
  ParsedLine out;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLineLength) {
    out.Status = ParseStatus::TooLong;
    return out;
  }
  const std::string_view s = trimmed(line);
  if (s.empty()) return out;
  const ParsedLine syntaxError{ParseStatus::Syntax, {}, false, {}};
  if (s.find(';') != std::string_view::npos) return syntaxError;

  std::size_t i = 0;
  if (s[0] == '*') {
    ++i;
    auto word = readKeyword(s, i);
    if (!word) return syntaxError;
    out.Keywords.push_back("*" + *word);
  } else {
    if (s[0] == ':') ++i;
    while (true) {
      auto word = readKeyword(s, i);
      if (!word) return syntaxError;
      out.Keywords.push_back(std::move(*word));
      if (i < s.size() && s[i] == ':') {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i < s.size() && s[i] == '?') {
    out.Query = true;
    ++i;
  }
  if (i < s.size() && !isBlank(s[i])) return syntaxError;
  out.Parameter = std::string(trimmed(s.substr(i)));
  out.Status = ParseStatus::Ok;
  return out;
}

bool keywordMatches(std::string_view written, std::string_view tableKeyword) {
  std::string shortForm, longForm;
  for (char c : tableKeyword) {
    longForm.push_back(upper(c));
    if (!(c >= 'a' && c <= 'z')) shortForm.push_back(c);
  }
  return written == shortForm || written == longForm;
}

std::optional<double> parseNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t signEnd = i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes no leading "+"; the sign is applied here.
  double value = 0;
  const char* first = text.data() + signEnd;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) return std::nullopt;
  return signEnd > 0 && text[0] == '-' ? -value : value;
}

}  // namespace velmora::scpi
