/*
 * Turns a plan's output request into a slice sink and carries the volume through its completion.
 * Prepare picks the sink from the output kind: an HDF5 volume opened under its temporary, a 16-bit
 * TIFF folder, or a float TIFF folder. It keeps a raw pointer to the volume so that Finish, Place
 * and the keep-earlier calls forward only for volumes and do nothing for folders. The joined-file
 * calls manage the file that binds a volume's parts. Abandon undoes what Prepare made, and
 * SweepJobTemporaries deletes leftovers by name pattern.
 */
#include "job_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "float_tiff_sink.h"
#include "numbers.h"
#include "pending_temporaries.h"
#include "tiff_slice_sink.h"
#include "tiff_store.h"

namespace {

// Returns the caller's name followed by ": " for the front of error messages, or "" when the
// request has no caller.
std::string Prefix(const JobPlan& plan) {
  return plan.request.caller.empty() ? "" : plan.request.caller + ": ";
}

}  // namespace

// Records one centre per layer from first to end - 1, taken from the geometry's centre at each
// layer. The algorithm text is recorded only when the algorithm is not FBP.
VolumeRecord JobRecord(const JobPlan& plan, long first, long end) {
  VolumeRecord record;
  record.first_layer = first;
  record.layers = end - first;
  record.width = plan.geometry.width;
  record.angles = plan.geometry.engine_degrees;
  for (long k = first; k < end; ++k) record.centres.push_back(plan.geometry.centre.At(k));
  record.pixel_size = plan.request.pixel_size;
  record.filter = FilterName(plan.engine.filter);
  record.method = BackProjectionName(plan.engine.method);
  record.stages = plan.stage_records();
  record.frame = plan.geometry.frame();
  if (plan.request.algorithm.algorithm != Algorithm::kFbp)
    record.algorithm = AlgorithmText(plan.request.algorithm);
  return record;
}

Status JobOutput::Prepare(long first, long end, const std::string& path) {
  const OutputRequest& output = plan_.request.output;
  // A non-empty path replaces the plan's path, as a rank's part of a volume does.
  const std::string& dest = path.empty() ? output.path : path;
  struct stat st;
  // Any stat failure counts as "does not exist"; mkdir or the probe below then reports the real
  // error.
  const bool exists = stat(dest.c_str(), &st) == 0;
  if (output.kind == OutputKind::kVolume) {
    if (exists && S_ISDIR(st.st_mode))
      return FailErr(Failure::kBadArgument, 1, "%s'%s' is a folder, not a volume file\n",
                     Prefix(plan_).c_str(), dest.c_str());
    auto volume = std::make_unique<Hdf5VolumeSink>(dest, JobRecord(plan_, first, end));
    Status status = volume->Open();
    if (!status.ok()) return status;
    // The raw pointer is taken before ownership moves into sink_, and it stays valid for as long
    // as sink_ holds the volume.
    volume_ = volume.get();
    sink_ = std::move(volume);
    return Status{};
  }
  if (exists && !S_ISDIR(st.st_mode))
    return FailErr(Failure::kBadArgument, 1, "%s'%s' is not a folder\n", Prefix(plan_).c_str(),
                   dest.c_str());
  if (!exists) {
    // On EEXIST the folder appeared meanwhile and is used as it is, but made_folder_ stays empty,
    // so Abandon never removes a folder this call did not create.
    if (mkdir(dest.c_str(), 0777) == 0)
      made_folder_ = dest;
    else if (errno != EEXIST)
      return FailErr(Failure::kIo, 1, "%scannot create folder '%s': %s\n", Prefix(plan_).c_str(),
                     dest.c_str(), std::strerror(errno));
  }
  // Creating and then discarding a file proves the folder can be written before any work starts.
  OutputFile probe(dest + "/.volrec");
  if (!probe.Create())
    return FailErr(Failure::kIo, 1, "%scannot write in '%s': %s\n", Prefix(plan_).c_str(),
                   dest.c_str(), std::strerror(probe.error()));
  probe.Discard();
  const std::string stages = plan_.stage_records();
  const double pixel_size_um = plan_.request.pixel_size;
  const std::string name = FilterName(plan_.engine.filter);
  // With the Chesler filter, the 16-bit sink gets an empty filter name; the float description
  // below still uses the name.
  const std::string filter = plan_.engine.filter == Filter::kChesler ? "" : name;
  if (output.kind == OutputKind::kUint16Folder) {
    // No pixel size: 1 cm a sample, so the per-centimetre values of the
    // 16-bit map are the values per detector sample.
    const float pixel_size = pixel_size_um > 0 ? static_cast<float>(pixel_size_um) : 1e4f;
    auto sink = std::make_unique<TiffSliceSink>(dest, pixel_size, filter, stages,
                                                VolumeSliceName, pixel_size_um > 0);
    sink->set_frame(plan_.geometry.frame());
    sink_ = std::move(sink);
    return Status{};
  }
  char head[96];
  if (pixel_size_um > 0)
    std::snprintf(head, sizeof head, "units=1/cm\tpixel_size=%g", pixel_size_um);
  else
    std::snprintf(head, sizeof head, "units=1/sample");
  // Stages and the algorithm are appended only when present, so a plain FBP run has the header,
  // filter and method alone.
  std::string description = std::string(head) + "\tfilter=" + name + "\tmethod=" +
                            BackProjectionName(plan_.engine.method) + (stages.empty() ? "" : "\t" + stages);
  if (plan_.request.algorithm.algorithm != Algorithm::kFbp)
    description += "\talgorithm=" + AlgorithmText(plan_.request.algorithm);
  auto sink = std::make_unique<FloatTiffSliceSink>(dest, VolumeValueScale(pixel_size_um),
                                                    std::move(description),
                                                    PixelsPerCentimetre(pixel_size_um));
  sink->set_frame(plan_.geometry.frame());
  sink_ = std::move(sink);
  return Status{};
}

Status JobOutput::Commit() {
  // Place runs only after Finish succeeds; otherwise Finish's error is returned and the temporary
  // keeps its name.
  Status status = Finish();
  return status.ok() ? Place() : status;
}

Status JobOutput::Finish() { return volume_ != nullptr ? volume_->Finish() : Status{}; }

Status JobOutput::Place() { return volume_ != nullptr ? volume_->Place() : Status{}; }

Status JobOutput::PlaceKeepingEarlier() {
  return volume_ != nullptr ? volume_->PlaceKeepingEarlier() : Status{};
}

Status JobOutput::RestoreEarlier() {
  return volume_ != nullptr ? volume_->RestoreEarlier() : Status{};
}

void JobOutput::DropEarlier() {
  if (volume_ != nullptr) volume_->DropEarlier();
}

Status JobOutput::ReserveJoined() {
  struct stat st;
  // A folder at the path is refused before any OutputFile is made for it.
  if (stat(plan_.request.output.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return FailErr(Failure::kBadArgument, 1, "%s'%s' is a folder, not a volume file\n",
                   Prefix(plan_).c_str(), plan_.request.output.path.c_str());
  joined_ = std::make_unique<OutputFile>(plan_.request.output.path);
  return ReserveVolumeFile(joined_.get());
}

Status JobOutput::FinishJoined(const VolumeRecord& record,
                                  const std::vector<std::string>& part_names,
                                  const std::vector<long>& part_layers) {
  // Creates the joining file here if ReserveJoined was never called.
  if (joined_ == nullptr) joined_ = std::make_unique<OutputFile>(plan_.request.output.path);
  return WriteJoinedVolume(joined_.get(), record, part_names, part_layers);
}

Status JobOutput::PlaceJoined() {
  return joined_ != nullptr ? PlaceVolumeFile(joined_.get()) : Status{};
}

void JobOutput::Abandon() {
  // Resetting the sink before clearing volume_ means the raw pointer never outlives its owner.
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
    // Escapes *, ?, [ and the backslash itself, so "a*b.h5" becomes "a\*b.h5".
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

void SweepJobTemporaries(const OutputRequest& output, bool parts) {
  // Folder outputs leave slice files matching rec_*.tif and the probe file .volrec.
  if (output.kind != OutputKind::kVolume) {
    RemoveStaleTemporaries(output.path, "rec_*.tif");
    RemoveStaleTemporaries(output.path, ".volrec");
    return;
  }
  const size_t slash = output.path.rfind('/');
  const std::string name = slash == std::string::npos ? output.path : output.path.substr(slash + 1);
  const std::string folder = FolderOf(output.path);
  RemoveStaleTemporaries(folder, Literal(name));
  if (!parts) return;
  const size_t dot = name.rfind('.');
  // The part number goes before the last dot: "vol.h5" gives "vol.partNNNN.h5", and a name with no
  // dot gets the suffix at its end.
  const size_t cut = dot != std::string::npos ? dot : name.size();
  RemoveStaleTemporaries(folder, Literal(name.substr(0, cut)) + ".part[0-9][0-9][0-9][0-9]" +
                                     Literal(name.substr(cut)));
}

