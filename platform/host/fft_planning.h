// FFTW's planning effort on the host platform, for every FFTW plan the
// engine makes: FFTW_ESTIMATE unless CBP_FFTW_PLANNING asks for "measure" or
// "patient". Estimated plans are made at once and give the same sums on
// every run; measured ones take longer to make and may differ from run to run
// in the last bits.
#pragma once

unsigned HostFftwPlanning();
