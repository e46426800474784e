#include "engine_calls.h"

#include <cstdlib>

#include "engine.h"
#include "report.h"

namespace {

// Released at the end of the process, whichever way it ends, if TermCBP has
// not released it before.
Engine& ProgramEngine() {
  static Engine engine;
  return engine;
}

// The programs' engine options from the environment: CBP_BACKPROJECTION
// names the back-projection (unset or empty: the default). The engine
// refuses an unknown name with the known ones.
EngineOptions OptionsFromEnvironment() {
  EngineOptions options;
  const char* method = std::getenv("CBP_BACKPROJECTION");
  if (method != nullptr && method[0] != '\0') options.method = method;
  return options;
}

void Check(const Status& status) {
  if (status.ok()) return;
  Report(status);
  std::exit(1);
}

}  // namespace

double** InitCBP(int N, int M) {
  Engine& engine = ProgramEngine();
  const Status status = engine.Init(N, M, OptionsFromEnvironment());
  if (status.code == kEngineNoMemory) return nullptr;
  Check(status);
  return engine.rows();
}

void BeginCBP(double dx, double axis, double offset) {
  Check(ProgramEngine().Begin(dx, axis, offset));
}

double** EndCBP() {
  double** f = nullptr;
  Check(ProgramEngine().End(&f));
  return f;
}

double** CBP(double dx, double axis, double offset) {
  double** f = nullptr;
  Check(ProgramEngine().Run(dx, axis, offset, &f));
  return f;
}

void TermCBP() { Check(ProgramEngine().Term()); }
