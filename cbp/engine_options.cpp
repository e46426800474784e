// The engine's options by name: the filters and back-projections users choose
// with CBP_FILTER, CBP_BACKPROJECTION and Python's arguments.
#include <string>
#include <vector>

#include "engine.h"
#include "fourier_step.h"

namespace {

const Filter kFilters[] = {Filter::kChesler, Filter::kShepp, Filter::kRamachandran,
                           Filter::kHamming, Filter::kCosine};

// The names other reconstruction packages give the same filters: the plain
// ramp, Shepp-Logan's, and the ramp with a Hann window (Chesler's kernel is
// exactly that: its coefficients are half the ramp's plus a quarter of each
// neighbour's).
struct FilterAlias {
  const char* name;
  Filter filter;
};
const FilterAlias kFilterAliases[] = {{"ramp", Filter::kRamachandran},
                                      {"ram-lak", Filter::kRamachandran},
                                      {"shepp-logan", Filter::kShepp},
                                      {"hann", Filter::kChesler}};
const BackProjection kMethods[] = {BackProjection::kDirect, BackProjection::kFourier};

// A name as a message shows it: a NUL character (which only a binding can
// pass) as \0, so that the name shown is the name given.
std::string Shown(const std::string& name) {
  std::string shown;
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

bool Built(BackProjection method) {
  return method != BackProjection::kFourier || FourierStepBuilt();
}

}  // namespace

const char* FilterName(Filter filter) {
  switch (filter) {
    case Filter::kChesler: return "chesler";
    case Filter::kShepp: return "shepp";
    case Filter::kRamachandran: return "ramachandran";
    case Filter::kHamming: return "hamming";
    case Filter::kCosine: return "cosine";
  }
  return "unknown";
}

const char* BackProjectionName(BackProjection method) {
  switch (method) {
    case BackProjection::kDirect: return "direct";
    case BackProjection::kFourier: return "fourier";
  }
  return "unknown";
}

std::vector<std::string> FilterNames() {
  std::vector<std::string> names;
  for (Filter f : kFilters) names.push_back(FilterName(f));
  for (const FilterAlias& alias : kFilterAliases) names.push_back(alias.name);
  return names;
}

std::vector<std::string> MethodNames() {
  std::vector<std::string> names;
  for (BackProjection m : kMethods)
    if (Built(m)) names.push_back(BackProjectionName(m));
  return names;
}

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string KnownFilters() { return Joined(FilterNames()); }

std::string KnownMethods() { return Joined(MethodNames()); }

Status ParseFilter(const std::string& name, Filter* filter) {
  for (Filter f : kFilters) {
    if (name == FilterName(f)) {
      *filter = f;
      return Status();
    }
  }
  for (const FilterAlias& alias : kFilterAliases) {
    if (name == alias.name) {
      *filter = alias.filter;
      return Status();
    }
  }
  return FailErr(Failure::kBadArgument, kEngineBadArgument, "unknown filter '%s' (known: %s).\n",
                 Shown(name).c_str(), KnownFilters().c_str());
}

Status ParseBackProjection(const std::string& name, BackProjection* method) {
  for (BackProjection m : kMethods) {
    if (name != BackProjectionName(m)) continue;
    if (!Built(m))
      return FailErr(Failure::kBadArgument, kEngineBadArgument,
                     "back-projection '%s' is not built in (known: %s).\n", name.c_str(),
                     KnownMethods().c_str());
    *method = m;
    return Status();
  }
  return FailErr(Failure::kBadArgument, kEngineBadArgument,
                 "unknown back-projection '%s' (known: %s).\n", Shown(name).c_str(),
                 KnownMethods().c_str());
}
