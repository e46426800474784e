// cbp._cbp: the compiled part of the Python package. The package's own
// Python code (python/cbp/) checks and converts what callers pass and gives
// the functions their documented form; this module checks again, so that
// nothing passed to it directly can be misread.
#include "bindings.h"

NB_MODULE(_cbp, m) {
  m.doc() = "The reconstruction engine, scans and slice files (compiled part of cbp).";
  BindEngine(m);
  BindScan(m);
  BindSlice(m);
  BindStack(m);
  BindAngles(m);
  BindHalfTurns(m);
  BindStages(m);
  BindFormats(m);
  BindPhase(m);
  BindIterative(m);
}
