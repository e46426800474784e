#include "stage_settings.h"

#include <cctype>
#include <vector>

#include "daubechies.h"
#include "ring_stage.h"
#include "stage_numbers.h"
#include "zinger_stage.h"

namespace {

struct MethodName {
  const char* name;
  RingMethod method;
  std::vector<std::string> parameters;  // the names it reads, as Describe lists them
};

const std::vector<MethodName>& Methods() {
  static const std::vector<MethodName> methods = {
      {"sorting", RingMethod::kSorting, {"size"}},
      {"large", RingMethod::kLarge, {"snr", "size", "drop_ratio", "normalise"}},
      {"dead", RingMethod::kDead, {"snr", "size", "residual"}},
      {"all", RingMethod::kAll, {"snr", "large_size", "small_size", "drop_ratio"}},
      {"wavelet-fft", RingMethod::kWaveletFft, {"levels", "sigma", "wavelet"}},
  };
  return methods;
}

const int kMaxWindow = 999;
const int kMaxLevels = 10;

Status BadParameter(const std::string& item, const std::string& why) {
  return FailErr(kStageFailed, "bad ring removal parameter '%s' : %s.\n", item.c_str(),
                 why.c_str());
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Sets one parameter from its text; an empty answer when it is fine, else why not.
std::string SetParameter(const std::string& name, const std::string& value, RingSettings* s) {
  int integer = 0;
  double number = 0.0;
  if (name == "size" || name == "large_size" || name == "small_size") {
    if (!ReadInteger(value, &integer) || integer < 1 || integer > kMaxWindow)
      return name + " must be an integer from 1 to " + std::to_string(kMaxWindow);
    (name == "size" ? s->size : name == "large_size" ? s->large_size : s->small_size) = integer;
  } else if (name == "snr" || name == "sigma") {
    if (!ReadNumber(value, &number) || number <= 0.0) return name + " must be a number above 0";
    (name == "snr" ? s->snr : s->sigma) = number;
  } else if (name == "drop_ratio") {
    if (!ReadNumber(value, &number) || number < 0.0 || number > 0.8)
      return name + " must be a number from 0 to 0.8";
    s->drop_ratio = number;
  } else if (name == "normalise" || name == "residual") {
    bool flag;
    if (value == "true" || value == "True" || value == "1") {
      flag = true;
    } else if (value == "false" || value == "False" || value == "0") {
      flag = false;
    } else {
      return name + " must be true or false";
    }
    (name == "normalise" ? s->normalise : s->residual) = flag;
  } else if (name == "levels") {
    if (!ReadInteger(value, &integer) || integer < 1 || integer > kMaxLevels)
      return name + " must be an integer from 1 to " + std::to_string(kMaxLevels);
    s->levels = integer;
  } else if (name == "wavelet") {
    const std::string most = std::to_string(kMaxDaubechiesOrder);
    if (value.size() < 3 || value.compare(0, 2, "db") != 0 || !std::isdigit(value[2]) ||
        !ReadInteger(value.substr(2), &integer) || integer < 1 || integer > kMaxDaubechiesOrder)
      return name + " must be db1 to db" + most;
    s->wavelet_order = integer;
  }
  return "";
}

}  // namespace

std::string KnownRingMethods() {
  std::vector<std::string> names;
  for (const MethodName& m : Methods()) names.push_back(m.name);
  return Join(names);
}

Status ParseRingsSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const MethodName* method = nullptr;
  for (const MethodName& m : Methods())
    if (name == m.name) method = &m;
  if (method == nullptr)
    return FailErr(kStageFailed, "unknown ring removal '%s' (known: %s).\n", name.c_str(),
                   KnownRingMethods().c_str());
  RingSettings settings = DefaultRingSettings(method->method);
  if (colon != std::string::npos) {
    std::vector<std::string> seen;
    const std::string list = text.substr(colon + 1);
    size_t start = 0;
    while (true) {
      const size_t comma = list.find(',', start);
      const std::string item = list.substr(start, comma - start);
      const size_t equals = item.find('=');
      if (equals == std::string::npos || equals == 0)
        return BadParameter(item, "not name=value");
      const std::string key = item.substr(0, equals);
      bool known = false;
      for (const std::string& p : method->parameters) known = known || p == key;
      if (!known)
        return BadParameter(item, std::string(method->name) + " has no parameter '" + key +
                                      "' (known: " + Join(method->parameters) + ")");
      for (const std::string& s : seen)
        if (s == key) return BadParameter(item, key + " is given twice");
      seen.push_back(key);
      const std::string why = SetParameter(key, item.substr(equals + 1), &settings);
      if (!why.empty()) return BadParameter(item, why);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  stage->reset(new RingStage(settings));
  return Status();
}

Status ParseZingersSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage) {
  double threshold = 0.0;
  if (!ReadNumber(text, &threshold) || threshold <= 0.0)
    return FailErr(kStageFailed, "bad zinger threshold '%s' : must be a number above 0.\n",
                   text.c_str());
  stage->reset(new ZingerStage(threshold));
  return Status();
}
