// The settings of the stages as users write them: what each text becomes
// (the stage's recorded description) and how bad text is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ring_stage.h"
#include "stage_settings.h"

namespace {

// One ring-removal text and what it must give. The test picks its branch by described alone: when
// it is null the text must be refused with message, and when it is set, message is not read.
struct SettingCase {
  const char* text;
  const char* described;  // the stage's Describe(), or null when refused
  const char* message;    // the refusal (standard error), when refused
};

class RingsSetting : public testing::TestWithParam<SettingCase> {};

// An accepted text must give a stage whose Describe() matches, and that description without its
// "rings=" prefix must parse again to the same description. For example, "sorting" gives
// "rings=sorting:size=21", whose tail "sorting:size=21" reads back unchanged. A refused text must
// give kStageFailed with exactly one standard-error message and leave the stage pointer null.
TEST_P(RingsSetting, GivesTheStageOrTheMessage) {
  const SettingCase& c = GetParam();
  std::unique_ptr<SinogramStage> stage;
  const Status status = ParseRingsSetting(c.text, &stage);
  if (c.described != nullptr) {
    ASSERT_TRUE(status.ok()) << status.Text();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->Describe(), c.described);
    // The description's settings read back to the same stage.
    const std::string again = stage->Describe().substr(std::string("rings=").size());
    std::unique_ptr<SinogramStage> reread;
    // ASSERT stops the test if the round trip fails, so the next line never reads a null stage.
    ASSERT_TRUE(ParseRingsSetting(again, &reread).ok());
    EXPECT_EQ(reread->Describe(), c.described);
  } else {
    EXPECT_EQ(status.code, kStageFailed);
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.messages[0].channel, Channel::kErr);
    EXPECT_EQ(status.messages[0].text, c.message);
    // A refusal hands back no stage at all, not a half-made one.
    EXPECT_EQ(stage, nullptr);
  }
}

// The tail that ends each unknown-method message: the five method names in the same order
// RingMethodNames returns them.
const char kKnown[] = "(known: sorting, large, dead, all, wavelet-fft).\n";

// Omitted parameters are filled with defaults, and the description lists them in one fixed order
// per method, whatever order they were written in. For example, "large:normalise=false,snr=2.5"
// comes back with snr first. Names are case-sensitive ("Sorting" is unknown). A bare colon or a
// trailing comma makes an empty item that is not name=value. Numbers print in shortest round-trip
// form, so sigma=0.3333333333333333 survives.
INSTANTIATE_TEST_SUITE_P(
    Texts, RingsSetting,
    testing::Values(
        SettingCase{"sorting", "rings=sorting:size=21", nullptr},
        SettingCase{"sorting:size=31", "rings=sorting:size=31", nullptr},
        SettingCase{"large", "rings=large:snr=3,size=51,drop_ratio=0.1,normalise=true", nullptr},
        SettingCase{"large:normalise=false,snr=2.5",
                    "rings=large:snr=2.5,size=51,drop_ratio=0.1,normalise=false", nullptr},
        SettingCase{"dead", "rings=dead:snr=3,size=51,residual=true", nullptr},
        SettingCase{"dead:residual=0,size=41", "rings=dead:snr=3,size=41,residual=false", nullptr},
        SettingCase{"all", "rings=all:snr=3,large_size=51,small_size=21,drop_ratio=0.1", nullptr},
        SettingCase{"all:small_size=11,drop_ratio=0",
                    "rings=all:snr=3,large_size=51,small_size=11,drop_ratio=0", nullptr},
        SettingCase{"wavelet-fft", "rings=wavelet-fft:levels=5,sigma=1,wavelet=db9", nullptr},
        SettingCase{"wavelet-fft:sigma=0.3333333333333333,wavelet=db2,levels=3",
                    "rings=wavelet-fft:levels=3,sigma=0.3333333333333333,wavelet=db2", nullptr},
        SettingCase{"", nullptr, "unknown ring removal '' (known: sorting, large, dead, all, "
                                 "wavelet-fft).\n"},
        SettingCase{"Sorting", nullptr,
                    "unknown ring removal 'Sorting' (known: sorting, large, dead, all, "
                    "wavelet-fft).\n"},
        SettingCase{"fft:size=3", nullptr,
                    "unknown ring removal 'fft' (known: sorting, large, dead, all, "
                    "wavelet-fft).\n"},
        SettingCase{"sorting:", nullptr, "bad ring removal parameter '' : not name=value.\n"},
        SettingCase{"sorting:size", nullptr,
                    "bad ring removal parameter 'size' : not name=value.\n"},
        SettingCase{"sorting:size=21,", nullptr,
                    "bad ring removal parameter '' : not name=value.\n"},
        SettingCase{"sorting:snr=3", nullptr,
                    "bad ring removal parameter 'snr=3' : sorting has no parameter 'snr' "
                    "(known: size).\n"},
        SettingCase{"sorting:size=0", nullptr,
                    "bad ring removal parameter 'size=0' : size must be an integer from 1 to "
                    "999.\n"},
        SettingCase{"sorting:size=21.5", nullptr,
                    "bad ring removal parameter 'size=21.5' : size must be an integer from 1 "
                    "to 999.\n"},
        SettingCase{"sorting:size=21,size=23", nullptr,
                    "bad ring removal parameter 'size=23' : size is given twice.\n"},
        SettingCase{"large:snr=-1", nullptr,
                    "bad ring removal parameter 'snr=-1' : snr must be a number above 0.\n"},
        SettingCase{"large:snr=nan", nullptr,
                    "bad ring removal parameter 'snr=nan' : snr must be a number above 0.\n"},
        SettingCase{"all:drop_ratio=0.9", nullptr,
                    "bad ring removal parameter 'drop_ratio=0.9' : drop_ratio must be a number "
                    "from 0 to 0.8.\n"},
        SettingCase{"large:normalise=yes", nullptr,
                    "bad ring removal parameter 'normalise=yes' : normalise must be true or "
                    "false.\n"},
        SettingCase{"wavelet-fft:levels=11", nullptr,
                    "bad ring removal parameter 'levels=11' : levels must be an integer from 1 "
                    "to 10.\n"},
        SettingCase{"wavelet-fft:sigma=inf", nullptr,
                    "bad ring removal parameter 'sigma=inf' : sigma must be a number above "
                    "0.\n"},
        SettingCase{"wavelet-fft:wavelet=haar", nullptr,
                    "bad ring removal parameter 'wavelet=haar' : wavelet must be db1 to "
                    "db16.\n"},
        SettingCase{"wavelet-fft:wavelet=db17", nullptr,
                    "bad ring removal parameter 'wavelet=db17' : wavelet must be db1 to "
                    "db16.\n"},
        // Bounds that keep the arithmetic finite.
        SettingCase{"wavelet-fft:sigma=1e-200", nullptr,
                    "bad ring removal parameter 'sigma=1e-200' : sigma must be from 0.001 to "
                    "1e9 (frequency bins).\n"},
        SettingCase{"wavelet-fft:sigma=2e9", nullptr,
                    "bad ring removal parameter 'sigma=2e9' : sigma must be from 0.001 to 1e9 "
                    "(frequency bins).\n"},
        SettingCase{"wavelet-fft:sigma=0.001", "rings=wavelet-fft:levels=5,sigma=0.001,wavelet=db9",
                    nullptr},
        SettingCase{"dead:snr=1e7", nullptr,
                    "bad ring removal parameter 'snr=1e7' : snr must be at most 1e6.\n"},
        // Items are judged in the order written, quoted as written.
        SettingCase{"sorting:snr=3,size", nullptr,
                    "bad ring removal parameter 'snr=3' : sorting has no parameter 'snr' "
                    "(known: size).\n"},
        SettingCase{"sorting:size=0000", nullptr,
                    "bad ring removal parameter 'size=0000' : size must be an integer from 1 "
                    "to 999.\n"}));

// A zinger threshold text and its expected description, with null meaning the text must be
// refused.
struct ZingerCase {
  const char* text;
  const char* described;
};

class ZingersSetting : public testing::TestWithParam<ZingerCase> {};

// Every zinger refusal shares one message built from the text as written, so the whole
// Status::Text() is compared instead of the messages list.
TEST_P(ZingersSetting, GivesTheStageOrTheMessage) {
  const ZingerCase& c = GetParam();
  std::unique_ptr<SinogramStage> stage;
  const Status status = ParseZingersSetting(c.text, &stage);
  if (c.described != nullptr) {
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_EQ(stage->Describe(), c.described);
  } else {
    EXPECT_EQ(status.code, kStageFailed);
    EXPECT_EQ(status.Text(),
              "bad zinger threshold '" + std::string(c.text) + "' : must be a number above 0.\n");
    EXPECT_EQ(stage, nullptr);
  }
}

// Accepted thresholds are reprinted in shortest decimal form, so "1e-3" becomes "zingers=0.001".
// The refused texts cover empty text, zero, a negative, trailing characters, a leading space and
// "inf". The parse must therefore take the whole text and accept only a finite number above 0.
INSTANTIATE_TEST_SUITE_P(Texts, ZingersSetting,
                         testing::Values(ZingerCase{"0.1", "zingers=0.1"},
                                         ZingerCase{"2", "zingers=2"},
                                         ZingerCase{"1e-3", "zingers=0.001"},
                                         ZingerCase{"", nullptr}, ZingerCase{"0", nullptr},
                                         ZingerCase{"-0.5", nullptr},
                                         ZingerCase{"0.1x", nullptr},
                                         ZingerCase{" 0.1", nullptr},
                                         ZingerCase{"inf", nullptr}));

// Typed values, as Python's keywords give them: the same settings as the
// text, a value of the wrong kind told apart from one out of range.
struct TypedCase {
  // The method name, passed apart from the keyword parameters, as MakeRingSettings takes them.
  const char* method;
  // Name-value pairs in the order given; a name may appear twice, which the "given twice" case
  // relies on.
  StageParameters parameters;
  int code;               // 0, kStageFailed or kStageWrongKind
  const char* described;  // when made: Describe(); else the message
};

class TypedRings : public testing::TestWithParam<TypedCase> {};

// The status code must match the expected one. On success the settings must describe as expected,
// read back through ReadRingSettings to the same description, and pass CheckRingSettings. On
// refusal the message must match and the settings must be left as they were.
TEST_P(TypedRings, GivesTheSettingsOrTheKindOfRefusal) {
  const TypedCase& c = GetParam();
  RingSettings settings;
  settings.size = -7;  // untouched on refusal
  const Status status = MakeRingSettings(c.method, c.parameters, &settings);
  EXPECT_EQ(status.code, c.code) << status.Text();
  if (c.code == 0) {
    EXPECT_EQ(DescribeRings(settings), c.described);
    // The text the record holds reads back to the same settings.
    RingSettings read;
    // substr(6) drops the six characters of "rings=", leaving text such as
    // "all:snr=2.5,large_size=51,..." for ReadRingSettings.
    ASSERT_TRUE(ReadRingSettings(DescribeRings(settings).substr(6), &read).ok());
    EXPECT_EQ(DescribeRings(read), c.described);
    // Settings made from keywords already meet the same bounds that hand-filled settings are
    // checked against.
    EXPECT_TRUE(CheckRingSettings(settings).ok());
  } else {
    EXPECT_EQ(status.Text(), c.described);
    EXPECT_EQ(settings.size, -7);
  }
}

// A value of the wrong type gives kStageWrongKind even when the value itself would be in range:
// Number(21.0) for size, or Text "2" for snr. A right-typed value out of range, a repeated name or
// an unknown method gives kStageFailed. An Integer is accepted where a number is wanted (snr=4).
// Messages print the value as text would, so Number(21.0) shows as 'size=21'.
INSTANTIATE_TEST_SUITE_P(
    Keywords, TypedRings,
    testing::Values(
        TypedCase{"all", {{"snr", StageValue::Number(2.5)}}, 0,
                  "rings=all:snr=2.5,large_size=51,small_size=21,drop_ratio=0.1"},
        TypedCase{"large",
                  {{"snr", StageValue::Integer(4)}, {"normalise", StageValue::Flag(false)}},
                  0, "rings=large:snr=4,size=51,drop_ratio=0.1,normalise=false"},
        TypedCase{"wavelet-fft",
                  {{"wavelet", StageValue::Text("db2")}, {"levels", StageValue::Integer(3)}},
                  0, "rings=wavelet-fft:levels=3,sigma=1,wavelet=db2"},
        TypedCase{"sorting", {{"size", StageValue::Number(21.0)}}, kStageWrongKind,
                  "bad ring removal parameter 'size=21' : size must be an integer from 1 to "
                  "999.\n"},
        TypedCase{"large", {{"snr", StageValue::Text("2")}}, kStageWrongKind,
                  "bad ring removal parameter 'snr=2' : snr must be a number above 0.\n"},
        TypedCase{"dead", {{"residual", StageValue::Integer(1)}}, kStageWrongKind,
                  "bad ring removal parameter 'residual=1' : residual must be true or "
                  "false.\n"},
        TypedCase{"wavelet-fft", {{"wavelet", StageValue::Integer(9)}}, kStageWrongKind,
                  "bad ring removal parameter 'wavelet=9' : wavelet must be db1 to db16.\n"},
        TypedCase{"wavelet-fft", {{"sigma", StageValue::Number(1e-300)}}, kStageFailed,
                  "bad ring removal parameter 'sigma=1e-300' : sigma must be from 0.001 to "
                  "1e9 (frequency bins).\n"},
        TypedCase{"sorting", {{"size", StageValue::Integer(1000)}}, kStageFailed,
                  "bad ring removal parameter 'size=1000' : size must be an integer from 1 to "
                  "999.\n"},
        TypedCase{"sorting", {{"size", StageValue::Integer(5)}, {"size", StageValue::Integer(7)}},
                  kStageFailed, "bad ring removal parameter 'size=7' : size is given twice.\n"},
        TypedCase{"fft", {}, kStageFailed, "unknown ring removal 'fft' (known: sorting, large, "
                                           "dead, all, wavelet-fft).\n"}));

// Settings filled by hand meet the same bounds before a stage is made.
TEST(SinogramStages, MadeFromTypedSettingsWithinBounds) {
  // The method names in the same order the unknown-method message lists them.
  EXPECT_EQ(RingMethodNames(),
            (std::vector<std::string>{"sorting", "large", "dead", "all", "wavelet-fft"}));
  // Default-constructed settings switch no stage on, so making them succeeds with an empty list.
  SinogramStageSettings settings;
  std::vector<std::unique_ptr<SinogramStage>> stages;
  ASSERT_TRUE(MakeSinogramStages(settings, &stages).ok());
  EXPECT_TRUE(stages.empty());
  settings.zingers = true;
  settings.zinger_threshold = 0.25;
  settings.rings = true;
  // The wavelet method's defaults match those the bare text "wavelet-fft" gives.
  settings.ring = DefaultRingSettings(RingMethod::kWaveletFft);
  ASSERT_TRUE(MakeSinogramStages(settings, &stages).ok());
  // With both stages on, the zinger stage is made first and the ring stage second.
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0]->Describe(), "zingers=0.25");
  EXPECT_EQ(stages[1]->Describe(), "rings=wavelet-fft:levels=5,sigma=1,wavelet=db9");
  // An out-of-range value set by hand is refused by the same check as parsed text, and the message
  // names the setting as sigma=1e-200.
  settings.ring.sigma = 1e-200;
  Status status = MakeSinogramStages(settings, &stages);
  EXPECT_EQ(status.code, kStageFailed);
  EXPECT_NE(status.Text().find("sigma=1e-200"), std::string::npos) << status.Text();
  // Put sigma back in range so that only the zinger threshold is bad in the next call.
  settings.ring.sigma = 1.0;
  settings.zinger_threshold = -1.0;
  // A hand-set negative threshold gives the same message the text parser gives, with the value
  // printed as -1.
  EXPECT_EQ(MakeSinogramStages(settings, &stages).Text(),
            "bad zinger threshold '-1' : must be a number above 0.\n");
  // The edges' texts give the same settings.
  ASSERT_TRUE(ReadSinogramStageSettings("all:snr=2.5", "0.1", &settings).ok());
  // Non-empty texts switch each stage on.
  EXPECT_TRUE(settings.zingers && settings.rings);
  EXPECT_EQ(DescribeRings(settings.ring),
            "rings=all:snr=2.5,large_size=51,small_size=21,drop_ratio=0.1");
  // Empty texts switch both stages off, overwriting the true values set by the call before.
  ASSERT_TRUE(ReadSinogramStageSettings("", "", &settings).ok());
  EXPECT_FALSE(settings.zingers || settings.rings);
}

// The narrowest damping allowed keeps every value of the slice finite.
TEST(SinogramStages, NarrowestWaveletDampingStaysFinite) {
  std::unique_ptr<SinogramStage> stage;
  // sigma=0.001 is the lowest value the settings accept; even there every output sample must stay
  // finite.
  ASSERT_TRUE(ParseRingsSetting("wavelet-fft:sigma=0.001", &stage).ok());
  LayerSinogram layer;
  // A 64 x 48 slice stored row by row as projections times width values. The pattern (m * 7 + j *
  // 3) % 11 keeps the samples between 1.0 and 2.0 and makes neighbouring columns differ.
  layer.projections = 64;
  layer.width = 48;
  for (int m = 0; m < 64; ++m)
    for (int j = 0; j < 48; ++j) layer.values.push_back(1.0 + 0.1 * ((m * 7 + j * 3) % 11));
  ASSERT_TRUE(stage->Apply(&layer).ok());
  for (double v : layer.values) ASSERT_TRUE(std::isfinite(v));
}

// A stage refuses a sinogram whose sizes do not match its values.
TEST(StageApply, RefusesAMisshapenSinogram) {
  std::unique_ptr<SinogramStage> rings, zingers;
  ASSERT_TRUE(ParseRingsSetting("sorting", &rings).ok());
  ASSERT_TRUE(ParseZingersSetting("0.1", &zingers).ok());
  LayerSinogram layer;
  layer.projections = 4;
  layer.width = 5;
  // 4 x 5 needs 20 values. Both stages compare projections times width with the number of values,
  // refuse 19, and name their own stage in the message.
  layer.values.assign(19, 0.0);
  EXPECT_EQ(rings->Apply(&layer).Text(),
            "ring removal: a sinogram of 4 x 5 samples cannot hold 19 values.\n");
  EXPECT_EQ(zingers->Apply(&layer).Text(),
            "zinger removal: a sinogram of 4 x 5 samples cannot hold 19 values.\n");
  // With exactly 20 values the same two stages apply, so the refusals above came from the size
  // alone.
  layer.values.assign(20, 1.0);
  EXPECT_TRUE(rings->Apply(&layer).ok());
  EXPECT_TRUE(zingers->Apply(&layer).ok());
}

}  // namespace
