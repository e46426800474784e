/*
 * Builds and runs volrec's job from its parsed arguments. OpenVolrec parses the engine names and
 * sinogram stages and makes the optional phase stage; only then does it open the source and set
 * the layer range and angles. ResolveVolrecCentres sets the centre line, searching for it only
 * under auto. VolrecOutput prepares a volume file or a folder of TIFF slices, then finishes,
 * places or abandons its temporaries, and handles the joined file on its own. RunVolrecLayers
 * hands the plan, a block of layers and a sink to a stack job.
 */
#include "volrec_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cbp.h"
#include "float_tiff_sink.h"
#include "nxtomo_instrument.h"
#include "nxtomo_source.h"
#include "numbers.h"
#include "output_file.h"
#include "paganin.h"
#include "phase_setting.h"
#include "pending_temporaries.h"
#include "stage_settings.h"
#include "tiff_slice_sink.h"
#include "tiff_store.h"
#include "tiff_stack_source.h"

namespace {

size_t CacheBytes(const VolrecArgs& args) {
  // A cache_gb of zero or less keeps kDefaultBlockBytes. Otherwise the value is counted in binary
  // gigabytes, so 1.5 gives 1610612736 bytes.
  if (args.cache_gb <= 0) return kDefaultBlockBytes;
  return static_cast<size_t>(args.cache_gb * 1073741824.0);
}

Status OpenSource(const VolrecArgs& args, const std::shared_ptr<ProjectionStage>& phase,
                  std::unique_ptr<SinogramSource>* source) {
  // Both source kinds take the cache size, the last layer and the projection stage. NXtomo takes
  // its data, keys and angles paths; a TIFF stack takes its darks, flats and angle options.
  if (args.nxtomo) {
    NxtomoOptions options;
    options.paths = {args.data, args.keys, args.angles};
    options.cache_bytes = CacheBytes(args);
    // The requested last layer is passed to the source, or -1 when --layers was not given.
    options.last_layer = args.layers_given ? args.last : -1;
    options.projection_stage = phase;
    return OpenNxtomo(args.source, options, source);
  }
  TiffStackOptions options;
  options.projections = args.source;
  options.darks = args.darks;
  options.flats = args.flats;
  options.flats_after = args.flats_after;
  options.angles_file = args.angles_file;
  options.angle_range = args.range;
  options.cache_bytes = CacheBytes(args);
  options.last_layer = args.layers_given ? args.last : -1;
  options.projection_stage = phase;
  return OpenTiffStack(options, source);
}

// " (from <path>)" or " (given)".
std::string Origin(double given, const std::string& path) {
  // A value given in the options (above 0), or one with no path, is labelled given. Otherwise the
  // path it was read from is shown.
  return given > 0.0 || path.empty() ? " (given)" : " (" + path + ")";
}

// The phase retrieval stage --phase asks for, with energy, distance and
// pixel size from the options or else the NXtomo file (read only when the
// options leave one out), and what to print.
Status MakePhaseStage(const VolrecArgs& args, const PhaseRequest& request, VolrecPlan* plan) {
  NxtomoInstrument found;
  const bool all_given = request.energy_kev > 0 && request.distance_m > 0 && args.pixel_size > 0;
  // The instrument is read only for an NXtomo source, and only when energy, distance or pixel size
  // is missing. For a TIFF stack, found keeps its defaults.
  if (args.nxtomo && !all_given) {
    Status status = ReadNxtomoInstrument(args.source, &found);
    if (!status.ok()) {
      // A file that does not open is reported as the source reports it.
      std::unique_ptr<SinogramSource> source;
      Status opened = OpenSource(args, nullptr, &source);
      return opened.ok() ? status : opened;
    }
  }
  // A pixel size from the options takes precedence over the file's.
  const double pixel_size = args.pixel_size > 0 ? args.pixel_size : found.pixel_size_um;
  PaganinSettings settings;
  const std::string where = args.nxtomo ? "(not in the options nor in " + args.source + ")"
                                        : "(the options are the only place for them with a TIFF stack)";
  Status status = CompletePhaseSettings(request, found.energy_kev, found.distance_m, pixel_size,
                                        where, &settings);
  // Settings and stage failures are reported again as status 1 with the "volrec: " prefix.
  if (!status.ok()) return FailErr(1, "volrec: %s", status.Text().c_str());
  std::unique_ptr<ProjectionStage> stage;
  status = MakePaganinStage(settings, &stage);
  if (!status.ok()) return FailErr(1, "volrec: %s", status.Text().c_str());
  char note[512];
  std::snprintf(note, sizeof note,
                "phase: paganin delta/beta %g, energy %g keV%s, distance %g m%s, pixel size %g "
                "um%s; tiles of %ld rows with %ld rows either side\n",
                settings.delta_beta, settings.energy_kev,
                Origin(request.energy_kev, found.energy_path).c_str(), settings.distance_m,
                Origin(request.distance_m, found.distance_path).c_str(), settings.pixel_size_um,
                Origin(args.pixel_size, found.pixel_size_path).c_str(), stage->tile_rows(),
                stage->margin());
  // The note reads the stage's tile sizes, so it is written before the stage is moved into the
  // plan.
  plan->phase_note = note;
  plan->phase = std::move(stage);
  return Status{};
}

}  // namespace

// The pointers are borrowed: stages keeps ownership, so they stay valid only while the plan holds
// its stages.
std::vector<SinogramStage*> VolrecPlan::stage_pointers() const {
  std::vector<SinogramStage*> pointers;
  for (const auto& stage : stages) pointers.push_back(stage.get());
  return pointers;
}

std::string VolrecPlan::stage_records() const {
  // The records are tab-separated: the phase stage first, then the sinogram stages in the order
  // OpenVolrec pushed them.
  std::string records = phase ? phase->Describe() : "";
  for (const auto& stage : stages) records += (records.empty() ? "" : "\t") + stage->Describe();
  return records;
}

Status OpenVolrec(const VolrecArgs& args, VolrecPlan* plan) {
  // The engine's names, the stages' settings, then the source: a bad option
  // is refused before any file is opened.
  Status named = ParseFilter(args.filter, &plan->engine.filter);
  // The method is parsed only if the filter parsed.
  if (named.ok()) named = ParseBackProjection(args.method, &plan->engine.method);
  if (!named.ok()) return FailErr(1, "volrec: %s", named.Text().c_str());
  // The stages first: a bad setting is refused before any file is opened.
  if (!args.zingers.empty()) {
    std::unique_ptr<SinogramStage> stage;
    Status status = ParseZingersSetting(args.zingers, &stage);
    if (!status.ok()) return status;
    plan->stages.push_back(std::move(stage));
  }
  if (!args.rings.empty()) {
    std::unique_ptr<SinogramStage> stage;
    Status status = ParseRingsSetting(args.rings, &stage);
    if (!status.ok()) return status;
    plan->stages.push_back(std::move(stage));
  }
  PhaseRequest phase;
  if (!args.phase.empty()) {
    Status status = ParsePhaseSetting(args.phase, &phase);
    if (!status.ok()) return status;
    status = MakePhaseStage(args, phase, plan);
    if (!status.ok()) return status;
  }
  // The source takes plan->phase, which is null without --phase.
  Status status = OpenSource(args, plan->phase, &plan->source);
  if (!status.ok()) return status;
  const SinogramSource& source = *plan->source;
  const long rows = source.height();
  plan->first = args.layers_given ? args.first : 0;
  plan->last = args.layers_given ? args.last : rows - 1;
  // Only the last layer is checked against the detector. For example, 2048 rows with --layers
  // 0:2048 fails, naming rows 0..2047.
  if (plan->last >= rows)
    return FailErr(1, "volrec: --layers %ld:%ld: '%s' has detector rows 0..%ld only\n",
                   plan->first, plan->last, args.source.c_str(), rows - 1);
  plan->degrees = source.angles();
  const int M = source.projections();
  plan->engine.angles.clear();
  for (double degrees : plan->degrees) plan->engine.angles.push_back(Radians(degrees));
  // When the source gives no angles, the degrees are spread evenly over 180, e.g. 0, 45, 90, 135
  // for M = 4. This comes after engine.angles was filled from the source's angles.
  if (plan->degrees.empty())
    for (int m = 0; m < M; ++m) plan->degrees.push_back(180.0 * m / M);
  plan->width = source.width();
  plan->engine_degrees = plan->degrees;
  return Status{};
}

Status ResolveVolrecCentres(const VolrecArgs& args, VolrecPlan* plan) {
  plan->found.clear();
  plan->centre = CentreLine{};
  // The line starts at the first layer with centre_first; fixed and sweep choices keep the default
  // step.
  plan->centre.first_layer = plan->first;
  plan->centre.first_centre = args.centre_first;
  switch (args.centre) {
    case CentreChoice::kFixed:
    case CentreChoice::kSweep:  // each centre in turn (volrec_sweep.h)
      return Status{};
    case CentreChoice::kLine:
      // For example, layers 100..300 with centres 1020 to 1024 give a step of 4/200 = 0.02 a
      // layer. A single layer leaves the step unset.
      if (plan->last > plan->first)
        plan->centre.step =
            (args.centre_last - args.centre_first) / static_cast<double>(plan->last - plan->first);
      return Status{};
    case CentreChoice::kAuto:
      break;
  }
  // The engine is set up once before the search, so that a slice it cannot
  // take (too wide, no memory for it) is refused at once, as with a given
  // centre, instead of after a search of minutes.
  Engine probe;
  // The engine is initialised for the source's width and projection count and then terminated; a
  // failure in either step is returned before the search.
  Status fits = probe.Init(plan->source->width(), plan->source->projections(), plan->engine);
  if (!fits.ok()) return fits;
  fits = probe.Term();
  if (!fits.ok()) return fits;
  return FindStackCentres(plan->source.get(), plan->stage_pointers(), plan->first, plan->last,
                          &plan->centre, &plan->found);
}

// The record covers the block [first, end), with one centre a layer taken from the line.
VolumeRecord VolrecRecord(const VolrecArgs& args, const VolrecPlan& plan, long first, long end) {
  VolumeRecord record;
  record.first_layer = first;
  record.layers = end - first;
  record.width = plan.width;
  record.angles = plan.engine_degrees;
  // For example, first 10 and end 13 give At(10), At(11) and At(12).
  for (long k = first; k < end; ++k) record.centres.push_back(plan.centre.At(k));
  record.pixel_size = args.pixel_size;
  record.filter = args.filter;
  record.method = args.method;
  record.stages = plan.stage_records();
  return record;
}

Status VolrecOutput::Prepare(long first, long end, const std::string& path) {
  // An empty path means the command's dest; any other path, such as one rank's part file, replaces
  // it.
  const std::string& dest = path.empty() ? args_.dest : path;
  struct stat st;
  const bool exists = stat(dest.c_str(), &st) == 0;
  if (args_.volume_file) {
    if (exists && S_ISDIR(st.st_mode))
      return FailErr(1, "volrec: '%s' is a folder, not a volume file\n", dest.c_str());
    auto volume = std::make_unique<Hdf5VolumeSink>(dest, VolrecRecord(args_, plan_, first, end));
    Status status = volume->Open();
    if (!status.ok()) return status;
    // volume_ keeps a view of the sink that sink_ owns; Abandon clears both together.
    volume_ = volume.get();
    sink_ = std::move(volume);
    return Status{};
  }
  if (exists && !S_ISDIR(st.st_mode))
    return FailErr(1, "volrec: '%s' is not a folder\n", dest.c_str());
  if (!exists) {
    // made_folder_ is set only when this call created the folder, so Abandon removes only that
    // one. EEXIST is accepted in case the folder appeared in the meantime.
    if (mkdir(dest.c_str(), 0777) == 0)
      made_folder_ = dest;
    else if (errno != EEXIST)
      return FailErr(1, "volrec: cannot create folder '%s': %s\n", dest.c_str(),
                     std::strerror(errno));
  }
  // The probe file is created and then discarded, which checks that the folder can be written
  // before any slice is computed.
  OutputFile probe(dest + "/.volrec");
  if (!probe.Create())
    return FailErr(1, "volrec: cannot write in '%s': %s\n", dest.c_str(),
                   std::strerror(probe.error()));
  probe.Discard();
  const std::string stages = plan_.stage_records();
  // The Chesler filter's name is passed as empty, so only a different filter is named in the
  // 16-bit slices.
  const std::string filter = args_.filter == FilterName(Filter::kChesler) ? "" : args_.filter;
  if (args_.uint16) {
    // No pixel size: 1 cm a sample, so the per-centimetre values of the
    // 16-bit map are the values per detector sample.
    const float pixel_size = args_.pixel_size > 0 ? static_cast<float>(args_.pixel_size) : 1e4f;
    sink_ = std::make_unique<TiffSliceSink>(dest, pixel_size, filter, stages, VolumeSliceName,
                                            args_.pixel_size > 0);
    return Status{};
  }
  char head[96];
  // The description starts with the units: 1/cm with a pixel size, 1/sample without. Then come the
  // filter, the method and any stage records, separated by tabs.
  if (args_.pixel_size > 0)
    std::snprintf(head, sizeof head, "units=1/cm\tpixel_size=%g", args_.pixel_size);
  else
    std::snprintf(head, sizeof head, "units=1/sample");
  std::string description = std::string(head) + "\tfilter=" + args_.filter + "\tmethod=" +
                            args_.method + (stages.empty() ? "" : "\t" + stages);
  sink_ = std::make_unique<FloatTiffSliceSink>(dest, VolumeValueScale(args_.pixel_size),
                                               std::move(description),
                                               PixelsPerCentimetre(args_.pixel_size));
  return Status{};
}

Status VolrecOutput::Commit() {
  // Place runs only after Finish succeeds. A folder output has nothing to do for either step.
  Status status = Finish();
  return status.ok() ? Place() : status;
}

Status VolrecOutput::Finish() { return volume_ != nullptr ? volume_->Finish() : Status{}; }

Status VolrecOutput::Place() { return volume_ != nullptr ? volume_->Place() : Status{}; }

Status VolrecOutput::ReserveJoined() {
  struct stat st;
  // Only a folder at dest is refused here; an existing file of that name is not.
  if (stat(args_.dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return FailErr(1, "volrec: '%s' is a folder, not a volume file\n", args_.dest.c_str());
  joined_ = std::make_unique<OutputFile>(args_.dest);
  return ReserveVolumeFile(joined_.get());
}

Status VolrecOutput::FinishJoined(const VolumeRecord& record,
                                  const std::vector<std::string>& part_names,
                                  const std::vector<long>& part_layers) {
  // FinishJoined also works without ReserveJoined, since it makes the OutputFile itself when none
  // exists.
  if (joined_ == nullptr) joined_ = std::make_unique<OutputFile>(args_.dest);
  return WriteJoinedVolume(joined_.get(), record, part_names, part_layers);
}

Status VolrecOutput::PlaceJoined() {
  return joined_ != nullptr ? PlaceVolumeFile(joined_.get()) : Status{};
}

void VolrecOutput::Abandon() {
  sink_.reset();  // an unplaced volume removes its temporary
  volume_ = nullptr;
  joined_.reset();
  if (!made_folder_.empty()) rmdir(made_folder_.c_str());  // only when empty
  made_folder_.clear();
}

namespace {

// name with fnmatch's special characters escaped: a pattern matching it alone.
std::string Literal(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    // For example, "a[1].h5" becomes "a\[1].h5", so fnmatch matches only that name.
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

void SweepVolrecTemporaries(const VolrecArgs& args, bool parts) {
  if (!args.volume_file) {
    // For a folder output, the slice temporaries rec_*.tif and the .volrec probe are swept inside
    // the folder.
    RemoveStaleTemporaries(args.dest, "rec_*.tif");
    RemoveStaleTemporaries(args.dest, ".volrec");
    return;
  }
  const size_t slash = args.dest.rfind('/');
  const std::string name = slash == std::string::npos ? args.dest : args.dest.substr(slash + 1);
  const std::string folder = FolderOf(args.dest);
  // For a volume, the temporaries of dest's own name are swept in its folder.
  RemoveStaleTemporaries(folder, Literal(name));
  if (!parts) return;
  const size_t dot = name.rfind('.');
  const size_t cut = dot != std::string::npos ? dot : name.size();
  // Part files put the rank number before the extension: "vol.h5" sweeps
  // "vol.part[0-9][0-9][0-9][0-9].h5", and a name without a dot gets the part suffix at its end.
  RemoveStaleTemporaries(folder, Literal(name.substr(0, cut)) + ".part[0-9][0-9][0-9][0-9]" +
                                     Literal(name.substr(cut)));
}

Status RunVolrecLayers(VolrecPlan* plan, SliceSink* sink, long first, long end, int device,
                       StackObserver* observer) {
  StackSettings settings;
  // The settings carry both the whole range's first layer and this call's block [first, end); the
  // offset is fixed at 0.
  settings.range_first = plan->first;
  settings.first = first;
  settings.end = end;
  settings.centre = plan->centre;
  settings.offset = 0.0;
  settings.engine = plan->engine;
  // The device given here overrides the one in the plan's engine settings.
  settings.engine.device = device;
  StackJob job(plan->source.get(), plan->stage_pointers(), sink, settings);
  return RunStack(&job, observer);
}
