#include "remote/ScpiCommands.hpp"

#include "remote/tests/FakeCommands.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace velmora::scpi {
namespace {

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
    EXPECT_NE(outcome.What, Outcome::Kind::AwaitFresh) << line;
    return outcome.Reply;
  }
  // Every queued error, oldest first, read with SYSTem:ERRor?.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (std::string e = run("SYST:ERR?"); e != "0,\"No error\""; e = run("SYST:ERR?")) out.push_back(e);
    return out;
  }

  FakeCommands fake;
  ReadingsFeed feed;
  Session session{fake, feed, "1.0.0"};
};

using Lines = std::vector<std::string>;

struct QueryCase {
  const char* line;
  const char* reply;
};

TEST_F(ScpiCommandTable, QueriesAnswerFromTheStatusAndTheLatestReadings) {
  feed.publish(service(Panel::Current, 2.5, 2));
  feed.publish(service(Panel::Peak, 0.045, 1));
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
  const std::string saved = was ? was : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const QueryCase& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(ScpiCommandTable, IdentityAndDeviceNameARealDeviceOrNone) {
  fake.state.Simulated = false;
  fake.state.Serial = "FT123456";
  EXPECT_EQ(run("*IDN?"), "Velmora,TransImpedance Amplifier,FT123456,1.0.0");
  EXPECT_EQ(run("SYST:DEV?"), "REAL");
  fake.state.DeviceUsable = false;
  fake.state.Serial.clear();
  EXPECT_EQ(run("*IDN?"), "Velmora,TransImpedance Amplifier,NONE,1.0.0");
  EXPECT_EQ(run("SYST:DEV?"), "NONE");
}

TEST_F(ScpiCommandTable, ReadingsAreNeverBelowZeroAndRangeInForceStartsAtZero) {
  EXPECT_EQ(run("SENS:CURR:RANG?"), "3.000000E-07");  // auto, nothing served yet
  feed.publish(service(Panel::Current, -0.01, 0));    // an offset below zero
  EXPECT_EQ(run("FETC:CURR?"), "0.000000E+00");
  fake.state.CurrentRangeChoice = 4;  // a manual choice is in force from its next service on
  EXPECT_EQ(run("SENS:CURR:RANG?"), "3.000000E-05");
}

struct SetCase {
  std::string line;
  Lines calls;
  Lines errors;
};

TEST_F(ScpiCommandTable, SettingsPickTheSmallestRangeThatHoldsTheValueAndTheGain) {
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
      {"OUTP:GAIN high", {}, {"-102,\"Syntax error\""}},
      {"OUTP:GAIN 0,5", {}, {"-102,\"Syntax error\""}},
      {"SENS:CURR:RANG 1uA", {}, {"-102,\"Syntax error\""}},
      {"SENS:CURR:RANG AUTOMATIC", {}, {"-102,\"Syntax error\""}},
  };
  for (const SetCase& c : cases) {
    fake.calls.clear();
    EXPECT_EQ(run(c.line), "") << c.line;
    EXPECT_EQ(fake.calls, c.calls) << c.line;
    EXPECT_EQ(errors(), c.errors) << c.line;
  }
}

TEST_F(ScpiCommandTable, EachErrorIsQueuedAndNothingIsDone) {
  const SetCase cases[] = {
      {"MEAS:VOLT?", {}, {"-113,\"Undefined header\""}},
      {"MEASU:CURR?", {}, {"-113,\"Undefined header\""}},  // neither short nor long form
      {"MEAS:CURR", {}, {"-113,\"Undefined header\""}},    // a query without its "?"
      {"*IDN", {}, {"-113,\"Undefined header\""}},
      {"*RST", {}, {"-113,\"Undefined header\""}},
      {"OUTP:GAIN:CHA 5", {}, {"-113,\"Undefined header\""}},
      {"SYST:DEV:NEXT?", {}, {"-113,\"Undefined header\""}},
      {"*CLS;*OPC?", {}, {"-102,\"Syntax error\""}},
      {"MEAS::CURR?", {}, {"-102,\"Syntax error\""}},
      {"*IDN? 1", {}, {"-108,\"Parameter not allowed\""}},
      {"*CLS now", {}, {"-108,\"Parameter not allowed\""}},
      {std::string(257, 'A'), {}, {"-223,\"Too much data\""}},
      {"", {}, {}},
      {"   ", {}, {}},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(run(c.line), "") << c.line;
    EXPECT_TRUE(fake.calls.empty()) << c.line;
    EXPECT_EQ(errors(), c.errors) << c.line;
  }
}

TEST_F(ScpiCommandTable, WithoutAUsableDeviceReadingsAreNotANumberWithHardwareMissing) {
  feed.publish(service(Panel::Current, 0, 0, false));
  EXPECT_EQ(run("FETC:CURR?"), "9.91E+37");  // the last service had no device
  fake.state.DeviceUsable = false;
  EXPECT_EQ(run("FETC:PEAK?"), "9.91E+37");
  EXPECT_EQ(run("MEAS:CURR?"), "9.91E+37");  // answered at once, nothing to wait for
  EXPECT_EQ(run("MEAS:PEAK?"), "9.91E+37");
  EXPECT_EQ(errors(), Lines(4, "-241,\"Hardware missing\""));
}

TEST_F(ScpiCommandTable, FetchBeforeTheFirstServiceIsNotANumberWithStaleData) {
  EXPECT_EQ(run("FETC:PEAK?"), "9.91E+37");
  EXPECT_EQ(errors(), Lines{"-230,\"Data stale\""});
}

TEST_F(ScpiCommandTable, MeasureWaitsForThePanelsNextServiceAndAnswersFromIt) {
  feed.publish(service(Panel::Current, 1.0, 1));
  const Outcome outcome = session.execute("MEAS:CURR?");
  ASSERT_EQ(outcome.What, Outcome::Kind::AwaitFresh);
  EXPECT_EQ(outcome.Awaited, Panel::Current);
  EXPECT_EQ(outcome.After, 1u);
  EXPECT_EQ(session.execute("measure:peak?").Awaited, Panel::Peak);

  EXPECT_EQ(session.answerFresh(service(Panel::Current, 12.5, 4)), "1.250000E-05");
  EXPECT_EQ(session.answerFresh(service(Panel::Peak, 2.0, 4)), "2.000000E+00");
  EXPECT_EQ(session.answerFresh(service(Panel::Peak, 2.0, 4, false)), "9.91E+37");
  EXPECT_EQ(session.answerTimeout(), "9.91E+37");
  EXPECT_EQ(errors(), (Lines{"-241,\"Hardware missing\"", "-230,\"Data stale\""}));
}

TEST_F(ScpiCommandTable, GainIsShownAsThePanelShowsItLimitedToItsScale) {
  const std::pair<std::int16_t, const char*> cases[] = {
      {0, "0.01"}, {1, "0.01"}, {5, "0.05"}, {50, "0.50"}, {100, "1.00"}};
  for (const auto& [hundredths, shown] : cases) {
    fake.state.GainFactor = hundredths;
    EXPECT_EQ(run("OUTP:GAIN?"), shown) << hundredths;
  }
}

TEST_F(ScpiCommandTable, ErrorQueueKeepsTheOldestAndMarksTheOverflow) {
  for (int i = 0; i < 40; ++i) run("BOGUS");
  run("OUTP:GAIN 5");  // dropped: the queue is full
  const Lines queued = errors();
  ASSERT_EQ(queued.size(), ErrorQueue::kCapacity);
  EXPECT_EQ(queued.front(), "-113,\"Undefined header\"");
  EXPECT_EQ(queued[ErrorQueue::kCapacity - 2], "-113,\"Undefined header\"");
  EXPECT_EQ(queued.back(), "-350,\"Queue overflow\"");

  run("BOGUS");
  run("*CLS");
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace velmora::scpi
