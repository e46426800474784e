/*
 * Turns each pass report from the stack job into what the user sees. Passed keeps the latest
 * profile and prints each black frame once to the stream given by ReportBlackFrames. For each
 * stored layer it writes either a tab-separated line or a redrawn bar through Put, which keeps the
 * text in text_ when there is no stream. Close ends a bar's line. ProfileText turns a StackProfile
 * into seconds a layer for each part and names the part that bounds the run.
 */
#include "volrec_progress.h"

#include <algorithm>
#include <cmath>

std::string ClockText(double seconds) {
  // Negative, NaN or infinite seconds show as 0:00. For example, 3723.4 rounds to 3723, which is
  // at least 3600, so it prints "1:02:03".
  const long total = seconds > 0 && std::isfinite(seconds) ? std::lround(seconds) : 0;
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

VolrecProgress::VolrecProgress(FILE* out, bool bar, long layers)
    : out_(out), bar_(bar), layers_(layers), start_(Clock::now()), last_(start_) {}

void VolrecProgress::Put(const std::string& text) {
  // Without a stream, the lines build up in text_ for the caller to read through text().
  if (out_ == nullptr) {
    text_ += text;
    return;
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void VolrecProgress::ReportBlackFrames(FILE* warnings, const SinogramSource* source) {
  warnings_ = warnings;
  source_ = source;
}

void VolrecProgress::Passed(const PassReport& report) {
  if (report.profile != nullptr) profile_ = *report.profile;
  if (warnings_ != nullptr && source_ != nullptr && report.sinogram != nullptr) {
    // black_ remembers the frames already reported, so a frame found black in several passes is
    // warned of once. This happens only after ReportBlackFrames was given both a stream and a
    // source.
    for (int frame : report.sinogram->black_frames)
      if (black_.insert(frame).second)
        std::fprintf(warnings_, "Warning \t  %s\t black\n", source_->FrameName(frame).c_str());
    std::fflush(warnings_);
  }
  // A pass that stored no layer updates only the profile and the warnings. It neither counts in
  // done_ nor resets last_, so the next stored layer's seconds include it.
  if (!report.stored) return;
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - last_).count();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  last_ = now;
  ++done_;
  char line[256];
  if (!bar_) {
    std::snprintf(line, sizeof line, "%ld\t%g\t%g\t%.3f\n", report.stored_layer,
                  report.extremes.minimum, report.extremes.maximum, seconds);
    Put(line);
    return;
  }
  const int width = 30;
  // With a width of 30 and 7 of 24 layers done, 30*7/24 gives 8 '#' and 22 '.'. With layers_ at 0
  // the bar shows full.
  const int filled = layers_ > 0 ? static_cast<int>(width * done_ / layers_) : width;
  const double rate = elapsed > 0 ? done_ / elapsed : 0.0;
  // Time left comes from the mean rate since the start. For example, 7 layers in 14 s is 0.5
  // layers/s, so 17 layers left gives 34 s, shown as "0:34".
  const double left = rate > 0 ? (layers_ - done_) / rate : 0.0;
  // The line starts with \r and has no newline, so each pass overwrites the bar; open_ tells Close
  // to end the line.
  std::snprintf(line, sizeof line, "\r[%s%s] %ld/%ld layers  %.2f layers/s  %s left ",
                std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), done_,
                layers_, rate, ClockText(left).c_str());
  Put(line);
  open_ = true;
}

void VolrecProgress::Close() {
  if (open_) Put("\n");
  open_ = false;
}

std::string ProfileText(const StackProfile& profile, const std::string& reading,
                        const std::vector<std::string>& stages) {
  // With zero layers the totals are divided by 1, so the figures show the totals instead of
  // dividing by zero.
  const double layers = profile.layers > 0 ? static_cast<double>(profile.layers) : 1.0;
  struct Part {
    std::string name;
    double seconds;  // a layer
  };
  std::vector<Part> upstream = {{reading, profile.read / layers}};
  for (size_t i = 0; i < profile.stages.size(); ++i)
    upstream.push_back({i < stages.size() ? stages[i] : "stage " + std::to_string(i + 1),
                        profile.stages[i] / layers});
  const Part engine = {"engine", profile.engine / layers};
  const Part writing = {"writing", profile.store / layers};
  // Names are padded to the longest of the engine's and the upstream parts' names, so the seconds
  // line up.
  size_t width = engine.name.size();
  for (const Part& part : upstream) width = std::max(width, part.name.size());
  char line[512];
  std::snprintf(line, sizeof line, "profile: %ld layers, %.3f s a layer; threads: engine %d, stages %d\n",
                profile.layers, profile.wall / layers, profile.threads.engine,
                profile.threads.stages);
  std::string text = line;
  auto put = [&](const Part& part) {
    std::snprintf(line, sizeof line, "profile: %-*s %.3f s a layer\n", static_cast<int>(width),
                  part.name.c_str(), part.seconds);
    text += line;
  };
  for (const Part& part : upstream) put(part);
  put(engine);
  put(writing);
  // The storing thread waits for whatever holds the run back: for the
  // engine, or for a filtered layer (then the slowest of reading and the
  // stages, which work side by side); when it hardly waits, writing does.
  const Part* bound = &writing;
  const double waited = profile.wait_for_engine + profile.wait_for_layers;
  // For example, with store 2 s, wait_for_engine 5 and wait_for_layers 1, the waits total 6 > 2
  // and the engine wait is the larger, so the run is bound by the engine. A larger layer wait
  // picks the slowest upstream part, and a tie keeps the earlier one.
  if (waited > profile.store) {
    if (profile.wait_for_engine >= profile.wait_for_layers) {
      bound = &engine;
    } else {
      bound = &upstream[0];
      for (const Part& part : upstream)
        if (part.seconds > bound->seconds) bound = &part;
    }
  }
  // The bound part is matched to the engine by address, which gives the wording "the engine".
  text += "profile: bound by " + (bound == &engine ? std::string("the engine") : bound->name) + "\n";
  return text;
}
