// The settings the programs read from the environment, all checked at once
// before any work, whether the run would use them or not: CBP_FILTER (the
// convolution filter), CBP_BACKPROJECTION (the back-projection) and
// CBP_CENTRE (the centre search) and CBP_PHASE (phase retrieval).
#pragma once

#include <memory>

#include "center.h"
#include "projection_stage.h"
#include "status.h"

// The phase retrieval CBP_PHASE names,
// "paganin:delta_beta=R|alpha=A,energy=KEV,distance=M", on a detector of
// pixel_size_um (the program's pixel size); none when unset or empty. A
// setting that cannot be used fails with its message ("bad phase retrieval
// '<text>' : <why>.", "phase retrieval: no energy (keV) given ...").
Status ProgramPhaseStage(double pixel_size_um, std::shared_ptr<ProjectionStage>* stage);

// The slice comment's record of the stages: the phase retrieval's first
// (when there is one), then the sinogram stages', joined by tabs.
std::string PhaseRecord(const std::shared_ptr<ProjectionStage>& phase, const std::string& stages);

// The centre search CBP_CENTRE names: unset or empty keeps the half-sample
// grid, "refine" refines. Any other name is refused: "unknown centre search
// '<name>' (known: refine)." on standard error, false, method untouched.
bool CentreSearchSetting(CentreMethod* method);

// Returns 0 when every setting names something known; otherwise prints the
// first refusal on standard error ("unknown filter '<name>' (known: ...).",
// "unknown back-projection ...", "unknown centre search '<name>' (known:
// refine).", CBP_PHASE's refusals) and returns 1, the programs' status for it.
int CheckSettings();
