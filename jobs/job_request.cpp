/*
 * Maps the request's enums to the names plans and records show; any value no case matches falls to
 * the last name.
 */
#include "job_request.h"

// Any kind other than kNxtomo reads as a TIFF stack.
const char* SourceKindName(SourceKind kind) {
  return kind == SourceKind::kNxtomo ? "NXtomo file" : "TIFF stack";
}

const char* CentrePolicyName(CentrePolicy policy) {
  switch (policy) {
    case CentrePolicy::kGiven:
      return "given";
    case CentrePolicy::kLine:
      return "line";
    case CentrePolicy::kSweep:
      return "sweep";
    case CentrePolicy::kAutomatic:
      break;
  }
  return "automatic";
}

const char* StitchPolicyName(StitchPolicy policy) {
  switch (policy) {
    case StitchPolicy::kOn:
      return "on";
    case StitchPolicy::kOff:
      return "off";
    case StitchPolicy::kAuto:
      break;
  }
  return "auto";
}

