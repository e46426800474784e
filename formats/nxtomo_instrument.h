// What an NXtomo file says of its beam and detector, for phase retrieval:
// the photon energy (/entry/instrument/source/energy, else
// /entry/instrument/beam/incident_energy), the distance from the sample to the
// detector (/entry/instrument/detector/distance) and the detector's sample size
// (/entry/instrument/detector/x_pixel_size). Each is one number, in the unit
// its "units" attribute names (keV when it has none for the energy, metres for
// the lengths).
#pragma once

#include <string>

#include "status.h"

struct NxtomoInstrument {
  double energy_kev = 0.0;     // 0: not in the file
  double distance_m = 0.0;     // 0: not in the file
  double pixel_size_um = 0.0;  // 0: not in the file
  std::string energy_path, distance_path, pixel_size_path;  // where each was found
};

// Reads what the file has. A value that is missing stays 0; one that is
// there but not a single finite number, or in a unit not known (energy: eV,
// keV, MeV, J; lengths: m, cm, mm, um, micron, nm), fails with
// kFormatBadDataset naming the dataset and file.
Status ReadNxtomoInstrument(const std::string& path, NxtomoInstrument* instrument);
