/*
 * Reads the programs' engine settings from the environment and passes each engine step on to the
 * Engine. CBPFilter resolves the filter name. ProgramEngineOptions turns that name and
 * CBP_BACKPROJECTION into options, which InitCBP hands to Engine::Init. A slice run is BeginCBP
 * then EndCBP, and TermCBP releases the engine.
 */
#include "engine_calls.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kDefaultFilter[] = "chesler";

}  // namespace

const char* CBPFilter() {
  const char* name = std::getenv("CBP_FILTER");
  if (name == nullptr || name[0] == '\0') return kDefaultFilter;
  // Another package's name for a filter is recorded by the filter's own.
  Filter filter;
  // A name that ParseFilter rejects is returned unchanged, so ProgramEngineOptions fails on it
  // later.
  return ParseFilter(name, &filter).ok() ? FilterName(filter) : name;
}

// Compares the resolved name, so any name that resolves to the filter called "chesler" also counts
// as the default.
bool DefaultFilter() { return std::strcmp(CBPFilter(), kDefaultFilter) == 0; }

Status ProgramEngineOptions(int device, EngineOptions* options) {
  *options = EngineOptions();
  options->device = device;
  // When the filter name fails to parse, CBP_BACKPROJECTION is never read.
  Status status = ParseFilter(CBPFilter(), &options->filter);
  if (!status.ok()) return status;
  // The back-projection by name (unset or empty: the default).
  const char* method = std::getenv("CBP_BACKPROJECTION");
  if (method != nullptr && method[0] != '\0')
    status = ParseBackProjection(method, &options->method);
  return status;
}

Status InitCBP(Engine* engine, int N, int M, double*** rows) {
  EngineOptions options;
  Status status = ProgramEngineOptions(kDeviceFromEnvironment, &options);
  if (status.ok()) status = engine->Init(N, M, options);
  *rows = status.ok() ? engine->rows() : nullptr;
  return status;
}

Status BeginCBP(Engine* engine, double dx, double centre, double offset) {
  return engine->Begin(dx, centre, offset);
}

Status EndCBP(Engine* engine, double*** slice) { return engine->End(slice); }

Status CBP(Engine* engine, double dx, double centre, double offset, double*** slice) {
  return engine->Run(dx, centre, offset, slice);
}

Status TermCBP(Engine* engine) { return engine->Term(); }
