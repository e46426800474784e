#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_calls.h"
#include "report.h"

bool CentreSearchSetting(CentreMethod* method) {
  const char* setting = std::getenv("CBP_CENTRE");
  if (setting == nullptr || setting[0] == '\0') {
    *method = CentreMethod::kHalfSample;
  } else if (std::strcmp(setting, "refine") == 0) {
    *method = CentreMethod::kRefined;
  } else {
    std::fprintf(stderr, "unknown centre search '%s' (known: refine).\n", setting);
    return false;
  }
  return true;
}

int CheckSettings() {
  EngineOptions options;
  const Status engine = ProgramEngineOptions(kDeviceFromEnvironment, &options);
  if (!engine.ok()) {
    Report(engine);
    return 1;
  }
  CentreMethod method;
  return CentreSearchSetting(&method) ? 0 : 1;
}
