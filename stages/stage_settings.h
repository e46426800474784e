// The stages as users name them (CBP_RINGS, CBP_ZINGERS, Python's
// rings= and zingers=): text in, a ready stage out, or a message that says
// what is wrong with the text.
#pragma once

#include <memory>
#include <string>

#include "stage.h"
#include "status.h"

// The ring removal methods by name, comma-separated: "sorting, large, dead,
// all, wavelet-fft".
std::string KnownRingMethods();

// "<method>[:<name>=<value>,...]", e.g. "sorting", "sorting:size=31",
// "all:snr=2.5,small_size=11", "wavelet-fft:levels=4,sigma=2,wavelet=db5".
// Parameters not given keep the method's defaults. Fails (stage untouched)
// with "unknown ring removal '<method>' (known: ...).", or "bad ring removal
// parameter '<name=value>' : <why>." for a name the method does not have, a
// value out of range, a parameter given twice or text that is not
// name=value; each ends with a newline, for standard error.
Status ParseRingsSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage);

// A threshold: a finite number above 0, in units of the sinogram. Fails
// with "bad zinger threshold '<text>' : must be a number above 0.".
Status ParseZingersSetting(const std::string& text, std::unique_ptr<SinogramStage>* stage);
