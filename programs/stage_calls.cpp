/*
 * Reads CBP_RINGS and CBP_ZINGERS into a vector of owned sinogram stages, lends them as raw
 * pointers to the pipeline's apply call, and joins their descriptions into one record. ApplyStages
 * and StageRecords work on the vector MakeProgramStages fills; with no stages they apply nothing
 * and give an empty string.
 */
#include "stage_calls.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "sinogram_stages.h"
#include "stage_settings.h"

Status MakeProgramStages(std::vector<std::unique_ptr<SinogramStage>>* stages) {
  // Cleared first, so a failed read returns with no stages left from an earlier call.
  stages->clear();
  const char* zingers = std::getenv("CBP_ZINGERS");
  const char* rings = std::getenv("CBP_RINGS");
  SinogramStageSettings settings;
  // An unset variable is passed as an empty string, the same text as one set but empty.
  const Status status = ReadSinogramStageSettings(rings != nullptr ? rings : "",
                                                  zingers != nullptr ? zingers : "", &settings);
  if (!status.ok()) return status;
  return MakeSinogramStages(settings, stages);
}

Status ApplyStages(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                   LayerSinogram* sinogram) {
  std::vector<SinogramStage*> pointers;
  for (const auto& stage : stages) pointers.push_back(stage.get());
  return ApplySinogramStages(pointers, sinogram);
}

std::string StageRecords(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                         const char* separator) {
  std::string records;
  for (const auto& stage : stages)
    records += (records.empty() ? "" : separator) + stage->Describe();
  return records;
}
