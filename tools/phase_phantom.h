// Phase-contrast scans for phase retrieval: spheres of one material imaged
// with a detector some distance behind the sample, their projections made by
// exact Fresnel propagation of the exit wave rather than by line integrals.
//
// For each projection the spheres' thickness t is laid out on a grid finer
// than the detector (oversample x oversample points a sample) with free space
// around it; the exit wave exp(-k (beta + i delta) t), k = 2 pi / lambda, is
// multiplied in Fourier space by the Fresnel propagator exp(-i pi lambda z
// |u|^2), and the intensity is averaged over each detector sample. Delta and
// beta follow from the material's attenuation mu (beta = mu lambda / (4 pi))
// and delta/beta; mu x t is what phase retrieval should give back.
//
// Geometry as phantom.h: at angle theta a point (x, y, z) (samples, relative
// to the rotation axis; z the detector row) falls on sample x cos(theta) +
// y sin(theta) + centre of row z.
#pragma once

#include <string>
#include <vector>

struct Sphere {
  double x, y, z;  // centre, samples
  double radius;   // samples
};

struct PhaseScanOptions {
  int width = 64, height = 32, projections = 90;
  double centre = 31.5;        // rotation centre, samples
  double energy_kev = 20.0;
  double distance_m = 0.3;
  double pixel_size_um = 2.0;
  double delta_beta = 1000.0;
  double mu_per_cm = 10.0;     // the material's attenuation
  int oversample = 2;          // grid points a detector sample, each way
  int padding = 32;            // free space around the detector, samples
  int darks = 2, flats = 2;    // flats before the projections
  double dark_level = 100.0, open_level = 20000.0;  // counts (float samples)
  bool instrument = true;      // write energy, distance and pixel size (with units)
};

// Three spheres centred on the middle row, within 0.4 x width of the axis
// (so on the detector at every angle), apart from each other.
std::vector<Sphere> DefaultSpheres(const PhaseScanOptions& options);

// Projection intensities I/I0 at theta (radians): height x width, row-major.
// Without propagation (distance 0) this is exp(-mu t) exactly (up to the
// averaging over a sample).
void PropagatedProjection(const PhaseScanOptions& options, const std::vector<Sphere>& spheres,
                          double theta, std::vector<double>* intensity);

// mu x t averaged over each sample of a projection, height x width: what
// phase retrieval should recover.
void ProjectedAttenuation(const PhaseScanOptions& options, const std::vector<Sphere>& spheres,
                          double theta, std::vector<double>* attenuation);

// The attenuation at a point of layer z (1/cm): mu inside a sphere, else 0.
double SphereAttenuation(const PhaseScanOptions& options, const std::vector<Sphere>& spheres,
                         double x, double y, double z);

// Writes an NXtomo file: darks, flats, then projections evenly over 180
// degrees, float32 counts, image_key, rotation_angle and (with instrument)
// /entry/instrument/source/energy (keV), detector/distance (mm, to test the
// units) and detector/x_pixel_size (m). Returns 0, or non-zero after a
// message on standard error.
int WritePhaseNxtomoScan(const std::string& path, const PhaseScanOptions& options,
                         const std::vector<Sphere>& spheres);

// Writes the same scan as a scan folder (output.log, dark.img, q###.img):
// an open-beam frame, the projections, an open-beam frame, then the two
// unlogged frames for the centre search (open beam and the projection at 180
// degrees); counts rounded to whole numbers, the dark the mean of the
// options' darks (dark_level), the open beam open_level above it. Returns 0,
// or non-zero after a message on standard error (a sample above 32767
// counts among them: lower open_level).
int WritePhaseScanFolder(const std::string& folder, const PhaseScanOptions& options,
                         const std::vector<Sphere>& spheres);
