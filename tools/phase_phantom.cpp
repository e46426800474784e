// Propagated projections of spheres and their NXtomo files.
#include "phase_phantom.h"

#include <fftw3.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "scan_writer.h"

namespace {

// Builds phase-contrast projections of spheres and writes them as an NXtomo HDF5 file or as a
// folder of 16-bit frames. Thickness sums each sphere's chord at one detector point.
// ProjectedAttenuation averages mu times that thickness over sub-sample points.
// PropagatedProjection samples the thickness on a padded fine grid, forms the exit wave, applies
// the Fresnel propagator through FFTW and averages the intensity back onto detector samples. Both
// writers call PropagatedProjection once per projection frame and scale I/I0 by open_level above
// dark_level; the folder writer passes each frame to HipicFrameBytes and WriteWholeFile.
const double kPi = 3.14159265358979323846;

// Sphere centres at angle theta, projected: (sample, row).
void Projected(const PhaseScanOptions& o, const Sphere& s, double theta, double* u, double* v) {
  *u = s.x * std::cos(theta) + s.y * std::sin(theta) + o.centre;
  *v = s.z;
}

// Thickness in samples at detector position (u, v) (samples, continuous).
double Thickness(const PhaseScanOptions& o, const std::vector<Sphere>& spheres, double theta,
                 double u, double v) {
  double t = 0.0;
  for (const Sphere& s : spheres) {
    double su, sv;
    Projected(o, s, theta, &su, &sv);
    // r2 is the squared half-chord: radius squared minus the squared distance from the projected
    // centre. A ray through the centre gives 2 x radius, and one at or beyond the radius gives
    // nothing; e.g. radius 5 at offset 3 adds 2 x 4 = 8 samples. Overlapping spheres add their
    // chords.
    const double r2 = s.radius * s.radius - (u - su) * (u - su) - (v - sv) * (v - sv);
    if (r2 > 0.0) t += 2.0 * std::sqrt(r2);
  }
  return t;
}

}  // namespace

// With the defaults (64 x 32), r = min(7.68, 8) = 7.68 and mid = 15.5. That gives radii 7.68,
// 6.144 and 4.608 at about 11.5, 13.8 and 14.1 samples from the axis.
std::vector<Sphere> DefaultSpheres(const PhaseScanOptions& o) {
  const double w = o.width;
  const double r = std::min(0.12 * w, 0.25 * o.height);
  const double mid = 0.5 * (o.height - 1);
  return {{0.18 * w, 0.0, mid, r}, {-0.2 * w, 0.08 * w, mid, 0.8 * r}, {0.0, -0.22 * w, mid, 0.6 * r}};
}

void ProjectedAttenuation(const PhaseScanOptions& o, const std::vector<Sphere>& spheres,
                          double theta, std::vector<double>* attenuation) {
  const int s = o.oversample;
  // pixel_size_um x 1e-4 converts microns to centimetres, so this turns a thickness in samples
  // into mu t; the defaults give 10 x 2e-4 = 0.002 per sample.
  const double mu_per_sample = o.mu_per_cm * o.pixel_size_um * 1e-4;
  attenuation->assign(static_cast<size_t>(o.width) * o.height, 0.0);
  for (int r = 0; r < o.height; ++r)
    for (int c = 0; c < o.width; ++c) {
      double sum = 0.0;
      // Averages over s x s points at the centres of equal sub-cells of sample (c, r), the same
      // points PropagatedProjection's grid puts under that sample; s = 2 places them at offsets
      // -0.25 and +0.25.
      for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b)
          sum += Thickness(o, spheres, theta, c - 0.5 + (b + 0.5) / s, r - 0.5 + (a + 0.5) / s);
      (*attenuation)[static_cast<size_t>(r) * o.width + c] = mu_per_sample * sum / (s * s);
    }
}

void PropagatedProjection(const PhaseScanOptions& o, const std::vector<Sphere>& spheres,
                          double theta, std::vector<double>* intensity) {
  const int s = o.oversample;
  // The grid covers the detector plus padding samples of free space on every side, s points a
  // sample; the defaults give nx = (64 + 64) x 2 = 256 and ny = (32 + 64) x 2 = 192.
  const int nx = (o.width + 2 * o.padding) * s, ny = (o.height + 2 * o.padding) * s;
  // Wavelength in metres from the energy in keV; 20 keV gives about 6.2e-11 m.
  const double lambda = 1.23984e-9 / o.energy_kev;
  const double k = 2.0 * kPi / lambda;
  const double step = o.pixel_size_um * 1e-6 / s;  // metres a grid point
  // mu_per_cm x 100 is mu in 1/m, so the amplitude falls as exp(-k beta t) and the intensity as
  // exp(-2 k beta t) = exp(-mu t), matching ProjectedAttenuation.
  const double beta = o.mu_per_cm * 100.0 * lambda / (4.0 * kPi);
  const double delta = o.delta_beta * beta;
  std::vector<std::complex<double>> wave(static_cast<size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // Grid point i lies at detector coordinate (i + 0.5)/s - 0.5 - padding, so point (c +
      // padding) s + b is the sub-sample c - 0.5 + (b + 0.5)/s read by the averaging below.
      const double u = (i + 0.5) / s - 0.5 - o.padding, v = (j + 0.5) / s - 0.5 - o.padding;
      // Thickness in samples is converted to metres to match k.
      const double t = Thickness(o, spheres, theta, u, v) * o.pixel_size_um * 1e-6;
      wave[static_cast<size_t>(j) * nx + i] = std::exp(std::complex<double>(-k * beta * t, -k * delta * t));
    }
  // At distance 0 the exit wave is used as is, so the intensity is the averaged exp(-mu t).
  if (o.distance_m > 0.0) {
    auto* data = reinterpret_cast<fftw_complex*>(wave.data());
    // Both plans work in place on the wave's storage; std::complex<double> has the layout of
    // fftw_complex, and FFTW_ESTIMATE plans without touching the data.
    fftw_plan forward = fftw_plan_dft_2d(ny, nx, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_2d(ny, nx, data, data, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_execute(forward);
    for (int j = 0; j < ny; ++j) {
      // Indices above half the length stand for negative frequencies, in FFT order; e.g. ny = 192
      // and j = 100 gives -92 / (192 x step).
      const double fy = (j <= ny / 2 ? j : j - ny) / (ny * step);
      for (int i = 0; i < nx; ++i) {
        const double fx = (i <= nx / 2 ? i : i - nx) / (nx * step);
        // The Fresnel phase and the 1/(nx ny) factor go in one polar multiplier, because an
        // unnormalised forward and backward FFTW pair scales the data by nx ny.
        const double phase = -kPi * lambda * o.distance_m * (fx * fx + fy * fy);
        wave[static_cast<size_t>(j) * nx + i] *=
            std::polar(1.0 / (static_cast<double>(nx) * ny), phase);
      }
    }
    fftw_execute(backward);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
  }
  // Each detector sample gets |wave|^2 averaged over its s x s grid points; the padding band is
  // dropped.
  intensity->assign(static_cast<size_t>(o.width) * o.height, 0.0);
  for (int r = 0; r < o.height; ++r)
    for (int c = 0; c < o.width; ++c) {
      double sum = 0.0;
      for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b)
          sum += std::norm(wave[static_cast<size_t>((r + o.padding) * s + a) * nx +
                                (c + o.padding) * s + b]);
      (*intensity)[static_cast<size_t>(r) * o.width + c] = sum / (s * s);
    }
}

double SphereAttenuation(const PhaseScanOptions& o, const std::vector<Sphere>& spheres, double x,
                         double y, double z) {
  // Returns mu for the first sphere that strictly contains the point. Overlaps are not added, and
  // a point on a surface counts as outside.
  for (const Sphere& s : spheres)
    if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) + (z - s.z) * (z - s.z) < s.radius * s.radius)
      return o.mu_per_cm;
  return 0.0;
}

namespace {

// Writes a scalar double with a units attribute.
bool WriteScalar(hid_t group, const char* name, double value, const char* units) {
  // The scalar dataspace serves both the dataset and its units attribute, so it is closed only
  // after both.
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t set = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // The attribute, a fixed-length string exactly as long as the units text, is tried only once the
  // value is written; each handle opened is closed whatever the outcome.
  bool ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0;
  if (ok) {
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, std::char_traits<char>::length(units));
    hid_t attr = H5Acreate2(set, "units", type, space, H5P_DEFAULT, H5P_DEFAULT);
    ok = attr >= 0 && H5Awrite(attr, type, units) >= 0;
    if (attr >= 0) H5Aclose(attr);
    H5Tclose(type);
  }
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  return ok;
}

bool WriteVector(hid_t group, const char* name, hid_t file_type, hid_t memory_type,
                 const void* data, hsize_t count) {
  // A one-dimensional dataset of count elements: file_type fixes the stored little-endian layout
  // and memory_type the host layout, and HDF5 converts between them.
  hid_t space = H5Screate_simple(1, &count, nullptr);
  hid_t set = H5Dcreate2(group, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const bool ok = set >= 0 && H5Dwrite(set, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0;
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  return ok;
}

hid_t Group(hid_t parent, const char* name) {
  return H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}

}  // namespace

int WritePhaseNxtomoScan(const std::string& path, const PhaseScanOptions& o,
                         const std::vector<Sphere>& spheres) {
  const int frames = o.darks + o.flats + o.projections;
  const size_t frame_size = static_cast<size_t>(o.width) * o.height;
  std::vector<float> data(frame_size * frames);
  std::vector<int> keys;
  std::vector<double> angles;
  std::vector<double> intensity;
  for (int f = 0; f < frames; ++f) {
    // Frames 0 .. darks-1 are darks, the next flats are flats, and the rest are projections; m
    // counts projections from 0, so darks = flats = 2 makes frame 4 projection 0.
    const bool dark = f < o.darks, flat = !dark && f < o.darks + o.flats;
    const int m = f - o.darks - o.flats;
    // image_key 2, 1 and 0 mark dark, flat and projection, as NXtomo defines them.
    keys.push_back(dark ? 2 : flat ? 1 : 0);
    // Projection m is at 180 m / projections degrees, so the last stops one step short of 180: 0,
    // 2, .. 178 for 90 projections.
    angles.push_back(dark || flat ? 0.0 : 180.0 * m / o.projections);
    // intensity is filled only for projections and read only by them, which matters because it
    // stays empty until the first projection.
    if (!dark && !flat) PropagatedProjection(o, spheres, kPi * m / o.projections, &intensity);
    for (size_t k = 0; k < frame_size; ++k) {
      // Darks hold dark_level, flats dark_level + open_level, and projections dark_level +
      // open_level x I/I0.
      const double open = dark ? 0.0 : flat ? o.open_level : o.open_level * intensity[k];
      data[static_cast<size_t>(f) * frame_size + k] = static_cast<float>(o.dark_level + open);
    }
  }
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  bool ok = true;
  hid_t entry = Group(file, "entry"), group = Group(entry, "data");
  // frames x height x width matches the order in which data was filled.
  const hsize_t dims[3] = {static_cast<hsize_t>(frames), static_cast<hsize_t>(o.height),
                           static_cast<hsize_t>(o.width)};
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t set = H5Dcreate2(group, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()) >= 0;
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  // Each later write runs only while every earlier one succeeded.
  ok = ok && WriteVector(group, "image_key", H5T_STD_I32LE, H5T_NATIVE_INT, keys.data(), keys.size());
  ok = ok && WriteVector(group, "rotation_angle", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, angles.data(),
                         angles.size());
  H5Gclose(group);
  // The instrument group is written only after the data succeeded; distance is given in
  // millimetres and pixel size in metres.
  if (ok && o.instrument) {
    hid_t instrument = Group(entry, "instrument");
    hid_t source = Group(instrument, "source"), detector = Group(instrument, "detector");
    ok = WriteScalar(source, "energy", o.energy_kev, "keV") &&
         WriteScalar(detector, "distance", o.distance_m * 1e3, "mm") &&
         WriteScalar(detector, "x_pixel_size", o.pixel_size_um * 1e-6, "m");
    H5Gclose(source);
    H5Gclose(detector);
    H5Gclose(instrument);
  }
  H5Gclose(entry);
  // A failed close also counts as a failed write.
  if (H5Fclose(file) < 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok ? 0 : 1;
}

int WritePhaseScanFolder(const std::string& folder, const PhaseScanOptions& o,
                         const std::vector<Sphere>& spheres) {
  const int P = o.projections;
  const size_t size = static_cast<size_t>(o.width) * o.height;
  // The rounded dark level fills the single dark frame.
  const int dark = static_cast<int>(std::lround(o.dark_level));
  std::vector<int> samples(size);
  auto write = [&](const std::string& name, const char* comment) {
    const std::vector<unsigned char> bytes = HipicFrameBytes(o.width, o.height, comment, samples);
    return WriteWholeFile(folder + "/" + name, bytes.data(), bytes.size());
  };
  // Frame k of the log: 1 open beam, 2 .. P + 1 projections, P + 2 open beam;
  // then the open beam and the mirror projection, unlogged.
  const int logged = P + 2, total = logged + 2;
  // Three digits cover up to 999 frames, then four.
  const char* pattern = total > 999 ? "q%04d.img" : "q%03d.img";
  std::string log;
  char line[128];
  for (int k = 1; k <= logged; ++k) {
    const bool open = k == 1 || k == logged;
    const double degrees = open ? (k == 1 ? 0.0 : 180.0) : 180.0 * (k - 2) / P;
    // Each log line holds the frame number, the time at 0.5 s a frame, the angle in degrees, and 1
    // for a projection or 0 for an open beam.
    std::snprintf(line, sizeof line, "%d %f %f %d\n", k, 0.5 * (k - 1), degrees, open ? 0 : 1);
    log += line;
  }
  // WriteWholeFile prints its own message on failure, so these returns add none.
  if (WriteWholeFile(folder + "/output.log", log.data(), log.size())) return 1;
  std::fill(samples.begin(), samples.end(), dark);
  if (write("dark.img", "dark frame")) return 1;
  std::vector<double> intensity;
  for (int k = 1; k <= total; ++k) {
    const bool open = k == 1 || k == logged || k == logged + 1;
    if (open) {
      // An open-beam frame has I/I0 = 1, giving dark_level + open_level counts.
      intensity.assign(size, 1.0);
    } else {
      // The last frame takes m = P, giving theta = pi for the mirror of projection 0.
      const int m = k == total ? P : k - 2;
      PropagatedProjection(o, spheres, kPi * m / P, &intensity);
    }
    for (size_t q = 0; q < size; ++q) {
      const double counts = std::round(o.dark_level + o.open_level * intensity[q]);
      // A 16-bit sample cannot hold more than 32767 counts, so the writer stops here rather than
      // letting HipicFrameBytes clamp the value.
      if (counts > 32767.0) {
        std::fprintf(stderr, "frame %d: %g counts do not fit 16 bits; lower the open beam's\n", k,
                     counts);
        return 1;
      }
      samples[q] = static_cast<int>(counts);
    }
    char name[32];
    std::snprintf(name, sizeof name, pattern, k);
    if (write(name, open ? "open beam" : "projection")) return 1;
  }
  return 0;
}
