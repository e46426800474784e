// Slices as single-precision values: the engine's values (attenuation per
// detector sample) times a scale, as the float32 TIFF files, the HDF5 volume
// and the Python arrays hold them.
#pragma once

// The factor from the engine's values to the stored ones: 10000 / pixel_size
// for a pixel size in micrometres (values per centimetre), 1 for none
// (pixel_size 0: values per detector sample).
double VolumeValueScale(double pixel_size);

// Scales the N x N slice (row pointers) into out (N * N values, row by row):
// out[i * N + j] = float(rows[i][j] * scale). minimum and maximum receive the
// extremes of the finite values stored, 0 and 0 when there are none.
void ScaleSliceToFloat(const double* const* rows, int N, double scale, float* out,
                       double* minimum, double* maximum);
