#include "volrec_args.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "arguments.h"
#include "engine.h"
#include "numbers.h"

namespace {

bool EndsWith(const std::string& text, const char* tail) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string end = tail;
  return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// The whole text as a finite decimal number.
bool Decimal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The whole text as a whole number from 0 to 2^31 - 1.
bool Row(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < 0 || v > 2147483647L) return false;
  *value = v;
  return true;
}

// Whether a name ends .tif or .tiff, in any case.
bool TiffName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return EndsWith(lower, ".tif") || EndsWith(lower, ".tiff");
}

Status Bad(const std::string& option, const std::string& value, const char* need) {
  return FailErr(1, "volrec: bad %s '%s' : %s\n", option.c_str(), value.c_str(), need);
}

// "sweep:C1:C2:STEP": C1 <= C2, STEP above 0, at most 1000 centres.
Status ParseCentreSweep(const std::string& v, VolrecArgs* a) {
  const char* need = "sweep:C1:C2:STEP, C1 <= C2 and STEP > 0 (samples), at most 1000 centres";
  std::vector<std::string> parts;
  size_t at = 6;
  for (;;) {
    const size_t colon = v.find(':', at);
    parts.push_back(v.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() != 3 || !Decimal(parts[0], &a->centre_first) ||
      !Decimal(parts[1], &a->centre_last) || !Decimal(parts[2], &a->centre_step) ||
      !CentreUsable(a->centre_first) || !CentreUsable(a->centre_last) ||
      a->centre_first > a->centre_last || !(a->centre_step > 0) ||
      (a->centre_last - a->centre_first) / a->centre_step > 999.0 + 1e-6)
    return Bad("--centre", v, need);
  a->centre = CentreChoice::kSweep;
  return Status{};
}

Status WithUsage(Status status, const std::string& program) {
  AddErr(&status, "%s", VolrecUsage(program).c_str());
  return status;
}

}  // namespace

std::string VolrecUsage(const std::string& program) {
  const std::string pad(program.size(), ' ');
  return "usage : " + program + " SOURCE --out DEST [--layers FIRST:LAST] [--centre auto|C|C1:C2]\n" +
         "        " + pad + " [--centre sweep:C1:C2:STEP (one layer, a folder)]\n" +
         "        " + pad + " [--pixel-size UM] [--method direct|fourier] [--filter NAME]\n" +
         "        " + pad + " [--format float32|uint16] [--rings METHOD[:NAME=VALUE,...]]\n" +
         "        " + pad + " [--zingers THRESHOLD]\n" +
         "        " + pad + " [--phase paganin:delta_beta=R|alpha=A[,energy=KEV][,distance=M]]\n" +
         "        " + pad + " [--data PATH --keys PATH --angles PATH]           (NXtomo)\n" +
         "        " + pad + " [--darks GLOB --flats GLOB --flats-after GLOB\n" +
         "        " + pad + "  --angles-file FILE --range 180|360]              (TIFF stack)\n" +
         "        " + pad + " [--cache-gb N] [--stitch auto|off]\n" +
         "SOURCE: a .h5/.nxs/.hdf/.hdf5 NXtomo file, or a folder or glob of TIFF projections.\n" +
         "DEST: a .h5/.nxs file (one float32 volume) or a folder (rec_NNNNN.tif a layer).\n";
}

Status ReadVolrecArguments(int argc, char** argv, VolrecArgs* args) {
  const std::string program = argc > 0 ? argv[0] : "volrec";
  std::map<std::string, std::string> given;  // option -> value
  const std::vector<const char*> kNxtomoOptions = {"--data", "--keys", "--angles"};
  const std::vector<const char*> kTiffOptions = {"--darks", "--flats", "--flats-after",
                                                 "--angles-file", "--range"};
  const char* const kOptions[] = {"--out",     "--layers",  "--centre", "--pixel-size",
                                  "--method",  "--filter",  "--format", "--rings",
                                  "--zingers", "--cache-gb", "--stitch", "--phase"};
  auto known = [&](const std::string& name) {
    for (const char* o : kOptions) if (name == o) return true;
    for (const char* o : kNxtomoOptions) if (name == o) return true;
    for (const char* o : kTiffOptions) if (name == o) return true;
    return false;
  };
  std::string source;
  bool have_source = false;
  for (int k = 1; k < argc; ++k) {
    std::string word = argv[k];
    if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
      if (have_source)
        return WithUsage(FailErr(1, "volrec: one SOURCE only ('%s' and '%s')\n", source.c_str(),
                                 word.c_str()),
                         program);
      source = word;
      have_source = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      has_value = true;
    }
    if (!known(word))
      return WithUsage(FailErr(1, "volrec: unknown option '%s'\n", word.c_str()), program);
    if (!has_value) {
      if (k + 1 >= argc) return FailErr(1, "volrec: option %s needs a value\n", word.c_str());
      value = argv[++k];
    }
    if (given.count(word) != 0)
      return FailErr(1, "volrec: option %s given twice\n", word.c_str());
    given[word] = value;
  }
  if (!have_source) return WithUsage(FailErr(1, "volrec: no SOURCE given\n"), program);
  if (given.count("--out") == 0) return WithUsage(FailErr(1, "volrec: no --out DEST given\n"), program);
  if (source.empty()) return FailErr(1, "volrec: SOURCE is empty\n");

  VolrecArgs a;
  a.source = source;
  a.dest = given["--out"];
  if (a.dest.empty()) return FailErr(1, "volrec: --out is empty\n");
  a.nxtomo = EndsWith(source, ".h5") || EndsWith(source, ".nxs") || EndsWith(source, ".hdf") ||
             EndsWith(source, ".hdf5");
  a.volume_file = EndsWith(a.dest, ".h5") || EndsWith(a.dest, ".nxs");
  if (TiffName(a.dest))
    return Bad("--out", a.dest,
               "DEST is a folder (one rec_NNNNN.tif a layer) or an .h5/.nxs volume file, "
               "not a TIFF file");
  for (const char* o : a.nxtomo ? kTiffOptions : kNxtomoOptions)
    if (given.count(o) != 0)
      return FailErr(1, "volrec: option %s is for %s sources; '%s' is %s\n", o,
                     a.nxtomo ? "TIFF-stack" : "NXtomo", source.c_str(),
                     a.nxtomo ? "an NXtomo file" : "a TIFF stack");

  auto value = [&](const char* name) -> const std::string* {
    auto at = given.find(name);
    return at == given.end() ? nullptr : &at->second;
  };
  if (const std::string* v = value("--layers")) {
    const size_t colon = v->find(':');
    if (colon == std::string::npos || !Row(v->substr(0, colon), &a.first) ||
        !Row(v->substr(colon + 1), &a.last) || a.first > a.last)
      return Bad("--layers", *v, "FIRST:LAST, whole numbers from 0 with FIRST <= LAST");
    a.layers_given = true;
  }
  if (const std::string* v = value("--centre")) {
    const size_t colon = v->find(':');
    const char* need = "auto, C or C1:C2, finite numbers of samples, at most 1e6 either way";
    if (*v == "auto") {
      a.centre = CentreChoice::kAuto;
    } else if (v->compare(0, 6, "sweep:") == 0) {
      Status status = ParseCentreSweep(*v, &a);
      if (!status.ok()) return status;
    } else if (colon == std::string::npos) {
      if (!Decimal(*v, &a.centre_first) || !CentreUsable(a.centre_first))
        return Bad("--centre", *v, need);
      a.centre = CentreChoice::kFixed;
      a.centre_last = a.centre_first;
    } else {
      if (!Decimal(v->substr(0, colon), &a.centre_first) ||
          !Decimal(v->substr(colon + 1), &a.centre_last) || !CentreUsable(a.centre_first) ||
          !CentreUsable(a.centre_last))
        return Bad("--centre", *v, need);
      a.centre = CentreChoice::kLine;
    }
  }
  if (const std::string* v = value("--pixel-size")) {
    if (!Decimal(*v, &a.pixel_size) || !PixelSizeUsable(static_cast<float>(a.pixel_size)))
      return Bad("--pixel-size", *v, kPixelSizeNeed);
  }
  if (const std::string* v = value("--method")) a.method = *v;  // the engine checks the names
  if (const std::string* v = value("--filter")) {
    // Another package's name for a filter is recorded by the filter's own;
    // the engine refuses an unknown one.
    Filter filter;
    a.filter = ParseFilter(*v, &filter).ok() ? FilterName(filter) : *v;
  }
  if (const std::string* v = value("--format")) {
    if (*v == "uint16") {
      a.uint16 = true;
    } else if (*v != "float32") {
      return Bad("--format", *v, "float32 or uint16");
    }
    if (a.uint16 && a.volume_file)
      return FailErr(1, "volrec: --format uint16 writes folders of TIFF files; '%s' is an HDF5 "
                        "volume, always float32\n", a.dest.c_str());
  }
  if (const std::string* v = value("--rings")) {
    if (v->empty()) return Bad("--rings", *v, "a ring removal setting");
    a.rings = *v;
  }
  if (const std::string* v = value("--zingers")) {
    if (v->empty()) return Bad("--zingers", *v, "a number above 0");
    a.zingers = *v;
  }
  if (const std::string* v = value("--phase")) {
    if (v->empty()) return Bad("--phase", *v, "a phase retrieval setting");
    a.phase = *v;
  }
  if (const std::string* v = value("--data")) a.data = *v;
  if (const std::string* v = value("--keys")) a.keys = *v;
  if (const std::string* v = value("--angles")) a.angles = *v;
  if (const std::string* v = value("--darks")) a.darks = *v;
  if (const std::string* v = value("--flats")) a.flats = *v;
  if (const std::string* v = value("--flats-after")) a.flats_after = *v;
  if (const std::string* v = value("--angles-file")) a.angles_file = *v;
  if (const std::string* v = value("--range")) {
    if (!Decimal(*v, &a.range) || (a.range != 180.0 && a.range != 360.0))
      return Bad("--range", *v, "180 or 360 (degrees)");
  }
  if (const std::string* v = value("--cache-gb")) {
    if (!Decimal(*v, &a.cache_gb) || a.cache_gb <= 0 || a.cache_gb > 1e6)
      return Bad("--cache-gb", *v, "a number of gigabytes above 0");
  }
  if (const std::string* v = value("--stitch")) {
    if (*v != "auto" && *v != "off") return Bad("--stitch", *v, "auto or off");
    a.stitch = *v == "auto";
  }
  if (a.centre == CentreChoice::kSweep && (a.volume_file || !a.layers_given || a.first != a.last))
    return FailErr(1, "volrec: --centre sweep writes one layer's slices into a folder: give "
                      "--layers L:L and a folder as --out\n");
  *args = a;
  return Status{};
}
