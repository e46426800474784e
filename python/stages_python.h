// The sinogram stages of a Python call, shared by the bindings that run them.
#pragma once

#include <memory>
#include <vector>

#include "stage.h"
#include "stage_settings.h"

// The stages the settings ask for; raises ValueError (TypeError for a value
// of the wrong kind) when they are refused. With the interpreter lock held.
std::vector<std::unique_ptr<SinogramStage>> MakeStagesOrRaise(
    const SinogramStageSettings& settings);

std::vector<SinogramStage*> StagePointers(
    const std::vector<std::unique_ptr<SinogramStage>>& stages);
