// The phase retrieval setting on any text, completed with any instrument
// values: a setting is taken or refused with the documented message; one
// taken written back as text parses to the same request; completing it gives
// the request's values over the file's, or the documented refusal naming what
// is missing or out of range; and settings taken filter a uniform projection
// to -log of its intensity, as a filter of unit gain at zero frequency must.
//
// Input: three bytes choosing the file's energy, distance and pixel size,
// then the setting's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "paganin.h"
#include "phase_setting.h"
#include "ring_stage.h"

namespace {

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The instrument values a file may give: none (0), ordinary, hostile.
double FileValue(int byte) {
  const double values[] = {0.0, 20.0, 0.3, 1.3, 6.5, 1e-3, 1e-12, -1.0, 1e300,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 100.0, 5e-7, 0.05};
  return values[byte % (sizeof values / sizeof values[0])];
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The request as a setting of its own.
std::string Written(const PhaseRequest& r) {
  std::string text = "paganin:delta_beta=" + Number(r.delta_beta);
  if (r.energy_kev > 0) text += ",energy=" + Number(r.energy_kev);
  if (r.distance_m > 0) text += ",distance=" + Number(r.distance_m);
  return text;
}

bool Same(const PhaseRequest& a, const PhaseRequest& b) {
  return a.delta_beta == b.delta_beta && a.energy_kev == b.energy_kev &&
         a.distance_m == b.distance_m;
}

// The refusal CompletePhaseSettings must give for settings s (values before
// the checks): the whole message (*exact) or its start; "" when none.
std::string ExpectedRefusal(const PaganinSettings& s, const std::string& where, bool* exact) {
  std::string missing;
  const struct {
    double value;
    const char* missing_name;
    const char* name;
  } values[] = {{s.energy_kev, "energy (keV)", "energy (keV)"},
                {s.distance_m, "distance (m)", "distance (metres)"},
                {s.pixel_size_um, "pixel size (um)", "pixel size (micrometres)"}};
  for (const auto& v : values)
    if (!(v.value > 0.0)) missing += (missing.empty() ? "" : ", ") + std::string(v.missing_name);
  *exact = !missing.empty();
  if (!missing.empty()) return "phase retrieval: no " + missing + " given " + where + "\n";
  if (!std::isfinite(s.delta_beta)) return "phase retrieval: delta_beta must be a finite number above 0";
  for (const auto& v : values)
    if (!std::isfinite(v.value))
      return std::string("phase retrieval: ") + v.name + " must be a finite number above 0";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 512) return 0;
  const double energy = FileValue(data[0]), distance = FileValue(data[1]),
               pixel = FileValue(data[2]);
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  // Command lines and environment values end at their first null: no
  // setting holds one.
  if (text.find('\0') != std::string::npos) return 0;

  const PhaseRequest untouched{7.0, 7.0, 7.0};
  PhaseRequest request = untouched;
  const Status parsed = ParsePhaseSetting(text, &request);
  if (!parsed.ok()) {
    FUZZ_CHECK(parsed.code == kStageFailed);
    FUZZ_CHECK(Same(request, untouched));
    const std::string message = parsed.Text();
    FUZZ_CHECK(StartsWith(message, "bad phase retrieval '" + text + "' : "));
    FUZZ_CHECK(message.size() >= 2 && message.compare(message.size() - 2, 2, ".\n") == 0);
    return 0;
  }
  FUZZ_CHECK(StartsWith(text, "paganin:"));
  FUZZ_CHECK(request.delta_beta > 0.0 && std::isfinite(request.delta_beta));
  FUZZ_CHECK(request.energy_kev >= 0.0 && std::isfinite(request.energy_kev));
  FUZZ_CHECK(request.distance_m >= 0.0 && std::isfinite(request.distance_m));
  PhaseRequest again;
  FUZZ_CHECK(ParsePhaseSetting(Written(request), &again).ok());
  FUZZ_CHECK(Same(again, request));

  // Completed with the file's values: the request's own win.
  PaganinSettings expected;
  expected.delta_beta = request.delta_beta;
  expected.energy_kev = request.energy_kev > 0 ? request.energy_kev : energy;
  expected.distance_m = request.distance_m > 0 ? request.distance_m : distance;
  expected.pixel_size_um = pixel;
  const std::string where = "(in the file)";
  PaganinSettings settings;
  const Status completed = CompletePhaseSettings(request, energy, distance, pixel, where, &settings);
  bool exact = false;
  const std::string refusal = ExpectedRefusal(expected, where, &exact);
  if (!refusal.empty()) {
    FUZZ_CHECK(!completed.ok() && completed.code == kStageFailed);
    FUZZ_CHECK(exact ? completed.Text() == refusal : StartsWith(completed.Text(), refusal));
    return 0;
  }
  if (!completed.ok()) {
    // Every value a finite number above 0: only the margin may be refused.
    FUZZ_CHECK(completed.code == kStageFailed);
    FUZZ_CHECK(completed.Text().find("need a margin of over") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(settings.delta_beta == expected.delta_beta);
  FUZZ_CHECK(settings.energy_kev == expected.energy_kev);
  FUZZ_CHECK(settings.distance_m == expected.distance_m);
  FUZZ_CHECK(settings.pixel_size_um == expected.pixel_size_um);
  const long margin = PaganinMargin(settings);
  FUZZ_CHECK(margin >= 0);
  if (margin > 24) return 0;  // larger transforms cost more than a run can spend

  // A uniform projection comes back as -log of its intensity.
  const long rows = 5;
  const int width = 9;
  const std::vector<float> uniform(rows * width, 0.5f);
  std::vector<float> out(uniform.size(), 0.0f);
  const Status filtered = RetrievePhase(settings, uniform.data(), rows, width, out.data());
  FUZZ_CHECK(filtered.ok());
  for (float value : out) FUZZ_CHECK(std::fabs(value - std::log(2.0)) < 1e-5);
  return 0;
}
