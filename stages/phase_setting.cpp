// The phase retrieval setting's text.
#include "phase_setting.h"

#include <vector>

#include "ring_stage.h"
#include "stage_numbers.h"

namespace {

// Every parse failure goes through here, so each one is kBadArgument with kStageFailed and quotes
// the whole setting text before the reason.
Status Bad(const std::string& text, const std::string& why) {
  return FailErr(Failure::kBadArgument, kStageFailed, "bad phase retrieval '%s' : %s.\n", text.c_str(), why.c_str());
}

}  // namespace

Status ParsePhaseSetting(const std::string& text, PhaseRequest* request) {
  const size_t colon = text.find(':');
  const std::string method = text.substr(0, colon);
  // Without a colon, colon is npos and method is the whole text, so a bare "paganin" passes this
  // test and fails on the next line instead.
  if (method != "paganin") return Bad(text, "the method is paganin (known: paganin)");
  if (colon == std::string::npos) return Bad(text, "it needs delta_beta=R or alpha=A");
  PhaseRequest r;
  double alpha = 0.0;
  std::vector<std::string> seen;
  const std::string items = text.substr(colon + 1);
  size_t at = 0;
  // Items are split at commas. An empty item, as after a trailing comma in
  // "paganin:delta_beta=2,", has no '=' and fails as not name=value.
  while (true) {
    const size_t comma = items.find(',', at);
    const std::string item = items.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) return Bad(text, "'" + item + "' is not name=value");
    const std::string name = item.substr(0, equals);
    double value = 0.0;
    // alpha goes to a local because it is turned into delta_beta only after every item is read.
    double* into = name == "delta_beta" ? &r.delta_beta
                   : name == "alpha"    ? &alpha
                   : name == "energy"   ? &r.energy_kev
                   : name == "distance" ? &r.distance_m
                                        : nullptr;
    if (into == nullptr)
      return Bad(text, "unknown name '" + name + "' (known: delta_beta, alpha, energy, distance)");
    // delta_beta and alpha are different names here, so giving both is caught after the loop, not
    // by this duplicate test.
    for (const std::string& s : seen)
      if (s == name) return Bad(text, name + " is given twice");
    seen.push_back(name);
    // Writing !(value > 0.0) also refuses NaN, which fails every comparison.
    if (!ReadNumber(item.substr(equals + 1), &value) || !(value > 0.0))
      return Bad(text, name + " must be a number above 0");
    *into = value;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Each value accepted above is above 0, so above 0 here means given.
  if (r.delta_beta > 0.0 && alpha > 0.0) return Bad(text, "give delta_beta or alpha, not both");
  // With alpha = 0.001, 4 pi^2 alpha is about 0.0395, so delta_beta is about 25.3.
  if (alpha > 0.0) r.delta_beta = DeltaBetaFromAlpha(alpha);
  if (!(r.delta_beta > 0.0)) return Bad(text, "it needs delta_beta=R or alpha=A");
  *request = r;
  return Status();
}

Status CompletePhaseSettings(const PhaseRequest& request, double energy_kev, double distance_m,
                             double pixel_size_um, const std::string& where,
                             PaganinSettings* settings) {
  PaganinSettings s;
  s.delta_beta = request.delta_beta;
  // A value of 0 means not given, so the request's own value wins only when it was set.
  s.energy_kev = request.energy_kev > 0.0 ? request.energy_kev : energy_kev;
  s.distance_m = request.distance_m > 0.0 ? request.distance_m : distance_m;
  s.pixel_size_um = pixel_size_um;
  std::string missing;
  // Missing names are joined, e.g. "energy (keV), pixel size (um)", so a single failure reports
  // every one.
  auto need = [&](double value, const char* name) {
    if (value > 0.0) return;
    missing += (missing.empty() ? "" : ", ") + std::string(name);
  };
  need(s.energy_kev, "energy (keV)");
  need(s.distance_m, "distance (m)");
  need(s.pixel_size_um, "pixel size (um)");
  if (!missing.empty())
    return FailErr(Failure::kBadArgument, kStageFailed, "phase retrieval: no %s given %s\n", missing.c_str(),
                   where.c_str());
  // Only after every value is present does CheckPaganinSettings refuse values that are above 0 but
  // not finite. settings is written only on success.
  Status status = CheckPaganinSettings(s);
  if (!status.ok()) return status;
  *settings = s;
  return Status();
}
