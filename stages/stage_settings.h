// The stages as users name them (CBP_RINGS, CBP_ZINGERS, volrec's --rings and
// --zingers, Python's rings= and zingers=). The settings are typed values:
// text is read into them only at the edges (the command line, an environment
// setting), and Python builds them from its keyword arguments directly. Every
// number is bounded to what keeps the stages' arithmetic finite.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ring_stage.h"
#include "stage.h"
#include "status.h"

// The result code of a parameter given as a value of the wrong kind (text
// where a number belongs): Python raises TypeError for it.
const int kStageWrongKind = 3;

// The ring removal methods by name: sorting, large, dead, all, wavelet-fft.
std::vector<std::string> RingMethodNames();
// The same, comma-separated, as the messages list them.
std::string KnownRingMethods();

// One parameter's value as a caller gives it.
struct StageValue {
  enum class Kind { kInteger, kNumber, kFlag, kText };
  Kind kind = Kind::kNumber;
  long long integer = 0;  // kInteger
  double number = 0.0;    // kNumber
  bool flag = false;      // kFlag
  std::string text;       // kText: a name, e.g. "db9" for wavelet=

  static StageValue Integer(long long v);
  static StageValue Number(double v);
  static StageValue Flag(bool v);
  static StageValue Text(std::string v);
};

using StageParameters = std::vector<std::pair<std::string, StageValue>>;

// A method's settings from its name and named values; parameters not given
// keep the method's defaults. An integer may stand for a number; a whole
// number may not be given as a fraction. Fails (settings untouched) with
// "unknown ring removal '<method>' (known: ...).", or "bad ring removal
// parameter '<name=value>' : <why>." for a name the method does not have, a
// value out of range or a parameter given twice (code kStageFailed), or a
// value of the wrong kind (code kStageWrongKind); each ends with a newline.
Status MakeRingSettings(const std::string& method, const StageParameters& parameters,
                        RingSettings* settings);

// Settings filled by hand held to the same rules: ok, or the message
// MakeRingSettings gives for the first parameter out of bounds.
Status CheckRingSettings(const RingSettings& settings);

// "<method>[:<name>=<value>,...]", e.g. "sorting", "sorting:size=31",
// "all:snr=2.5,small_size=11", "wavelet-fft:levels=4,sigma=2,wavelet=db5",
// read into typed values and given to MakeRingSettings; also "bad ring
// removal parameter '<item>' : not name=value." for an item that is not.
Status ReadRingSettings(const std::string& text, RingSettings* settings);

// A zinger threshold: a finite number above 0, in units of the sinogram.
// Fails with "bad zinger threshold '<text>' : must be a number above 0."
// (kStageFailed), the value given as its shortest text.
Status CheckZingerThreshold(double threshold);
Status ReadZingerThreshold(const std::string& text, double* threshold);

// The sinogram stages of a job, off unless asked for; zingers run first.
struct SinogramStageSettings {
  bool zingers = false;
  double zinger_threshold = 0.1;
  bool rings = false;
  RingSettings ring;
};

// The stages the settings ask for, in order (none when none is on); the
// settings are checked again (a struct filled by hand gets the same bounds).
Status MakeSinogramStages(const SinogramStageSettings& settings,
                          std::vector<std::unique_ptr<SinogramStage>>* stages);

// The settings from the edges' texts (empty text: that stage off).
Status ReadSinogramStageSettings(const std::string& rings, const std::string& zingers,
                                 SinogramStageSettings* settings);

// Text straight to a stage, for the programs' environment settings.
Status ParseRingsSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage);
Status ParseZingersSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage);
