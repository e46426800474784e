#include "engine_calls.h"

#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "report.h"

namespace {

const char kDefaultFilter[] = "chesler";

// Released at the end of the process, whichever way it ends, if TermCBP has
// not released it before.
Engine& ProgramEngine() {
  static Engine engine;
  return engine;
}


void Check(const Status& status) {
  if (status.ok()) return;
  Report(status);
  std::exit(1);
}

}  // namespace

const char* CBPFilter() {
  const char* name = std::getenv("CBP_FILTER");
  return name != nullptr && name[0] != '\0' ? name : kDefaultFilter;
}

bool DefaultFilter() { return std::strcmp(CBPFilter(), kDefaultFilter) == 0; }

EngineOptions ProgramEngineOptions(int device) {
  EngineOptions options;
  options.device = device;
  options.filter = CBPFilter();
  // The back-projection by name (unset or empty: the default); the engine
  // refuses an unknown name with the known ones.
  const char* method = std::getenv("CBP_BACKPROJECTION");
  if (method != nullptr && method[0] != '\0') options.method = method;
  return options;
}

double** InitCBP(int N, int M) {
  Engine& engine = ProgramEngine();
  const Status status = engine.Init(N, M, ProgramEngineOptions());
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
