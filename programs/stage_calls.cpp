#include "stage_calls.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "report.h"
#include "stage_settings.h"

namespace {

// The stages of this process's one sinogram at a time, in order.
std::vector<std::unique_ptr<SinogramStage>>& Stages() {
  static std::vector<std::unique_ptr<SinogramStage>> stages;
  return stages;
}

void Check(const Status& status) {
  if (status.ok()) return;
  Report(status);
  std::exit(1);
}

}  // namespace

Status MakeProgramStages(std::vector<std::unique_ptr<SinogramStage>>* stages) {
  stages->clear();
  const char* zingers = std::getenv("CBP_ZINGERS");
  if (zingers != nullptr && zingers[0] != '\0') {
    std::unique_ptr<SinogramStage> stage;
    const Status status = ParseZingersSetting(zingers, &stage);
    if (!status.ok()) return status;
    stages->push_back(std::move(stage));
  }
  const char* rings = std::getenv("CBP_RINGS");
  if (rings != nullptr && rings[0] != '\0') {
    std::unique_ptr<SinogramStage> stage;
    const Status status = ParseRingsSetting(rings, &stage);
    if (!status.ok()) return status;
    stages->push_back(std::move(stage));
  }
  return Status{};
}

void ReadProgramStages() { Check(MakeProgramStages(&Stages())); }

void ApplyProgramStages(double* sinogram, int M, int N) {
  if (Stages().empty()) return;
  LayerSinogram layer;
  layer.projections = M;
  layer.width = N;
  layer.values.assign(sinogram, sinogram + static_cast<size_t>(M) * N);
  for (const auto& stage : Stages()) Check(stage->Apply(&layer));
  std::copy(layer.values.begin(), layer.values.end(), sinogram);
}

std::string StageRecords(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                         const char* separator) {
  std::string records;
  for (const auto& stage : stages)
    records += (records.empty() ? "" : separator) + stage->Describe();
  return records;
}

std::string ProgramStageRecords(const char* separator) { return StageRecords(Stages(), separator); }
