#include "engine_calls.h"

#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "report.h"

namespace {

const char kDefaultFilter[] = "chesler";

// Never destroyed: however the process ends, nothing waits for the engine's
// work in an exit handler (a run that cannot finish would hang the exit); the
// operating system takes back what TermCBP has not released.
Engine& ProgramEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

void Check(const Status& status) {
  if (status.ok()) return;
  Report(status);
  std::exit(1);
}

}  // namespace

const char* CBPFilter() {
  const char* name = std::getenv("CBP_FILTER");
  if (name == nullptr || name[0] == '\0') return kDefaultFilter;
  // Another package's name for a filter is recorded by the filter's own.
  Filter filter;
  return ParseFilter(name, &filter).ok() ? FilterName(filter) : name;
}

bool DefaultFilter() { return std::strcmp(CBPFilter(), kDefaultFilter) == 0; }

Status ProgramEngineOptions(int device, EngineOptions* options) {
  *options = EngineOptions();
  options->device = device;
  Status status = ParseFilter(CBPFilter(), &options->filter);
  if (!status.ok()) return status;
  // The back-projection by name (unset or empty: the default).
  const char* method = std::getenv("CBP_BACKPROJECTION");
  if (method != nullptr && method[0] != '\0')
    status = ParseBackProjection(method, &options->method);
  return status;
}

double** InitCBP(int N, int M) {
  Engine& engine = ProgramEngine();
  EngineOptions options;
  Check(ProgramEngineOptions(kDeviceFromEnvironment, &options));
  const Status status = engine.Init(N, M, options);
  if (status.code == kEngineNoMemory) return nullptr;
  Check(status);
  return engine.rows();
}

// The engine takes the rotation centre, the negative of the axis.
void BeginCBP(double dx, double axis, double offset) {
  Check(ProgramEngine().Begin(dx, -axis, offset));
}

double** EndCBP() {
  double** f = nullptr;
  Check(ProgramEngine().End(&f));
  return f;
}

double** CBP(double dx, double axis, double offset) {
  double** f = nullptr;
  Check(ProgramEngine().Run(dx, -axis, offset, &f));
  return f;
}

void TermCBP() { Check(ProgramEngine().Term()); }
