// Phase retrieval as users name it (volrec's --phase, CBP_PHASE, Python's
// phase=): "paganin:delta_beta=R[,energy=KEV][,distance=M]", or alpha=A in
// place of delta_beta (delta/beta = 1 / (4 pi^2 alpha)). Energy and distance
// may come from elsewhere (an NXtomo file); 0 here means not given.
#pragma once

#include <string>

#include "paganin.h"
#include "status.h"

struct PhaseRequest {
  double delta_beta = 0.0;  // from delta_beta= or alpha=
  double energy_kev = 0.0;  // 0: not given
  double distance_m = 0.0;  // 0: not given
};

// Fails with kStageFailed and "bad phase retrieval '<text>' : <why>.\n" for
// a method other than paganin, a name it does not know, a value that is not a
// finite number above 0, a name given twice, both delta_beta and alpha, or
// neither.
Status ParsePhaseSetting(const std::string& text, PhaseRequest* request);

// The settings from a request and the values found elsewhere (0: none):
// the request's own values win. Fails with kStageFailed and
// "phase retrieval: no <names> given ..." naming every missing value.
Status CompletePhaseSettings(const PhaseRequest& request, double energy_kev, double distance_m,
                             double pixel_size_um, const std::string& where,
                             PaganinSettings* settings);
