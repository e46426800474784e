/*
 * Turns ring and zinger settings, given as typed name/value pairs or as text, into checked
 * settings and stage objects. One table, Methods, lists each ring method's name and the parameters
 * it reads, with their kinds. MakeRing walks the given pairs against that table, and SetParameter
 * bounds each value and writes it through the field lookups. ReadRingSettings splits text into
 * pairs, reads each value as its parameter's kind and hands them to MakeRing. CheckRingSettings
 * rebuilds the pairs from a filled struct with ParametersOf, so hand-made settings meet the same
 * bounds, and the zinger threshold has its own reader and check.
 */
#include "stage_settings.h"

#include <cctype>
#include <cmath>

#include "daubechies.h"
#include "stage_numbers.h"
#include "zinger_stage.h"

namespace {

// The kind a parameter takes; kWavelet is text of the form db<order>.
enum class Want { kInteger, kNumber, kFlag, kWavelet };

struct Parameter {
  const char* name;
  Want want;
};

struct MethodName {
  const char* name;
  RingMethod method;
  std::vector<Parameter> parameters;  // the ones it reads, as Describe lists them
};

// A function-local static built on first use; ParametersOf emits parameters in this order, so
// CheckRingSettings reports the first bad one in table order.
const std::vector<MethodName>& Methods() {
  static const std::vector<MethodName> methods = {
      {"sorting", RingMethod::kSorting, {{"size", Want::kInteger}}},
      {"large",
       RingMethod::kLarge,
       {{"snr", Want::kNumber},
        {"size", Want::kInteger},
        {"drop_ratio", Want::kNumber},
        {"normalise", Want::kFlag}}},
      {"dead",
       RingMethod::kDead,
       {{"snr", Want::kNumber}, {"size", Want::kInteger}, {"residual", Want::kFlag}}},
      {"all",
       RingMethod::kAll,
       {{"snr", Want::kNumber},
        {"large_size", Want::kInteger},
        {"small_size", Want::kInteger},
        {"drop_ratio", Want::kNumber}}},
      {"wavelet-fft",
       RingMethod::kWaveletFft,
       {{"levels", Want::kInteger}, {"sigma", Want::kNumber}, {"wavelet", Want::kWavelet}}},
  };
  return methods;
}

// Upper bounds for window sizes and for levels; every integer parameter must also be at least 1.
const int kMaxWindow = 999;
const int kMaxLevels = 10;
// snr scales the noise level of a column statistic; beyond this the product
// may leave the double range while no stripe would be marked anyway.
const double kMaxSnr = 1e6;
// sigma is the width of the damping in frequency bins: below 0.001 every bin
// but the zeroth is already damped whole (exp(-1 / (2 sigma^2)) is 0), and
// below about 1e-154 its square is 0 and the zeroth bin's weight undefined;
// 1e9 bins is beyond any column's length.
const double kLeastSigma = 1e-3;
const double kMaxSigma = 1e9;

// Each message quotes the offending item and the rule it broke; code chooses between kStageFailed
// and kStageWrongKind.
Status BadParameter(int code, const std::string& item, const std::string& why) {
  return FailErr(Failure::kBadArgument, code, "bad ring removal parameter '%s' : %s.\n", item.c_str(), why.c_str());
}

// Comma-separated with no separator before the first name; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The value as the message quotes it.
std::string ValueText(const StageValue& v) {
  switch (v.kind) {
    case StageValue::Kind::kInteger:
      return std::to_string(v.integer);
    case StageValue::Kind::kNumber:
      return ShortestText(v.number);
    case StageValue::Kind::kFlag:
      return v.flag ? "true" : "false";
    case StageValue::Kind::kText:
      return v.text;
  }
  // Reached only if kind holds a value outside the enum.
  return "";
}

// Any name other than the first three maps to levels, so callers must pass only integer names from
// the Methods table.
int* IntegerField(const std::string& name, RingSettings* s) {
  if (name == "size") return &s->size;
  if (name == "large_size") return &s->large_size;
  if (name == "small_size") return &s->small_size;
  return &s->levels;
}

// Names other than snr and sigma fall through to drop_ratio.
double* NumberField(const std::string& name, RingSettings* s) {
  if (name == "snr") return &s->snr;
  if (name == "sigma") return &s->sigma;
  return &s->drop_ratio;
}

// Sets one parameter; an empty answer when it is fine, else why not, with
// *wrong_kind set when the value is of another kind than the parameter's.
std::string SetParameter(const Parameter& p, const StageValue& v, RingSettings* s,
                         bool* wrong_kind) {
  const std::string name = p.name;
  *wrong_kind = false;
  switch (p.want) {
    case Want::kInteger: {
      // levels is bounded by kMaxLevels and every other integer by kMaxWindow; for example,
      // size=1000 fails with "size must be an integer from 1 to 999".
      const int most = name == "levels" ? kMaxLevels : kMaxWindow;
      const std::string why = name + " must be an integer from 1 to " + std::to_string(most);
      // A number where an integer belongs is a kind mismatch even when whole, for example 31.0, so
      // a whole number may not arrive as a fraction.
      if (v.kind != StageValue::Kind::kInteger) {
        *wrong_kind = true;
        return why;
      }
      if (v.integer < 1 || v.integer > most) return why;
      *IntegerField(name, s) = static_cast<int>(v.integer);
      return "";
    }
    case Want::kNumber: {
      const std::string why = name == "drop_ratio" ? name + " must be a number from 0 to 0.8"
                                                   : name + " must be a number above 0";
      double number = 0.0;
      if (v.kind == StageValue::Kind::kNumber) {
        number = v.number;
      } else if (v.kind == StageValue::Kind::kInteger) {
        number = static_cast<double>(v.integer);
      } else {
        *wrong_kind = true;
        return why;
      }
      if (name == "drop_ratio") {
        // The negated test also refuses NaN, which fails every comparison.
        if (!(number >= 0.0 && number <= 0.8)) return why;
      } else if (!(std::isfinite(number) && number > 0.0)) {
        return why;
      } else if (name == "snr" && number > kMaxSnr) {
        return name + " must be at most 1e6";
      } else if (name == "sigma" && !(number >= kLeastSigma && number <= kMaxSigma)) {
        return name + " must be from 0.001 to 1e9 (frequency bins)";
      }
      *NumberField(name, s) = number;
      return "";
    }
    case Want::kFlag:
      if (v.kind != StageValue::Kind::kFlag) {
        *wrong_kind = true;
        return name + " must be true or false";
      }
      (name == "normalise" ? s->normalise : s->residual) = v.flag;
      return "";
    case Want::kWavelet: {
      const std::string why = name + " must be db1 to db" + std::to_string(kMaxDaubechiesOrder);
      if (v.kind != StageValue::Kind::kText) {
        *wrong_kind = true;
        return why;
      }
      int order = 0;
      const std::string& t = v.text;
      // The digit check at t[2] refuses a sign that ReadInteger would accept; leading zeros still
      // pass, so db05 reads as order 5.
      if (t.size() < 3 || t.compare(0, 2, "db") != 0 ||
          !std::isdigit(static_cast<unsigned char>(t[2])) || !ReadInteger(t.substr(2), &order) ||
          order < 1 || order > kMaxDaubechiesOrder)
        return why;
      s->wavelet_order = order;
      return "";
    }
  }
  return "";
}

const MethodName* FindMethod(const std::string& name) {
  for (const MethodName& m : Methods())
    if (name == m.name) return &m;
  return nullptr;
}

const Parameter* FindParameter(const MethodName& method, const std::string& name) {
  for (const Parameter& p : method.parameters)
    if (name == p.name) return &p;
  return nullptr;
}

std::vector<std::string> ParameterNames(const MethodName& method) {
  std::vector<std::string> names;
  for (const Parameter& p : method.parameters) names.push_back(p.name);
  return names;
}

Status UnknownMethod(const std::string& name) {
  return FailErr(Failure::kBadArgument, kStageFailed, "unknown ring removal '%s' (known: %s).\n", name.c_str(),
                 KnownRingMethods().c_str());
}

// A text value read as the parameter's kind; a value the parameter cannot
// take stays text, which SetParameter refuses with the parameter's rule.
StageValue ReadValue(Want want, const std::string& text) {
  int integer = 0;
  double number = 0.0;
  switch (want) {
    case Want::kInteger:
      // Non-integer numeric text becomes a number, which SetParameter then refuses with the
      // integer rule.
      if (ReadInteger(text, &integer)) return StageValue::Integer(integer);
      if (ReadNumber(text, &number)) return StageValue::Number(number);
      break;
    case Want::kNumber:
      if (ReadNumber(text, &number)) return StageValue::Number(number);
      break;
    case Want::kFlag:
      // Exactly these six spellings are flags; any other text stays text and is refused.
      if (text == "true" || text == "True" || text == "1") return StageValue::Flag(true);
      if (text == "false" || text == "False" || text == "0") return StageValue::Flag(false);
      break;
    // Wavelet names are checked whole by SetParameter, so the text passes through unchanged.
    case Want::kWavelet:
      break;
  }
  return StageValue::Text(text);
}

}  // namespace

// Each factory sets kind and its matching field only; the other fields keep their defaults.
StageValue StageValue::Integer(long long v) {
  StageValue value;
  value.kind = Kind::kInteger;
  value.integer = v;
  return value;
}

StageValue StageValue::Number(double v) {
  StageValue value;
  value.kind = Kind::kNumber;
  value.number = v;
  return value;
}

StageValue StageValue::Flag(bool v) {
  StageValue value;
  value.kind = Kind::kFlag;
  value.flag = v;
  return value;
}

StageValue StageValue::Text(std::string v) {
  StageValue value;
  value.kind = Kind::kText;
  value.text = std::move(v);
  return value;
}

std::vector<std::string> RingMethodNames() {
  std::vector<std::string> names;
  for (const MethodName& m : Methods()) names.push_back(m.name);
  return names;
}

std::string KnownRingMethods() { return Join(RingMethodNames()); }

namespace {

// MakeRingSettings, quoting item k as written[k] when given (text).
Status MakeRing(const std::string& method_name, const StageParameters& parameters,
                const std::vector<std::string>* written, RingSettings* out) {
  // The method is looked up first, so an unknown method is reported before any problem in its
  // parameters.
  const MethodName* method = FindMethod(method_name);
  if (method == nullptr) return UnknownMethod(method_name);
  // Starts from the method's defaults, and only given parameters overwrite them; *out is written
  // only after every parameter passes.
  RingSettings settings = DefaultRingSettings(method->method);
  std::vector<std::string> seen;
  for (size_t k = 0; k < parameters.size(); ++k) {
    const std::string& key = parameters[k].first;
    const StageValue& value = parameters[k].second;
    // The message quotes the item as typed when text was given; otherwise it rebuilds name=value,
    // for example snr=2.5 from a number value.
    const std::string item = written ? (*written)[k] : key + "=" + ValueText(value);
    const Parameter* parameter = FindParameter(*method, key);
    if (parameter == nullptr)
      return BadParameter(kStageFailed, item,
                          std::string(method->name) + " has no parameter '" + key +
                              "' (known: " + Join(ParameterNames(*method)) + ")");
    // A name repeated with any value fails at its second occurrence.
    for (const std::string& s : seen)
      if (s == key) return BadParameter(kStageFailed, item, key + " is given twice");
    seen.push_back(key);
    bool wrong_kind = false;
    const std::string why = SetParameter(*parameter, value, &settings, &wrong_kind);
    // From text every refusal is one of value.
    if (!why.empty())
      return BadParameter(wrong_kind && !written ? kStageWrongKind : kStageFailed, item, why);
  }
  *out = settings;
  return Status();
}

// The parameters the method reads, with their values in settings.
StageParameters ParametersOf(const RingSettings& s) {
  StageParameters parameters;
  for (const MethodName& m : Methods()) {
    if (m.method != s.method) continue;
    // The copy exists because IntegerField and NumberField take a non-const pointer; flags and the
    // wavelet are read from s directly.
    RingSettings copy = s;
    for (const Parameter& p : m.parameters) {
      const std::string name = p.name;
      switch (p.want) {
        case Want::kInteger:
          parameters.emplace_back(name, StageValue::Integer(*IntegerField(name, &copy)));
          break;
        case Want::kNumber:
          parameters.emplace_back(name, StageValue::Number(*NumberField(name, &copy)));
          break;
        case Want::kFlag:
          parameters.emplace_back(name, StageValue::Flag(name == "normalise" ? s.normalise
                                                                             : s.residual));
          break;
        case Want::kWavelet:
          parameters.emplace_back(name,
                                  StageValue::Text("db" + std::to_string(s.wavelet_order)));
          break;
      }
    }
    // Returns at the matching method; a method missing from the table yields an empty list.
    return parameters;
  }
  return parameters;
}

// Returns "?" for a method missing from the table, which FindMethod then reports as an unknown
// method.
const char* MethodText(RingMethod method) {
  for (const MethodName& m : Methods())
    if (m.method == method) return m.name;
  return "?";
}

}  // namespace

Status MakeRingSettings(const std::string& method, const StageParameters& parameters,
                        RingSettings* settings) {
  return MakeRing(method, parameters, nullptr, settings);
}

Status CheckRingSettings(const RingSettings& settings) {
  RingSettings checked;
  // The checked result is discarded and only the status matters; with written null, messages
  // rebuild their items from the values.
  return MakeRing(MethodText(settings.method), ParametersOf(settings), nullptr, &checked);
}

Status ReadRingSettings(const std::string& text, RingSettings* settings) {
  // Without a colon, npos makes substr take the whole text as the method name, and no parameters
  // are read.
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const MethodName* method = FindMethod(name);
  if (method == nullptr) return UnknownMethod(name);
  StageParameters parameters;
  std::vector<std::string> written;
  if (colon != std::string::npos) {
    const std::string list = text.substr(colon + 1);
    size_t start = 0;
    while (true) {
      const size_t comma = list.find(',', start);
      // When comma is npos, comma - start wraps to a huge count, and substr takes the rest of the
      // list.
      const std::string item = list.substr(start, comma - start);
      const size_t equals = item.find('=');
      // Refuses an item with no '=' or an empty name, including the empty item left by a trailing
      // comma or by "sorting:"; for example, "sorting:size=31,,x=1" fails at the empty item.
      if (equals == std::string::npos || equals == 0) {
        // The items before it are judged first, in the order written.
        RingSettings before;
        // For example, in "sorting:x=1,junk" the unknown x is reported rather than junk.
        Status status = MakeRing(name, parameters, &written, &before);
        if (!status.ok()) return status;
        return BadParameter(kStageFailed, item, "not name=value");
      }
      const std::string key = item.substr(0, equals);
      const std::string value = item.substr(equals + 1);
      const Parameter* parameter = FindParameter(*method, key);
      // Unknown names are refused by MakeRing; their value stays text.
      parameters.emplace_back(key, parameter ? ReadValue(parameter->want, value)
                                             : StageValue::Text(value));
      written.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // Item k of written pairs with parameters[k], so every message quotes its item exactly as typed.
  return MakeRing(name, parameters, &written, settings);
}

Status CheckZingerThreshold(double threshold) {
  // The positive test after isfinite refuses NaN, infinities, zero and negatives.
  if (std::isfinite(threshold) && threshold > 0.0) return Status();
  return FailErr(Failure::kBadArgument, kStageFailed, "bad zinger threshold '%s' : must be a number above 0.\n",
                 ShortestText(threshold).c_str());
}

Status ReadZingerThreshold(const std::string& text, double* threshold) {
  double value = 0.0;
  // ReadNumber already refuses non-finite text; the negated test also catches zero, negatives and
  // NaN.
  if (!ReadNumber(text, &value) || !(value > 0.0))
    return FailErr(Failure::kBadArgument, kStageFailed, "bad zinger threshold '%s' : must be a number above 0.\n",
                   text.c_str());
  *threshold = value;
  return Status();
}

Status MakeSinogramStages(const SinogramStageSettings& settings,
                          std::vector<std::unique_ptr<SinogramStage>>* stages) {
  // Stages are built into a local list that replaces *stages only on success, so a failure leaves
  // the caller's list as it was.
  std::vector<std::unique_ptr<SinogramStage>> made;
  if (settings.zingers) {
    Status status = CheckZingerThreshold(settings.zinger_threshold);
    if (!status.ok()) return status;
    // Pushed first, so the order of the vector gives the running order.
    made.emplace_back(new ZingerStage(settings.zinger_threshold));
  }
  if (settings.rings) {
    // The same bounds as text and keywords get, for a struct filled by hand.
    Status status = CheckRingSettings(settings.ring);
    if (!status.ok()) return status;
    made.emplace_back(new RingStage(settings.ring));
  }
  *stages = std::move(made);
  return Status();
}

Status ReadSinogramStageSettings(const std::string& rings, const std::string& zingers,
                                 SinogramStageSettings* settings) {
  // Reads into a fresh struct, so stages left off keep their defaults and *settings changes only
  // when both texts are accepted; a bad zinger text is reported before a bad rings text.
  SinogramStageSettings read;
  if (!zingers.empty()) {
    Status status = ReadZingerThreshold(zingers, &read.zinger_threshold);
    if (!status.ok()) return status;
    read.zingers = true;
  }
  if (!rings.empty()) {
    Status status = ReadRingSettings(rings, &read.ring);
    if (!status.ok()) return status;
    read.rings = true;
  }
  *settings = read;
  return Status();
}

Status ParseRingsSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage) {
  RingSettings settings;
  const Status status = ReadRingSettings(text, &settings);
  if (!status.ok()) return status;
  // Replaces any stage already held, and only after the text has been read without error.
  stage->reset(new RingStage(settings));
  return Status();
}

Status ParseZingersSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage) {
  double threshold = 0.0;
  const Status status = ReadZingerThreshold(text, &threshold);
  if (!status.ok()) return status;
  stage->reset(new ZingerStage(threshold));
  return Status();
}
