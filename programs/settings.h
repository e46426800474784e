// The settings the programs read from the environment, all checked at once
// before any work, whether the run would use them or not: CBP_FILTER (the
// convolution filter), CBP_BACKPROJECTION (the back-projection) and
// CBP_CENTRE (the centre search).
#pragma once

#include "center.h"

// The centre search CBP_CENTRE names: unset or empty keeps the half-sample
// grid, "refine" refines. Any other name is refused: "unknown centre search
// '<name>' (known: refine)." on standard error, false, method untouched.
bool CentreSearchSetting(CentreMethod* method);

// Returns 0 when every setting names something known; otherwise prints the
// first refusal on standard error ("unknown filter '<name>' (known: ...).",
// "unknown back-projection ...", "unknown centre search '<name>' (known:
// refine).") and returns 1, the programs' status for it.
int CheckSettings();
