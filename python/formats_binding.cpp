// Standard-format scans for Python: an NXtomo/HDF5 file or a TIFF stack as a
// sinogram source, its corrected sinograms, the centre search on them, and
// slices and stacks planned as every front end plans a job (jobs/job_plan.h)
// and run pass by pass as float32 images (per detector sample, or per
// centimetre with a pixel size, as volrec stores them). The interpreter lock
// is let go while files are read or the engine works; a lock of the source's
// own keeps two threads off one source.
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
#include "job_plan.h"
#include "job_run.h"
#include "numbers.h"
#include "nxtomo_source.h"
#include "raise_status.h"
#include "sinogram_centre.h"
#include "sinogram_stages.h"
#include "stack_job.h"
#include "interruptible.h"
#include "slice_image.h"
#include "stage_settings.h"
#include "stages_python.h"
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

  // The same source as a job's request describes it.
  void Describe(JobRequest* request) const {
    SourceRequest& s = request->source;
    if (nxtomo) {
      s.kind = SourceKind::kNxtomo;
      s.path = path;
      s.data = nxtomo_options.paths.data;
      s.keys = nxtomo_options.paths.keys;
      s.angles = nxtomo_options.paths.angles;
      request->budget.block_bytes = nxtomo_options.cache_bytes;
    } else {
      s.kind = SourceKind::kTiffStack;
      s.path = tiff_options.projections;
      s.darks = tiff_options.darks;
      s.flats = tiff_options.flats;
      s.flats_after = tiff_options.flats_after;
      s.angles_file = tiff_options.angles_file;
      s.angle_range = tiff_options.angle_range;
      request->budget.block_bytes = tiff_options.cache_bytes;
    }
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

// A stack job over layers first .. last of the scan, planned as every
// front end plans one: the centre on the line from centre_first at first
// with step samples a layer, or searched when search is set; the half turns
// stitched as the plan decides. Yields each layer's image in turn.
class FormatJob {
 public:
  FormatJob(const SourceRecipe& recipe, long first, long last, bool search, double centre_first,
            double step, const JobSettings& job)
      : sink_(VolumeValueScale(job.pixel_size)) {
    CheckPixelSize(job.pixel_size);
    JobRequest request;
    request.caller.clear();
    recipe.Describe(&request);
    request.layers_given = true;
    request.first = first;
    request.last = last;
    Status named = ParseFilter(job.filter, &request.engine.filter);
    if (named.ok()) named = ParseBackProjection(job.method, &request.engine.method);
    if (!named.ok()) RaiseStatus(named);
    request.engine.filter_given = request.engine.method_given = true;
    request.sinogram_stages = job.stages;
    request.pixel_size = job.pixel_size;
    if (job.phase_delta_beta > 0.0) {
      // Phase retrieval: the values left out (0) are the file's.
      ProjectionStageRequest phase;
      phase.kind = ProjectionStageRequest::Kind::kPaganin;
      phase.paganin.delta_beta = job.phase_delta_beta;
      phase.paganin.energy_kev = job.phase_energy;
      phase.paganin.distance_m = job.phase_distance;
      phase.pixel_size_um = job.pixel_size;
      request.projection_stages.push_back(phase);
    }
    if (search) {
      request.centre.policy = CentrePolicy::kAutomatic;
    } else {
      request.centre.policy = CentrePolicy::kLine;
      request.centre.by_step = true;
      request.centre.layer = first;
      request.centre.first = centre_first;
      request.centre.step = step;
    }
    request.output.kind = OutputKind::kNone;
    Status status = Interruptible(&cancel_, [&] { return PlanJob(request, &plan_); });
    if (!status.ok()) RaiseStatus(status);
    StackSettings settings =
        JobStackSettings(plan_, plan_.geometry, first, last + 1, plan_.engine.device);
    // Ctrl-C stops the engine's run and the job between its steps.
    settings.engine.cancel = &cancel_;
    job_.reset(new StackJob(plan_.source.get(), plan_.stage_pointers(), &sink_, settings));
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

  std::string FrameName(int frame) const { return plan_.source->FrameName(frame); }
  double centre_first() const { return plan_.geometry.centre.At(plan_.first); }
  double centre_step() const { return plan_.geometry.centre.step; }

 private:
  JobPlan plan_;  // its own source, stages and geometry
  FloatArraySink sink_;
  std::unique_ptr<StackJob> job_;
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
    FormatJob job(recipe_, layer, layer, search, centre, 0.0, settings);
    auto item = job.Next();
    if (!item) RaiseText(Raise::kRuntime, "the stack job stored no slice");
    return std::make_tuple(std::get<1>(*item), std::get<2>(*item), std::get<3>(*item));
  }

  // A stack over layers first .. last (on a source of its own).
  FormatJob* Stack(long first, long last, bool search, double centre_first, double step,
                   const JobSettings& settings) {
    CheckLayer(first);
    CheckLayer(last);
    if (last < first)
      RaiseText(Raise::kValue, "last layer " + std::to_string(last) + " is before the first, " +
                                   std::to_string(first));
    CheckCentre(centre_first);
    CheckCentre(centre_first + step * static_cast<double>(last - first));
    // The job opens a source of its own, which reads no row past its last
    // layer.
    return new FormatJob(recipe_, first, last, search, centre_first, step, settings);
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
