/*
 * Turns a JobRequest into a JobPlan in a fixed order. The sinogram stages and any phase retrieval
 * stage are built first, so a bad setting is refused before the source opens. Then the source is
 * opened, the layer range and output are checked, and the geometry is taken from the source's
 * shape and angles. After that the centre line is fixed, possibly by a search, and stitching is
 * planned. Each value fixed along the way is appended to plan->provenance with its origin.
 * SettledRequest turns a finished plan back into a request that fixes the layers, the line and the
 * stitching as planned.
 */
#include "job_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "centre_sweep.h"
#include "job_memory.h"
#include "job_stitch.h"
#include "nxtomo_instrument.h"
#include "nxtomo_source.h"
#include "numbers.h"
#include "output_file.h"
#include "paganin.h"
#include "row_block.h"
#include "thread_budget.h"
#include "tiff_stack_source.h"

namespace {

// An empty caller gives no prefix, so messages start with the text itself; otherwise "volrec"
// gives "volrec: ".
std::string Prefix(const JobRequest& request) {
  return request.caller.empty() ? "" : request.caller + ": ";
}

// A refusal of the job itself: "<caller>: <text>".
Status Refuse(const JobRequest& request, Failure kind, const std::string& text) {
  return FailErr(kind, 1, "%s%s", Prefix(request).c_str(), text.c_str());
}

// %g keeps six significant digits, so 0.5 prints as "0.5" and 1234567 as "1.23457e+06"; provenance
// values are shown rounded this way.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A zero block budget falls back to kDefaultBlockBytes; the same size serves as both sources'
// cache and as plan->block_bytes.
size_t BlockBytes(const JobRequest& request) {
  return request.budget.block_bytes > 0 ? request.budget.block_bytes : kDefaultBlockBytes;
}

// The phase stage is handed to the source so it runs on the source's blocks of rows. The last
// layer is passed only when layers were given, else -1. Both kinds get the same cache size and
// layer limit; only NXtomo takes dataset paths, and only a TIFF stack takes darks, flats and angle
// inputs.
Status OpenSource(const JobRequest& request, const std::shared_ptr<ProjectionStage>& phase,
                  std::unique_ptr<SinogramSource>* source) {
  const SourceRequest& s = request.source;
  if (s.kind == SourceKind::kNxtomo) {
    NxtomoOptions options;
    options.paths = {s.data, s.keys, s.angles};
    options.cache_bytes = BlockBytes(request);
    options.last_layer = request.layers_given ? request.last : -1;
    options.projection_stage = phase;
    return OpenNxtomo(s.path, options, source);
  }
  TiffStackOptions options;
  options.projections = s.path;
  options.darks = s.darks;
  options.flats = s.flats;
  options.flats_after = s.flats_after;
  options.angles_file = s.angles_file;
  options.angle_range = s.angle_range;
  options.cache_bytes = BlockBytes(request);
  options.last_layer = request.layers_given ? request.last : -1;
  options.projection_stage = phase;
  return OpenTiffStack(options, source);
}

// " (from <path>)" or " (given)".
std::string Origin(double given, const std::string& path) {
  // A positive given value or an empty path both yield " (given)"; only a zero given value with a
  // known path puts that path in parentheses.
  return given > 0.0 || path.empty() ? " (given)" : " (" + path + ")";
}

void Record(JobPlan* plan, const std::string& name, const std::string& value, ValueOrigin origin,
            const std::string& where = "") {
  plan->provenance.push_back(PlanValue{name, value, origin, where});
}

// A positive requested value is recorded as the request's; otherwise the value actually used is
// recorded with the path it was read from.
void RecordFound(JobPlan* plan, const std::string& name, double requested, double found,
                 const std::string& path) {
  if (requested > 0)
    Record(plan, name, Number(requested), ValueOrigin::kRequest);
  else
    Record(plan, name, Number(found), ValueOrigin::kFile, path);
}

// The phase retrieval stage the request asks for, with energy, distance and
// pixel size from the request or else the NXtomo file (read only when the
// request leaves one out), and the line that shows them.
Status MakePhaseStage(const JobRequest& request, const ProjectionStageRequest& asked,
                      JobPlan* plan) {
  const PhaseRequest& phase = asked.paganin;
  // Pixel size precedence: the stage's own, then the request's, then (below) the file's. For
  // example, stage 0 with request 6.5 gives 6.5.
  const double given_pixel_size = asked.pixel_size_um > 0 ? asked.pixel_size_um : request.pixel_size;
  NxtomoInstrument found;
  const bool nxtomo = request.source.kind == SourceKind::kNxtomo;
  // The instrument is read only for an NXtomo source, and only when one of the three values is
  // missing. For a TIFF stack, found keeps its defaults, so CompletePhaseSettings must get every
  // value from the request.
  const bool all_given = phase.energy_kev > 0 && phase.distance_m > 0 && given_pixel_size > 0;
  if (nxtomo && !all_given) {
    // When the instrument can't be read, the source is opened only to test the file. A failure to
    // open wins, so an unreadable file gets the source's usual message; the opened source is
    // discarded.
    Status status = ReadNxtomoInstrument(request.source.path, &found);
    if (!status.ok()) {
      // A file that does not open is reported as the source reports it.
      std::unique_ptr<SinogramSource> source;
      Status opened = OpenSource(request, nullptr, &source);
      return opened.ok() ? status : opened;
    }
  }
  const double pixel_size = given_pixel_size > 0 ? given_pixel_size : found.pixel_size_um;
  PaganinSettings settings;
  // The text CompletePhaseSettings uses to say where a missing value was sought.
  const std::string where =
      nxtomo ? "(not in the options nor in " + request.source.path + ")"
             : "(the options are the only place for them with a TIFF stack)";
  Status status = CompletePhaseSettings(phase, found.energy_kev, found.distance_m, pixel_size,
                                        where, &settings);
  // Errors from the phase settings and stage are re-issued as bad arguments with the caller
  // prefix.
  if (!status.ok()) return Refuse(request, Failure::kBadArgument, status.Text());
  std::unique_ptr<ProjectionStage> stage;
  status = MakePaganinStage(settings, &stage);
  if (!status.ok()) return Refuse(request, Failure::kBadArgument, status.Text());
  // snprintf truncates a line longer than 512 bytes (a long path in Origin, say) instead of
  // writing past the buffer.
  char note[512];
  std::snprintf(note, sizeof note,
                "phase: paganin delta/beta %g, energy %g keV%s, distance %g m%s, pixel size %g "
                "um%s; tiles of %ld rows with %ld rows either side\n",
                settings.delta_beta, settings.energy_kev,
                Origin(phase.energy_kev, found.energy_path).c_str(), settings.distance_m,
                Origin(phase.distance_m, found.distance_path).c_str(), settings.pixel_size_um,
                Origin(given_pixel_size, found.pixel_size_path).c_str(), stage->tile_rows(),
                stage->margin());
  // PlanJob holds this note aside while it opens the source and puts it back only once the layers
  // pass.
  plan->phase_note = note;
  // delta/beta has no file source, so it is always recorded as the request's.
  Record(plan, "phase delta/beta", Number(settings.delta_beta), ValueOrigin::kRequest);
  RecordFound(plan, "phase energy (keV)", phase.energy_kev, settings.energy_kev, found.energy_path);
  RecordFound(plan, "phase distance (m)", phase.distance_m, settings.distance_m,
              found.distance_path);
  RecordFound(plan, "phase pixel size (um)", given_pixel_size, settings.pixel_size_um,
              found.pixel_size_path);
  plan->phase_settings = settings;
  plan->phase = std::move(stage);
  return Status{};
}

// Whether the output can be written, without writing: a volume's folder,
// or the folder of slices (or the folder it is to be made in).
Status CheckOutput(const JobRequest& request) {
  const OutputRequest& output = request.output;
  // With kNone the caller keeps the slices, so there is nothing to check.
  if (output.kind == OutputKind::kNone) return Status{};
  const std::string& dest = output.path;
  struct stat st;
  // A failing stat counts as "does not exist"; the access calls below then decide.
  const bool exists = stat(dest.c_str(), &st) == 0;
  if (output.kind == OutputKind::kVolume) {
    if (exists && S_ISDIR(st.st_mode))
      return Refuse(request, Failure::kBadArgument, "'" + dest + "' is a folder, not a volume file\n");
    // A volume file need not exist yet, but its folder must be writable and searchable (W_OK |
    // X_OK).
    const std::string folder = FolderOf(dest);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
      return Refuse(request, Failure::kIo,
                    "cannot write '" + dest + "': " + std::strerror(errno) + "\n");
    return Status{};
  }
  // For slice folders, an existing path that is not a folder is refused.
  if (exists && !S_ISDIR(st.st_mode))
    return Refuse(request, Failure::kBadArgument, "'" + dest + "' is not a folder\n");
  // The folder it is to be made in ("slices/" is made in ".").
  std::string name = dest;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string folder = exists ? dest : FolderOf(name);
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return Refuse(request, Failure::kIo,
                  std::string(exists ? "cannot write in '" : "cannot create folder '") + dest +
                      "': " + std::strerror(errno) + "\n");
  return Status{};
}

// The centre line the request gives, or the one searched (plan->found then
// holds the layers and centres).
Status PlanCentres(const JobRequest& request, JobPlan* plan) {
  // found and the line are reset so only this call's result stands. The line starts at the plan's
  // first layer with the request's first centre, which kGiven uses as it is.
  plan->found.clear();
  plan->geometry.centre = CentreLine{};
  CentreLine& line = plan->geometry.centre;
  line.first_layer = plan->first;
  line.first_centre = request.centre.first;
  switch (request.centre.policy) {
    case CentrePolicy::kGiven:
      Record(plan, "centre", Number(request.centre.first), ValueOrigin::kRequest);
      return Status{};
    case CentrePolicy::kSweep: {
      // Each centre in turn (centre_sweep.h).
      const long count = std::lround(std::floor((request.centre.last - request.centre.first) /
                                                request.centre.step + 1e-9)) + 1;
      // A negative SweepDecimals result is refused; the message ties it to centres that would
      // collide in single precision.
      if (SweepDecimals(request.centre.first, request.centre.last, request.centre.step) < 0)
        return FailErr(Failure::kBadArgument, 1,
                       "centre sweep: the centres %g to %g by %g are not all different in single "
                       "precision; take a larger step\n",
                       request.centre.first, request.centre.last, request.centre.step);
      for (long k = 0; k < count; ++k)
        plan->sweep_centres.push_back(request.centre.first +
                                      static_cast<double>(k) * request.centre.step);
      Record(plan, "centre", Number(request.centre.first) + " to " + Number(request.centre.last) +
                                 " by " + Number(request.centre.step),
             ValueOrigin::kRequest);
      return Status{};
    }
    case CentrePolicy::kLine:
      // With by_step, the line is anchored at request.centre.layer (the plan's first layer when
      // negative) and advances step a layer. Its recorded ends are evaluated at the plan's first
      // and last layers.
      if (request.centre.by_step) {
        if (request.centre.layer >= 0) line.first_layer = request.centre.layer;
        line.step = request.centre.step;
        Record(plan, "centre", Number(line.At(plan->first)) + " to " + Number(line.At(plan->last)),
               ValueOrigin::kRequest);
        return Status{};
      }
      // Otherwise the step is solved so the line reaches last at plan->last: first 100 and last
      // 104 over layers 0..8 give 0.5 a layer. A single layer keeps the default step.
      if (plan->last > plan->first)
        line.step = (request.centre.last - request.centre.first) /
                    static_cast<double>(plan->last - plan->first);
      Record(plan, "centre", Number(request.centre.first) + " to " + Number(request.centre.last),
             ValueOrigin::kRequest);
      return Status{};
    // Only kAutomatic reaches the search below.
    case CentrePolicy::kAutomatic:
      break;
  }
  // The engine is set up once before the search, so that a slice it cannot
  // take (too wide, no memory for it) is refused at once, as with a given
  // centre, instead of after a search of minutes.
  Engine probe;
  Status fits = probe.Init(plan->source->width(), plan->source->projections(), plan->engine);
  if (!fits.ok()) return fits;
  fits = probe.Term();
  if (!fits.ok()) return fits;
  // The search fits line over the planned layers and fills found with each layer it searched.
  Status status = FindStackCentres(plan->source.get(), plan->stage_pointers(), plan->first,
                                   plan->last, &line, &plan->found);
  // An offset-axis full turn is stitched over the scan's whole field, from
  // the whole scan's centre line: a run of some layers searches the whole
  // scan, so that its slices are those of a run of every layer.
  const long height = plan->geometry.height;
  // This applies only when the run covers fewer than all rows and the fitted line would stitch.
  // The search then reruns over rows 0..height-1, replacing found and the line. For example,
  // height 2000 with layers 500..600 is searched again over 0..1999.
  if (status.ok() && (plan->first > 0 || plan->last < height - 1) &&
      WouldStitch(*plan, line, plan->first, plan->last)) {
    plan->found.clear();
    status = FindStackCentres(plan->source.get(), plan->stage_pointers(), 0, height - 1, &line,
                              &plan->found);
  }
  // The recorded ends are the final line's values at the planned layers, whichever search produced
  // it.
  if (status.ok())
    Record(plan, "centre", Number(line.At(plan->first)) + " to " + Number(line.At(plan->last)),
           ValueOrigin::kSearch);
  return status;
}

}  // namespace

// kDefault, and any value no case matches, falls out of the switch to "default".
const char* ValueOriginName(ValueOrigin origin) {
  switch (origin) {
    case ValueOrigin::kRequest:
      return "given";
    case ValueOrigin::kFile:
      return "file";
    case ValueOrigin::kSearch:
      return "searched";
    case ValueOrigin::kDefault:
      break;
  }
  return "default";
}

// The pointers do not own their stages and stay valid only while the plan keeps them.
std::vector<SinogramStage*> JobPlan::stage_pointers() const {
  std::vector<SinogramStage*> pointers;
  for (const auto& stage : stages) pointers.push_back(stage.get());
  return pointers;
}

// The phase stage's description comes first. A tab is added only after a non-empty prefix, so with
// no phase stage the first sinogram stage starts the string.
std::string JobPlan::stage_records() const {
  std::string records = phase ? phase->Describe() : "";
  for (const auto& stage : stages) records += (records.empty() ? "" : "\t") + stage->Describe();
  return records;
}

// The plan is reset first so nothing from an earlier use survives into this one.
Status PlanJob(const JobRequest& request, JobPlan* plan) {
  *plan = JobPlan{};
  plan->request = request;
  plan->engine.filter = request.engine.filter;
  plan->engine.method = request.engine.method;
  plan->engine.device = request.engine.device;
  // FBP is recorded as the default whether or not the request named it.
  Record(plan, "algorithm", AlgorithmText(request.algorithm),
         request.algorithm.algorithm == Algorithm::kFbp ? ValueOrigin::kDefault
                                                        : ValueOrigin::kRequest);
  Record(plan, "filter", FilterName(request.engine.filter),
         request.engine.filter_given ? ValueOrigin::kRequest : ValueOrigin::kDefault);
  Record(plan, "method", BackProjectionName(request.engine.method),
         request.engine.method_given ? ValueOrigin::kRequest : ValueOrigin::kDefault);
  // The stages first: a bad setting is refused before any file is opened.
  Status status = MakeSinogramStages(request.sinogram_stages, &plan->stages);
  if (!status.ok()) return status;
  for (const auto& stage : plan->stages) Record(plan, "stage", stage->Describe(), ValueOrigin::kRequest);
  // More than one projection stage is refused, after the sinogram stages are made but before any
  // file is read.
  if (request.projection_stages.size() > 1)
    return Refuse(request, Failure::kBadArgument, "one projection stage at most\n");
  for (const ProjectionStageRequest& stage : request.projection_stages) {
    status = MakePhaseStage(request, stage, plan);
    if (!status.ok()) return status;
  }
  // The phase retrieval's line is shown once the source is open on its layers.
  const std::string phase_note = std::move(plan->phase_note);
  plan->phase_note.clear();
  status = OpenSource(request, plan->phase, &plan->source);
  if (!status.ok()) return status;
  const SinogramSource& source = *plan->source;
  const long rows = source.height();
  // Without given layers the range is every row, 0..rows-1.
  plan->first = request.layers_given ? request.first : 0;
  plan->last = request.layers_given ? request.last : rows - 1;
  // Only the top of the range is checked here: with 2048 rows, a last of 2048 is refused, naming
  // rows 0..2047.
  if (plan->last >= rows)
    return Refuse(request, Failure::kBadArgument,
                  "--layers " + std::to_string(plan->first) + ":" + std::to_string(plan->last) +
                      ": '" + request.source.path + "' has detector rows 0.." +
                      std::to_string(rows - 1) + " only\n");
  Record(plan, "layers", std::to_string(plan->first) + " to " + std::to_string(plan->last),
         request.layers_given ? ValueOrigin::kRequest : ValueOrigin::kDefault);
  plan->phase_note = phase_note;
  status = CheckOutput(request);
  if (!status.ok()) return status;

  PlanGeometry& g = plan->geometry;
  g.detector_width = source.width();
  g.projections = source.projections();
  g.height = rows;
  g.degrees = source.angles();
  // Source angles reach the engine in radians. Without them the engine's list stays empty, while
  // the geometry gets a uniform half turn for the stitching decision and the shape.
  g.source_angles = !g.degrees.empty();
  plan->engine.angles.clear();
  for (double degrees : g.degrees) plan->engine.angles.push_back(Radians(degrees));
  if (g.degrees.empty()) g.degrees = UniformHalfTurnDegrees(g.projections);
  // Until stitching is planned, the slice has the detector's width and angles.
  g.width = g.detector_width;
  g.engine_degrees = g.degrees;
  Record(plan, "width", std::to_string(g.detector_width), ValueOrigin::kFile, request.source.path);
  Record(plan, "projections", std::to_string(g.projections), ValueOrigin::kFile,
         request.source.path);
  Record(plan, "angles", g.source_angles ? "as the source gives them" : "uniform half turn",
         g.source_angles ? ValueOrigin::kFile : ValueOrigin::kDefault,
         g.source_angles ? request.source.path : "");

  status = PlanCentres(request, plan);
  if (!status.ok()) return status;
  // A sweep plans stitching per centre (SweepStitch), so no stitch stage is added to the plan
  // here.
  if (request.centre.policy != CentrePolicy::kSweep) {
    status = PlanStitching(plan);
    if (!status.ok()) return status;
    Record(plan, "stitch", g.stitched ? "the two half turns" : "none",
           request.stitch == StitchPolicy::kAuto ? ValueOrigin::kDefault : ValueOrigin::kRequest);
  }
  plan->threads = request.budget.threads > 0 ? ThreadBudget(request.budget.threads)
                                             : OpenMpThreadBudget();
  Record(plan, "threads", std::to_string(plan->threads),
         request.budget.threads > 0 ? ValueOrigin::kRequest : ValueOrigin::kDefault);
  plan->block_bytes = BlockBytes(request);
  Record(plan, "block bytes", std::to_string(plan->block_bytes),
         request.budget.block_bytes > 0 ? ValueOrigin::kRequest : ValueOrigin::kDefault);
  // The estimate comes last, after stitching may have changed the slice width and angles.
  plan->memory = EstimateJobMemory(*plan);
  return Status{};
}

// Layers are made explicit. For any policy but kSweep, the centre becomes kLine by_step with the
// plan's first_layer, first_centre and step, which PlanCentres copies unchanged, so no search
// runs; stitching is forced on or off as planned.
JobRequest SettledRequest(const JobPlan& plan) {
  JobRequest settled = plan.request;
  settled.layers_given = true;
  settled.first = plan.first;
  settled.last = plan.last;
  if (settled.centre.policy != CentrePolicy::kSweep) {
    // The line as planned, bit for bit.
    settled.centre.policy = CentrePolicy::kLine;
    settled.centre.by_step = true;
    settled.centre.layer = plan.geometry.centre.first_layer;
    settled.centre.first = plan.geometry.centre.first_centre;
    settled.centre.step = plan.geometry.centre.step;
    settled.stitch = plan.geometry.stitched ? StitchPolicy::kOn : StitchPolicy::kOff;
  }
  // Phase retrieval's values as planned: no file is read for them again.
  for (ProjectionStageRequest& stage : settled.projection_stages) {
    stage.paganin.energy_kev = plan.phase_settings.energy_kev;
    stage.paganin.distance_m = plan.phase_settings.distance_m;
    stage.pixel_size_um = plan.phase_settings.pixel_size_um;
  }
  return settled;
}
