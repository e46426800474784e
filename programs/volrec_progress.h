// What volrec shows of the passes: on a terminal, a bar updated in place
// (layers done, rate, time left); otherwise one line a layer stored,
// "layer\tminimum\tmaximum\tseconds" (wall seconds since the layer before).
// Black frames go to a stream of their own, each once, as the scan programs
// report them: "Warning \t  <frame>\t black". It keeps the job's latest
// figures (profile()) for --profile.
#pragma once

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "source.h"
#include "stack_job.h"

class VolrecProgress : public StackObserver {
 public:
  // out: a stream, or null to keep the lines (text()); bar: draw the bar
  // instead of the lines.
  VolrecProgress(FILE* out, bool bar, long layers);
  void Passed(const PassReport& report) override;
  // Black frames found from now on go to warnings, named by source (which
  // outlives this).
  void ReportBlackFrames(FILE* warnings, const SinogramSource* source);
  // Ends the bar's line (nothing for lines).
  void Close();
  const std::string& text() const { return text_; }
  // The job's figures as of the last pass (empty before the first).
  const StackProfile& profile() const { return profile_; }

 private:
  using Clock = std::chrono::steady_clock;
  void Put(const std::string& text);

  FILE* out_;
  bool bar_;
  long layers_, done_ = 0;
  Clock::time_point start_, last_;
  bool open_ = false;  // a bar is on the line
  std::string text_;
  FILE* warnings_ = nullptr;
  const SinogramSource* source_ = nullptr;
  std::set<int> black_;  // frames reported black
  StackProfile profile_;
};

// What --profile prints: seconds a layer of every part of the run (reading
// with the flat field and any projection stage, each sinogram stage by its
// record, the engine, writing), the threads of the engine and the stages,
// and the part that bounds the run, e.g.
//
//   profile: 24 layers, 0.412 s a layer; threads: engine 1, stages 1
//   profile: reading and flat field   0.031 s a layer
//   profile: rings=all                0.160 s a layer
//   profile: engine                   0.398 s a layer
//   profile: writing                  0.012 s a layer
//   profile: bound by the engine
//
// reading names what the source does ("reading and flat field", with
// "and phase retrieval" when a projection stage runs in it); stages holds
// the sinogram stages' records, in order.
std::string ProfileText(const StackProfile& profile, const std::string& reading,
                        const std::vector<std::string>& stages);

// "1:02:03", "2:03" or "0:05" for a number of seconds.
std::string ClockText(double seconds);
