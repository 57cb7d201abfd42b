/*
 * Checks how remote-control text becomes commands and values, with plain strings and no socket or
 * instrument. The stream tests append bytes to a LineBuffer and take finished lines out with
 * next(), drain() or rest(); the remaining tests pass text straight to the parsing functions and
 * compare the result with tables of expected values. The two halves meet at kMaxLineLength: a line
 * over it leaves the buffer as a marker that parseMessage must report as TooLong. Tests share no
 * buffer or parser state, but one changes the process-wide numeric locale and has to put it back.
 */
#include "remote/ScpiParser.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::scpi {
namespace {

// Stops at the first empty optional, so an unfinished line stays in the buffer for a later
// append(). An empty line is an optional holding "", which still counts as true and does not end
// the loop.
std::vector<std::string> drain(LineBuffer& buffer) {
  std::vector<std::string> lines;
  while (auto line = buffer.next()) lines.push_back(*line);
  return lines;
}

TEST(ScpiLineBuffer, CutsAtLineFeedsDropsTheCrAndWaitsForTheRest) {
  LineBuffer buffer;
  buffer.append("*IDN?\r\nSYST:ERR?\n*O");
  EXPECT_EQ(drain(buffer), (std::vector<std::string>{"*IDN?", "SYST:ERR?"}));
  buffer.append("PC?\r");
  EXPECT_TRUE(drain(buffer).empty());  // the CR alone does not end a line
  // The first LF completes the line whose CR came with the previous chunk; the second ends a line
  // with nothing in it. That gives "*OPC?" and "", so blank lines are handed on rather than
  // swallowed.
  buffer.append("\n\n");
  EXPECT_EQ(drain(buffer), (std::vector<std::string>{"*OPC?", ""}));
  EXPECT_EQ(buffer.pending(), 0u);
  EXPECT_FALSE(buffer.overflowed());
}

// Here overflowed is the state after the last byte, not whether a line was ever too long, and
// lines counts markers as well as good lines.
struct LengthCase {
  const char* name;
  std::string bytes;
  bool overflowed;
  std::size_t lines;
};

// The case's name stands for it in test listings and failures.
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class ScpiLineLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ScpiLineLength, AcceptsAtMostTheLimitBeforeTheLineEndAndMarksALongerLine) {
  const LengthCase& c = GetParam();
  // Fed in one piece and byte by byte: the limit must not depend on the chunks.
  for (const bool bytewise : {false, true}) {
    LineBuffer buffer;
    std::size_t lines = 0;
    if (bytewise) {
      for (char ch : c.bytes) {
        buffer.append(std::string(1, ch));
        // Draining after each byte makes the count a running sum. A marker is counted as soon as
        // the limit is crossed, well before the LF arrives.
        lines += drain(buffer).size();
      }
    } else {
      buffer.append(c.bytes);
      lines = drain(buffer).size();
    }
    EXPECT_EQ(buffer.overflowed(), c.overflowed) << c.name << (bytewise ? " bytewise" : "");
    EXPECT_EQ(lines, c.lines) << c.name << (bytewise ? " bytewise" : "");
  }
}

// A CR right after a full-length line is undecided: it may belong to a CRLF, so no line comes out
// yet. If a B follows, the CR was content, the line is over the limit and its marker appears. A
// long line that has met its LF reports overflowed as false again, so three times the limit plus
// "\n*IDN?\n" ends with false and 2 lines: the marker and the query.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScpiLineLength,
    // A line over the limit comes out as one marker line at once; the rest of
    // it is dropped up to its LF (overflowed while that lasts).
    testing::Values(
        LengthCase{"exactly_the_limit_with_lf", std::string(kMaxLineLength, 'A') + "\n", false, 1},
        LengthCase{"exactly_the_limit_with_crlf", std::string(kMaxLineLength, 'A') + "\r\n", false, 1},
        LengthCase{"exactly_the_limit_waiting_for_lf_after_cr", std::string(kMaxLineLength, 'A') + "\r", false, 0},
        LengthCase{"one_over_with_lf", std::string(kMaxLineLength + 1, 'A') + "\n", false, 1},
        LengthCase{"one_over_unterminated", std::string(kMaxLineLength + 1, 'A'), true, 1},
        LengthCase{"the_limit_then_cr_then_text", std::string(kMaxLineLength, 'A') + "\rB", true, 1},
        LengthCase{"long_line_after_a_good_one", "*IDN?\n" + std::string(kMaxLineLength + 44, 'A'), true, 2},
        LengthCase{"long_line_then_a_good_one", std::string(3 * kMaxLineLength, 'A') + "\n*IDN?\n", false, 2},
        LengthCase{"many_short_lines", std::string(200, '\n'), false, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScpiLineBuffer, ALongLineBecomesOneTooLongLineAndTheNextLinesAreRead) {
  LineBuffer buffer;
  buffer.append(std::string(kMaxLineLength + 100, 'x'));
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_TRUE(buffer.partial());  // its marker is out, its end is still to come
  // The marker is one byte over the limit, so its length alone tells the parser that the line was
  // too long; no separate flag travels with it.
  EXPECT_EQ(buffer.next()->size(), kMaxLineLength + 1);
  // The line is now twice the limit plus 100 bytes long, yet it must not produce a second marker:
  // the drain below finds *IDN? and nothing else.
  buffer.append(std::string(kMaxLineLength, 'x'));  // still the same line: dropped
  buffer.append("\n*IDN?\n");
  EXPECT_FALSE(buffer.overflowed());
  EXPECT_EQ(drain(buffer), std::vector<std::string>{"*IDN?"});
  EXPECT_FALSE(buffer.partial());
  EXPECT_EQ(parseMessage(std::string(kMaxLineLength + 1, '?')).front().Status, ParseStatus::TooLong);
}

// When the stream ends, rest() hands over the tail that never got its LF. It returns nothing while
// a complete line is waiting, so next() has to be emptied first to keep the lines in order. Taking
// the tail also clears it, and a CR at its end is dropped as it would be before an LF.
TEST(ScpiLineBuffer, TheRestAfterTheLastLineEndIsALineAtTheEnd) {
  LineBuffer buffer;
  buffer.append("*IDN?\nSYST:ERR?\r");
  EXPECT_FALSE(buffer.rest().has_value());  // a complete line goes first
  EXPECT_EQ(buffer.next(), "*IDN?");
  EXPECT_EQ(buffer.rest(), "SYST:ERR?");
  EXPECT_FALSE(buffer.rest().has_value());
  EXPECT_EQ(buffer.pending(), 0u);
}

// For a status other than Ok the tables expect no keywords, no query flag and an empty parameter,
// so a rejected line must not leave half-filled fields behind.
struct ParseCase {
  const char* name;
  const char* line;
  ParseStatus status;
  std::vector<std::string> keywords;
  bool query;
  const char* parameter;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as ParseCase.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ScpiParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ScpiParse, SplitsHeaderQueryAndParameter) {
  const ParseCase& c = GetParam();
  const ParsedLine parsed = parseLine(c.line);
  EXPECT_EQ(parsed.Status, c.status) << c.line;
  EXPECT_EQ(parsed.Keywords, c.keywords) << c.line;
  EXPECT_EQ(parsed.Query, c.query) << c.line;
  EXPECT_EQ(parsed.Parameter, c.parameter) << c.line;
}

using K = std::vector<std::string>;
// Keywords come out in upper case but are not expanded: MEAS and MEASURE stay different here, and
// keywordMatches treats them as one. A leading colon, outer blanks and the line end are dropped,
// while the parameter keeps its spelling, as in "1e-6". parseLine takes a single command, so a
// semicolon is a syntax error here; parseMessage does the splitting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScpiParse,
    testing::Values(
        ParseCase{"common_query", "*IDN?", ParseStatus::Ok, K{"*IDN"}, true, ""},
        ParseCase{"common_lower_case_with_crlf", "*cls\r\n", ParseStatus::Ok, K{"*CLS"}, false, ""},
        ParseCase{"short_query", "MEAS:CURR?", ParseStatus::Ok, K{"MEAS", "CURR"}, true, ""},
        ParseCase{"mixed_case_long_form", "Measure:Current?", ParseStatus::Ok, K{"MEASURE", "CURRENT"}, true, ""},
        ParseCase{"leading_colon_and_blanks", "  :sens:curr:rang 1e-6 \t", ParseStatus::Ok, K{"SENS", "CURR", "RANG"},
                  false, "1e-6"},
        ParseCase{"parameter_word", "SENS:PEAK:RANG AUTO", ParseStatus::Ok, K{"SENS", "PEAK", "RANG"}, false, "AUTO"},
        ParseCase{"query_with_parameter_kept", "SYST:ERR? 3", ParseStatus::Ok, K{"SYST", "ERR"}, true, "3"},
        ParseCase{"blank_line", "   \r", ParseStatus::Empty, K{}, false, ""},
        ParseCase{"empty_line", "", ParseStatus::Empty, K{}, false, ""},
        ParseCase{"two_commands", "*CLS;*OPC?", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"empty_keyword", "MEAS::CURR?", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"trailing_colon", "MEAS:?", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"digit_first", "1MEAS?", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"star_alone", "*?", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"junk_after_query_mark", "*IDN?x", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"two_query_marks", "*IDN??", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"punctuation_in_header", "OUTP-GAIN 0.5", ParseStatus::Syntax, K{}, false, ""},
        ParseCase{"high_bytes", "MEAS\xc3\xa9?", ParseStatus::Syntax, K{}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScpiParse, TooLongIsCountedWithoutTheLineEnd) {
  EXPECT_EQ(parseLine(std::string(256, 'A') + "\r\n").Status, ParseStatus::Ok);
  EXPECT_EQ(parseLine(std::string(kMaxLineLength + 1, 'A')).Status, ParseStatus::TooLong);
}

// The capitals of the table's spelling are the short form and the whole word is the long form.
// MEASure therefore accepts MEAS and MEASURE, but neither MEASU in between nor MEA below. The
// written keyword is given in upper case, as parseLine delivers it.
TEST(ScpiKeyword, MatchesTheShortOrTheLongFormOnly) {
  struct Case {
    const char* written;
    const char* table;
    bool matches;
  };
  const Case cases[] = {
      {"MEAS", "MEASure", true}, {"MEASURE", "MEASure", true},   {"MEASU", "MEASure", false}, {"MEA", "MEASure", false},
      {"PEAK", "PEAK", true},    {"CHA", "CHAin", true},         {"CHAIN", "CHAin", true},    {"CHAI", "CHAin", false},
      {"*IDN", "*IDN", true},    {"MEASURES", "MEASure", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keywordMatches(c.written, c.table), c.matches) << c.written << " " << c.table;
}

// parseNumber takes the text as a whole or not at all: a dangling exponent, a second number or a
// suffix gives nullopt. A value too large for a double, such as 1e999, is refused too instead of
// becoming infinity.
TEST(ScpiNumber, ReadsScpiDecimalNumbersInAnyLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1", 1.0},
      {"+0.5", 0.5},
      {"-2", -2.0},
      {".37", 0.37},
      {"5.", 5.0},
      {"1e-6", 1e-6},
      {"3.0E-07", 3e-7},
      {"2E+1", 20.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"0,5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"1e999", std::nullopt},
      {"--1", std::nullopt},
  };
  // A comma-decimal locale must not change what is read.
  const char* was = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  const std::string saved = was ? was : "C";
  // Where this locale is not installed the call changes nothing, and the cases run under the
  // locale already set.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // EXPECT rather than ASSERT, since a failed ASSERT would return before the locale is restored.
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// A command after a semicolon starts from the previous header without its last keyword: after
// SENS:CURR:RANG, AUTO becomes SENS:CURR:AUTO. A leading colon goes back to the root, and a common
// command such as *OPC? neither uses nor changes the path. A semicolon at the end adds no command,
// but two in a row leave a command that is not Ok between them.
TEST(ScpiMessage, ResolvesTheHeaderPathOfCommandsJoinedBySemicolons) {
  using K = std::vector<std::string>;
  struct Case {
    const char* line;
    std::vector<K> keywords;  // per command; empty for one that is not Ok
  };
  const Case cases[] = {
      {"*CLS;*OPC?", {K{"*CLS"}, K{"*OPC"}}},
      {"SENS:CURR:RANG 1;AUTO ON", {K{"SENS", "CURR", "RANG"}, K{"SENS", "CURR", "AUTO"}}},
      {"SENS:CURR:RANG 1;*OPC?;AUTO ON", {K{"SENS", "CURR", "RANG"}, K{"*OPC"}, K{"SENS", "CURR", "AUTO"}}},
      {"SENS:CURR:RANG 1;:OUTP:GAIN 1", {K{"SENS", "CURR", "RANG"}, K{"OUTP", "GAIN"}}},
      {"FETC:CURR?;PEAK?;CURR?", {K{"FETC", "CURR"}, K{"FETC", "PEAK"}, K{"FETC", "CURR"}}},
      {"*IDN?;", {K{"*IDN"}}},
      {"*IDN?;;*OPC?", {K{"*IDN"}, K{}, K{"*OPC"}}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    const auto units = parseMessage(c.line);
    // ASSERT, because the loop below indexes the expected list by the number of parsed commands.
    ASSERT_EQ(units.size(), c.keywords.size()) << c.line;
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].Status == ParseStatus::Ok, !c.keywords[i].empty()) << c.line << " " << i;
      EXPECT_EQ(units[i].Keywords, c.keywords[i]) << c.line << " " << i;
    }
  }
  EXPECT_EQ(parseMessage(std::string(kMaxLineLength + 1, 'A')).front().Status, ParseStatus::TooLong);
}

// Blanks around a parameter are trimmed, but quotes stay part of it. An empty field before a comma
// is kept as "", so later parameters keep their position, whereas blank text as a whole gives no
// parameters at all.
TEST(ScpiParameters, SplitAtCommasOutsideQuotes) {
  using P = std::vector<std::string>;
  EXPECT_EQ(splitParameters(""), P{});
  EXPECT_EQ(splitParameters("  "), P{});
  EXPECT_EQ(splitParameters("DEF,DEF"), (P{"DEF", "DEF"}));
  EXPECT_EQ(splitParameters(" 1e-6 , 1e-9 "), (P{"1e-6", "1e-9"}));
  EXPECT_EQ(splitParameters(",1e-9"), (P{"", "1e-9"}));
  EXPECT_EQ(splitParameters("\"a,b\",'c,d'"), (P{"\"a,b\"", "'c,d'"}));
  EXPECT_EQ(splitParameters("READ,TIME,STAT"), (P{"READ", "TIME", "STAT"}));
}

TEST(ScpiNumber, ReadsANumberWithItsUnitSuffix) {
  using S = NumberWithSuffix::Status;
  struct Case {
    const char* text;
    S status;
    double value;
    const char* suffix;
  };
  // An E is an exponent only if digits follow it, with blanks and a sign allowed between: "2 e +3
  // uA" is 2000 with suffix uA, but "1 EA" is 1 with suffix EA, and "1e", which parseNumber
  // refuses, is 1 with suffix e. Overflow is reported as TooLarge while underflow is an accepted
  // 0. The literal with \x01 is split in two because the 7 would otherwise be read as part of the
  // hex escape.
  const Case cases[] = {
      {"3uA", S::Ok, 3, "uA"},
      {"1E-6 A", S::Ok, 1e-6, "A"},
      {"1e", S::Ok, 1, "e"},
      {"300 mV", S::Ok, 300, "mV"},
      {"-2.5", S::Ok, -2.5, ""},
      {"1e999", S::TooLarge, 0, ""},
      {"1e-999", S::Ok, 0, ""},
      {"MAX", S::NotANumber, 0, ""},
      {".", S::NotANumber, 0, ""},
      // IEEE 488.2's white space around the exponent's E, and its white-space bytes.
      {"1 E-6", S::Ok, 1e-6, ""},
      {"5e -1", S::Ok, 0.5, ""},
      {"2 e +3 uA", S::Ok, 2e3, "uA"},
      {"1\tE-6", S::Ok, 1e-6, ""},
      {"\x01"
       "7\r",
       S::Ok, 7, ""},
      {"1 EA", S::Ok, 1, "EA"},
      // Non-decimal numbers.
      {"#HFF", S::Ok, 255, ""},
      {"#h1f", S::Ok, 31, ""},
      {"#B101", S::Ok, 5, ""},
      {"#Q17", S::Ok, 15, ""},
      {"#B2", S::NotANumber, 0, ""},
      {"#X1", S::NotANumber, 0, ""},
      {"#H", S::NotANumber, 0, ""},
  };
  for (const Case& c : cases) {
    const NumberWithSuffix n = parseNumberWithSuffix(c.text);
    EXPECT_EQ(n.What, c.status) << c.text;
    if (c.status != S::Ok) continue;
    EXPECT_DOUBLE_EQ(n.Value, c.value) << c.text;
    EXPECT_EQ(n.Suffix, c.suffix) << c.text;
  }
  // The factor converts to the base unit given as the second argument, so 3 with suffix uA is 3
  // times 1e-6 A. Letter case does not matter, and a different unit or an unknown prefix gives
  // nullopt rather than a factor of 1.
  EXPECT_EQ(suffixFactor("uA", 'A'), 1e-6);
  EXPECT_EQ(suffixFactor("MA", 'A'), 1e-3);  // SCPI's M is milli
  EXPECT_EQ(suffixFactor("MAA", 'A'), 1e6);
  EXPECT_EQ(suffixFactor("v", 'V'), 1.0);
  EXPECT_EQ(suffixFactor("mV", 'A'), std::nullopt);
  EXPECT_EQ(suffixFactor("QA", 'A'), std::nullopt);
}

}  // namespace
}  // namespace velmora::scpi
