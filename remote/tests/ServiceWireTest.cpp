// The frames between a service and a window on it: every message comes back
// as it went, and a table of malformed inputs, each named for its fault.
#include "remote/ServiceWire.hpp"

#include "frontend/Commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::service;

namespace {

// Holds values that a careless encoding would lose: a negative tick, and in NullOffset the
// smallest subnormal double, which would turn into 0 if sent through a float. GainPanel is left
// unset.
Reading channelReading() {
  Reading r;
  r.Kind = ReadingKind::Service;
  r.Source = Panel::Peak;
  r.Seconds = 12.5;
  r.Counts = 1234.0625;
  r.GainCode = 3;
  r.Range = 2;
  r.RangeText = "1 V";
  r.Readout = "0.512";
  r.Unit = "V";
  r.Value = 0.512;
  auto panel = std::make_shared<ChannelPanelModel>(ChannelPanelModel::peakDesign());
  panel->Box.Bars[1] = {1234, 512, false};
  panel->Box.TickY[16] = -7;
  panel->Readout = {"0.512", 4200};
  panel->ScaleLabels[4].Caption = "3";
  r.Channel = panel;
  r.DeviceUsable = true;
  r.Answered = false;
  r.Filtered = true;
  r.RawValue = -0.25;
  r.NullOffset = std::numeric_limits<double>::denorm_min();
  r.RangeChanged = true;
  return r;
}

// The counterpart of channelReading: GainPanel is set and Channel is not, so the two together
// cover both optional models. badFrames patches this reading's frame at fixed offsets.
Reading gainReading() {
  Reading r;
  r.Source = Panel::Gain;
  r.Value = 0.5;
  auto panel = std::make_shared<GainPanelModel>();
  panel->ButtonTops[6] = 99;
  panel->OverallGain.Caption = "x 5E08";
  r.GainPanel = panel;
  r.PeakGainCaption = "x 5.00";
  r.GainChanged = true;
  return r;
}

InstrumentState someState() {
  InstrumentState s;
  s.Simulated = true;
  s.DeviceUsable = true;
  s.DeviceReading = true;
  s.SetupNaming = SetupUsb::Unusable;
  s.PeakAnswering = false;
  s.Serial = "SIM00001";
  s.NamedSerial = "SIM00001";
  s.CurrentRangeChoice = Commands::kAutoRange;
  s.CurrentRange = 4;
  s.PeakRange = 1;
  s.GainFactor = 50;
  s.GainSet = 20;
  s.ChainGain = 1e9;
  s.Logging = true;
  s.LogFile = "/home/x/readings \xC3\xA9.csv";
  s.Fast = true;
  s.GainPending = true;
  s.PeakNull = true;
  return s;
}

std::string bodyOf(const std::string& frame) { return frame.substr(4); }

// Puts the length in front of a body, most significant byte first: 258 bytes give 00 00 01 02. The
// body is not checked, so the table can frame broken ones.
std::string framed(const std::string& body) {
  std::string f(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
  return f + body;
}

// Compares the models by content, since the decoded reading holds objects of its own and the
// pointers differ. Doubles must be equal, so a NaN would fail here and is tested separately.
void expectSameReading(const Reading& a, const Reading& b) {
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Source, b.Source);
  EXPECT_EQ(a.Seconds, b.Seconds);
  EXPECT_EQ(a.Counts, b.Counts);
  EXPECT_EQ(a.GainCode, b.GainCode);
  EXPECT_EQ(a.Range, b.Range);
  EXPECT_EQ(a.RangeText, b.RangeText);
  EXPECT_EQ(a.Readout, b.Readout);
  EXPECT_EQ(a.Unit, b.Unit);
  EXPECT_EQ(a.Value, b.Value);
  ASSERT_EQ(a.Channel == nullptr, b.Channel == nullptr);
  if (a.Channel) {
    EXPECT_EQ(a.Channel->Box.InnerHeight, b.Channel->Box.InnerHeight);
    EXPECT_EQ(a.Channel->Box.TickY, b.Channel->Box.TickY);
    EXPECT_EQ(a.Channel->Box.Bars, b.Channel->Box.Bars);
    EXPECT_EQ(a.Channel->ScaleLabels, b.Channel->ScaleLabels);
    EXPECT_EQ(a.Channel->Unit, b.Channel->Unit);
    EXPECT_EQ(a.Channel->Readout, b.Channel->Readout);
    EXPECT_EQ(a.Channel->GainCaption, b.Channel->GainCaption);
  }
  ASSERT_EQ(a.GainPanel == nullptr, b.GainPanel == nullptr);
  if (a.GainPanel) {
    EXPECT_EQ(a.GainPanel->Box.Bars, b.GainPanel->Box.Bars);
    EXPECT_EQ(a.GainPanel->ScaleLabels, b.GainPanel->ScaleLabels);
    EXPECT_EQ(a.GainPanel->ButtonTops, b.GainPanel->ButtonTops);
    EXPECT_EQ(a.GainPanel->Gain, b.GainPanel->Gain);
    EXPECT_EQ(a.GainPanel->OverallGain, b.GainPanel->OverallGain);
  }
  EXPECT_EQ(a.PeakGainCaption, b.PeakGainCaption);
  EXPECT_EQ(a.DeviceUsable, b.DeviceUsable);
  EXPECT_EQ(a.Answered, b.Answered);
  EXPECT_EQ(a.Filtered, b.Filtered);
  EXPECT_EQ(a.RawValue, b.RawValue);
  EXPECT_EQ(a.NullOffset, b.NullOffset);
  EXPECT_EQ(a.RangeChanged, b.RangeChanged);
  EXPECT_EQ(a.GainChanged, b.GainChanged);
}

}  // namespace

TEST(ServiceWire, EveryMessageComesBackAsItWent) {
  const std::vector<Message> messages{Hello{kWireVersion, 4242},
                                      someState(),
                                      channelReading(),
                                      gainReading(),
                                      Command{CommandId::ChooseCurrentRange, 1, "", 0},
                                      Command{CommandId::StartLog, 0, "/tmp/a b.csv", 77},
                                      Answer{77, "cannot open /tmp/a b.csv"}};
  FrameReader reader;
  // All frames are in the buffer before the first is read, so the reader has to find each boundary
  // from the lengths and give the messages back in order.
  for (const Message& m : messages) reader.append(encodeFrame(m));
  for (const Message& sent : messages) {
    Message got;
    ASSERT_EQ(reader.next(got), FrameReader::Result::Message);
    // Must hold before the branches below, as std::get throws when the variant holds another type.
    ASSERT_EQ(got.index(), sent.index());
    if (const auto* r = std::get_if<Reading>(&sent)) {
      expectSameReading(*r, std::get<Reading>(got));
    } else if (const auto* s = std::get_if<InstrumentState>(&sent)) {
      EXPECT_EQ(*s, std::get<InstrumentState>(got));
    } else if (const auto* h = std::get_if<Hello>(&sent)) {
      EXPECT_EQ(*h, std::get<Hello>(got));
    } else if (const auto* c = std::get_if<Command>(&sent)) {
      EXPECT_EQ(*c, std::get<Command>(got));
    } else {
      EXPECT_EQ(std::get<Answer>(sent), std::get<Answer>(got));
    }
  }
  Message none;
  EXPECT_EQ(reader.next(none), FrameReader::Result::NeedMore);
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(ServiceWire, FramesSplitAtEveryByteStillComeWhole) {
  const std::string frame = encodeFrame(channelReading()) + encodeFrame(someState());
  FrameReader reader;
  int got = 0;
  for (const char c : frame) {
    // The reader is asked again after each byte, so it meets splits inside the length as well as
    // inside the body, and the count shows that each message comes out once.
    reader.append(std::string_view(&c, 1));
    Message m;
    while (reader.next(m) == FrameReader::Result::Message) ++got;
  }
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(reader.malformed());
}

TEST(ServiceWire, ANanAndInfinitiesPassAsTheyAre) {
  Reading r = channelReading();
  r.Value = std::numeric_limits<double>::quiet_NaN();
  r.Counts = -std::numeric_limits<double>::infinity();
  const auto m = decodeBody(bodyOf(encodeFrame(r)));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::isnan(std::get<Reading>(*m).Value));
  EXPECT_EQ(std::get<Reading>(*m).Counts, -std::numeric_limits<double>::infinity());
}

TEST(ServiceWire, ATextLongerThanTheLimitIsCutThere) {
  InstrumentState s;
  // With its slash the text is kMaxText + 101 bytes long, so 101 bytes are cut and the message
  // still decodes.
  s.LogFile = "/" + std::string(kMaxText + 100, 'x');
  const auto m = decodeBody(bodyOf(encodeFrame(s)));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<InstrumentState>(*m).LogFile.size(), kMaxText);
}

TEST(ServiceWire, TheLargestMessageFitsAFrame) {
  Reading r = channelReading();
  // A copy is filled and put back, and a gain model is added below, so this one reading carries
  // both models with their captions at the limit.
  auto panel = std::make_shared<ChannelPanelModel>(*r.Channel);
  for (auto& label : panel->ScaleLabels) label.Caption.assign(kMaxText, 'c');
  panel->Unit.Caption = panel->Readout.Caption = panel->GainCaption.Caption = std::string(kMaxText, 'u');
  r.Channel = panel;
  r.RangeText = r.Readout = r.Unit = r.PeakGainCaption = std::string(kMaxText, 'r');
  auto gain = std::make_shared<GainPanelModel>();
  for (auto& label : gain->ScaleLabels) label.Caption.assign(kMaxText, 'g');
  gain->Gain.Caption = gain->OverallGain.Caption = std::string(kMaxText, 'g');
  r.GainPanel = gain;
  const std::string frame = encodeFrame(r);
  // kMaxFrame limits the body, so the four length bytes are taken off first.
  EXPECT_LE(frame.size() - 4, kMaxFrame);
  FrameReader reader;
  reader.append(frame);
  Message m;
  EXPECT_EQ(reader.next(m), FrameReader::Result::Message);
}

struct BadFrame {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  std::string Bytes;  // a whole frame, length included
};

class ServiceWireMalformed : public testing::TestWithParam<BadFrame> {};

// The verdict is final: even a valid Hello appended afterwards must not bring the reader back,
// since after a bad length there is no telling where the next frame starts.
TEST_P(ServiceWireMalformed, ClosesTheConnection) {
  FrameReader reader;
  reader.append(GetParam().Bytes);
  Message m;
  EXPECT_EQ(reader.next(m), FrameReader::Result::Malformed) << GetParam().Name;
  // and stays so, whatever comes after
  reader.append(encodeFrame(Hello{}));
  EXPECT_EQ(reader.next(m), FrameReader::Result::Malformed) << GetParam().Name;
}

namespace {

// Encodes a valid command and then overwrites its id, so that ids CommandId has no name for can be
// made while the length stays right.
std::string commandFrame(std::uint8_t id, std::int16_t value, const std::string& text = "") {
  std::string f = encodeFrame(Command{CommandId::StepGainUp, value, text, 0});
  f[5] = static_cast<char>(id);  // the type byte is f[4], the command's id follows
  return f;
}

std::string withByte(std::string frame, std::size_t at, char value) {
  frame[at] = value;
  return frame;
}

// Rows are written by hand or made by breaking one thing in a good frame. Offsets count from the
// start of the frame, past four length bytes and one type byte, so they must be adjusted when the
// layout of a message changes.
std::vector<BadFrame> badFrames() {
  const std::string hello = encodeFrame(Hello{kWireVersion, 1});
  const std::string state = encodeFrame(someState());
  std::string oversized(4, '\0');
  // One past the limit. Only a single body byte follows in the table, so the refusal must come
  // from the length and not from waiting for the rest.
  const auto big = static_cast<std::uint32_t>(kMaxFrame + 1);
  for (int i = 0; i < 4; ++i) oversized[static_cast<std::size_t>(i)] = static_cast<char>((big >> (24 - 8 * i)) & 0xFF);
  // A text whose length says more than the frame holds: the state's Serial
  // length follows five one-byte fields and SetupNaming's four bytes.
  std::string longText = state;
  // This is the low byte of the two-byte length: the 8 of "SIM00001" becomes 255, which is more
  // than the bytes left in the frame.
  longText[4 + 1 + 10] = '\xFF';
  // A text length over kMaxText, in a frame long enough to hold it.
  std::string overText = framed(std::string("\x05\x00\x00\x00\x01", 5) + "\x10\x01" + std::string(4097, 'a'));
  // Number rows sit next to a limit: a current range of 6 is one past kAutoRange, and gain factors
  // 0 and 101 lie on either side of 1 to 100. For SetupNaming, 4 + 1 + 3 + 3 skips length, type,
  // three booleans and the high three of its four bytes. TypeZero and LogPathWithANul build their
  // strings with a count, because a NUL would end a plain literal.
  return {
      {"EmptyFrame", framed("")},
      {"LengthOverTheLimit", oversized + "\x01"},
      {"LengthAllOnes", std::string("\xFF\xFF\xFF\xFF", 4)},
      {"UnknownType", framed("\x09")},
      {"TypeZero", framed(std::string(1, '\0'))},
      {"HelloCutShort", framed(bodyOf(hello).substr(0, 5))},
      {"HelloWithATrailingByte", framed(bodyOf(hello) + "x")},
      {"BooleanTwo", withByte(state, 5, '\x02')},
      {"SetupNamingOutOfRange", withByte(state, 4 + 1 + 3 + 3, '\x04')},
      {"TextLongerThanTheFrame", longText},
      {"TextLengthOverTheLimit", overText},
      {"ReadingKindOutOfRange", withByte(encodeFrame(gainReading()), 8, '\x06')},
      {"ReadingPanelZero", withByte(encodeFrame(gainReading()), 10, '\x00')},
      {"CommandIdZero", commandFrame(0, 0)},
      {"CommandIdPastTheLast", commandFrame(kLastCommand + 1, 0)},
      {"CurrentRangeSix", commandFrame(1, 6)},
      {"PeakRangeMinusOne", commandFrame(2, -1)},
      {"GainPresetSeven", commandFrame(3, 7)},
      {"GainFactorZero", commandFrame(4, 0)},
      {"GainFactorOverOneHundred", commandFrame(4, 101)},
      {"SettingPastTheTable", commandFrame(15, static_cast<std::int16_t>(kSettings.size() * 2))},
      {"SettingBelowZero", commandFrame(15, -1)},
      {"LogPathRelative", commandFrame(11, 0, "readings.csv")},
      {"LogPathEmpty", commandFrame(11, 0, "")},
      {"LogPathWithANul", commandFrame(11, 0, std::string("/tmp/a\0b", 8))},
      {"ReadingPanelModelCutShort", framed(bodyOf(encodeFrame(channelReading())).substr(0, 120))},
  };
}

}  // namespace

// The lambda names each case after its row, for example
// Frames/ServiceWireMalformed.ClosesTheConnection/EmptyFrame, in place of a number.
INSTANTIATE_TEST_SUITE_P(Frames, ServiceWireMalformed, testing::ValuesIn(badFrames()),
                         [](const testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.Name); });

TEST(ServiceWire, AFrameNotYetWholeWaitsForMore) {
  const std::string frame = encodeFrame(someState());
  // The cuts leave nothing, part of the length, the length alone, and all but the last byte. None
  // of these is an error, so the result must be NeedMore and not Malformed. Each cut has a new
  // reader, so no bytes carry over.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{4}, frame.size() - 1}) {
    FrameReader reader;
    reader.append(frame.substr(0, cut));
    Message m;
    EXPECT_EQ(reader.next(m), FrameReader::Result::NeedMore) << "cut at " << cut;
  }
}
