// The rotation centres of a stack found from its own sinograms: the centre
// searched (scan/sinogram_centre.h) at two layers near the ends of the
// range, and the straight line through them.
#pragma once

#include <vector>

#include "source.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// A layer searched and the centre found there.
struct FoundCentre {
  long layer = 0;
  double centre = 0.0;
};

// The layers searched for the range first .. last (inclusive): an eighth of
// the range in from each end, one layer when they coincide.
std::vector<long> CentreSearchLayers(long first, long last);

// Reads each layer of CentreSearchLayers through the source and the stages,
// finds its centre and gives the line through them in *line (constant for
// one layer) and the centres in *found. Fails with the source's, a stage's
// or the search's status (the search's names the layer).
Status FindStackCentres(SinogramSource* source, const std::vector<SinogramStage*>& stages,
                        long first, long last, CentreLine* line, std::vector<FoundCentre>* found);
