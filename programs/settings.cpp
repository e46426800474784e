/*
 * Checks the environment settings and turns them into what the programs use. CheckSettings
 * validates the engine options, CBP_CENTRE and CBP_PHASE at start-up, before the pixel size is
 * known. ProgramPhaseStage later builds the phase stage at the run's pixel size. PhaseRecord puts
 * the stage's description in front of the other stages' records.
 */
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_calls.h"
#include "paganin.h"
#include "phase_setting.h"
#include "report.h"

namespace {

const char kPhaseWhere[] = "(CBP_PHASE is the only place for them with a scan folder)";

}  // namespace

// An unset or empty CBP_CENTRE selects the half-sample search; apart from that, only "refine" is
// accepted.
bool CentreSearchSetting(CentreMethod* method) {
  const char* setting = std::getenv("CBP_CENTRE");
  if (setting == nullptr || setting[0] == '\0') {
    *method = CentreMethod::kHalfSample;
  } else if (std::strcmp(setting, "refine") == 0) {
    *method = CentreMethod::kRefined;
  } else {
    std::fprintf(stderr, "unknown centre search '%s' (known: refine).\n", setting);
    return false;
  }
  return true;
}

int CheckSettings() {
  EngineOptions options;
  const Status engine = ProgramEngineOptions(kDeviceFromEnvironment, &options);
  if (!engine.ok()) {
    Report(engine);
    return 1;
  }
  CentreMethod method;
  if (!CentreSearchSetting(&method)) return 1;
  // The pixel size comes with the arguments; the setting is whole without it.
  const char* phase = std::getenv("CBP_PHASE");
  if (phase != nullptr && phase[0] != '\0') {
    PhaseRequest request;
    Status status = ParsePhaseSetting(phase, &request);
    PaganinSettings settings;
    if (status.ok())
      status = CompletePhaseSettings(request, 0.0, 0.0, 1.0, kPhaseWhere, &settings);
    // A margin too wide at 1 um may fit at the run's pixel size: checked then.
    if (!status.ok() && (request.energy_kev <= 0.0 || request.distance_m <= 0.0 ||
                         status.Text().rfind("bad phase", 0) == 0)) {
      Report(status);
      return 1;
    }
  }
  return 0;
}

Status ProgramPhaseStage(double pixel_size_um, std::shared_ptr<ProjectionStage>* stage) {
  // The stage is cleared first, so an unset CBP_PHASE or a failure leaves no stage behind.
  stage->reset();
  const char* phase = std::getenv("CBP_PHASE");
  if (phase == nullptr || phase[0] == '\0') return Status();
  PhaseRequest request;
  Status status = ParsePhaseSetting(phase, &request);
  PaganinSettings settings;
  if (status.ok())
    status = CompletePhaseSettings(request, 0.0, 0.0, pixel_size_um, kPhaseWhere, &settings);
  std::unique_ptr<ProjectionStage> made;
  if (status.ok()) status = MakePaganinStage(settings, &made);
  if (!status.ok()) return status;
  *stage = std::move(made);
  return Status();
}

std::string PhaseRecord(const std::shared_ptr<ProjectionStage>& phase, const std::string& stages) {
  if (!phase) return stages;
  // The phase stage's description comes first, followed by a tab and the stages' records when
  // there are any.
  return phase->Describe() + (stages.empty() ? "" : "\t" + stages);
}
