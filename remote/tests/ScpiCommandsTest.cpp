/*
 * Runs command lines through Session::execute and compares the reply, the commands recorded by
 * FakeCommands and the errors queued. The input is prepared in two places: the fake's state gives
 * ranges, modes and device, and the feed gives the latest readings. The first fixture uses a
 * session by itself; the second passes it a StatusModel, which the tests can reset, inspect and
 * share between sessions. A line that must wait returns an outcome saying for what, and the test
 * then plays the server's part by calling fresh, timedOut or completed. Tables of rows carry most
 * cases, with calls and errors emptied between rows where rows could affect each other.
 */
#include "remote/ScpiCommands.hpp"

#include "remote/tests/FakeCommands.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace velmora::scpi {
namespace {

// A session without a shared status model. The current range is automatic and the peak range
// chosen by hand, so that the range queries meet both cases.
class ScpiCommandTable : public testing::Test {
 protected:
  ScpiCommandTable() {
    fake.state.Simulated = true;
    fake.state.DeviceUsable = true;
    fake.state.CurrentRangeChoice = Commands::kAutoRange;
    fake.state.PeakRangeChoice = 1;
    fake.state.GainFactor = 37;
    fake.state.ChainGain = 3.7e8;
  }

  // The reply of a line, "" when it answers nothing.
  std::string run(const std::string& line) {
    const Outcome outcome = session.execute(line);
    // A line that waits has no reply yet and would look like one that answers nothing, so it fails
    // here; such lines go through session.execute directly.
    EXPECT_NE(outcome.What, Outcome::Kind::AwaitFresh) << line;
    return outcome.Reply;
  }
  // Every queued error, oldest first, read with SYSTem:ERRor?.
  std::vector<std::string> errors() {
    // Reading an error removes it, so the queue is empty afterwards and the next row starts
    // without leftovers. The loop ends on the reply the session gives for an empty queue.
    std::vector<std::string> out;
    for (std::string e = run("SYST:ERR?"); e != "0,\"No error\""; e = run("SYST:ERR?")) out.push_back(e);
    return out;
  }

  // The fake and the feed come before the session because it is built on both and must be
  // destroyed before them.
  FakeCommands fake;
  ReadingsFeed feed;
  Session session{fake, feed, "1.0.0"};
};

using Lines = std::vector<std::string>;

// For a query that must neither issue a command nor queue an error; the test checks both once,
// after its last row.
struct QueryCase {
  const char* line;
  const char* reply;
};

TEST_F(ScpiCommandTable, QueriesAnswerFromTheStatusAndTheLatestReadings) {
  feed.publish(service(Panel::Current, 2.5, 2));
  feed.publish(service(Panel::Peak, 0.045, 1));
  // Range 2 is 3 uA and range 1 is 0.1 V. With the current on automatic, the range query must
  // answer from this field and not from the choice.
  fake.state.CurrentRange = 2;
  fake.state.PeakRange = 1;
  const QueryCase cases[] = {
      {"*IDN?", "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0"},
      {"*OPC?", "1"},
      {"FETC:CURR?", "2.500000E-06"},
      {"fetch:current?", "2.500000E-06"},
      {"FETCh:PEAK?", "4.500000E-02"},
      {"SENS:CURR:RANG?", "3.000000E-06"},  // auto: the range in force
      {"CURR:RANG?", "3.000000E-06"},       // SENSe is optional
      {"SENSE:PEAK:RANGE?", "1.000000E-01"},
      {"SENS:CURR:RANG:AUTO?", "1"},
      {"sens:peak:rang:auto?", "0"},
      {"OUTP:GAIN?", "0.37"},
      {"OUTPUT:GAIN:CHAIN?", "3.700000E+08"},
      {"OUTP:GAIN:CHA?", "3.700000E+08"},
      {"SYST:DEV?", "SIMULATED"},
      {"SYSTEM:ERROR:NEXT?", "0,\"No error\""},
      {"*CLS", ""},
  };
  // Values are written with a point whatever the locale.
  const char* was = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because the next setlocale call may overwrite the text that the pointer refers to.
  const std::string saved = was ? was : "C";
  // German writes a decimal comma, which would show in the replies if they followed the locale.
  // Where that locale is not installed the call changes nothing, and the rows run under the
  // present one.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const QueryCase& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(ScpiCommandTable, IdentityAndDeviceNameARealDeviceOrNone) {
  fake.state.Simulated = false;
  fake.state.Serial = "FT123456";
  EXPECT_EQ(run("*IDN?"), "Velmora,TransImpedance Amplifier,FT123456,1.0.0");
  EXPECT_EQ(run("SYST:DEV?"), "REAL");
  // A device that is not usable counts as none, although Simulated is false here as it was for the
  // real one.
  fake.state.DeviceUsable = false;
  fake.state.Serial.clear();
  EXPECT_EQ(run("*IDN?"), "Velmora,TransImpedance Amplifier,NONE,1.0.0");
  EXPECT_EQ(run("SYST:DEV?"), "NONE");
}

TEST_F(ScpiCommandTable, ASimulatedInstrumentNamedBySerialGivesItsSerial) {
  struct Row {
    const char* name;
    bool named;
    bool usable;
    const char* unit;
  };
  // The first two rows have the same open serial and differ in NamedSerial, which alone decides
  // between SIMULATED and the serial. The third keeps the name but has no usable device, and that
  // wins.
  const Row rows[] = {
      {"not named: every simulated copy alike", false, true, "SIMULATED"},
      {"named by --serial", true, true, "SIM00001"},
      {"named, unplugged", true, false, "NONE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All four fields are set on each pass, so that no row depends on the one before.
    fake.state.Simulated = true;
    fake.state.NamedSerial = row.named ? "SIM00001" : "";
    fake.state.DeviceUsable = row.usable;
    fake.state.Serial = row.usable ? "SIM00001" : "";
    EXPECT_EQ(run("*IDN?"), std::string("Velmora,TransImpedance Amplifier,") + row.unit + ",1.0.0");
  }
}

TEST_F(ScpiCommandTable, ReadingsAreNeverBelowZeroAndRangeInForceStartsAtZero) {
  // Automatic with no service yet answers the lowest range, 0.3 uA.
  EXPECT_EQ(run("SENS:CURR:RANG?"), "3.000000E-07");  // auto, nothing served yet
  feed.publish(service(Panel::Current, -0.01, 0));    // an offset below zero
  EXPECT_EQ(run("FETC:CURR?"), "0.000000E+00");
  // Nothing was served on range 4, but a manual choice is answered at once: 30 uA.
  fake.state.CurrentRangeChoice = 4;  // a manual choice is in force from its next service on
  EXPECT_EQ(run("SENS:CURR:RANG?"), "3.000000E-05");
}

// A line that answers nothing, with the commands it must issue and the errors it must queue, both
// in order. An empty list means none.
struct SetCase {
  std::string line;
  Lines calls;
  Lines errors;
};

TEST_F(ScpiCommandTable, SettingsPickTheSmallestRangeThatHoldsTheValueAndTheGain) {
  // The current ranges are 0.3, 1, 3, 10 and 30 uA. 5E-6 is over 3 uA and takes range 3, 3.1e-7 is
  // just over 0.3 uA and takes range 1, and 31e-6 fits none. A gain is rounded to hundredths
  // before it is checked: 0.125 is 12.5 and goes to the even 12, while 0.005 becomes 0 and is
  // refused. In "0,5" the comma starts a second parameter, hence error -108.
  const SetCase cases[] = {
      {"SENS:CURR:RANG 3E-7", {"current 0"}, {}},
      {"SENS:CURR:RANG 0", {"current 0"}, {}},
      {"SENS:CURR:RANG 3.1e-7", {"current 1"}, {}},
      {"SENSe:CURRent:RANGe 1e-6", {"current 1"}, {}},
      {"sens:curr:rang 5E-6", {"current 3"}, {}},
      {"SENS:CURR:RANG 30e-6", {"current 4"}, {}},
      {"SENS:CURR:RANG auto", {"current 5"}, {}},
      {"SENS:PEAK:RANG 0.02", {"peak 0"}, {}},
      {"SENS:PEAK:RANG .1", {"peak 1"}, {}},
      {"SENS:PEAK:RANG 0.25", {"peak 2"}, {}},
      {"SENS:PEAK:RANG 1", {"peak 3"}, {}},
      {"SENS:PEAK:RANG 3.0", {"peak 4"}, {}},
      {"SENS:PEAK:RANG AUTO", {"peak 5"}, {}},
      {"OUTP:GAIN 0.37", {"gain 37"}, {}},
      {"OUTP:GAIN 0.01", {"gain 1"}, {}},
      {"OUTP:GAIN 1.00", {"gain 100"}, {}},
      {"OUTP:GAIN 1", {"gain 100"}, {}},
      {"OUTP:GAIN 0.125", {"gain 12"}, {}},  // halves to even
      {"OUTP:GAIN 0.135", {"gain 14"}, {}},
      {"SENS:CURR:RANG 31e-6", {}, {"-222,\"Data out of range\""}},
      {"SENS:CURR:RANG -1e-6", {}, {"-222,\"Data out of range\""}},
      {"SENS:PEAK:RANG 3.5", {}, {"-222,\"Data out of range\""}},
      {"OUTP:GAIN 0.005", {}, {"-222,\"Data out of range\""}},
      {"OUTP:GAIN 1.01", {}, {"-222,\"Data out of range\""}},
      {"OUTP:GAIN 0", {}, {"-222,\"Data out of range\""}},
      {"OUTP:GAIN", {}, {"-109,\"Missing parameter\""}},
      {"SENS:CURR:RANG", {}, {"-109,\"Missing parameter\""}},
      {"SENS:PEAK:RANG", {}, {"-109,\"Missing parameter\""}},
      {"OUTP:GAIN high", {}, {"-141,\"Invalid character data\""}},
      {"OUTP:GAIN 0,5", {}, {"-108,\"Parameter not allowed\""}},
      {"SENS:CURR:RANG AUTOMATIC", {}, {"-141,\"Invalid character data\""}},
  };
  for (const SetCase& c : cases) {
    // Calls are compared in full, so those of the row before must go first.
    fake.calls.clear();
    EXPECT_EQ(run(c.line), "") << c.line;
    EXPECT_EQ(fake.calls, c.calls) << c.line;
    EXPECT_EQ(errors(), c.errors) << c.line;
  }
}

// The speed: FAST or NORMal in either form, a change only when the mode
// differs, and the query answers the mode in force in its short form.
TEST_F(ScpiCommandTable, SpeedSwitchesFastModeAndTheQuerySaysWhichIsInForce) {
  // The order of the rows matters: the fake keeps the mode set by the row before. That is why the
  // second row issues nothing, and why the fifth issues a change again.
  const SetCase cases[] = {
      {"SENS:SPE FAST", {"fast"}, {}},
      {"SPEed fast", {}, {}},  // already in force
      {"SENSe:SPEed NORMal", {"normal"}, {}},
      {"SENS:SPE NORM", {}, {}},
      {"SENS:SPE fast", {"fast"}, {}},
      {"SENS:SPE SLOW", {}, {"-224,\"Illegal parameter value\""}},
      {"SENS:SPE NOR", {}, {"-224,\"Illegal parameter value\""}},
      {"SENS:SPE", {}, {"-109,\"Missing parameter\""}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.line);
    fake.calls.clear();
    EXPECT_EQ(run(c.line), "");
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(errors(), c.errors);
  }
  // The last accepted row set FAST, and the refused rows after it must have left that alone.
  EXPECT_EQ(run("SENS:SPE?"), "FAST");
  fake.state.Fast = false;
  EXPECT_EQ(run("SPE?"), "NORM");
}

// The conversion time: the nearer of 1/240 s (12 bits) and 1/15 s (16 bits,
// high resolution), with MIN, MAX and DEF, in seconds or with a suffix.
TEST_F(ScpiCommandTable, ApertureChoosesHighResolutionAndTheQuerySaysWhichIsInForce) {
  // 20 ms is closer to 4.17 ms by difference, 15.8 against 46.7 ms, but closer to 66.7 ms by
  // ratio, 3.3 against 4.8 times, and high resolution is expected. The accepted rows alternate the
  // mode, so that each real change shows up as a call; in a time, MS is milliseconds.
  const SetCase cases[] = {
      {"SENS:CURR:APER 0.0667", {"high resolution"}, {}},
      {"CURR:DC:APERture 1", {}, {}},  // already in force
      {"SENS:CURR:APER 4.2ms", {"no high resolution"}, {}},
      {"SENS:CURR:APER 20 MS", {"high resolution"}, {}},
      {"SENS:CURR:APER MIN", {"no high resolution"}, {}},
      {"SENS:CURR:APER MAX", {"high resolution"}, {}},
      {"SENS:CURR:APER DEF", {"no high resolution"}, {}},
      {"SENS:CURR:APER 0", {}, {"-222,\"Data out of range\""}},
      {"SENS:CURR:APER -1", {}, {"-222,\"Data out of range\""}},
      {"SENS:CURR:APER 1 A", {}, {"-131,\"Invalid suffix\""}},
      {"SENS:CURR:APER LONG", {}, {"-141,\"Invalid character data\""}},
      {"SENS:CURR:APER", {}, {"-109,\"Missing parameter\""}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.line);
    fake.calls.clear();
    EXPECT_EQ(run(c.line), "");
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(errors(), c.errors);
  }
  // The DEF row left high resolution off and the refused rows did not touch it, so the answer is
  // 1/240 s.
  EXPECT_EQ(run("SENS:CURR:APER?"), "4.166667E-03");
  fake.state.HighResolution = true;
  EXPECT_EQ(run("CURR:APER?"), "6.666667E-02");
  // MIN and MAX answer the limits and not the time in force, which is 1/15 s at this point.
  EXPECT_EQ(run("CURR:APER? MIN"), "4.166667E-03");
  EXPECT_EQ(run("CURR:APER? MAX"), "6.666667E-02");
}

TEST_F(ScpiCommandTable, EachErrorIsQueuedAndNothingIsDone) {
  // The long line is one character over the limit and is refused for its length before its content
  // counts. Empty and blank lines are no error at all.
  const SetCase cases[] = {
      {"MEAS:VOLT?", {}, {"-113,\"Undefined header\""}},
      {"MEASU:CURR?", {}, {"-113,\"Undefined header\""}},  // neither short nor long form
      {"MEAS:CURR", {}, {"-113,\"Undefined header\""}},    // a query without its "?"
      {"*IDN", {}, {"-113,\"Undefined header\""}},
      {"OUTP:GAIN:CHA 5", {}, {"-113,\"Undefined header\""}},
      {"SYST:DEV:NEXT?", {}, {"-113,\"Undefined header\""}},
      {"MEAS::CURR?", {}, {"-102,\"Syntax error\""}},
      {"*IDN? 1", {}, {"-108,\"Parameter not allowed\""}},
      {"*CLS now", {}, {"-108,\"Parameter not allowed\""}},
      {std::string(kMaxLineLength + 1, 'A'), {}, {"-223,\"Too much data\""}},
      {"", {}, {}},
      {"   ", {}, {}},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(run(c.line), "") << c.line;
    // The calls are not cleared between rows, since no row may issue one; after a first failure
    // the later rows fail too.
    EXPECT_TRUE(fake.calls.empty()) << c.line;
    EXPECT_EQ(errors(), c.errors) << c.line;
  }
}

TEST_F(ScpiCommandTable, WithoutAUsableDeviceReadingsAreNotANumberWithHardwareMissing) {
  // The state still says the device is usable, so here the reading's own flag has to make the
  // answer not-a-number.
  feed.publish(service(Panel::Current, 0, 0, false));
  EXPECT_EQ(run("FETC:CURR?"), "9.91E+37");  // the last service had no device
  // Now the state alone says so. MEASure must not wait either, because no service would come;
  // run() would report a wait as a failure.
  fake.state.DeviceUsable = false;
  EXPECT_EQ(run("FETC:PEAK?"), "9.91E+37");
  EXPECT_EQ(run("MEAS:CURR?"), "9.91E+37");  // answered at once, nothing to wait for
  EXPECT_EQ(run("MEAS:PEAK?"), "9.91E+37");
  // Four queries without a device, one error for each.
  EXPECT_EQ(errors(), Lines(4, "-241,\"Hardware missing\""));
}

TEST_F(ScpiCommandTable, FetchBeforeTheFirstServiceIsNotANumberWithStaleData) {
  // The device is usable here and merely has no reading yet, which is why the error is -230 and
  // not the -241 of a missing device.
  EXPECT_EQ(run("FETC:PEAK?"), "9.91E+37");
  EXPECT_EQ(errors(), Lines{"-230,\"Data corrupt or stale\""});
}

TEST_F(ScpiCommandTable, MeasureWaitsForThePanelsNextServiceAndAnswersFromIt) {
  feed.publish(service(Panel::Current, 1.0, 1));
  const Outcome outcome = session.execute("MEAS:CURR?");
  ASSERT_EQ(outcome.What, Outcome::Kind::AwaitFresh);
  EXPECT_EQ(outcome.Awaited, Panel::Current);
  // One current service was published before the line ran, so the answer has to come from a later
  // one.
  EXPECT_EQ(outcome.After, 1u);
  EXPECT_EQ(session.execute("measure:peak?").Awaited, Panel::Peak);

  // The reading passed in is answered, not the 1.0 uA that the feed holds: 12.5 uA is 1.25E-05 A.
  EXPECT_EQ(session.answerFresh(service(Panel::Current, 12.5, 4)), "1.250000E-05");
  EXPECT_EQ(session.answerFresh(service(Panel::Peak, 2.0, 4)), "2.000000E+00");
  EXPECT_EQ(session.answerFresh(service(Panel::Peak, 2.0, 4, false)), "9.91E+37");
  EXPECT_EQ(session.answerTimeout(), "9.91E+37");
  // The extra parentheses keep the commas in the braces from being read as macro arguments.
  EXPECT_EQ(errors(), (Lines{"-241,\"Hardware missing\"", "-230,\"Data corrupt or stale\""}));
}

TEST_F(ScpiCommandTable, GainIsShownAsThePanelShowsItLimitedToItsScale) {
  // Hundredths outside 1 to 100 are held at the limit, so 0 is shown as 0.01. Two decimals are
  // written even when they are zeros, as in 0.50.
  const std::pair<std::int16_t, const char*> cases[] = {
      {0, "0.01"}, {1, "0.01"}, {5, "0.05"}, {50, "0.50"}, {100, "1.00"}};
  for (const auto& [hundredths, shown] : cases) {
    fake.state.GainFactor = hundredths;
    EXPECT_EQ(run("OUTP:GAIN?"), shown) << hundredths;
  }
}

TEST_F(ScpiCommandTable, ErrorQueueKeepsTheOldestAndMarksTheOverflow) {
  // More errors than the queue holds together with the next line, so its -222 must not appear
  // among those read back.
  for (int i = 0; i < 40; ++i) run("BOGUS");
  run("OUTP:GAIN 5");  // lost: the queue is full
  const Lines queued = errors();
  ASSERT_EQ(queued.size(), ErrorQueue::kCapacity);
  EXPECT_EQ(queued.front(), "-113,\"Undefined header\"");
  // The place before the last still holds a real error: the overflow mark takes one place, the
  // newest.
  EXPECT_EQ(queued[ErrorQueue::kCapacity - 2], "-113,\"Undefined header\"");
  EXPECT_EQ(queued.back(), "-350,\"Queue overflow\"");

  // errors() emptied the queue above, so this puts one in for *CLS to remove.
  run("BOGUS");
  run("*CLS");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ScpiCommandTable, ErrorQueueOverflowsOnlyWhenAnErrorIsLost) {
  const std::string undefined = "-113,\"Undefined header\"", range = "-222,\"Data out of range\"";
  const std::string overflow = "-350,\"Queue overflow\"";
  // Exactly full: every error is a real one.
  for (std::size_t i = 0; i < ErrorQueue::kCapacity; ++i) run("BOGUS");
  // With as many errors as places nothing was lost, so there is no overflow mark.
  EXPECT_EQ(errors(), Lines(ErrorQueue::kCapacity, undefined));

  // One lost: the newest place says so.
  for (std::size_t i = 0; i <= ErrorQueue::kCapacity; ++i) run("BOGUS");
  // Takes the oldest out. Of the capacity's places, two fewer than all now hold the undefined
  // header, one holds the mark and one is free.
  EXPECT_EQ(run("SYST:ERR?"), undefined);
  // Room again for one: it is kept after the overflow mark.
  run("OUTP:GAIN 5");
  Lines expected(ErrorQueue::kCapacity - 2, undefined);
  expected.push_back(overflow);
  expected.push_back(range);
  EXPECT_EQ(errors(), expected);

  // Full, one read, two more: the first fits, the second replaces it.
  for (std::size_t i = 0; i < ErrorQueue::kCapacity; ++i) run("BOGUS");
  // Frees one place. The first gain error fills it, the second is lost, and the mark then
  // overwrites the first one, so neither -222 is left.
  run("SYST:ERR?");
  run("OUTP:GAIN 5");
  run("OUTP:GAIN 5");
  expected.assign(ErrorQueue::kCapacity - 1, undefined);
  expected.push_back(overflow);
  EXPECT_EQ(errors(), expected);
}

}  // namespace
}  // namespace velmora::scpi

namespace velmora::scpi {
namespace {

// One line on a fresh instrument: the auto current range in force is 3 uA,
// the peak range is 0.1 V by choice, the gain 0.37, both panels served.
struct Row {
  std::string line;
  std::string reply;
  Lines calls;
  Lines errors;
};

// The session here works on a status model that the test owns, so registers, error queue and
// filters can be set back or examined without a command.
class ScpiStandardForms : public testing::Test {
 protected:
  ScpiStandardForms() {
    fake.state.Simulated = true;
    fake.state.DeviceUsable = true;
    fake.state.CurrentRangeChoice = Commands::kAutoRange;
    fake.state.CurrentRange = 2;
    fake.state.PeakRangeChoice = 1;
    fake.state.PeakRange = 1;
    fake.state.GainFactor = 37;
    // Range and value agree with the state above, 2.5 uA on 3 uA and 0.045 V on 0.1 V, so both
    // readings are valid and within full scale.
    feed.publish(service(Panel::Current, 2.5, 2));
    feed.publish(service(Panel::Peak, 0.045, 1));
  }
  // Takes the errors from the queue itself, without running a line, and leaves it empty for the
  // next check.
  Lines errors() {
    Lines out;
    while (session.errors().size() > 0) out.push_back(errorText(session.errors().pop()));
    return out;
  }
  // For lines that finish at once; one that waits fails on its kind. Calls are compared with
  // everything recorded since the last clear, which is left to the test, while the errors are
  // emptied here.
  void check(const Row& row) {
    const Outcome outcome = session.execute(row.line);
    EXPECT_TRUE(outcome.What == Outcome::Kind::Reply || outcome.What == Outcome::Kind::Nothing) << row.line;
    EXPECT_EQ(outcome.Reply, row.reply) << row.line;
    EXPECT_EQ(fake.calls, row.calls) << row.line;
    EXPECT_EQ(errors(), row.errors) << row.line;
  }

  FakeCommands fake;
  ReadingsFeed feed;
  // Declared before the session, which keeps its address. Tests assign a new model to it in place,
  // so that the address stays good.
  StatusModel status;
  Session session{fake, feed, "1.0.0", &status};
};

const std::string kIdn = "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0";
const std::string kUndefined = "-113,\"Undefined header\"";

TEST_F(ScpiStandardForms, EveryFormAnswersAsTheStandardsSay) {
  // The status byte adds up from its bits: an error waiting is 4, an answer waiting 16, the event
  // summary 32 and the service request 64. "*ESE 32;BOGUS" gives 32 + 4 = 36, and "*SRE 4;BOGUS"
  // gives 64 + 4 = 68. *SRE 255 reads back as 255 - 64 = 191. After ";" a header is looked up
  // beside the last one, so UPP after RANG:AUTO is found under RANG, but AUTO after SENS:CURR:RANG
  // is looked for under CURR and is undefined.
  const Row rows[] = {
      // Common commands and the status model.
      {"*RST", "", {"current 5", "peak 5"}, {}},
      {"*CLS;*OPC?", "1", {}, {}},
      {"*OPC;*ESR?;*ESR?", "1;0", {}, {}},  // nothing pending: complete at once, read clears
      {"*WAI;*OPC?", "1", {}, {}},
      {"*ESR?", "0", {}, {}},
      {"BOGUS;*ESR?", "32", {}, {kUndefined}},                               // command error
      {"SENS:CURR:RANG 1;*ESR?", "16", {}, {"-222,\"Data out of range\""}},  // execution error
      {"*ESE 36;*ESE?", "36", {}, {}},
      {"*ESE 256", "", {}, {"-222,\"Data out of range\""}},
      {"*ESE", "", {}, {"-109,\"Missing parameter\""}},
      {"*SRE 255;*SRE?", "191", {}, {}},  // bit 6 cannot be enabled
      {"*STB?", "0", {}, {}},
      {"BOGUS;*STB?", "4", {}, {kUndefined}},           // an error available
      {"*ESE 32;BOGUS;*STB?", "36", {}, {kUndefined}},  // and the event summary
      {"*SRE 4;BOGUS;*STB?", "68", {}, {kUndefined}},   // and the service request
      {"*IDN?;*STB?", kIdn + ";16", {}, {}},            // an answer waiting
      {"STAT:QUES:ENAB 512;*STB?", "0", {}, {}},
      // Compound lines: ";" keeps the header path, ";:" starts at the root.
      {"SENS:CURR:RANG 1e-6;*OPC?", "1", {"current 1"}, {}},
      {":SENS:CURR:RANG 1e-6;:SENS:PEAK:RANG 1", "", {"current 1", "peak 3"}, {}},
      {"SENS:CURR:RANG:AUTO OFF;UPP 1e-6", "", {"current 2", "current 1"}, {}},
      {"SENS:CURR:RANG 1e-6;AUTO ON", "", {"current 1"}, {kUndefined}},  // AUTO is not under CURR
      {"FETC:CURR?;PEAK?", "2.500000E-06;4.500000E-02", {}, {}},
      {"FETC:CURR?;:FETC:PEAK?;*OPC?", "2.500000E-06;4.500000E-02;1", {}, {}},
      {"*IDN?;", kIdn, {}, {}},
      {"BOGUS;*OPC?", "1", {}, {kUndefined}},
      {"*OPC?;;*OPC?", "1;1", {}, {"-102,\"Syntax error\""}},
      // SCPI-1999 required commands.
      {"SYST:VERS?", "1999.0", {}, {}},
      {"BOGUS;BOGUS;:SYST:ERR:COUN?", "2", {}, {kUndefined, kUndefined}},
      {"BOGUS;OUTP:GAIN;:SYST:ERR:ALL?", kUndefined + ",-109,\"Missing parameter\"", {}, {}},
      {"SYSTem:ERRor:ALL?", "0,\"No error\"", {}, {}},
      {"STAT:OPER?;OPER:COND?;ENAB 4;ENAB?", "0;0;4", {}, {}},
      {"STAT:QUES:EVEN?;:STAT:QUES:COND?;:STAT:QUES:ENAB 3;ENAB?", "0;0;3", {}, {}},
      {"STAT:OPER:ENAB 4;:STAT:QUES:ENAB 3;:STAT:PRES;OPER:ENAB?;:STAT:QUES:ENAB?", "0;0", {}, {}},
      {"STAT:OPER:ENAB 32768", "", {}, {"-222,\"Data out of range\""}},
      // Booleans.
      {"SENS:CURR:RANG:AUTO OFF", "", {"current 2"}, {}},  // the range in force, now manual
      {"CURR:RANG:AUTO 0", "", {"current 2"}, {}},
      {"SENS:CURR:RANG:AUTO ON", "", {}, {}},  // already automatic
      {"SENS:PEAK:RANG:AUTO ON", "", {"peak 5"}, {}},
      {"SENS:PEAK:RANG:AUTO 1", "", {"peak 5"}, {}},
      {"SENS:PEAK:RANG:AUTO OFF", "", {}, {}},  // already manual
      {"SENS:CURR:RANG:AUTO MAX", "", {}, {"-224,\"Illegal parameter value\""}},
      {"SENS:CURR:RANG:AUTO", "", {}, {"-109,\"Missing parameter\""}},
      // MINimum, MAXimum, DEFault.
      {"SENS:CURR:RANG MIN", "", {"current 0"}, {}},
      {"SENS:CURR:RANG MAXimum", "", {"current 4"}, {}},
      {"SENS:CURR:RANG DEF", "", {"current 4"}, {}},
      {"SENS:CURR:RANG? MAX;RANG? MIN", "3.000000E-05;3.000000E-07", {}, {}},
      {"SENS:PEAK:RANG? MAX", "3.000000E+00", {}, {}},
      {"SENS:CURR:RANG? HIGH", "", {}, {"-224,\"Illegal parameter value\""}},
      {"OUTP:GAIN MIN", "", {"gain 1"}, {}},
      {"OUTP:GAIN MAX", "", {"gain 100"}, {}},
      {"OUTP:GAIN DEF", "", {"gain 100"}, {}},
      {"OUTP:GAIN? MIN;GAIN? MAX;GAIN? DEF", "0.01;1.00;1.00", {}, {}},
      // Unit suffixes with SI prefixes.
      {"SENS:CURR:RANG 3uA", "", {"current 2"}, {}},
      {"SENS:CURR:RANG 300 nA", "", {"current 0"}, {}},
      {"SENS:CURR:RANG 1E-6 A", "", {"current 1"}, {}},
      {"SENS:CURR:RANG 0.01MA", "", {"current 3"}, {}},  // SCPI's M is milli
      {"SENS:PEAK:RANG 300 mV", "", {"peak 2"}, {}},
      {"SENS:PEAK:RANG 1V", "", {"peak 3"}, {}},
      {"SENS:CURR:RANG 1 V", "", {}, {"-131,\"Invalid suffix\""}},
      {"SENS:CURR:RANG 1 XA", "", {}, {"-131,\"Invalid suffix\""}},
      {"OUTP:GAIN 0.5 A", "", {}, {"-138,\"Suffix not allowed\""}},
      {"SENS:CURR:RANG 1e999", "", {}, {"-222,\"Data out of range\""}},
      {"OUTP:GAIN 1e999", "", {}, {"-222,\"Data out of range\""}},
      {"SENS:CURR:RANG 1e-999", "", {"current 0"}, {}},  // below the smallest double: zero
      // Optional nodes and the numeric suffix.
      {"SENS1:CURR:DC:RANG:UPP 1e-6", "", {"current 1"}, {}},
      {"CURR:RANG:UPP?;:CURR:DC:RANG?", "3.000000E-06;3.000000E-06", {}, {}},
      {"SENS:PEAK:RANG:UPPER 1", "", {"peak 3"}, {}},
      {"SENS2:CURR:RANG 1e-6", "", {}, {"-114,\"Header suffix out of range\""}},
      // The gain is rounded to hundredths, then held against its scale.
      {"OUTP:GAIN 0.375", "", {"gain 38"}, {}},
      {"OUTP:GAIN 1.0049", "", {"gain 100"}, {}},
      {"OUTP:GAIN 1.006", "", {}, {"-222,\"Data out of range\""}},
      // CONFigure, FETCh? of the configured function.
      {"CONF?", "\"CURR\"", {}, {}},
      {"CONF:PEAK;:CONF?;:FETC?", "\"PEAK\";4.500000E-02", {}, {}},
      {"CONF:PEAK 1 V", "", {"peak 3"}, {}},
      {"CONF:CURR:DC 1e-6;:CONF?", "\"CURR\"", {"current 1"}, {}},
      {"CONF:PEAK;:CONF;:FETC?", "2.500000E-06", {}, {}},
      {"FETC?;:FETC:CURR:DC?", "2.500000E-06;2.500000E-06", {}, {}},
      {"CONF:CURR 1 mV", "", {}, {"-131,\"Invalid suffix\""}},
      {"CONF:PEAK;*RST;:CONF?", "\"CURR\"", {"current 5", "peak 5"}, {}},
  };
  for (const Row& row : rows) {
    fake.calls.clear();
    // Registers set by one row would show in a later one: *ESE 32 left over would turn the 68 of
    // the *SRE 4 row into 100. The fake's state stays, as range and gain commands do not change
    // it.
    status = StatusModel{};
    check(row);
  }
}

TEST_F(ScpiStandardForms, QuestionableAndOperationFollowTheInstrument) {
  fake.state.CurrentPending = true;  // a range chosen, not yet read in
  // The condition shows what holds now and stays at 4. The event register is emptied by reading,
  // so its second read gives 0.
  check({"STAT:OPER:COND?;:STAT:OPER?;:STAT:OPER?", "4;4;0", {}, {}});
  fake.state.CurrentPending = false;
  fake.state.GainPending = true;
  // A pending gain has a bit of its own, 2, and the bit of the range is gone with its request.
  check({"STAT:OPER:COND?", "2", {}, {}});
  feed.publish(service(Panel::Current, 40.0, 4));  // over the 30 uA full scale
  // 40 uA is over the 30 uA of range 4 and sets bit 2 of the questionable condition.
  check({"STAT:QUES:COND?;:STAT:QUES?;:STAT:QUES?", "2;2;0", {}, {}});
  check({"STAT:QUES:ENAB 2;*STB?", "0", {}, {}});  // its event was read; the condition alone sets none
  // A reading within full scale takes the over-range bit away, so that 512 stands alone in the
  // next answer.
  feed.publish(service(Panel::Current, 1.0, 4));
  fake.state.PeakAnswering = false;                             // a converter stopped answering
  // The status byte is 8 for the enabled questionable event plus 16 for the 512 already waiting in
  // the same line, which makes 24.
  check({"STAT:QUES:COND?;ENAB 512;*STB?", "512;24", {}, {}});  // and the answer before it waits
  fake.state.DeviceUsable = false;
  // The converter answers again, so the 512 now has to come from the missing device.
  fake.state.PeakAnswering = true;
  check({"STAT:QUES:COND?", "512", {}, {}});
}

TEST_F(ScpiStandardForms, ResetLeavesTheGainTheErrorsAndTheEnableRegistersAlone) {
  // ENAB? is found under STAT:OPER although *RST, *ESE? and *SRE? stand between, because common
  // commands leave the header path as it was. The list of calls holds both ranges and no gain.
  check({"BOGUS;*ESE 4;*SRE 16;:STAT:OPER:ENAB 2;*RST;*ESE?;*SRE?;ENAB?;:SYST:ERR:COUN?",
         "4;16;2;1",
         {"current 5", "peak 5"},
         {kUndefined}});
}

// A line that waits: for a panel's next service, or for nothing pending.
struct Step {
  // What the test does to a waiting session: Fresh hands it the reading, Timeout gives up the
  // wait, and Complete clears the pending requests first. The reading counts for Fresh alone.
  enum class Kind { Fresh, Timeout, Complete } What;
  Reading reading{};
};

TEST_F(ScpiStandardForms, QueriesThatWaitAnswerFromWhatTheyWaitedFor) {
  using K = Step::Kind;
  struct Case {
    std::string line;
    // Whether gain and current requests are pending in the state before the line runs.
    bool pending;
    std::vector<Step> steps;
    std::string reply;
    Lines calls;
    Lines errors;
  };
  // One reply is collected across all waits of a line: "MEAS:CURR?;*OPC?;PEAK?" gives the reading,
  // the 1 and, after the timeout, not-a-number. *TST? waits for the current and then the peak
  // panel; an unanswered read makes the result 1 but the peak is still waited for, while a timeout
  // ends it at once. *OPC sets its event bit when the request is done, so *ESR? reads 0 before
  // *WAI and 1 after it.
  const Case cases[] = {
      {"MEAS:CURR? 1e-6", false, {{K::Fresh, service(Panel::Current, 0.8, 1)}}, "8.000000E-07", {"current 1"}, {}},
      {"MEAS:PEAK? MAX", false, {{K::Fresh, service(Panel::Peak, 2.0, 4)}}, "2.000000E+00", {"peak 4"}, {}},
      {"MEAS:CURR? 1 V", false, {}, "", {}, {"-131,\"Invalid suffix\""}},
      {"MEAS:CURR:DC?", false, {{K::Fresh, service(Panel::Current, 1.5, 2)}}, "1.500000E-06", {}, {}},
      {"READ?", false, {{K::Fresh, service(Panel::Current, 1.5, 2)}}, "1.500000E-06", {}, {}},
      {"CONF:PEAK;:READ?", false, {{K::Fresh, service(Panel::Peak, 0.5, 3)}}, "5.000000E-01", {}, {}},
      {"MEAS:PEAK?;:MEAS?",
       false,
       {{K::Fresh, service(Panel::Peak, 0.5, 3)}, {K::Fresh, service(Panel::Peak, 0.6, 3)}},
       "5.000000E-01;6.000000E-01",
       {},
       {}},
      {"MEAS:CURR?;*OPC?;PEAK?",
       false,
       {{K::Fresh, service(Panel::Current, 1.0, 2)}, {K::Timeout}},
       "1.000000E-06;1;9.91E+37",
       {},
       {"-230,\"Data corrupt or stale\""}},
      {"*TST?",
       false,
       {{K::Fresh, service(Panel::Current, 1.0, 2)}, {K::Fresh, service(Panel::Peak, 0.1, 1)}},
       "0",
       {},
       {}},
      {"*TST?",
       false,
       {{K::Fresh,
         [] {
           // Built in place because this service() has no argument for an unacknowledged read.
           Reading r = service(Panel::Current, 0, 2);
           r.Answered = false;  // the converter did not acknowledge
           return r;
         }()},
        {K::Fresh, service(Panel::Peak, 0.1, 1)}},
       "1",
       {},
       {}},
      {"*TST?", false, {{K::Timeout}}, "1", {}, {}},
      // *OPC? and *WAI wait for this connection's requests only.
      {"OUTP:GAIN 0.5;*OPC?", true, {{K::Complete}}, "1", {"gain 50"}, {}},
      {"*OPC?", true, {}, "1", {}, {}},  // pending, but another connection's
      {"SENS:CURR:RANG 1e-6;*WAI;:FETC:CURR?", true, {{K::Complete}}, "2.500000E-06", {"current 1"}, {}},
      {"OUTP:GAIN 0.5;*OPC;*ESR?;*WAI;*ESR?", true, {{K::Complete}}, "0;1", {"gain 50"}, {}},
  };
  for (const Case& c : cases) {
    fake.calls.clear();
    status = StatusModel{};
    // Set before the line is run, so that the session finds the requests pending when it reaches
    // *OPC? or *WAI.
    fake.state.GainPending = fake.state.CurrentPending = c.pending;
    Outcome outcome = session.execute(c.line);
    for (const Step& step : c.steps) {
      if (step.What == K::Complete) {
        // Stops the test, since resuming a session that is not waiting would make the later checks
        // meaningless.
        ASSERT_EQ(outcome.What, Outcome::Kind::AwaitComplete) << c.line;
        // In the order of a real service: the state changes, the status model takes it in, the
        // session is asked whether its requests are done, and then the line goes on.
        fake.state.GainPending = fake.state.CurrentPending = false;
        status.observe(fake.state, feed);
        EXPECT_TRUE(session.ownComplete(fake.state)) << c.line;  // as the server asks on each state
        outcome = session.completed();
      } else {
        ASSERT_EQ(outcome.What, Outcome::Kind::AwaitFresh) << c.line;
        if (step.What == K::Timeout) {
          outcome = session.timedOut();
        } else {
          // Ensures that the line waited for the very panel whose reading is about to be handed
          // over.
          EXPECT_EQ(outcome.Awaited, step.reading.Source) << c.line;
          outcome = session.fresh(step.reading);
        }
      }
    }
    EXPECT_EQ(outcome.Reply, c.reply) << c.line;
    EXPECT_EQ(fake.calls, c.calls) << c.line;
    EXPECT_EQ(errors(), c.errors) << c.line;
  }
}

TEST_F(ScpiStandardForms, ConnectionsSharingTheStatusShareTheErrorQueue) {
  // A second connection: its own session, but the same commands, feed and status model.
  Session other{fake, feed, "1.0.0", &status};
  session.execute("BOGUS");
  EXPECT_EQ(other.execute("SYST:ERR?").Reply, kUndefined);
  // The other connection took the error out, so the one that caused it finds the queue empty.
  EXPECT_EQ(session.execute("SYST:ERR?").Reply, "0,\"No error\"");
}

TEST_F(ScpiStandardForms, IdentityNamesTheSerialOfTheOpenDevice) {
  fake.state.Simulated = false;
  fake.state.Serial = "FT9XQ2AB";  // opened by its place in the list, the state names it
  check({"*IDN?;:SYST:DEV?", "Velmora,TransImpedance Amplifier,FT9XQ2AB,1.0.0;REAL", {}, {}});
}

// The forms instrument drivers send and the codes the standards give, row by
// row; the families of a widely used parser library's cases among them.
TEST_F(ScpiStandardForms, DriverFormsAndTheStandardsCodes) {
  const std::string dataType = "-104,\"Data type error\"", notAllowed = "-108,\"Parameter not allowed\"";
  const std::string range = "-222,\"Data out of range\"", illegal = "-224,\"Illegal parameter value\"";
  const std::string suffix = "-114,\"Header suffix out of range\"";
  // Non-decimal numbers: #H24 is 2 x 16 + 4, #B100100 is 32 + 4 and #q44 is 4 x 8 + 4, so each
  // reads back as 36; #H1FF is 511, over the register's 255. A boolean is rounded first, so 0.4 is
  // OFF and -3 is ON. An empty first parameter, as in "CONF:CURR ,1e-9", leaves the range alone.
  // The null is subtracted from the reading: 2.5 uA less 1 uA is 1.5 uA, and ACQ takes the reading
  // itself as offset and gives zero.
  const Row rows[] = {
      // [:SCALar] is an optional node; MEASure and CONFigure take a range and a resolution.
      {"CONF:CURR DEF,DEF", "", {"current 4"}, {}},
      {"CONF:SCAL:CURR 1e-6,1e-9;:CONF?", "\"CURR\"", {"current 1"}, {}},
      {"CONF:SCAL:CURR:DC MIN,MAX", "", {"current 0"}, {}},
      {"CONFigure:SCALar:PEAK 1,DEF", "", {"peak 3"}, {}},
      {"CONF:CURR ,1e-9", "", {}, {}},
      {"FETC:SCAL:CURR?;:FETC:SCAL:PEAK?", "2.500000E-06;4.500000E-02", {}, {}},
      {"CONF:CURR 1e-6,0", "", {}, {range}},
      {"CONF:CURR 1e-6,1e-9,3", "", {}, {notAllowed}},
      {"CONF:CURR 1e-6,FINE", "", {}, {"-141,\"Invalid character data\""}},
      // Booleans as numbers: rounded, non-zero is ON.
      {"SENS:PEAK:RANG:AUTO 2", "", {"peak 5"}, {}},
      {"SENS:PEAK:RANG:AUTO 1.0", "", {"peak 5"}, {}},
      {"SENS:PEAK:RANG:AUTO +1", "", {"peak 5"}, {}},
      {"SENS:PEAK:RANG:AUTO 0.4", "", {}, {}},  // OFF, and already manual
      {"SENS:CURR:RANG:AUTO 0.4", "", {"current 2"}, {}},
      {"SENS:CURR:RANG:AUTO -3", "", {}, {}},  // ON, and already automatic
      {"SENS:PEAK:RANG:AUTO 1 V", "", {}, {"-138,\"Suffix not allowed\""}},
      {"SENS:PEAK:RANG:AUTO \"ON\"", "", {}, {dataType}},
      // The codes the standards give.
      {"OUTP:GAIN ON", "", {}, {dataType}},
      {"*ESE ON", "", {}, {dataType}},
      {"*ESE ALL", "", {}, {dataType}},  // no word is taken there
      {"SENS:CURR:RANG 1uA,2", "", {}, {notAllowed}},
      {"*CLS 1,2", "", {}, {notAllowed}},
      {"SENS:CURR:RANG 1 A/S", "", {}, {"-131,\"Invalid suffix\""}},
      {"SENS:CURR:RANG MINC", "", {}, {"-141,\"Invalid character data\""}},
      {"SENS:CURR:RANG INF", "", {}, {range}},
      {"OUTP:GAIN NAN", "", {}, {range}},
      {"OUTP:GAIN NINF", "", {}, {range}},
      {"SENS:CURR:APER INF", "", {}, {range}},
      {"SENS2:CURR:RANG 1e-6", "", {}, {suffix}},
      {"OUTP2:GAIN 0.5", "", {}, {suffix}},
      {"SENS:CURR2:RANG?", "", {}, {suffix}},
      {"SENS:CURRX:RANG?", "", {}, {kUndefined}},
      // IEEE 488.2 white space, in numbers and between header and parameter.
      {"SENS:CURR:RANG 1 E-6", "", {"current 1"}, {}},
      {"SENS:CURR:RANG 5e -6", "", {"current 3"}, {}},
      {"OUTP:GAIN\t0.5", "", {"gain 50"}, {}},
      {"OUTP:GAIN\x01 0.5\x02", "", {"gain 50"}, {}},
      // Non-decimal numbers.
      {"*ESE #H24;*ESE?", "36", {}, {}},
      {"*ESE #B100100;*ESE?", "36", {}, {}},
      {"*ESE #q44;*ESE?", "36", {}, {}},
      {"*ESE #H1FF", "", {}, {range}},
      // Header matching with the numeric suffix 1, and the long and short forms.
      {"SENSe1:CURRent1:DC:RANGe1:UPPer?", "3.000000E-06", {}, {}},
      {"CALC1:NULL:STAT?;:CALC2:NULL:STAT?", "0;0", {}, {}},
      {"syst:err:next?", "0,\"No error\"", {}, {}},
      // Reading counts, the buffer's format, averaging and the null.
      {"TRIG:COUN 3;COUN?", "3", {}, {}},
      {"TRIG:SEQ:COUN MAX;COUN?;COUN? MIN", "10000;1", {}, {}},
      {"SAMP:COUN 7;:TRIG:COUN?", "7", {}, {}},
      {"TRIG:COUN 0", "", {}, {range}},
      {"TRIG:COUN 10001", "", {}, {range}},
      {"TRIG:COUN", "", {}, {"-109,\"Missing parameter\""}},
      {"FORM:ELEM READ,TIME,STAT;ELEM?", "READ,TIME,STAT", {}, {}},
      {"FORM:ELEM?", "READ", {}, {}},
      {"FORM:ELEM VOLT", "", {}, {illegal}},
      {"TRAC:POIN?;:TRAC:DATA?", "0;9.91E+37", {}, {}},
      {"AVER:COUN 5;COUN?;TCON REP;TCON?;STAT 1;STAT?", "5;REP;1", {}, {}},
      {"CURR:AVER?;:SENS:PEAK:AVER?;:PEAK:AVER:TCON?", "0;0;MOV", {}, {}},
      {"SENS:PEAK:AVER:COUN 101", "", {}, {range}},
      {"AVER:TCON FAST", "", {}, {illegal}},
      {"CALC:NULL:OFFS 1e-6;OFFS?;STAT ON;STAT?;:FETC?", "1.000000E-06;1;1.500000E-06", {}, {}},
      {"CALC2:NULL:ACQ;:CALC2:NULL:OFFS?;STAT?;:FETC?", "2.500000E-06;1;0.000000E+00", {}, {}},
      {"CONF:PEAK;:CALC:NULL:ACQ;:FETC?;:FETC:CURR?", "0.000000E+00;2.500000E-06", {}, {}},
  };
  for (const Row& row : rows) {
    fake.calls.clear();
    // Reading counts, the format, filters and nulls live in the model, so this brings them back
    // too: FORM:ELEM? answers READ right after a row that chose three elements.
    status = StatusModel{};
    check(row);
  }
}

TEST_F(ScpiStandardForms, ResetReturnsFastAndHighResolutionModesToNormal) {
  fake.state.Fast = true;
  // Reset switches off just the mode that is on, so "normal" is there and no high resolution call.
  // The fake then has Fast off, which is why the second reset below does not issue it again.
  check({"*RST", "", {"current 5", "peak 5", "normal"}, {}});
  // check() compares every call since the last clear, and the ones of the first reset would be
  // counted again.
  fake.calls.clear();
  fake.state.HighResolution = true;
  check({"AVER:STAT ON;:CALC:NULL:STAT ON;:TRIG:COUN 5;*RST;:AVER?;:CALC:NULL?;:TRIG:COUN?",
         "0;0;1",
         {"current 5", "peak 5", "no high resolution"},
         {}});
}

TEST_F(ScpiStandardForms, OperationCompleteCountsARequestServedOnceAsServed) {
  fake.state.CurrentPending = true;
  EXPECT_EQ(session.execute("SENS:CURR:RANG 1e-6;*OPC?").What, Outcome::Kind::AwaitComplete);
  // A copy in which the request is served, while the fake's own state stays pending, as if another
  // connection had asked meanwhile.
  InstrumentState served = fake.state;
  served.CurrentPending = false;  // the tick served it ...
  EXPECT_TRUE(session.ownComplete(served));
  EXPECT_EQ(session.completed().Reply, "1");
  // ... and another connection's range keeps the panel pending from then on.
  EXPECT_EQ(session.execute("*OPC?").Reply, "1");
  // A new request of this connection has to wait again, although its earlier one was found
  // complete.
  EXPECT_EQ(session.execute("SENS:CURR:RANG 1e-5;*OPC?").What, Outcome::Kind::AwaitComplete);
}

TEST_F(ScpiStandardForms, TheFilterAndTheNullAreToldToTheProgram) {
  // Every setting, so that the program's filter stage takes it and its
  // state shows it in the window.
  check({"AVER:COUN 5;:SENS:PEAK:AVER ON", "", {}, {}});
  // Two settings on one line are told one by one, and the count goes on through the test.
  EXPECT_EQ(fake.readingsChanged, 2);
  check({"AVER:TCON REP", "", {}, {}});
  EXPECT_EQ(fake.readingsChanged, 3);
  check({"CALC:NULL:ACQ;:CALC:NULL:STAT OFF;OFFS 1e-6", "", {}, {}});
  // ACQ, STAT and OFFS are three settings, 3 + 3 = 6.
  EXPECT_EQ(fake.readingsChanged, 6);
  // ACQ had turned the null on and STAT OFF turned it off; giving an offset afterwards must not
  // turn it on again.
  EXPECT_TRUE(status.PeakMath.Averaging && !status.CurrentMath.Null);
  check({"*RST", "", {"current 5", "peak 5"}, {}});
  // Reset tells the program once, however many settings it puts back.
  EXPECT_EQ(fake.readingsChanged, 7);
  EXPECT_FALSE(status.PeakMath.Averaging);
}

TEST_F(ScpiStandardForms, OverRangeReadingsAnswerTheOverflowValue) {
  feed.publish(service(Panel::Current, 40.0, 4));  // over the 30 uA full scale
  // 9.9E+37 stands for over range, in contrast to the 9.91E+37 of a reading that is not there. No
  // error is queued for it.
  check({"FETC:CURR?;:STAT:QUES:COND?", "9.9E+37;2", {}, {}});
  feed.publish(service(Panel::Current, 30.0, 4));  // at full scale: a reading
  check({"FETC:CURR?", "3.000000E-05", {}, {}});
  // The limit follows the range of the reading handed in: 0.2 V is over the 0.1 V of range 1.
  EXPECT_EQ(session.answerFresh(service(Panel::Peak, 0.2, 1)), "9.9E+37");  // over 0.1 V
}

TEST_F(ScpiStandardForms, ALostErrorIsADeviceError) {
  for (std::size_t i = 0; i < ErrorQueue::kCapacity; ++i) session.execute("BOGUS");
  // The queue is exactly full, so the register holds just the command error, 32. The query clears
  // it, and check() empties the queue for the second round.
  check({"*ESR?", "32", {}, Lines(ErrorQueue::kCapacity, kUndefined)});
  for (std::size_t i = 0; i <= ErrorQueue::kCapacity; ++i) session.execute("BOGUS");
  Lines lost(ErrorQueue::kCapacity - 1, kUndefined);
  lost.push_back("-350,\"Queue overflow\"");
  // 32 for the command errors plus 8 for the device error of the lost one makes 40.
  check({"*ESR?", "40", {}, lost});
}

TEST_F(ScpiStandardForms, ARepeatingFilterFillsTheBufferWithTheMeansOfFreshBlocks) {
  const Reading one = service(Panel::Current, 1.0, 2), two = service(Panel::Current, 2.0, 2);
  const Reading lost = [] {
    Reading r = service(Panel::Current, 0.0, 2);
    r.Answered = false;
    return r;
  }();
  // Starts an acquisition and feeds the model directly, without the feed. The number of readings
  // must be just enough: too few leave it running. Settings of one line stay in force for the next
  // fill.
  const auto fill = [&](const std::string& line, const std::vector<Reading>& readings) {
    EXPECT_EQ(session.execute(line).What, Outcome::Kind::Nothing) << line;
    for (const Reading& r : readings) status.observeReading(r);
    EXPECT_FALSE(status.Acquire.Running) << line;
    return session.execute("FETC?").Reply;
  };
  // Blocks of two: 1 and 2 give 1.5, 2 and 2 give 2. Two results need four readings.
  EXPECT_EQ(fill("TRIG:COUN 2;:AVER:TCON REP;COUN 2;STAT ON;:INIT", {one, two, two, two}), "1.500000E-06,2.000000E-06");
  // A reading that is none ends its block: the next block starts afresh.
  EXPECT_EQ(fill("INIT", {one, lost, two, two}), "9.91E+37,2.000000E-06");
  // The mean comes first and the null after it: 1, 1 and 2 give 1.333 uA, less 1 uA is 0.333 uA;
  // three readings of 2 give 2 - 1 = 1 uA.
  EXPECT_EQ(fill("CALC:NULL:OFFS 1uA;STAT ON;:AVER:COUN 3;:INIT", {one, one, two, two, two, two}),
            "3.333333E-07,1.000000E-06");
  // The moving filter and no filter take each reading.
  EXPECT_EQ(fill("CALC:NULL OFF;:AVER:TCON MOV;COUN 2;:INIT", {one, two}),
            "1.500000E-06,1.500000E-06");  // after 2, 2: 2 and 1, then 1 and 2
}

TEST_F(ScpiStandardForms, CountsFiltersAndTheBufferTakeFreshReadings) {
  // Plays the server for a line that waits several times. The list must fit exactly: a missing
  // reading leaves the line waiting at the end, and one too many finds it no longer waiting.
  const auto read = [&](const std::string& line, const std::vector<Reading>& readings) {
    Outcome outcome = session.execute(line);
    for (const Reading& r : readings) {
      EXPECT_EQ(outcome.What, Outcome::Kind::AwaitFresh) << line;
      status.observeReading(r);  // as the server takes each service in first
      outcome = session.fresh(r);
    }
    EXPECT_EQ(outcome.What, Outcome::Kind::Reply) << line;
    return outcome.Reply;
  };
  const Reading one = service(Panel::Current, 1.0, 2), two = service(Panel::Current, 2.0, 2);
  const Reading three = service(Panel::Current, 3.0, 2);
  EXPECT_EQ(read("MEAS:CURR? DEF,DEF", {two}), "2.000000E-06");
  EXPECT_EQ(read("MEAS:SCAL:CURR:DC? 1e-6,1e-9", {one}), "1.000000E-06");
  // DEF chose the top range, 4, and 1e-6 chose range 1; the second parameter caused no call.
  EXPECT_EQ(fake.calls, (Lines{"current 4", "current 1"}));
  EXPECT_EQ(read("TRIG:COUN 3;:READ?", {one, two, three}), "1.000000E-06,2.000000E-06,3.000000E-06");
  // READ? leaves its readings in the buffer, so the three just answered are counted here.
  EXPECT_EQ(session.execute("TRAC:POIN?").Reply, "3");
  // One result asked for, but a repeating filter of three, so three readings are waited for: (1 +
  // 2 + 3) / 3 = 2.
  EXPECT_EQ(read("TRIG:COUN 1;:AVER:TCON REP;COUN 3;STAT ON;:READ?", {one, two, three}), "2.000000E-06");
  EXPECT_EQ(read("AVER:TCON MOV;COUN 2;:READ?", {one}), "2.000000E-06");  // the mean of 3 and 1
  // With the filter off and a null of 1 uA, 3 uA is answered as 2.
  EXPECT_EQ(read("CALC:NULL:OFFS 1uA;STAT ON;:AVER OFF;:READ?", {three}), "2.000000E-06");
  // A timeout leaves the readings that did not come as not-a-number.
  Outcome outcome = session.execute("CALC:NULL OFF;:TRIG:COUN 2;:READ?");
  // One of the two readings asked for arrives, and the timeout has to fill in the other.
  outcome = session.fresh(one);
  EXPECT_EQ(session.timedOut().Reply, "1.000000E-06,9.91E+37");
  EXPECT_EQ(errors(), Lines{"-230,\"Data corrupt or stale\""});

  // INITiate fills the buffer from the services; *OPC? waits for it.
  EXPECT_EQ(session.execute("INIT;*OPC?").What, Outcome::Kind::AwaitComplete);
  EXPECT_EQ(session.execute("FETC?").Reply, "9.91E+37");  // not yet complete
  EXPECT_EQ(errors(), Lines{"-230,\"Data corrupt or stale\""});
  status.observeReading(one);
  status.observeReading(service(Panel::Peak, 0.5, 3));  // not the configured function
  // The count of two from TRIG:COUN is still in force, and the peak reading did not count towards
  // it, so one is missing.
  EXPECT_FALSE(session.ownComplete(fake.state));
  Reading late = two;
  // A time other than zero, so that the TIME element can be told from its neighbours below.
  late.Seconds = 12.5;
  status.observeReading(late);
  EXPECT_TRUE(session.ownComplete(fake.state));
  EXPECT_EQ(session.execute("FETC?").Reply, "1.000000E-06,2.000000E-06");
  // The elements of a reading stay together: value, time and status of the first, then those of
  // the second with its 12.5 s.
  EXPECT_EQ(session.execute("FORM:ELEM READ,TIME,STAT;:TRAC:DATA?").Reply,
            "1.000000E-06,0.000000E+00,0,2.000000E-06,1.250000E+01,0");
  // Naming the function bypasses the buffer: the 2.5 uA comes from the feed, where the readings
  // given to the model were never published.
  EXPECT_EQ(session.execute("FETC:CURR?").Reply, "2.500000E-06,0.000000E+00,0");  // the latest reading
  // With the buffer cleared, plain FETCh? also falls back to the latest reading of the feed.
  EXPECT_EQ(session.execute("FORM:ELEM READ;:TRAC:CLE;:TRAC:POIN?;:FETC?").Reply, "0;2.500000E-06");
  // ABORt ends the acquisition that INITiate began, so nothing is left for *OPC? to wait for.
  EXPECT_EQ(session.execute("INIT;ABOR;*OPC?").Reply, "1");
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace velmora::scpi
