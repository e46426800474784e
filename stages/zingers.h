// Zinger removal: single bright spikes in the frames (a cosmic ray, a hot
// pixel for one frame) that back-projection smears into streaks.
#pragma once

// Every sample of the projections x width sinogram (row-major) that differs
// from the median of its 3 x 3 neighbourhood (across the detector and the
// angles, edges repeated) by more than threshold is replaced by that median.
// A zinger is bright in the frame and so shows as a dip in the sinogram (minus
// the log of the intensity); a hot sample shows as a peak: both count. In
// place, in parallel over rows (OpenMP).
void RemoveZingers(double* sinogram, int projections, int width, double threshold);
