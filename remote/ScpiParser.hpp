// The SCPI side of the remote-control interface as pure code: the framing of
// the byte stream into lines and the parsing of one line into a header and a
// parameter. No I/O and no Qt; the server feeds bytes in, the command table
// reads the parsed lines.
// Depends on the standard library only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::scpi {

// The longest line accepted, without its line end.
inline constexpr std::size_t kMaxLineLength = 4096;

// Cuts a byte stream into lines ending with LF (a CR before the LF is dropped).
// A line longer than kMaxLineLength is not kept: in its place comes one line
// of kMaxLineLength + 1 characters, which parses as TooLong (-223), and the
// rest of it up to its LF is dropped; the lines after it are read as ever.
class LineBuffer {
 public:
  void append(std::string_view bytes);
  // The next complete line, without its line end; none while a line is
  // incomplete.
  std::optional<std::string> next();
  // The text after the last line end, as a line of its own (the peer ended
  // its sending side: the end of the stream ends the message); none when
  // nothing is left.
  std::optional<std::string> rest();
  // A line over the limit is being dropped up to its LF.
  bool overflowed() const { return discarding_; }
  // Bytes held that are not yet handed out.
  std::size_t pending() const { return buffer_.size() - start_; }
  // Part of a line came: bytes held, or a line over the limit still running.
  bool partial() const { return pending() > 0 || discarding_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;      // the first byte not handed out
  std::size_t lineStart_ = 0;  // where the line being assembled starts
  bool discarding_ = false;
};

enum class ParseStatus {
  Ok,
  Empty,    // nothing but blanks: no command, no error
  Syntax,   // not a SCPI program message of this interface (-102)
  TooLong,  // over kMaxLineLength characters (-223)
};

// One parsed line. Keywords are upper-cased and in the order written; a common
// command ("*IDN?") is one keyword that starts with "*".
struct ParsedLine {
  ParseStatus Status = ParseStatus::Empty;
  std::vector<std::string> Keywords;
  bool Query = false;
  std::string Parameter;  // trimmed; empty when none was given
};

// Parses one line (a trailing CR or CR LF is dropped). A header is either
// "*WORD" or keywords of letters and digits joined by ":", with an optional
// leading ":"; then "?" for a query; then, after blanks, one parameter.
// Several commands on one line (";") are a syntax error here; parseMessage
// reads those.
ParsedLine parseLine(std::string_view line);

// Parses a line of commands joined by ";". A command after the first that
// starts with neither ":" nor "*" continues the header path of the command
// before it (its keywords but the last); a common command leaves that path
// alone. Keywords come back resolved to the full path. An empty line gives
// no command; an empty command between two ";" is a syntax error.
std::vector<ParsedLine> parseMessage(std::string_view line);

// A number at the start of a parameter, then an optional suffix ("3uA",
// "1E-6 A"): Ok with the value and the suffix as written (trimmed),
// NotANumber when no number starts the text, TooLarge past the double range.
// Decimal numbers take IEEE 488.2's white space before and after the E
// ("1 E-6", "5e -1"); "#H", "#B" and "#Q" start hexadecimal, binary and
// octal whole numbers.
struct NumberWithSuffix {
  enum class Status { Ok, NotANumber, TooLarge } What = Status::NotANumber;
  double Value = 0;
  std::string Suffix;
};
NumberWithSuffix parseNumberWithSuffix(std::string_view text);

// IEEE 488.2's white space: every byte 0 to 32 but LF.
bool isWhiteSpace(char c);

// The parameters of a command, split at the commas outside quoted strings,
// each trimmed; none for an empty parameter text.
std::vector<std::string> splitParameters(std::string_view text);

// The factor of a unit suffix for a quantity in unit ("A" or "V"): "UA" is
// 1E-6, "MV" 1E-3 (SCPI's "M" is milli, "MA" before a unit mega), the bare
// unit 1. None for a suffix of another unit or an unknown prefix.
std::optional<double> suffixFactor(std::string_view suffix, char unit);

// Does a keyword as written (upper-cased) match a table keyword such as
// "MEASure"? SCPI accepts the short form (its upper-case letters) or the
// whole long form, nothing in between.
bool keywordMatches(std::string_view written, std::string_view tableKeyword);

// A SCPI decimal number: [+|-]digits[.digits][E[+|-]digits], or with digits
// only after the point. Read without the locale; none for anything else.
std::optional<double> parseNumber(std::string_view text);

}  // namespace velmora::scpi
