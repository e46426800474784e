// The sinogram stages of sinorec, slicerec and centresweep: zinger removal
// from CBP_ZINGERS (a threshold) and stripe (ring) removal from CBP_RINGS
// ("<method>[:name=value,...]"), both off when unset or empty. Zingers go
// first, then rings, on the sinogram before it is loaded into the engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stage.h"
#include "status.h"

// The stages both variables name, zingers first, for the program that owns
// them; an unusable setting fails with its message. Programs make them
// before any input is read or anything written.
Status MakeProgramStages(std::vector<std::unique_ptr<SinogramStage>>* stages);

// Their records as slices keep them ("zingers=0.1", "rings=sorting:size=21"),
// joined by separator; empty with no stage.
std::string StageRecords(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                         const char* separator);

// Applies the stages to sinogram in order, in place (samples that are not
// finite filled first, as every front end does: pipeline/sinogram_stages.h);
// stops at the first failure and returns it.
Status ApplyStages(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                   LayerSinogram* sinogram);
