// The scan programs' reconstruction algorithm from CBP_ALGORITHM
// ("NAME[:iterations=N,weight=W,nonnegative=1,tolerance=T]"): filtered
// back-projection, or an iterative algorithm that refines each layer's slice
// (iterative/layer_refiner.h).
#pragma once

#include "algorithm.h"
#include "status.h"

// CBP_ALGORITHM's settings (unset or empty: fbp); a bad value fails with a
// message naming the variable.
Status AlgorithmFromEnvironment(AlgorithmSettings* settings);
