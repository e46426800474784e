// The sinogram stages for Python: their settings as a typed object built from
// keyword arguments (or from a setting text, as CBP_RINGS takes it), and the
// stages run on a copy of the caller's sinogram.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "raise_status.h"
#include "sinogram_stages.h"
#include "stage_settings.h"
#include "stages_python.h"

namespace {

using SinogramArray = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using DoubleArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

// A refused setting: TypeError for a value of the wrong kind, else ValueError.
void RaiseSetting(const Status& status) {
  // kStageWrongKind is the code for a value of the wrong kind, and it becomes TypeError. Every
  // other refusal goes through the package's table.
  if (status.code == kStageWrongKind) throw nb::type_error(StatusText(status).c_str());
  RaiseStatus(status);
}

// A Python value as a stage parameter: bool, int, float or str.
StageValue ValueOf(const std::string& name, nb::handle value) {
  PyObject* object = value.ptr();
  // bool is checked before int because Python's bool is a subclass of int, so PyLong_Check also
  // accepts True and False.
  if (PyBool_Check(object)) return StageValue::Flag(object == Py_True);
  if (PyLong_Check(object)) {
    int overflow = 0;
    // overflow becomes +1 or -1 when the int does not fit in a long long. For example, 2**70 gives
    // +1.
    const long long integer = PyLong_AsLongLongAndOverflow(object, &overflow);
    // Beyond 64 bits: out of every range, shown as a number.
    if (overflow != 0) return StageValue::Number(overflow > 0 ? HUGE_VAL : -HUGE_VAL);
    return StageValue::Integer(integer);
  }
  if (PyFloat_Check(object)) return StageValue::Number(PyFloat_AsDouble(object));
  if (PyUnicode_Check(object)) return StageValue::Text(nb::cast<std::string>(value));
  // Anything else is refused with its type name. For example, None gives "... not NoneType".
  const std::string type = nb::cast<std::string>(nb::str(value.type().attr("__name__")));
  throw nb::type_error((name + " must be a number, true/false or a name, not " + type).c_str());
}

// Keys must be str. Values are converted in the dict's order and handed to MakeRingSettings. The
// settings change only when it accepts them, so a refused call leaves earlier ring settings as
// they were.
void SetRings(SinogramStageSettings* settings, const std::string& method, nb::dict parameters) {
  StageParameters typed;
  for (auto item : parameters) {
    if (!nb::isinstance<nb::str>(item.first))
      throw nb::type_error("ring removal parameters are named by str");
    const std::string name = nb::cast<std::string>(item.first);
    typed.emplace_back(name, ValueOf(name, item.second));
  }
  RingSettings ring;
  const Status status = MakeRingSettings(method, typed, &ring);
  if (!status.ok()) RaiseSetting(status);
  settings->rings = true;
  settings->ring = ring;
}

// The text is parsed whole by ReadRingSettings. As with set_rings, the settings change only when
// the text is accepted.
void ReadRings(SinogramStageSettings* settings, const std::string& text) {
  RingSettings ring;
  const Status status = ReadRingSettings(text, &ring);
  if (!status.ok()) RaiseSetting(status);
  settings->rings = true;
  settings->ring = ring;
}

// The threshold is checked before anything is stored, so a refused threshold leaves zinger removal
// as it was.
void SetZingers(SinogramStageSettings* settings, double threshold) {
  const Status status = CheckZingerThreshold(threshold);
  if (!status.ok()) RaiseSetting(status);
  settings->zingers = true;
  settings->zinger_threshold = threshold;
}

// The records the stages leave in slices ("zingers=0.1", "rings=...").
std::vector<std::string> Describe(const SinogramStageSettings& settings) {
  std::vector<std::string> records;
  // The stages are built from the settings, so settings that cannot be built raise here as well.
  for (const auto& stage : MakeStagesOrRaise(settings)) records.push_back(stage->Describe());
  return records;
}

// Runs the stages on a copy of the sinogram and hands the copy to Python.
DoubleArray ApplyStages(const SinogramArray& sinogram, const SinogramStageSettings& settings) {
  const size_t projections = sinogram.shape(0), width = sinogram.shape(1);
  // Empty sinograms and sides above 2^30 are refused. The limit keeps both sides within int for
  // the casts below; for example, 1073741825 columns is refused.
  if (projections < 1 || width < 1 || projections > 1u << 30 || width > 1u << 30)
    RaiseText(Raise::kValue, "sinogram of " + std::to_string(projections) + " x " +
                                 std::to_string(width) + " values cannot be filtered");
  std::vector<std::unique_ptr<SinogramStage>> stages = MakeStagesOrRaise(settings);
  // The LayerSinogram lives on the heap and is owned by the capsule. The returned array views its
  // values buffer after this call returns, with no further copy.
  auto* layer = new LayerSinogram();
  nb::capsule owner(layer, [](void* p) noexcept { delete static_cast<LayerSinogram*>(p); });
  layer->projections = static_cast<int>(projections);
  layer->width = static_cast<int>(width);
  Status status;
  {
    nb::gil_scoped_release release;
    // The copy and the stages run without the lock. A bad_alloc from either becomes a kNoMemory
    // status, and so a MemoryError, instead of escaping into nanobind without the lock.
    try {
      layer->values.assign(sinogram.data(), sinogram.data() + projections * width);
      status = ApplySinogramStages(StagePointers(stages), layer);
    } catch (const std::bad_alloc&) {
      status = FailErr(Failure::kNoMemory, 2, "memory allocation error.\n");
    }
  }
  if (!status.ok()) RaiseStatus(status);
  return DoubleArray(layer->values.data(), {projections, width}, owner);
}

}  // namespace

// Builds the stages with the lock held. A refusal is raised through RaiseSetting, so a value of
// the wrong kind raises TypeError.
std::vector<std::unique_ptr<SinogramStage>> MakeStagesOrRaise(
    const SinogramStageSettings& settings) {
  std::vector<std::unique_ptr<SinogramStage>> stages;
  const Status status = MakeSinogramStages(settings, &stages);
  if (!status.ok()) RaiseSetting(status);
  return stages;
}

// Plain pointers for ApplySinogramStages. They stay valid only while the owning vector lives.
std::vector<SinogramStage*> StagePointers(
    const std::vector<std::unique_ptr<SinogramStage>>& stages) {
  std::vector<SinogramStage*> pointers;
  for (const auto& stage : stages) pointers.push_back(stage.get());
  return pointers;
}

void BindStages(nb::module_& m) {
  // rings and zingers are read-only from Python. They change only through set_rings, read_rings
  // and set_zingers, each of which checks its values first.
  nb::class_<SinogramStageSettings>(
      m, "StageSettings",
      "The sinogram stages of a call, typed (see cbp.remove_stripes, cbp.remove_zingers).")
      .def(nb::init<>())
      .def("set_rings", &SetRings, nb::arg("method"), nb::arg("parameters"),
           "Stripe removal by method name and its parameters by name (bool, int, float, str).")
      .def("read_rings", &ReadRings, nb::arg("text"),
           "Stripe removal from a setting text, as CBP_RINGS takes it.")
      .def("set_zingers", &SetZingers, nb::arg("threshold"), "Zinger removal at a threshold.")
      .def_ro("rings", &SinogramStageSettings::rings)
      .def_ro("zingers", &SinogramStageSettings::zingers)
      .def("describe", &Describe, "The records the stages leave in slices, in order.");
  m.def("apply_stages", &ApplyStages, nb::arg("sinogram"), nb::arg("settings"),
        "The stages on a copy of an M x N float64 sinogram (zingers, then stripes).");
  m.def("known_ring_methods", &RingMethodNames, "The stripe removal methods.");
}
