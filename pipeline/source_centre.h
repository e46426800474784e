// The rotation centres of a stack found from its own sinograms: the centre
// searched at several layers spread over the range (scan/sinogram_centre.h;
// on a full turn whose axis lies off the detector's middle, the overlap of
// the two half turns, scan/half_turns.h), and a straight line fitted through
// them with the outliers left out.
#pragma once

#include <string>
#include <vector>

#include "source.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// A layer searched and what was found there.
struct FoundCentre {
  long layer = 0;
  double centre = 0.0;
  // 0 (nothing to match: a layer without structure) .. 1 (a clear match).
  double confidence = 0.0;
  // Whether the line was fitted through it; when not, why: the search's
  // message, "no structure to match (...)", or "outlier".
  bool used = false;
  std::string failure;
  double residual = 0.0;  // centre minus the line's, when the search found one
  bool found = false;     // the search gave a centre
};

// Searched layers whose confidence is below this are left out of the line.
const double kLeastCentreConfidence = 0.2;

// The layers searched for the range first .. last (inclusive): five (fewer
// when the range has fewer layers), each in the middle of its fifth of the
// range.
std::vector<long> CentreSearchLayers(long first, long last);

// The centre of one layer's sinogram (values projections x width at degrees,
// one angle each). On a full turn the whole detector is searched and the
// centre is the overlap search's when it lies more than an eighth of the
// width off the middle, the ordinary search's otherwise.
Status SearchLayerCentre(const LayerSinogram& sinogram, const std::vector<double>& degrees,
                         double* centre, double* confidence);

// How far apart two searches of the same axis may lie, in samples: the
// search's grid is half a sample (refined between its points, but noise moves
// the refinement within it).
const double kCentreSearchPrecision = 0.5;

// Layers the line keeps at least, when that many were usable.
const int kLeastCentreLayers = 3;

// How far a layer may lie off the line through the others before it is an
// outlier: twice the search's precision, or 3 robust standard deviations of
// the others (1.4826 x their median absolute residual), whichever is larger.
double CentreOutlierLimit(double median_residual);

// Fits centre = a + b (layer - first) through the centres found and used,
// least squares, dropping the worst while it lies off the line through the
// others by more than CentreOutlierLimit and more than kLeastCentreLayers
// remain; sets used, failure and residual. A single layer gives a constant
// line. Fails (kSinogramCentreRefused) when no layer is usable, with every
// layer's reason and what to do instead (--centre, a sweep).
Status FitCentreLine(std::vector<FoundCentre>* found, long first, CentreLine* line);

// Reads each layer of CentreSearchLayers through the source and the stages,
// searches its centre (a failing layer is recorded in *found and the others go
// on) and fits the line (FitCentreLine). Fails with the source's or a stage's
// status, or when no layer gave a usable centre (the message lists each
// layer's reason and suggests --centre).
Status FindStackCentres(SinogramSource* source, const std::vector<SinogramStage*>& stages,
                        long first, long last, CentreLine* line, std::vector<FoundCentre>* found);

// The rms of the used layers' residuals.
double CentreLineResidual(const std::vector<FoundCentre>& found);
