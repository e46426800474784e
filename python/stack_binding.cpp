// A stack of a scan folder's layers for Python, through the pipeline's stack
// job: the layers come one at a time, in layer order, while the engine
// already back-projects the next. The interpreter lock is let go while the
// job works; Ctrl-C stops it between its steps and the engine's run.
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "array_sink.h"
#include "bindings.h"
#include "interruptible.h"
#include "numbers.h"
#include "raise_status.h"
#include "scan.h"
#include "scan_source.h"
#include "slice_image.h"
#include "stack_job.h"

namespace {

using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

class PyStack {
 public:
  // Layers first .. last of the scan in folder, the centre on the line
  // through centre_first at first with step samples a layer (as the format
  // scans' stacks take it), pixel size in micrometres, offset in degrees.
  PyStack(const std::string& folder, long first, long last, double centre_first, double step,
          double pixel_size, double offset, const std::string& filter, const std::string& method,
          double phase_delta_beta, double phase_energy, double phase_distance)
      : sink_(static_cast<float>(pixel_size)) {
    const long end = last + 1;
    if (!std::isfinite(centre_first) || !std::isfinite(step))
      RaiseText(Raise::kValue, "centres must be finite numbers");
    if (!PixelSizeStorable(pixel_size))
      RaiseText(Raise::kValue, "pixel size must be a finite number of micrometres from 0.001 on");
    if (!std::isfinite(offset)) RaiseText(Raise::kValue, "offset must be a finite number");
    Scan scan = OpenScanFolder(folder);
    if (first < 0 || end <= first || end > scan.height())
      RaiseText(Raise::kValue, "layers " + std::to_string(first) + " to " +
                                   std::to_string(end - 1) + " are not rows of the scan (0 to " +
                                   std::to_string(scan.height() - 1) + ")");
    if (scan.projections() < 1)
      RaiseText(Raise::kValue, "the scan log lists no projections");
    std::shared_ptr<ProjectionStage> phase =
        ScanPhaseStage(phase_delta_beta, phase_energy, phase_distance,
                       static_cast<double>(static_cast<float>(pixel_size)));
    source_.reset(new ScanFolderSource(std::move(scan)));
    if (phase) {
      const Status staged = source_->UseProjectionStage(phase, kDefaultBlockBytes, last);
      if (!staged.ok()) RaiseStatus(staged);
    }
    StackSettings settings;
    settings.range_first = settings.first = first;
    settings.end = end;
    settings.centre.first_layer = first;
    settings.centre.first_centre = centre_first;
    settings.centre.step = step;
    settings.engine.cancel = &cancel_;
    settings.offset = Radians(offset);
    Status named = ParseFilter(filter, &settings.engine.filter);
    if (named.ok()) named = ParseBackProjection(method, &settings.engine.method);
    if (!named.ok()) RaiseStatus(named);
    job_.reset(new StackJob(source_.get(), {}, &sink_, settings));
    const Status status = Interruptible(&cancel_, [&] { return job_->Start(); });
    if (!status.ok()) RaiseStatus(status);
  }

  // The next layer: (layer, N x N values per centimetre, black frames found
  // while reading the layers since the last one), or None after the last.
  std::optional<std::tuple<long, DoubleArray, std::vector<int>>> Next() {
    if (cancel_.load()) RaiseText(Raise::kRuntime, "the stack was interrupted");
    std::vector<int> black;
    PassReport report;
    const Status status = Interruptible(&cancel_, [&] {
      Status passed;
      while (!job_->done()) {
        passed = job_->Pass(&report);
        if (!passed.ok()) break;
        if (report.read)
          black.insert(black.end(), report.sinogram->black_frames.begin(),
                       report.sinogram->black_frames.end());
        if (report.stored) break;
      }
      if (passed.ok() && job_->done() && !finished_) {
        finished_ = true;
        passed = job_->Finish();
      }
      return passed;
    });
    if (!status.ok()) RaiseStatus(status);
    if (!report.stored) return std::nullopt;
    const size_t N = static_cast<size_t>(sink_.width());
    auto* values = new std::vector<double>(sink_.values(), sink_.values() + N * N);
    nb::capsule owner(values, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    return std::make_tuple(report.stored_layer, DoubleArray(values->data(), {N, N}, owner),
                           std::move(black));
  }

  std::string FrameName(int frame) const { return source_->FrameName(frame); }

 private:
  ArraySliceSink sink_;
  std::unique_ptr<ScanFolderSource> source_;
  std::unique_ptr<StackJob> job_;
  bool finished_ = false;
  std::atomic<bool> cancel_{false};  // set by Ctrl-C: the engine's and the job's
};

}  // namespace

void BindStack(nb::module_& m) {
  nb::class_<PyStack>(m, "ScanStack", "A stack of a scan folder's layers (see cbp.Scan.stack).")
      .def(nb::init<const std::string&, long, long, double, double, double, double,
                    const std::string&, const std::string&, double, double, double>(),
           nb::arg("folder"), nb::arg("first"), nb::arg("last"), nb::arg("centre_first"),
           nb::arg("step"), nb::arg("pixel_size"), nb::arg("offset"),
           nb::arg("filter") = "chesler", nb::arg("method") = "direct",
           nb::arg("phase_delta_beta") = 0.0, nb::arg("phase_energy") = 0.0,
           nb::arg("phase_distance") = 0.0)
      .def("next", &PyStack::Next)
      .def("frame_name", &PyStack::FrameName, nb::arg("frame"));
}
