// Sinogram builder: one layer of a scan as M rows of N attenuation values,
// corrected with the dark row and with the open beam interpolated in time.
#pragma once

#include <cstdint>

#include "hipic.h"

extern double* po;  // the sinogram, M x N doubles, allocated by the caller

extern double TA;    // total of the last good row
extern double TA1;   // sum of the good rows' totals
extern double TA2;   // sum of their squares
extern double TAM;   // TA1 / M
extern double TASD;  // sqrt(TA2 / M - TAM^2)

// Row buffers: the layer's dark row (filled by the caller), the open-beam
// rows of the current pair and the projection row being processed.
extern int16_t dark[kRowCapacity];
extern int16_t II01[kRowCapacity];
extern int16_t II02[kRowCapacity];
extern int16_t I[kRowCapacity];
extern double I0[kRowCapacity];  // interpolated, dark-corrected open beam

// Which program's messages the builder writes.
enum SinoStyle { kSliceStyle, kStackStyle };

// Builds the sinogram of layer into po with TAM and TASD. Needs read_log and
// the layer's dark row. A frame that cannot be read ends the process with
// status 255 after a message.
void build_sinogram(long layer, SinoStyle style);
