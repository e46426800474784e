/*
 * Parses volrec's command line in two passes. The first walks argv, taking the one bare word as
 * SOURCE and gathering each known option's text in a map that refuses repeats. The second checks
 * each value and fills a JobRequest, with SOURCE's and DEST's endings choosing the source and
 * output kinds and the other source kind's options refused. The engine's names and the stage
 * settings are parsed last, by their own modules, and *args is written only once every check has
 * passed, so a failure leaves it untouched.
 */
#include "volrec_args.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "arguments.h"
#include "centre_sweep.h"
#include "engine.h"
#include "hdf5_names.h"
#include "numbers.h"

namespace {

// The match ignores case only on text's side, because only text is lowered: tail must already be
// lower case. "IMG.TIF" ends with ".tif" but not with ".TIF".
bool EndsWith(const std::string& text, const char* tail) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string end = tail;
  return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// The whole text as a finite decimal number.
bool Decimal(const std::string& text, double* value) {
  // Trailing text, overflow and non-finite results are each refused: "1.5x" stops before the end,
  // "1e999" sets ERANGE, and "nan" parses but is not finite.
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
  // Values outside 0 to 2147483647 are refused after parsing, so "-1" and "2147483648" both fail.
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

// Every value error goes through here with status 1, as in "volrec: bad --layers '7:3' :
// FIRST:LAST, ...", quoting the option and the value, then what a usable value looks like.
Status Bad(const std::string& option, const std::string& value, const char* need) {
  return FailErr(Failure::kBadArgument, 1, "volrec: bad %s '%s' : %s\n", option.c_str(),
                 value.c_str(), need);
}

// "sweep:C1:C2:STEP": C1 <= C2, STEP above 0, at most 1000 centres, each
// different in single precision (centre_sweep.h's SweepDecimals).
Status ParseCentreSweep(const std::string& v, CentreRequest* a) {
  const char* need =
      "sweep:C1:C2:STEP, C1 <= C2 and STEP > 0 (samples), at most 1000 centres, each different "
      "in single precision";
  std::vector<std::string> parts;
  // Starts past the six characters of "sweep:", which the caller has already matched.
  size_t at = 6;
  // Splits at every colon and keeps empty pieces, so "sweep:1::2" gives three parts with an empty
  // middle that Decimal refuses, and "sweep:1:2:3:4" gives four.
  for (;;) {
    const size_t colon = v.find(':', at);
    parts.push_back(v.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // The count test allows at most 999 steps past C1, that is 1000 centres: sweep:100:110:0.01 is
  // 1000 steps and fails, sweep:100:109.99:0.01 passes. The 1e-6 slack keeps rounding in the
  // division from refusing an exact 999.
  if (parts.size() != 3 || !Decimal(parts[0], &a->first) || !Decimal(parts[1], &a->last) ||
      !Decimal(parts[2], &a->step) || !CentreUsable(a->first) || !CentreUsable(a->last) ||
      a->first > a->last || !(a->step > 0) || (a->last - a->first) / a->step > 999.0 + 1e-6 ||
      SweepDecimals(a->first, a->last, a->step) < 0)
    return Bad("--centre", v, need);
  a->policy = CentrePolicy::kSweep;
  return Status{};
}

// Appends the usage text after the failure's message; only unknown options, a second SOURCE and a
// missing SOURCE or --out get it.
Status WithUsage(Status status, const std::string& program) {
  AddErr(&status, "%s", VolrecUsage(program).c_str());
  return status;
}

}  // namespace

std::string VolrecUsage(const std::string& program) {
  // pad is as wide as the program name, so the continuation lines start under the first option.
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
         "        " + pad + " [--cache-gb N] [--stitch auto|on|off] [--check] [--profile]\n" +
         "        " + pad + " [--algorithm fbp|sirt|cgls|tv[:iterations=N,weight=W,nonnegative=1]]\n" +
         "SOURCE: a .h5/.nxs/.hdf/.hdf5 NXtomo file, or a folder or glob of TIFF projections.\n" +
         "DEST: a .h5/.nxs/.hdf/.hdf5 file (one float32 volume) or a folder (rec_NNNNN.tif a layer).\n" +
         "--check: print the plan (source, stages, centre, geometry, memory, output) and stop.\n" +
         "--profile: at the end, seconds a layer of each part of the run and what bounds it.\n";
}

Status ReadVolrecArguments(int argc, char** argv, VolrecArgs* args) {
  // argv[0] names the program in the usage text; with argc 0 the name falls back to "volrec".
  const std::string program = argc > 0 ? argv[0] : "volrec";
  std::map<std::string, std::string> given;  // option -> value
  const std::vector<const char*> kNxtomoOptions = {"--data", "--keys", "--angles"};
  const std::vector<const char*> kTiffOptions = {"--darks", "--flats", "--flats-after",
                                                 "--angles-file", "--range"};
  const char* const kOptions[] = {"--out",     "--layers",  "--centre", "--pixel-size",
                                  "--method",  "--filter",  "--format", "--rings",
                                  "--zingers", "--cache-gb", "--stitch", "--phase",
                                  "--algorithm"};
  // Only these names are accepted as options taking a value; --check and --profile are matched
  // before this test because they take none.
  auto known = [&](const std::string& name) {
    for (const char* o : kOptions) if (name == o) return true;
    for (const char* o : kNxtomoOptions) if (name == o) return true;
    for (const char* o : kTiffOptions) if (name == o) return true;
    return false;
  };
  std::string source;
  bool have_source = false, check = false, profile = false;
  for (int k = 1; k < argc; ++k) {
    std::string word = argv[k];
    // Any word not starting with "--" is SOURCE, including "-x", a lone "-" and an empty argument;
    // a second such word fails.
    if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
      if (have_source)
        return WithUsage(
            FailErr(Failure::kBadArgument, 1, "volrec: one SOURCE only ('%s' and '%s')\n",
                    source.c_str(), word.c_str()),
            program);
      source = word;
      have_source = true;
      continue;
    }
    // Flags match only as exact words: "--check=1" misses here, is split at '=', and is then
    // refused by known() as the unknown option "--check".
    if (word == "--profile") {
      if (profile) return FailErr(Failure::kBadArgument, 1, "volrec: option --profile given twice\n");
      profile = true;
      continue;
    }
    if (word == "--check") {
      if (check) return FailErr(Failure::kBadArgument, 1, "volrec: option --check given twice\n");
      check = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // The split is at the first '=', so "--phase=paganin:alpha=1" keeps "paganin:alpha=1" whole,
    // and "--out=" gives an empty value that later checks refuse.
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      has_value = true;
    }
    if (!known(word))
      return WithUsage(
          FailErr(Failure::kBadArgument, 1, "volrec: unknown option '%s'\n", word.c_str()),
          program);
    // Without '=', the next argument is the value whatever it looks like, so "--out --check" takes
    // "--check" as DEST.
    if (!has_value) {
      if (k + 1 >= argc)
        return FailErr(Failure::kBadArgument, 1, "volrec: option %s needs a value\n", word.c_str());
      value = argv[++k];
    }
    // Repeats are refused in either form, so "--out a --out=b" fails.
    if (given.count(word) != 0)
      return FailErr(Failure::kBadArgument, 1, "volrec: option %s given twice\n", word.c_str());
    given[word] = value;
  }
  if (!have_source)
    return WithUsage(FailErr(Failure::kBadArgument, 1, "volrec: no SOURCE given\n"), program);
  if (given.count("--out") == 0)
    return WithUsage(FailErr(Failure::kBadArgument, 1, "volrec: no --out DEST given\n"), program);
  // Checked after the loop because an empty argument "" still counts as a given SOURCE.
  if (source.empty()) return FailErr(Failure::kBadArgument, 1, "volrec: SOURCE is empty\n");

  JobRequest a;
  a.source.path = source;
  a.output.path = given["--out"];
  if (a.output.path.empty()) return FailErr(Failure::kBadArgument, 1, "volrec: --out is empty\n");
  // The name's ending alone decides each kind, with nothing opened here.
  const bool nxtomo = Hdf5FileName(source);
  a.source.kind = nxtomo ? SourceKind::kNxtomo : SourceKind::kTiffStack;
  const bool volume_file = Hdf5FileName(a.output.path);
  a.output.kind = volume_file ? OutputKind::kVolume : OutputKind::kFloatFolder;
  // Without this check, "out.tif" would not end like an HDF5 file and so would be taken as a
  // folder.
  if (TiffName(a.output.path))
    return Bad("--out", a.output.path,
               "DEST is a folder (one rec_NNNNN.tif a layer) or an .h5/.nxs/.hdf/.hdf5 volume file, "
               "not a TIFF file");
  // Options of the other source kind are refused, not ignored: --keys with a TIFF folder fails,
  // naming the option and SOURCE.
  for (const char* o : nxtomo ? kTiffOptions : kNxtomoOptions)
    if (given.count(o) != 0)
      return FailErr(Failure::kBadArgument, 1, "volrec: option %s is for %s sources; '%s' is %s\n",
                     o, nxtomo ? "TIFF-stack" : "NXtomo", source.c_str(),
                     nxtomo ? "an NXtomo file" : "a TIFF stack");

  // Returns a pointer into given, or null when the option was absent; given is not changed after
  // the loop, so the pointer stays valid.
  auto value = [&](const char* name) -> const std::string* {
    auto at = given.find(name);
    return at == given.end() ? nullptr : &at->second;
  };
  if (const std::string* v = value("--layers")) {
    const size_t colon = v->find(':');
    // Both ends are inclusive, so "5:5" is one layer and "7:3" fails. Without --layers, first and
    // last keep JobRequest's starting values and layers_given stays false.
    if (colon == std::string::npos || !Row(v->substr(0, colon), &a.first) ||
        !Row(v->substr(colon + 1), &a.last) || a.first > a.last)
      return Bad("--layers", *v, "FIRST:LAST, whole numbers from 0 with FIRST <= LAST");
    a.layers_given = true;
  }
  if (const std::string* v = value("--centre")) {
    const size_t colon = v->find(':');
    const char* need = "auto, C or C1:C2, finite numbers of samples, at most 1e6 either way";
    CentreRequest& c = a.centre;
    // The forms are tried in order: exactly "auto", a "sweep:" prefix, then one number or a pair
    // split at the first colon; so "auto:1" is read as a pair and fails.
    if (*v == "auto") {
      c.policy = CentrePolicy::kAutomatic;
    } else if (v->compare(0, 6, "sweep:") == 0) {
      Status status = ParseCentreSweep(*v, &c);
      if (!status.ok()) return status;
    } else if (colon == std::string::npos) {
      if (!Decimal(*v, &c.first) || !CentreUsable(c.first)) return Bad("--centre", *v, need);
      c.policy = CentrePolicy::kGiven;
      // last is set equal to first, so the pair describes the same single centre.
      c.last = c.first;
    } else {
      if (!Decimal(v->substr(0, colon), &c.first) || !Decimal(v->substr(colon + 1), &c.last) ||
          !CentreUsable(c.first) || !CentreUsable(c.last))
        return Bad("--centre", *v, need);
      c.policy = CentrePolicy::kLine;
    }
  }
  if (const std::string* v = value("--pixel-size")) {
    // The double is narrowed to float before PixelSizeUsable judges it, while the request keeps
    // the double.
    if (!Decimal(*v, &a.pixel_size) || !PixelSizeUsable(static_cast<float>(a.pixel_size)))
      return Bad("--pixel-size", *v, kPixelSizeNeed);
  }
  if (const std::string* v = value("--algorithm")) {
    const Status parsed = ParseAlgorithm(*v, &a.algorithm);
    if (!parsed.ok()) {
      // The parser's message, less its trailing newline, becomes the need text, so it fits inside
      // Bad's one-line message.
      std::string need = parsed.Text();
      if (!need.empty() && need.back() == '\n') need.pop_back();
      return Bad("--algorithm", *v, need.c_str());
    }
  }
  if (const std::string* v = value("--format")) {
    // uint16 switches to a folder of 16-bit slices; "float32" leaves the kind DEST's name chose.
    // The test below then refuses uint16 with an HDF5-named DEST.
    if (*v == "uint16") {
      a.output.kind = OutputKind::kUint16Folder;
    } else if (*v != "float32") {
      return Bad("--format", *v, "float32 or uint16");
    }
    if (a.output.kind == OutputKind::kUint16Folder && volume_file)
      return FailErr(Failure::kBadArgument, 1,
                     "volrec: --format uint16 writes folders of TIFF files; '%s' is an HDF5 "
                     "volume, always float32\n",
                     a.output.path.c_str());
  }
  // Only emptiness is refused for --rings, --zingers and --phase here; their content is parsed
  // further down, after the engine's names.
  if (const std::string* v = value("--rings")) {
    if (v->empty()) return Bad("--rings", *v, "a ring removal setting");
  }
  if (const std::string* v = value("--zingers")) {
    if (v->empty()) return Bad("--zingers", *v, "a number above 0");
  }
  if (const std::string* v = value("--phase")) {
    if (v->empty()) return Bad("--phase", *v, "a phase retrieval setting");
  }
  // These source paths are copied as given, with no check here.
  if (const std::string* v = value("--data")) a.source.data = *v;
  if (const std::string* v = value("--keys")) a.source.keys = *v;
  if (const std::string* v = value("--angles")) a.source.angles = *v;
  if (const std::string* v = value("--darks")) a.source.darks = *v;
  if (const std::string* v = value("--flats")) a.source.flats = *v;
  if (const std::string* v = value("--flats-after")) a.source.flats_after = *v;
  if (const std::string* v = value("--angles-file")) a.source.angles_file = *v;
  if (const std::string* v = value("--range")) {
    // Only a value equal to 180 or 360 passes: "180.0" and "1.8e2" both parse to 180, while
    // "179.9" fails.
    if (!Decimal(*v, &a.source.angle_range) ||
        (a.source.angle_range != 180.0 && a.source.angle_range != 360.0))
      return Bad("--range", *v, "180 or 360 (degrees)");
  }
  if (const std::string* v = value("--cache-gb")) {
    double cache_gb = 0;
    // Gigabytes here are 2^30 bytes: "0.5" gives 536870912. The cast drops any fraction of a byte.
    if (!Decimal(*v, &cache_gb) || cache_gb <= 0 || cache_gb > 1e6)
      return Bad("--cache-gb", *v, "a number of gigabytes above 0");
    a.budget.block_bytes = static_cast<size_t>(cache_gb * 1073741824.0);
  }
  if (const std::string* v = value("--stitch")) {
    if (*v == "auto")
      a.stitch = StitchPolicy::kAuto;
    else if (*v == "on")
      a.stitch = StitchPolicy::kOn;
    else if (*v == "off")
      a.stitch = StitchPolicy::kOff;
    else
      return Bad("--stitch", *v, "auto, on or off");
  }
  // Checked after --layers and --out are both read: a sweep needs --layers with equal ends and a
  // folder DEST, as in --layers 40:40 --out sweep.
  if (a.centre.policy == CentrePolicy::kSweep &&
      (volume_file || !a.layers_given || a.first != a.last))
    return FailErr(Failure::kBadArgument, 1,
                   "volrec: --centre sweep writes one layer's slices into a folder: give "
                   "--layers L:L and a folder as --out\n");
  // The engine's names, then the stages' settings: text becomes typed values
  // here, each refused with its module's message.
  Status named = ParseFilter(value("--filter") ? *value("--filter") : "chesler", &a.engine.filter);
  if (named.ok() && value("--method")) named = ParseBackProjection(*value("--method"), &a.engine.method);
  // A name that fails keeps its module's message, with "volrec: " put in front.
  if (!named.ok()) return PrefixErr(named, "volrec: ");
  a.engine.filter_given = value("--filter") != nullptr;
  a.engine.method_given = value("--method") != nullptr;
  // An absent --rings or --zingers is read as an empty string, the same text MakeProgramStages
  // passes for an unset variable.
  Status status = ReadSinogramStageSettings(value("--rings") ? *value("--rings") : "",
                                            value("--zingers") ? *value("--zingers") : "",
                                            &a.sinogram_stages);
  if (!status.ok()) return status;
  // --phase adds one projection stage; a setting that fails returns the phase parser's status
  // unchanged.
  if (const std::string* v = value("--phase")) {
    ProjectionStageRequest phase;
    status = ParsePhaseSetting(*v, &phase.paganin);
    if (!status.ok()) return status;
    a.projection_stages.push_back(phase);
  }
  args->request = a;
  args->check = check;
  args->profile = profile;
  return Status{};
}
