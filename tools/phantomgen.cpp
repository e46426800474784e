// phantomgen: writes synthetic input for the reconstruction programs from
// the default phantom.
//
//   phantomgen sino FOLDER ...  sinogram header "s%04d.tmp", raw sinogram
//                               "s%04d.sin" and ground truth "truth%04d.raw"
//   phantomgen scan FOLDER ...  a whole scan folder (see scan_writer.h)
//   phantomgen nxtomo FOLDER ...      FOLDER/scan.nxs and ground truth
//   phantomgen tiff-stack FOLDER ...  darks/, flats/, flats_after/, projections/,
//                                     angles.txt and ground truth
//                                     (see standard_scan_writer.h)
//   phantomgen phase FOLDER ...  FOLDER/scan.nxs and the same scan as a scan
//                                folder in FOLDER: spheres of one material
//                                imaged with propagation (see phase_phantom.h)
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "numbers.h"
#include "phase_phantom.h"
#include "phantom.h"
#include "scan_writer.h"
#include "standard_scan_writer.h"
#include "stripes.h"

namespace {

// Printed to stdout for -h or --help and to stderr after any command-line error.
const char kUsage[] =
    "usage: phantomgen sino FOLDER --width N --projections M [--centre C] [--offset DEG]\n"
    "                  [--layer K] [--tam X] [--tasd Y] [--stripes S] [--zingers Z] [--seed S]\n"
    "       phantomgen scan FOLDER --width N --height H --projections M [--per-run K]\n"
    "                  [--centre C] [--tilt T] [--offset DEG] [--drift D] [--noise X]\n"
    "                  [--black i,j,...] [--seed S] [--no-truth] [--stripes S] [--zingers Z]\n"
    "       phantomgen nxtomo|tiff-stack FOLDER --width N --height H --projections M\n"
    "                  [--centre C] [--range 180|360] [--even] [--darks K] [--flats K]\n"
    "                  [--flats-after K] [--drift D] [--float32] [--no-truth] [--noise X]\n"
    "                  [--offset-axis] (with --range 360: the phantom fills the field of view)\n"
    "                  nxtomo: [--deflate] [--keys-in-detector]  tiff-stack: [--multipage]\n"
    "       phantomgen phase FOLDER --width N --height H --projections M [--energy KEV]\n"
    "                  [--distance M] [--pixel-size UM] [--delta-beta R] [--mu PER_CM]\n"
    "                  [--open-level COUNTS]\n"
    "                  (spheres, exact Fresnel propagation; NXtomo with the instrument's values,\n"
    "                  and the same scan as a scan folder)\n"
    "Centre in detector samples (default (width-1)/2), offset angle in degrees.\n"
    "--stripes S: detector pixels' gain errors of spread S (e.g. 0.01), with a few dead,\n"
    "hot and partial stripes in every row; --zingers Z: that share of the projection\n"
    "samples hit by a bright spike. The truth stays the clean phantom.\n";

// Every command-line error ends with status 2; failures while writing return 1 instead.
int Usage(const char* problem, const char* what) {
  std::fprintf(stderr, "phantomgen: %s%s\n%s", problem, what, kUsage);
  return 2;
}

// The whole text must be one decimal number within [lo, hi]; empty text, trailing characters and
// overflow (errno set) are refused and *out is left as it was.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Refuses trailing text as well as infinities and NaN, so a NAN default can only mean the option
// was not given.
bool ParseDouble(const char* text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Splits at commas and appends each value in [0, hi]; "3,7" adds 3 and 7, while "3,,7" or a
// trailing comma fails on the empty item, with earlier values already appended.
bool ParseList(const char* text, int hi, std::vector<int>* out) {
  std::string s(text);
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    long v;
    if (!ParseInt(item.c_str(), 0, hi, &v)) return false;
    out->push_back((int)v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Every option of both modes; which ones a mode accepts is checked after.
struct Args {
  // -1 marks the required sizes so that a missing option can be detected after the loop.
  long width = -1, height = -1, projections = -1, per_run = 30, layer = 0, seed = 1;
  // NAN marks centre, tam and tasd as not given: centre gets a default below and tam, tasd are
  // computed in Sino.
  double centre = NAN, tilt = 0, offset = 0, drift = 0.05, noise = 0, tam = NAN, tasd = NAN;
  double stripes = 0, zingers = 0;
  std::vector<int> black;
  bool truth = true;
};

// Parses argv[3..]; returns 0 or the status of the usage message.
int ParseOptions(int argc, char** argv, bool scan, Args* a) {
  // Starts at 3, past program, mode and folder; every option except --no-truth takes the next
  // argument as its value.
  for (int i = 3; i < argc; ++i) {
    std::string opt = argv[i];
    // In sino mode --no-truth is not matched here and ends as an unknown option or missing value.
    if (scan && opt == "--no-truth") {
      a->truth = false;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value after ", argv[i]);
    const char* val = argv[++i];
    bool ok;
    // Options of one mode are guarded by scan or !scan, so the other mode reaches the
    // unknown-option branch for them.
    if (opt == "--width")
      ok = ParseInt(val, 1, 32767, &a->width);
    else if (opt == "--projections")
      ok = ParseInt(val, 1, 32767, &a->projections);
    else if (opt == "--centre")
      ok = ParseDouble(val, &a->centre);
    else if (opt == "--offset")
      ok = ParseDouble(val, &a->offset);
    else if (!scan && opt == "--layer")
      ok = ParseInt(val, 0, 32767, &a->layer);
    else if (!scan && opt == "--tam")
      ok = ParseDouble(val, &a->tam);
    else if (!scan && opt == "--tasd")
      ok = ParseDouble(val, &a->tasd);
    else if (scan && opt == "--height")
      ok = ParseInt(val, 1, 32767, &a->height);
    else if (scan && opt == "--per-run")
      ok = ParseInt(val, 1, 32767, &a->per_run);
    else if (scan && opt == "--tilt")
      ok = ParseDouble(val, &a->tilt);
    else if (scan && opt == "--drift")
      ok = ParseDouble(val, &a->drift) && a->drift > -1.0;
    else if (opt == "--stripes")
      ok = ParseDouble(val, &a->stripes) && a->stripes >= 0.0 && a->stripes <= 0.5;
    else if (opt == "--zingers")
      ok = ParseDouble(val, &a->zingers) && a->zingers >= 0.0 && a->zingers <= 0.1;
    else if (scan && opt == "--noise")
      ok = ParseDouble(val, &a->noise) && a->noise >= 0.0;
    else if (scan && opt == "--black")
      ok = ParseList(val, 32767, &a->black);
    else if (opt == "--seed")
      ok = ParseInt(val, 0, (long)UINT_MAX, &a->seed);
    else
      return Usage("unknown option ", argv[i - 1]);
    // argv[i - 1] is the option name, since i has already moved to its value.
    if (!ok) return Usage("bad value for ", argv[i - 1]);
  }
  if (a->width < 0) return Usage("missing ", "--width");
  if (a->projections < 0) return Usage("missing ", "--projections");
  if (scan && a->height < 0) return Usage("missing ", "--height");
  // Default centre is the detector middle, e.g. width 20 gives 9.5.
  if (std::isnan(a->centre)) a->centre = 0.5 * (a->width - 1);
  return 0;
}

// A value as the header holds it: at most ten significant digits, so that a
// line stays within 18 characters; the sinogram is made with the same value.
double HeaderValue(double v, char* text, size_t size) {
  // "%.10g" turns 1/3 into 0.3333333333, and parsing that text back returns the value the header
  // will show.
  std::snprintf(text, size, "%.10g", v);
  return std::strtod(text, nullptr);
}

// The detector defects the options ask for: gain errors of the given spread
// with two dead, two hot and three partial stripes a row, and zingers.
DefectOptions Defects(const Args& a) {
  DefectOptions d;
  d.stripe_spread = a.stripes;
  // Without stripes, dead, hot and partial keep their DefectOptions defaults.
  if (a.stripes > 0) {
    d.dead = 2;
    d.hot = 2;
    d.partial = 3;
  }
  d.zingers = a.zingers;
  d.seed = static_cast<unsigned>(a.seed);
  return d;
}

int Sino(const std::string& folder, const Args& a) {
  // The phantom is built for layer + 1 rows, so the requested layer is its top row.
  const int N = (int)a.width, M = (int)a.projections, layer = (int)a.layer;
  char centre_text[32];
  // The sinogram uses the centre as written in the header, not the parsed value.
  double centre = HeaderValue(a.centre, centre_text, sizeof centre_text);
  Phantom ph = DefaultPhantom(N, layer + 1);
  std::vector<double> sino((size_t)N * M);
  PhantomSinogram(ph, N, M, centre, Radians(a.offset), layer, sino.data());
  // Defects go in before the row totals, so tam and tasd include them.
  AddDefects(Defects(a), layer, M, N, sino.data());

  // Row totals, as the scan programs record them.
  double ta1 = 0, ta2 = 0;
  // ta is the sum of one projection; tam is their mean and tasd their population spread, with
  // negative rounding residue clamped to 0.
  for (int m = 0; m < M; ++m) {
    double ta = 0;
    for (int j = 0; j < N; ++j) ta += sino[(size_t)m * N + j];
    ta1 += ta;
    ta2 += ta * ta;
  }
  double tam = ta1 / M, tasd = std::sqrt(std::max(0.0, ta2 / M - tam * tam));
  // Values given on the command line replace the computed totals.
  if (!std::isnan(a.tam)) tam = a.tam;
  if (!std::isnan(a.tasd)) tasd = a.tasd;
  char tam_text[32], tasd_text[32];
  // Only the text is needed here; the rounded value is discarded.
  HeaderValue(tam, tam_text, sizeof tam_text);
  HeaderValue(tasd, tasd_text, sizeof tasd_text);

  std::error_code ec;
  // An existing folder is not an error for create_directories.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "phantomgen: cannot create folder %s\n", folder.c_str());
    return 1;
  }
  char name[32], header[160];
  // Six header lines: width, projections, layer, centre, tam, tasd.
  int len = std::snprintf(header, sizeof header, "%d\n%d\n%d\n%s\n%s\n%s\n", N, M, layer,
                          centre_text, tam_text, tasd_text);
  std::snprintf(name, sizeof name, "/s%04d.tmp", layer);
  // A nonzero result of WriteWholeFile is taken as failure and stops before the next file.
  if (WriteWholeFile(folder + name, header, (size_t)len)) return 1;
  std::snprintf(name, sizeof name, "/s%04d.sin", layer);
  if (WriteWholeFile(folder + name, sino.data(), sino.size() * sizeof(double))) return 1;
  std::vector<double> truth((size_t)N * N);
  PhantomSlice(ph, N, layer, truth.data());
  std::snprintf(name, sizeof name, "/truth%04d.raw", layer);
  // The truth is the clean slice of the same layer, without defects.
  return WriteWholeFile(folder + name, truth.data(), truth.size() * sizeof(double));
}

int Scan(const std::string& folder, const Args& a) {
  ScanOptions o;
  o.width = (int)a.width;
  o.height = (int)a.height;
  o.projections = (int)a.projections;
  o.per_run = (int)a.per_run;
  o.centre = a.centre;
  o.tilt = a.tilt;
  o.offset = Radians(a.offset);
  o.drift = a.drift;
  o.noise = a.noise;
  o.black = a.black;
  o.seed = (unsigned)a.seed;
  o.truth = a.truth;
  o.defects = Defects(a);
  // A black index at or past the projection count is a usage error here; ParseList already rules
  // out negative ones.
  for (int b : o.black)
    if (b >= o.projections) return Usage("black frame beyond the last projection: ", "--black");
  // Any nonzero WriteScan result becomes 1.
  return WriteScan(folder, DefaultPhantom(o.width, o.height), o) == 0 ? 0 : 1;
}

// Parses argv[3..] of the nxtomo and tiff-stack modes; returns 0 or the
// status of the usage message.
int ParseStandardOptions(int argc, char** argv, bool nxtomo, StandardScanOptions* o) {
  // Counts start from the StandardScanOptions defaults, so options left out keep them.
  long width = -1, height = -1, projections = -1, darks = o->darks, flats = o->flats_before,
       flats_after = o->flats_after;
  double centre = NAN;
  for (int i = 3; i < argc; ++i) {
    std::string opt = argv[i];
    // Maps each value-less option to the bool it sets; any other option gives nullptr and needs a
    // value.
    bool* flag = opt == "--even"                           ? &o->uneven
                 : opt == "--float32"                      ? &o->float_samples
                 : opt == "--no-truth"                     ? &o->truth
                 : nxtomo && opt == "--deflate"            ? &o->deflate
                 : nxtomo && opt == "--keys-in-detector"   ? &o->keys_in_detector
                 : !nxtomo && opt == "--multipage"         ? &o->multipage
                 : opt == "--offset-axis"                  ? &o->field_of_view
                                                           : nullptr;
    if (flag != nullptr) {
      // --even and --no-truth turn a default on off; the others turn one on.
      *flag = opt != "--even" && opt != "--no-truth";
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value after ", argv[i]);
    const char* val = argv[++i];
    bool ok;
    if (opt == "--width")
      ok = ParseInt(val, 1, 32767, &width);
    else if (opt == "--height")
      ok = ParseInt(val, 1, 32767, &height);
    else if (opt == "--projections")
      ok = ParseInt(val, 2, 32767, &projections);
    else if (opt == "--centre")
      ok = ParseDouble(val, &centre);
    else if (opt == "--range")
      ok = ParseDouble(val, &o->range) && (o->range == 180.0 || o->range == 360.0);
    else if (opt == "--darks")
      ok = ParseInt(val, 0, 1000, &darks);
    else if (opt == "--flats")
      ok = ParseInt(val, 0, 1000, &flats);
    else if (opt == "--flats-after")
      ok = ParseInt(val, 0, 1000, &flats_after);
    else if (opt == "--drift")
      ok = ParseDouble(val, &o->drift) && o->drift > -1.0;
    else if (opt == "--noise")
      ok = ParseDouble(val, &o->noise) && o->noise >= 0.0 && o->noise < 1.0;
    else
      return Usage("unknown option ", argv[i - 1]);
    if (!ok) return Usage("bad value for ", argv[i - 1]);
  }
  if (width < 0) return Usage("missing ", "--width");
  if (height < 0) return Usage("missing ", "--height");
  if (projections < 0) return Usage("missing ", "--projections");
  o->width = (int)width;
  o->height = (int)height;
  o->projections = (int)projections;
  o->darks = (int)darks;
  o->flats_before = (int)flats;
  o->flats_after = (int)flats_after;
  // Default centre is the detector middle.
  o->centre = std::isnan(centre) ? 0.5 * (width - 1) : centre;
  return 0;
}

int Standard(const std::string& folder, bool nxtomo, int argc, char** argv) {
  StandardScanOptions o;
  int status = ParseStandardOptions(argc, argv, nxtomo, &o);
  if (status != 0) return status;
  // Checked after parsing, so --offset-axis and --range may come in either order.
  if (o.field_of_view && o.range != 360.0) return Usage("--offset-axis needs ", "--range 360");
  // For an offset axis the wide phantom is sized to StandardFieldWidth(o) rather than the detector
  // width.
  const Phantom ph = o.field_of_view ? WidePhantom(StandardFieldWidth(o), o.height)
                                     : DefaultPhantom(o.width, o.height);
  return (nxtomo ? WriteNxtomoScan(folder, ph, o) : WriteTiffStackScan(folder, ph, o)) == 0 ? 0 : 1;
}

// The phase mode: a propagated scan of spheres as FOLDER/scan.nxs and as a
// scan folder in FOLDER.
int Phase(const std::string& folder, int argc, char** argv) {
  PhaseScanOptions o;
  long width = o.width, height = o.height, projections = o.projections;
  // Steps by two because every phase option takes a value; there are no flags here.
  for (int i = 3; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return Usage("missing value after ", argv[i]);
    const char* val = argv[i + 1];
    bool ok = true;
    if (opt == "--width") ok = ParseInt(val, 8, 8192, &width);
    else if (opt == "--height") ok = ParseInt(val, 1, 8192, &height);
    else if (opt == "--projections") ok = ParseInt(val, 2, 100000, &projections);
    else if (opt == "--energy") ok = ParseDouble(val, &o.energy_kev) && o.energy_kev > 0;
    else if (opt == "--distance") ok = ParseDouble(val, &o.distance_m) && o.distance_m >= 0;
    else if (opt == "--pixel-size") ok = ParseDouble(val, &o.pixel_size_um) && o.pixel_size_um > 0;
    else if (opt == "--delta-beta") ok = ParseDouble(val, &o.delta_beta) && o.delta_beta >= 0;
    else if (opt == "--mu") ok = ParseDouble(val, &o.mu_per_cm) && o.mu_per_cm > 0;
    else if (opt == "--open-level") ok = ParseDouble(val, &o.open_level) && o.open_level >= 1;
    else return Usage("unknown option ", argv[i]);
    if (!ok) return Usage("bad value for ", argv[i]);
  }
  o.width = static_cast<int>(width);
  o.height = static_cast<int>(height);
  o.projections = static_cast<int>(projections);
  // The centre is always the detector middle; padding is a third of the width but at least 16,
  // e.g. width 96 gives 32.
  o.centre = 0.5 * (o.width - 1);
  o.padding = std::max(16, o.width / 3);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "phantomgen: cannot create folder %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return 1;
  }
  // Both outputs come from the same DefaultSpheres(o); if the NXtomo file fails, the scan folder
  // is not written.
  if (WritePhaseNxtomoScan(folder + "/scan.nxs", o, DefaultSpheres(o)) != 0) return 1;
  return WritePhaseScanFolder(folder, o, DefaultSpheres(o)) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // -h or --help anywhere on the line wins over everything else; a failed write of the usage text
  // returns 1.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
      return std::fputs(kUsage, stdout) < 0 ? 1 : 0;
  if (argc < 3) return Usage("missing mode or folder", "");
  std::string mode = argv[1];
  if (mode != "sino" && mode != "scan" && mode != "nxtomo" && mode != "tiff-stack" &&
      mode != "phase")
    return Usage("unknown mode ", argv[1]);
  // An empty folder name or one starting with '-' is refused, so an option is never taken for the
  // folder.
  if (argv[2][0] == '\0' || argv[2][0] == '-') return Usage("bad folder ", argv[2]);
  // The phase, nxtomo and tiff-stack modes parse their own options; only sino and scan share Args.
  if (mode == "phase") return Phase(argv[2], argc, argv);
  if (mode == "nxtomo" || mode == "tiff-stack") return Standard(argv[2], mode == "nxtomo", argc, argv);
  bool scan = mode == "scan";
  Args a;
  int status = ParseOptions(argc, argv, scan, &a);
  if (status != 0) return status;
  return scan ? Scan(argv[2], a) : Sino(argv[2], a);
}
