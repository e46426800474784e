/*
 * Parses the stack command line, runs the start-up checks and drives a stack job over a scan
 * folder, printing one line per stored layer. ReadStackArguments fills StackArgs, and CheckStack
 * reads the log and the first layer's dark row into the Scan. RunStackLayers then takes that Scan,
 * builds the sinogram stages, the optional phase stage and the algorithm from the environment,
 * joins a ScanFolderSource, a TiffSliceSink and an observer into a StackJob, and turns its status
 * into the exit code. StackLines either streams each line at once or keeps it in its text, and
 * Lines pairs it with the stop function asked between passes.
 */
#include "stack_run.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "engine_calls.h"
#include "numbers.h"
#include "report.h"
#include "scan_source.h"
#include "layer_refiner.h"
#include "slice_algorithm.h"
#include "settings.h"
#include "stage_calls.h"
#include "tiff_slice_sink.h"

// Four required arguments plus up to two optional ones give argc from 5 to 7.
Status ReadStackArguments(int argc, char** argv, StackArgs* args) {
  if (argc < 5 || argc > 7) {
    Status usage = FailErr(Failure::kBadArgument, 1,
                           "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    AddErr(&usage, "default pixel size 1.0um\n");
    return usage;
  }
  // Layers are whole numbers within the int range; centres decimal numbers
  // of samples.
  const char* names[] = {"L1", "C1", "L2", "C2"};
  int32_t layers[2];
  for (int k = 0; k < 2; ++k) {
    // Only the layers are checked here: k=1 gives index 3, so argv[3] is read and names[2] ("L2")
    // names it in the refusal.
    const int index = 2 * k + 1;
    if (IntArgument(argv[index], &layers[k])) continue;
    Status refused = FailErr(Failure::kBadArgument, 1, "%s '%s' is out of range\n",
                             names[index - 1], argv[index]);
    AddErr(&refused, "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    AddErr(&refused, "default pixel size 1.0um\n");
    return refused;
  }
  args->L1 = layers[0];
  // Stored as the last layer + 1 and widened first, so an argument of 9 gives 10 and INT32_MAX + 1
  // cannot overflow.
  args->L2 = static_cast<int64_t>(layers[1]) + 1;
  args->C1 = DecimalArgument(argv[2]);
  args->C2 = DecimalArgument(argv[4]);
  args->pixel_size = argc > 5 ? static_cast<float>(DecimalArgument(argv[5])) : 1.0f;
  const double offset_degrees = argc > 6 ? DecimalArgument(argv[6]) : 0.0;
  args->offset = Radians(offset_degrees);
  // Numbers that cannot make a meaningful slice are refused before any work.
  if (!CentreUsable(args->C1))
    return FailErr(Failure::kBadArgument, 1, "bad C1 '%s' : %s\n", argv[2], kCentreNeed);
  if (!CentreUsable(args->C2))
    return FailErr(Failure::kBadArgument, 1, "bad C2 '%s' : %s\n", argv[4], kCentreNeed);
  if (!PixelSizeUsable(args->pixel_size))
    return FailErr(Failure::kBadArgument, 1, "bad pixel size '%s' : %s\n", argv[5], kPixelSizeNeed);
  if (!OffsetUsable(offset_degrees))
    return FailErr(Failure::kBadArgument, 1, "bad offset angle '%s' : %s\n", argv[6], kOffsetNeed);
  return Status{};
}

namespace {

// Prints status on out and err (its two channels), in order.
void Print(const Status& status, FILE* out, FILE* err) {
  for (const Message& message : status.messages) {
    // Flushing out before each error message keeps the printed order the same as the messages'
    // order when both streams reach one terminal.
    if (message.channel == Channel::kErr) std::fflush(out);
    std::fputs(message.text.c_str(), message.channel == Channel::kOut ? out : err);
  }
}

}  // namespace

int CheckStack(const StackArgs& args, Scan* scan, bool loud) {
  // Quiet start-ups keep what they would print, and print it on standard
  // error only when they fail.
  Status said;
  // In the loud case said holds only this message, since say reported the earlier ones directly;
  // quietly, everything gathered so far goes to standard error.
  auto fail = [&](const char* message) {
    AddErr(&said, "%s\n", message);
    if (loud) {
      Report(said);
    } else {
      Print(said, stderr, stderr);
    }
    return 1;
  };
  auto say = [&](const Status& status) {
    if (loud) {
      Report(status);
    } else {
      AppendMessages(&said, status);
    }
  };
  const Status log = scan->ReadLog();
  say(log);
  if (!log.ok()) {
    std::string text = "canot read 'output.log' ! (" + std::to_string(log.code) + ")";
    return fail(text.c_str());
  }
  // A negative layer is refused before any frame is read at it.
  if (args.L1 < 0) return fail("Bad L1.");
  Status dark = scan->ReadDarkHeader();
  std::vector<int16_t> row;
  // The row is read only when the dark header was read.
  if (dark.ok()) dark = scan->ReadDark(args.L1, &row);
  say(dark);
  if (!dark.ok()) {
    std::string text = "something wrong in dark file (" + std::to_string(dark.code) + ")";
    return fail(text.c_str());
  }
  // L2 is one past the last layer, so a last layer of height - 1 passes: height 100 and an
  // argument of 99 give args.L2 = 100.
  if (scan->height() < args.L2) return fail("Bad L2.");
  // args.L1 equal to args.L2 (an L2 argument of L1 - 1) passes as an empty range.
  if (args.L1 > args.L2) return fail("Bad L1 and L2.");
  return 0;
}

CentreLine StackCentreLine(const StackArgs& args) {
  CentreLine line;
  line.first_layer = static_cast<long>(args.L1);
  line.first_centre = args.C1;
  // The step is per layer over the whole range: L1=0, L2 argument 9 (args.L2=10), C1=100 and
  // C2=110 give a step of 1.0, so layer 9 gets 109.
  line.step = (args.C2 - args.C1) / static_cast<double>(args.L2 - args.L1);
  return line;
}

void StackLines::Put(const std::string& text) {
  // Without a stream the text is kept for text(); with one it is flushed at once, so each line
  // shows as soon as its layer is stored.
  if (out_ == nullptr) {
    text_ += text;
    return;
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void StackLines::Passed(const PassReport& report) {
  std::string warnings;
  if (report.sinogram != nullptr)
    for (int frame : report.sinogram->black_frames) warnings += "Warn " + std::to_string(frame) + "\t";
  // With a warnings stream the black frames go there and are cleared, so the layer's line leaves
  // them out.
  if (warnings_ != nullptr) {
    std::fputs(warnings.c_str(), warnings_);
    std::fflush(warnings_);
    warnings.clear();
  }
  // A pass that stored nothing puts only its warnings, which then begin the next stored layer's
  // line.
  if (!report.stored) {
    Put(warnings);  // the first layer's, before any line
    return;
  }
  char figures[128];
  std::snprintf(figures, sizeof figures, "%lf\t%lf\t%lf\n", report.extremes.minimum,
                report.extremes.maximum, report.seconds);
  Put(std::to_string(report.stored_layer) + "\t" + warnings + figures);
}

namespace {

// Asks the program's stop function between passes.
class Lines : public StackObserver {
 public:
  Lines(StackLines* lines, bool (*stop)()) : lines_(lines), stop_(stop) {}
  void Passed(const PassReport& report) override { lines_->Passed(report); }
  // With no stop function the run is never asked to end early.
  bool StopRequested() override { return stop_ != nullptr && stop_(); }

 private:
  StackLines* lines_;
  bool (*stop_)();
};

}  // namespace

int RunStackLayers(const StackArgs& args, Scan scan, int64_t first, int64_t end, int device,
                   StackLines* lines, bool (*stop)(), FILE* out, FILE* err) {
  // owned keeps the stages alive for the whole job; stages is the plain-pointer view the job
  // takes.
  std::vector<std::unique_ptr<SinogramStage>> owned;
  Status made = MakeProgramStages(&owned);
  if (!made.ok()) {
    Print(made, out, err);
    return 1;
  }
  std::shared_ptr<ProjectionStage> phase;
  made = ProgramPhaseStage(args.pixel_size, &phase);
  if (!made.ok()) {
    Print(made, out, err);
    return 1;
  }
  std::vector<SinogramStage*> stages;
  for (const auto& stage : owned) stages.push_back(stage.get());
  // CBP_ALGORITHM: an iterative algorithm refines each layer's slice, and
  // the slices record its settings after the stages'.
  AlgorithmSettings algorithm;
  const Status chosen = AlgorithmFromEnvironment(&algorithm);
  if (!chosen.ok()) {
    Print(chosen, out, err);
    return 1;
  }
  std::string records = StageRecords(owned, "\t");
  // With stages "zingers=0.1" this gives "zingers=0.1\talgorithm=..."; with no stages there is no
  // leading tab.
  if (algorithm.algorithm != Algorithm::kFbp)
    records += (records.empty() ? "" : "\t") + std::string("algorithm=") + AlgorithmText(algorithm);
  ScanFolderSource source(std::move(scan));
  if (phase) {
    // The phase stage is given the default block size and end - 1, the last layer of this call.
    made = source.UseProjectionStage(phase, kDefaultBlockBytes, static_cast<long>(end) - 1);
    if (!made.ok()) {
      Print(made, out, err);
      return 1;
    }
  }
  TiffSliceSink sink("", args.pixel_size, DefaultFilter() ? "" : CBPFilter(),
                     PhaseRecord(phase, records));
  StackSettings settings;
  // range_first stays at L1 while first may lie later, so a block of the range gets the same
  // centres as the whole range.
  settings.range_first = static_cast<long>(args.L1);
  settings.first = static_cast<long>(first);
  settings.end = static_cast<long>(end);
  settings.centre = StackCentreLine(args);
  settings.offset = args.offset;
  const Status options = ProgramEngineOptions(device, &settings.engine);
  if (!options.ok()) {
    Print(options, out, err);
    return 1;
  }
  // The refiner must outlive RunStack, and it is attached only for an algorithm other than FBP.
  IterativeRefiner refiner(algorithm, nullptr);
  if (algorithm.algorithm != Algorithm::kFbp) settings.refiner = &refiner;
  StackJob job(&source, stages, &sink, settings);
  Lines observer(lines, stop);
  const Status status = RunStack(&job, &observer);
  // Success and a stop both end without printing messages, their status coming from
  // ScanProgramStatus with the set-up place.
  if (status.ok() || status.kind == Failure::kStopped)
    return ScanProgramStatus(status, FailurePlace::kSetUp);
  Print(status, out, err);
  std::fflush(out);
  // A frame that fails while a sinogram is built ends the run as the scan
  // programs end it there; the dark row is part of the set-up.
  const bool frame = job.failed_step() == StackStep::kRead && status.code != kScanSourceDarkFailed;
  return ScanProgramStatus(status, frame ? FailurePlace::kFrameRead : FailurePlace::kSetUp);
}
