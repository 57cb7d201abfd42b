/*
 * Cuts a received byte stream into lines and takes SCPI text apart into keywords, parameters,
 * numbers and unit factors. LineBuffer collects bytes through append(); next() then hands out
 * complete lines in arrival order, and rest() an unterminated remainder. parseMessage() breaks a
 * line at its semicolons into units with full header paths, while parseLine() accepts a single
 * command. A unit's Parameter stays raw text, which splitParameters() can cut and the number
 * parsers can read. Malformed input comes back as a status or an empty optional, and only
 * LineBuffer keeps state between calls.
 */
#include "remote/ScpiParser.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace velmora::scpi {

// The cast keeps bytes from 0x80 up from turning negative where char is signed and so passing as
// white space. NUL, tab and CR count as white space; LF does not, since it ends a line.
bool isWhiteSpace(char c) { return static_cast<unsigned char>(c) <= 32 && c != '\n'; }

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return isWhiteSpace(c); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a run of letters and digits that starts with a letter, upper-cased.
std::optional<std::string> readKeyword(std::string_view s, std::size_t& i) {
  // On failure i has not moved, so the caller still stands at the offending character.
  if (i >= s.size() || !isLetter(s[i])) return std::nullopt;
  std::string word;
  while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]))) word.push_back(upper(s[i++]));
  return word;
}

}  // namespace

// Keeps start_ <= lineStart_: start_ is the first byte not yet handed out, lineStart_ the
// beginning of the line still being received. Each pass takes at most one line's bytes, so the
// length limit is checked per line however the bytes were split on arrival.
void LineBuffer::append(std::string_view bytes) {
  // Drop what was handed out before the buffer grows again.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    lineStart_ -= start_;
    start_ = 0;
  }
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    // Inside the tail of an overlong line everything up to and including its LF is skipped; the
    // marker already stands for that line.
    if (discarding_) {
      if (lf == std::string_view::npos) return;
      discarding_ = false;
      bytes.remove_prefix(lf + 1);
      continue;
    }
    const std::string_view piece = bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1);
    bytes.remove_prefix(piece.size());
    buffer_.append(piece);
    const bool complete = buffer_.back() == '\n';
    std::size_t length = buffer_.size() - lineStart_ - (complete ? 1 : 0);
    // A CR before the LF is no part of the line; one still waiting for its LF
    // may be.
    const bool endsInCr = length > 0 && buffer_[lineStart_ + length - 1] == '\r';
    if (endsInCr) --length;
    if (length > kMaxLineLength) {
      // Too long: one marker line in its place, the rest of it dropped.
      buffer_.resize(lineStart_);
      // One character over the limit, so parseLine() and parseMessage() answer TooLong by their
      // ordinary length test, and the error keeps its place among the other lines.
      buffer_.append(kMaxLineLength + 1, '?');
      buffer_.push_back('\n');
      discarding_ = !complete;
    }
    if (buffer_.back() == '\n') lineStart_ = buffer_.size();
  }
}

// Only moves start_ on; the bytes handed out stay in buffer_ until the next append() or a rest()
// that empties it.
std::optional<std::string> LineBuffer::next() {
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(start_, end - start_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  start_ = end + 1;
  return line;
}

std::optional<std::string> LineBuffer::rest() {
  if (buffer_.find('\n', start_) != std::string::npos) return std::nullopt;  // complete lines first
  if (start_ >= buffer_.size()) return std::nullopt;
  std::string line = buffer_.substr(start_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buffer_.clear();
  start_ = lineStart_ = 0;
  return line;
}

namespace {

// LF goes first, as that uncovers the CR of a CR LF pair. At most one of each is removed.
std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// One command of a line, without ";".
ParsedLine parseUnit(std::string_view unit) {
  ParsedLine out;
  const std::string_view s = trimmed(unit);
  if (s.empty()) return out;
  // The partly filled out is dropped on an error, so a Syntax unit carries no keywords.
  const ParsedLine syntaxError{ParseStatus::Syntax, {}, false, {}};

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
      // Also reached after a trailing or doubled colon: "SENS:" and "SENS::CURR" are syntax
      // errors.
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
  // White space must part the header from its parameter: "RANG 1" passes, "RANG?1" does not.
  if (i < s.size() && !isBlank(s[i])) return syntaxError;
  out.Parameter = std::string(trimmed(s.substr(i)));
  out.Status = ParseStatus::Ok;
  return out;
}

}  // namespace

ParsedLine parseLine(std::string_view line) {
  line = withoutLineEnd(line);
  if (line.size() > kMaxLineLength) return {ParseStatus::TooLong, {}, false, {}};
  // A unit made here has no earlier command whose path it could continue, so a joined line is
  // refused whole.
  if (line.find(';') != std::string_view::npos) return {ParseStatus::Syntax, {}, false, {}};
  return parseUnit(line);
}

std::vector<ParsedLine> parseMessage(std::string_view line) {
  line = withoutLineEnd(line);
  if (line.size() > kMaxLineLength) return {{ParseStatus::TooLong, {}, false, {}}};
  if (trimmed(line).empty()) return {};
  std::vector<ParsedLine> units;
  std::vector<std::string> path;  // the header path later commands continue
  bool first = true;
  while (true) {
    const std::size_t end = line.find(';');
    const std::string_view text = trimmed(line.substr(0, end));
    // An empty text elsewhere is an error: "A;;B" gives three units, the middle one Syntax.
    if (text.empty() && end == std::string_view::npos && !first) break;  // a ";" ending the line
    ParsedLine unit = parseUnit(text);
    if (unit.Status == ParseStatus::Empty) unit.Status = ParseStatus::Syntax;
    if (unit.Status == ParseStatus::Ok && !unit.Keywords.front().starts_with('*')) {
      // After "SENS:CURR:RANG 1" the path is SENS, CURR, so "AUTO ON" becomes SENS:CURR:AUTO. A
      // leading colon starts from the root again, and a "*" command in between leaves the path as
      // it was.
      if (!first && text.front() != ':') unit.Keywords.insert(unit.Keywords.begin(), path.begin(), path.end());
      path.assign(unit.Keywords.begin(), unit.Keywords.end() - 1);
    }
    // With the path unknown after a bad command, the next one is read from the root.
    if (unit.Status != ParseStatus::Ok) path.clear();
    units.push_back(std::move(unit));
    first = false;
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return units;
}

namespace {

// "#H1F", "#B101", "#Q17": a whole number in base 16, 2 or 8.
NumberWithSuffix parseNonDecimal(std::string_view text) {
  NumberWithSuffix out;
  if (text.size() < 3) return out;
  const char base = upper(text[1]);
  const int radix = base == 'H' ? 16 : base == 'B' ? 2 : base == 'Q' ? 8 : 0;
  if (radix == 0) return out;
  double value = 0;
  std::size_t i = 2;
  for (; i < text.size(); ++i) {
    const char c = upper(text[i]);
    // Any other character gets the radix itself as its digit and so ends the number. In base 16 a
    // letter A to F is always a digit: "#H10A" is 266, while "#H10 A" is 16 with the suffix "A".
    const int digit = isDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : radix;
    if (digit >= radix) break;
    value = value * radix + digit;
  }
  if (i == 2) return out;
  // Summing in a double means too many digits end in infinity, caught here, rather than wrapping
  // round.
  if (!std::isfinite(value)) {
    out.What = NumberWithSuffix::Status::TooLarge;
    return out;
  }
  out.What = NumberWithSuffix::Status::Ok;
  out.Value = value;
  out.Suffix = std::string(trimmed(text.substr(i)));
  return out;
}

}  // namespace

NumberWithSuffix parseNumberWithSuffix(std::string_view text) {
  NumberWithSuffix out;
  text = trimmed(text);
  if (!text.empty() && text[0] == '#') return parseNonDecimal(text);
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - from;
  };
  std::string number;  // the number without its white space, for from_chars
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return out;
  number = std::string(text.substr(0, i));
  // An exponent only when digits follow the E, white space allowed around
  // it; otherwise the E starts a suffix.
  std::size_t j = i;
  while (j < text.size() && isBlank(text[j])) ++j;
  // "1 E -3 A" gives number "1E-3" and suffix "A"; "5 EA" leaves i behind the 5 and gives suffix
  // "EA".
  if (j < text.size() && (text[j] == 'E' || text[j] == 'e')) {
    ++j;
    while (j < text.size() && isBlank(text[j])) ++j;
    const std::size_t signAt = j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      number += 'E';
      number += text.substr(signAt, j - signAt);
      i = j;
      const std::size_t from = i;
      digits();
      number += text.substr(from, i - from);
    }
  }
  // from_chars accepts no "+", so either sign is skipped here and a minus is put back at the end.
  const std::size_t signEnd = (number[0] == '+' || number[0] == '-') ? 1 : 0;
  double value = 0;
  const auto [end, error] =
      std::from_chars(number.data() + signEnd, number.data() + number.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports underflow the same way; a tiny value is a zero.
    bool large = false;
    const std::size_t e = number.find('E');
    // The search starts at the E, so the minus of "-1E400" is not taken for a negative exponent;
    // "1E-400" becomes 0.
    if (e != std::string::npos) large = number.find('-', e) == std::string::npos;
    if (large) {
      out.What = NumberWithSuffix::Status::TooLarge;
      return out;
    }
    value = 0;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    return out;
  }
  out.What = NumberWithSuffix::Status::Ok;
  out.Value = signEnd == 1 && number[0] == '-' ? -value : value;
  out.Suffix = std::string(trimmed(text.substr(i)));
  return out;
}

std::vector<std::string> splitParameters(std::string_view text) {
  std::vector<std::string> out;
  if (trimmed(text).empty()) return out;
  char quote = 0;
  std::size_t from = 0;
  // Runs one step past the end so that the last parameter is stored too. Empty places are kept
  // ("1,,2" gives three entries), quotes stay in the text, and an unclosed quote reaches to the
  // end.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && quote != 0) {
      if (text[i] == quote) quote = 0;
      continue;
    }
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      quote = text[i];
      continue;
    }
    if (i == text.size() || text[i] == ',') {
      out.emplace_back(trimmed(text.substr(from, i - from)));
      from = i + 1;
    }
  }
  return out;
}

std::optional<double> suffixFactor(std::string_view suffix, char unit) {
  std::string word;
  for (char c : suffix) word.push_back(upper(c));
  // The unit is taken off before the prefix is looked up, which tells "MA" in amperes (M, 1e-3)
  // from "MAA" (MA, 1e6). unit must be given in upper case.
  if (word.empty() || word.back() != unit) return std::nullopt;
  word.pop_back();
  static constexpr std::pair<std::string_view, double> kPrefixes[] = {
      {"", 1.0}, {"K", 1e3}, {"MA", 1e6}, {"M", 1e-3}, {"U", 1e-6}, {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15}};
  for (const auto& [prefix, factor] : kPrefixes)
    if (word == prefix) return factor;
  return std::nullopt;
}

// written must be upper-cased already, as readKeyword() leaves it. For the table's "SENSe" only
// "SENS" and "SENSE" match, nothing in between or longer; a final 1 after another digit, as in
// "X11", is not stripped.
bool keywordMatches(std::string_view written, std::string_view tableKeyword) {
  // The numeric suffix 1 names the one and only instance ("SENS1").
  if (written.size() > 1 && written.back() == '1' && !isDigit(written[written.size() - 2])) written.remove_suffix(1);
  std::string shortForm, longForm;
  for (char c : tableKeyword) {
    longForm.push_back(upper(c));
    if (!(c >= 'a' && c <= 'z')) shortForm.push_back(c);
  }
  return written == shortForm || written == longForm;
}

// Stricter than parseNumberWithSuffix(): the whole text must be the number, with no white space or
// suffix, and an E needs digits.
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
  // Out of range fails in both directions here, so "1E-400" is no number rather than 0.
  if (error != std::errc() || end != last) return std::nullopt;
  return signEnd > 0 && text[0] == '-' ? -value : value;
}

}  // namespace velmora::scpi
