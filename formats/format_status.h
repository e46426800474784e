// Result codes of the standard-format scan sources (NXtomo/HDF5 files and
// TIFF stacks). Every failure names the file, and the dataset or line where
// there is one, in a message on standard error.
#pragma once

const int kFormatCannotOpen = -40;     // a file missing, unreadable or not what it should be
const int kFormatBadDataset = -41;     // a dataset missing, of the wrong rank, type or length
const int kFormatBadFrames = -42;      // no darks, no flats, fewer than two projections,
                                       // frames of different sizes, a bad image key
const int kFormatBadAngles = -43;      // angles not finite, not numbers, or not one a projection
const int kFormatReadFailed = -44;     // reading stored frames failed after the file was opened
const int kFormatBadLayer = -45;       // a layer outside the detector's rows
const int kFormatNoMemory = -46;       // no memory for a block of rows
