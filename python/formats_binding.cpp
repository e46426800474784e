// Standard-format scans for Python: an NXtomo/HDF5 file or a TIFF stack as a
// sinogram source, its corrected sinograms, the centre search on them, and
// slices and stacks through the pipeline's stack job as float32 images (per
// detector sample, or per centimetre with a pixel size, as volrec stores
// them). The interpreter lock is let go while files are read or the engine
// works; a lock of the source's own keeps two threads off one source.
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.h"
#include "float_slice.h"
#include "format_status.h"
#include "numbers.h"
#include "nxtomo_instrument.h"
#include "nxtomo_source.h"
#include "paganin.h"
#include "phase_setting.h"
#include "raise_status.h"
#include "sinogram_centre.h"
#include "sinogram_stages.h"
#include "source_centre.h"
#include "stack_job.h"
#include "interruptible.h"
#include "slice_image.h"
#include "stage_settings.h"
#include "stages_python.h"
#include "stitch_stage.h"
#include "tiff_stack_source.h"

namespace {

using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using FloatArray = nb::ndarray<nb::numpy, float, nb::ndim<2>>;
using AngleArray = nb::ndarray<nb::numpy, double, nb::ndim<1>>;

// How to open a source again: a stack opens a source of its own, so that the
// caller may read sinograms while a stack is under way.
struct SourceRecipe {
  bool nxtomo = false;
  std::string path;  // the NXtomo file
  NxtomoOptions nxtomo_options;
  TiffStackOptions tiff_options;

  Status Open(std::unique_ptr<SinogramSource>* source) const {
    return nxtomo ? OpenNxtomo(path, nxtomo_options, source) : OpenTiffStack(tiff_options, source);
  }
};

void CheckText(const std::string& what, const std::string& text) {
  if (text.find('\0') != std::string::npos)
    RaiseText(Raise::kValue, what + " contains a NUL character");
}

size_t CacheBytes(double cache_gb) {
  if (cache_gb <= 0.0) return kDefaultBlockBytes;
  if (!(std::isfinite(cache_gb) && cache_gb < 1e9))
    RaiseText(Raise::kValue, "cache size must be a positive finite number of gigabytes");
  return static_cast<size_t>(cache_gb * 1073741824.0);
}

// Keeps each slice as float32: the engine's values times the scale, as
// volrec's float32 files hold them.
class FloatArraySink : public SliceSink {
 public:
  explicit FloatArraySink(double scale) : scale_(scale) {}

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
    const int N = slice.width;
    try {
      plane_.reset(new std::vector<float>(static_cast<size_t>(N) * N));
    } catch (const std::bad_alloc&) {
      return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
    }
    ScaleSliceToFloat(slice.rows, N, scale_, plane_->data(), &extremes->minimum,
                      &extremes->maximum);
    width_ = N;
    return Status{};
  }

  // The last slice stored, handed over to a NumPy array.
  FloatArray Take() {
    const size_t N = static_cast<size_t>(width_);
    std::vector<float>* values = plane_.release();
    nb::capsule owner(values, [](void* p) noexcept { delete static_cast<std::vector<float>*>(p); });
    return FloatArray(values->data(), {N, N}, owner);
  }

 private:
  double scale_;
  int width_ = 0;
  std::unique_ptr<std::vector<float>> plane_;
};

// The settings shared by a slice and a stack.
struct JobSettings {
  double pixel_size = 0.0;  // micrometres; 0: values per detector sample
  std::string filter, method;
  SinogramStageSettings stages;
  // Phase retrieval: on with delta_beta above 0; energy (keV) and distance
  // (m) 0 take the file's values, and so does a pixel size of 0.
  double phase_delta_beta = 0.0, phase_energy = 0.0, phase_distance = 0.0;
};

// The pixel size as every front end takes it (PixelSizeStorable), or 0.
void CheckPixelSize(double micrometres) {
  if (micrometres != 0.0 && !PixelSizeStorable(micrometres))
    RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres from 0.001 on, "
                             "not " + std::to_string(micrometres));
}

// A stack job over layers first .. last of source, the centre on the line
// from centre_first at first with step samples a layer, or searched when
// search is set; yields each layer's image in turn.
class FormatJob {
 public:
  FormatJob(std::unique_ptr<SinogramSource> owned, SinogramSource* source, long first, long last,
            bool search, double centre_first, double step, const JobSettings& job)
      : owned_(std::move(owned)),
        source_(source),
        stages_(MakeStagesOrRaise(job.stages)),
        sink_(VolumeValueScale(job.pixel_size)) {
    CheckPixelSize(job.pixel_size);
    StackSettings settings;
    Status named = ParseFilter(job.filter, &settings.engine.filter);
    if (named.ok()) named = ParseBackProjection(job.method, &settings.engine.method);
    if (!named.ok()) RaiseStatus(named);
    settings.range_first = settings.first = first;
    settings.end = last + 1;
    settings.centre.first_layer = first;
    settings.centre.first_centre = centre_first;
    settings.centre.step = step;
    // Ctrl-C stops the engine's run and the job between its steps.
    settings.engine.cancel = &cancel_;
    Status status;
    bool engine_failed = false;
    if (search) {
      // The engine first: a slice it cannot take is refused before a search.
      nb::gil_scoped_release release;
      Engine probe;
      status = probe.Init(source_->width(), source_->projections(), settings.engine);
      if (status.ok()) status = probe.Term();
      engine_failed = !status.ok();
    }
    if (search && status.ok()) {
      status = Interruptible(&cancel_, [&] {
        std::vector<FoundCentre> found;
        return FindStackCentres(source_, StagePointers(stages_), first, last, &settings.centre,
                                &found);
      });
    }
    if (engine_failed)
      RaiseStatus(status);
    if (!status.ok()) {
      // The search's own refusals name the layer; the source's are file errors.
      RaiseStatus(status);
    }
    centre_ = settings.centre;
    // An offset-axis full turn: its two half turns stitched, the whole field.
    if (NeedsStitching(source_->width(), source_->angles(), settings.centre, first, last)) {
      std::unique_ptr<SinogramStage> stitch;
      status = StitchStage::Make(source_->width(), source_->angles(), settings.centre, first, last,
                                 &stitch);
      if (!status.ok()) RaiseStatus(status);
      stages_.push_back(std::move(stitch));
    }
    job_.reset(new StackJob(source_, StagePointers(stages_), &sink_, settings));
    status = Interruptible(&cancel_, [&] { return job_->Start(); });
    if (!status.ok()) RaiseStatus(status);
  }

  // The next layer's (layer, image, centre, black frames found since the
  // last one), or None after the last.
  std::optional<std::tuple<long, FloatArray, double, std::vector<int>>> Next() {
    if (cancel_.load()) RaiseText(Raise::kRuntime, "the stack was interrupted");
    std::vector<int> black;
    PassReport report;
    const Status status = Interruptible(&cancel_, [&] {
      Status passed;
      while (!job_->done()) {
        passed = job_->Pass(&report);
        if (report.read && report.sinogram != nullptr)
          black.insert(black.end(), report.sinogram->black_frames.begin(),
                       report.sinogram->black_frames.end());
        if (!passed.ok() || report.stored) break;
      }
      if (passed.ok() && job_->done() && !finished_) {
        finished_ = true;
        passed = job_->Finish();
      }
      return passed;
    });
    if (!status.ok()) RaiseStatus(status);
    if (!report.stored) return std::nullopt;
    return std::make_tuple(report.stored_layer, sink_.Take(),
                           static_cast<double>(report.stored_centre), std::move(black));
  }

  std::string FrameName(int frame) const { return source_->FrameName(frame); }
  double centre_first() const { return centre_.first_centre; }
  double centre_step() const { return centre_.step; }

 private:
  std::unique_ptr<SinogramSource> owned_;  // a stack's own source; null for a slice
  SinogramSource* source_;
  std::vector<std::unique_ptr<SinogramStage>> stages_;
  FloatArraySink sink_;
  std::unique_ptr<StackJob> job_;
  CentreLine centre_;
  bool finished_ = false;
  std::atomic<bool> cancel_{false};  // set by Ctrl-C: the engine's and the job's
};

class PyFormatSource {
 public:
  static PyFormatSource* OpenNxtomoFile(const std::string& path, const std::string& data,
                                        const std::string& keys, const std::string& angles,
                                        double cache_gb) {
    CheckText("file name", path);
    CheckText("dataset path", data + keys + angles);
    SourceRecipe recipe;
    recipe.nxtomo = true;
    recipe.path = path;
    recipe.nxtomo_options.paths = {data, keys, angles};
    recipe.nxtomo_options.cache_bytes = CacheBytes(cache_gb);
    return new PyFormatSource(std::move(recipe));
  }

  static PyFormatSource* OpenTiffFiles(const std::string& projections, const std::string& darks,
                                       const std::string& flats, const std::string& flats_after,
                                       const std::string& angles_file, double angle_range,
                                       double cache_gb) {
    CheckText("file name", projections + darks + flats + flats_after + angles_file);
    if (angle_range != 180.0 && angle_range != 360.0)
      RaiseText(Raise::kValue, "angle range must be 180 or 360 degrees");
    SourceRecipe recipe;
    recipe.tiff_options.projections = projections;
    recipe.tiff_options.darks = darks;
    recipe.tiff_options.flats = flats;
    recipe.tiff_options.flats_after = flats_after;
    recipe.tiff_options.angles_file = angles_file;
    recipe.tiff_options.angle_range = angle_range;
    recipe.tiff_options.cache_bytes = CacheBytes(cache_gb);
    return new PyFormatSource(std::move(recipe));
  }

  int width() const { return source_->width(); }
  long height() const { return source_->height(); }
  int projections() const { return source_->projections(); }

  // Every projection's angle in degrees (the uniform half-turn's when the
  // source gives none).
  AngleArray Angles() const {
    auto* degrees = new std::vector<double>(source_->angles());
    if (degrees->empty()) *degrees = UniformHalfTurnDegrees(source_->projections());
    nb::capsule owner(degrees,
                      [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    return AngleArray(degrees->data(), {degrees->size()}, owner);
  }

  // (M x N corrected values, mean and spread of the row totals, black frames).
  std::tuple<DoubleArray, double, double, std::vector<int>> Sinogram(long layer) {
    CheckLayer(layer);
    auto* sinogram = new LayerSinogram();
    nb::capsule owner(sinogram, [](void* p) noexcept { delete static_cast<LayerSinogram*>(p); });
    Status status;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> hold(lock_);
      status = source_->Read(layer, sinogram);
    }
    if (!status.ok()) RaiseStatus(status);
    DoubleArray values(sinogram->values.data(),
                       {static_cast<size_t>(sinogram->projections),
                        static_cast<size_t>(sinogram->width)},
                       owner);
    return std::make_tuple(values, sinogram->total_mean, sinogram->total_spread,
                           sinogram->black_frames);
  }

  // The centre of a layer's sinogram (after the stages) at the source's angles.
  double FindCentre(long layer, const SinogramStageSettings& settings) {
    CheckLayer(layer);
    auto stages = MakeStagesOrRaise(settings);
    double centre = 0.0;
    Status status;
    bool read_failed = false;
    {
      nb::gil_scoped_release release;
      std::lock_guard<std::mutex> hold(lock_);
      LayerSinogram sinogram;
      status = source_->Read(layer, &sinogram);
      read_failed = !status.ok();
      if (status.ok()) status = ApplySinogramStages(StagePointers(stages), &sinogram);
      if (status.ok())
        status = FindSinogramCentre(sinogram.values.data(), sinogram.projections, sinogram.width,
                                    source_->angles(), &centre);
    }
    if (!status.ok()) RaiseStatus(status);
    return centre;
  }

  // One layer's slice and the centre it used: centre given, or searched
  // (search set) as volrec's --centre auto does for one layer.
  std::tuple<FloatArray, double, std::vector<int>> Slice(long layer, bool search, double centre,
                                                         const JobSettings& settings) {
    CheckLayer(layer);
    CheckCentre(centre);
    if (settings.phase_delta_beta > 0.0) {
      // Phase retrieval reads through a source of its own, around the layer.
      std::unique_ptr<SinogramSource> own = OpenOwn(layer, settings);
      SinogramSource* source = own.get();
      FormatJob job(std::move(own), source, layer, layer, search, centre, 0.0, settings);
      auto item = job.Next();
      if (!item) RaiseText(Raise::kRuntime, "the stack job stored no slice");
      return std::make_tuple(std::get<1>(*item), std::get<2>(*item), std::get<3>(*item));
    }
    std::unique_lock<std::mutex> hold = LockWithoutInterpreter();
    FormatJob job(nullptr, source_.get(), layer, layer, search, centre, 0.0, settings);
    auto item = job.Next();
    if (!item) RaiseText(Raise::kRuntime, "the stack job stored no slice");
    return std::make_tuple(std::get<1>(*item), std::get<2>(*item), std::get<3>(*item));
  }

  // A stack over layers first .. last on a source of its own.
  FormatJob* Stack(long first, long last, bool search, double centre_first, double step,
                   const JobSettings& settings) {
    CheckLayer(first);
    CheckLayer(last);
    if (last < first)
      RaiseText(Raise::kValue, "last layer " + std::to_string(last) + " is before the first, " +
                                   std::to_string(first));
    CheckCentre(centre_first);
    CheckCentre(centre_first + step * static_cast<double>(last - first));
    std::unique_ptr<SinogramSource> own = OpenOwn(last, settings);
    SinogramSource* source = own.get();
    return new FormatJob(std::move(own), source, first, last, search, centre_first, step,
                         settings);
  }

  std::string FrameName(int frame) const { return source_->FrameName(frame); }

 private:
  explicit PyFormatSource(SourceRecipe recipe) : recipe_(std::move(recipe)) {
    Status status;
    {
      nb::gil_scoped_release release;
      status = recipe_.Open(&source_);
    }
    if (!status.ok()) RaiseStatus(status);
  }

  // A source of a job's own, reading no row past last (but for the phase
  // retrieval's margins), through the phase retrieval the settings ask for.
  std::unique_ptr<SinogramSource> OpenOwn(long last, const JobSettings& settings) {
    SourceRecipe recipe = recipe_;
    recipe.nxtomo_options.last_layer = last;
    recipe.tiff_options.last_layer = last;
    if (settings.phase_delta_beta > 0.0) {
      std::shared_ptr<ProjectionStage> phase = PhaseStage(settings);
      recipe.nxtomo_options.projection_stage = phase;
      recipe.tiff_options.projection_stage = phase;
    }
    std::unique_ptr<SinogramSource> own;
    Status status;
    {
      nb::gil_scoped_release release;
      status = recipe.Open(&own);
    }
    if (!status.ok()) RaiseStatus(status);
    return own;
  }

  // The phase retrieval stage of settings, the values they leave out taken
  // from the NXtomo file (as volrec --phase takes them).
  std::shared_ptr<ProjectionStage> PhaseStage(const JobSettings& settings) const {
    PhaseRequest request;
    request.delta_beta = settings.phase_delta_beta;
    request.energy_kev = settings.phase_energy;
    request.distance_m = settings.phase_distance;
    NxtomoInstrument found;
    const bool all_given =
        request.energy_kev > 0.0 && request.distance_m > 0.0 && settings.pixel_size > 0.0;
    if (recipe_.nxtomo && !all_given) {
      Status read;
      {
        nb::gil_scoped_release release;
        read = ReadNxtomoInstrument(recipe_.path, &found);
      }
      if (!read.ok()) RaiseStatus(read);
    }
    const double pixel_size = settings.pixel_size > 0.0 ? settings.pixel_size : found.pixel_size_um;
    const std::string where =
        recipe_.nxtomo ? "(not in the arguments nor in " + recipe_.path + ")"
                       : "(the arguments are the only place for them with a TIFF stack)";
    PaganinSettings paganin;
    Status status = CompletePhaseSettings(request, found.energy_kev, found.distance_m, pixel_size,
                                          where, &paganin);
    std::unique_ptr<ProjectionStage> stage;
    if (status.ok()) status = MakePaganinStage(paganin, &stage);
    if (!status.ok()) RaiseStatus(status);
    return std::shared_ptr<ProjectionStage>(std::move(stage));
  }

  void CheckLayer(long layer) const {
    if (layer < 0 || layer >= source_->height())
      RaiseText(Raise::kValue, "layer " + std::to_string(layer) +
                                   " is not a detector row of the scan (0 to " +
                                   std::to_string(source_->height() - 1) + ")");
  }

  static void CheckCentre(double centre) {
    if (!(std::isfinite(centre) && std::fabs(centre) <= 1e6))
      RaiseText(Raise::kValue, "centre must be a finite number of samples, at most 1e6 out");
  }

  // The source's lock, waited for with the interpreter lock let go (so that
  // the thread holding it can take the interpreter lock back meanwhile).
  std::unique_lock<std::mutex> LockWithoutInterpreter() {
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    nb::gil_scoped_release release;
    hold.lock();
    return hold;
  }

  SourceRecipe recipe_;
  std::unique_ptr<SinogramSource> source_;
  std::mutex lock_;
};

}  // namespace

void BindFormats(nb::module_& m) {
  m.def("pixel_size_usable", &PixelSizeStorable, nb::arg("micrometres"),
        "Whether a pixel size (micrometres) can make and store a slice, as every program "
        "checks it.");
  nb::class_<JobSettings>(m, "FormatJobSettings", "A slice's or stack's settings (see cbp.NXtomo).")
      .def(nb::init<>())
      .def_rw("pixel_size", &JobSettings::pixel_size)
      .def_rw("filter", &JobSettings::filter)
      .def_rw("method", &JobSettings::method)
      .def_rw("stages", &JobSettings::stages)
      .def_rw("phase_delta_beta", &JobSettings::phase_delta_beta)
      .def_rw("phase_energy", &JobSettings::phase_energy)
      .def_rw("phase_distance", &JobSettings::phase_distance);

  nb::class_<FormatJob>(m, "FormatStack",
                        "A stack of a standard-format scan (see cbp.NXtomo.stack).")
      .def("next", &FormatJob::Next)
      .def("frame_name", &FormatJob::FrameName, nb::arg("frame"))
      .def_prop_ro("centre_first", &FormatJob::centre_first)
      .def_prop_ro("centre_step", &FormatJob::centre_step);

  nb::class_<PyFormatSource>(m, "FormatSource",
                             "An NXtomo file or a TIFF stack (see cbp.NXtomo, cbp.TiffStack).")
      .def_static("open_nxtomo", &PyFormatSource::OpenNxtomoFile, nb::arg("path"),
                  nb::arg("data"), nb::arg("keys"), nb::arg("angles"), nb::arg("cache_gb"),
                  nb::rv_policy::take_ownership)
      .def_static("open_tiff_stack", &PyFormatSource::OpenTiffFiles, nb::arg("projections"),
                  nb::arg("darks"), nb::arg("flats"), nb::arg("flats_after"),
                  nb::arg("angles_file"), nb::arg("angle_range"), nb::arg("cache_gb"),
                  nb::rv_policy::take_ownership)
      .def_prop_ro("width", &PyFormatSource::width)
      .def_prop_ro("height", &PyFormatSource::height)
      .def_prop_ro("projections", &PyFormatSource::projections)
      .def("angles", &PyFormatSource::Angles)
      .def("sinogram", &PyFormatSource::Sinogram, nb::arg("layer"))
      .def("find_centre", &PyFormatSource::FindCentre, nb::arg("layer"), nb::arg("stages"))
      .def("slice", &PyFormatSource::Slice, nb::arg("layer"), nb::arg("search"),
           nb::arg("centre"), nb::arg("settings"))
      .def("stack", &PyFormatSource::Stack, nb::arg("first"), nb::arg("last"), nb::arg("search"),
           nb::arg("centre_first"), nb::arg("step"), nb::arg("settings"),
           nb::rv_policy::take_ownership)
      .def("frame_name", &PyFormatSource::FrameName, nb::arg("frame"));
}
