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

// The stages both variables name, zingers first, for a caller that owns them
// (a stack job); an unusable setting fails with its message.
Status MakeProgramStages(std::vector<std::unique_ptr<SinogramStage>>* stages);

// Their records as slices keep them, joined by separator.
std::string StageRecords(const std::vector<std::unique_ptr<SinogramStage>>& stages,
                         const char* separator);

// Reads and checks both variables; called before any input is read or
// anything written. An unusable setting ends the process with status 1 after
// its message on standard error.
void ReadProgramStages();

// Applies the stages to the M x N sinogram (row-major) in place; a failure
// ends the process with status 1 after its message on standard error.
void ApplyProgramStages(double* sinogram, int M, int N);

// The stages' records as slices keep them ("zingers=0.1", "rings=sorting:
// size=21"), joined by separator; empty with no stage.
std::string ProgramStageRecords(const char* separator);
