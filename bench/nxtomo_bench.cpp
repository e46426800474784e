// Read rate of the NXtomo source: every layer of a 2048-wide, 64-row scan of
// 1800 projections (with 20 darks, 20 flats before and 20 after), uint16,
// chunked a frame at a time, corrected into sinograms.
//
//   NxtomoStack/block_rows:64   the default bound: one read of all rows
//   NxtomoStack/block_rows:16   blocks of 16 rows: four reads
//
// "MB/s" is stored frame bytes (uint16) through the source per second of the
// whole stack (reads and correction), "reads" the dataset reads a stack.
// A "read only" figure (block reads alone, the correction left out) is
// NxtomoBlockRead. The file is written once to /tmp (about 490 MB) and kept
// there for later runs; the page cache usually holds it.
#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nxtomo_source.h"

namespace {

const int kWidth = 2048, kRows = 64, kProjections = 1800, kReferences = 20;
const char* const kPath = "/tmp/cbp_bench_nxtomo_2048x1800x64.nxs";

int Frames() { return kProjections + 3 * kReferences; }

// Writes the scan unless a complete one is there; false on failure.
bool EnsureScan() {
  {
    std::unique_ptr<SinogramSource> source;
    if (OpenNxtomo(kPath, NxtomoOptions(), &source).ok() && source->projections() == kProjections)
      return true;
  }
  const hsize_t frames = Frames();
  const hsize_t dims[3] = {frames, kRows, kWidth}, chunk[3] = {1, kRows, kWidth};
  hid_t file = H5Fcreate(kPath, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return false;
  hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t data = H5Gcreate2(entry, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(create, 3, chunk);
  hid_t set = H5Dcreate2(data, "data", H5T_STD_U16LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
  hid_t memory = H5Screate_simple(3, chunk, nullptr);
  std::vector<uint16_t> frame(static_cast<size_t>(kRows) * kWidth);
  std::vector<int32_t> keys(frames);
  std::vector<double> angles(frames, 0.0);
  bool ok = set >= 0;
  for (hsize_t k = 0; k < frames && ok; ++k) {
    const bool dark = k < kReferences;
    const bool flat = !dark && (k < 2 * kReferences || k >= frames - kReferences);
    keys[k] = dark ? 2 : (flat ? 1 : 0);
    if (keys[k] == 0) angles[k] = (k - 2 * kReferences) * 180.0 / kProjections;
    for (size_t q = 0; q < frame.size(); ++q) {
      const int p = static_cast<int>(q % kWidth);
      const int absorbed = keys[k] == 0 ? static_cast<int>((p * 7 + k * 13) % 4000) : 0;
      frame[q] = static_cast<uint16_t>(dark ? 100 + q % 5 : 20100 - absorbed);
    }
    const hsize_t start[3] = {k, 0, 0};
    ok = H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, chunk, nullptr) >= 0 &&
         H5Dwrite(set, H5T_NATIVE_UINT16, memory, space, H5P_DEFAULT, frame.data()) >= 0;
  }
  hid_t one = H5Screate_simple(1, &frames, nullptr);
  hid_t keyset = H5Dcreate2(data, "image_key", H5T_STD_I32LE, one, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ok = ok && H5Dwrite(keyset, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, keys.data()) >= 0;
  hid_t angleset = H5Dcreate2(data, "rotation_angle", H5T_IEEE_F64LE, one, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ok = ok && H5Dwrite(angleset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, angles.data()) >= 0;
  H5Dclose(angleset);
  H5Dclose(keyset);
  H5Sclose(one);
  H5Sclose(memory);
  H5Dclose(set);
  H5Pclose(create);
  H5Sclose(space);
  H5Gclose(data);
  H5Gclose(entry);
  return H5Fclose(file) >= 0 && ok;
}

size_t BoundFor(int block_rows) {
  return static_cast<size_t>(block_rows) * Frames() * kWidth * sizeof(float);
}

void NxtomoStack(benchmark::State& state) {
  if (!EnsureScan()) return state.SkipWithError("cannot write the scan in /tmp");
  NxtomoOptions options;
  options.cache_bytes = BoundFor(static_cast<int>(state.range(0)));
  long reads = 0;
  LayerSinogram sinogram;
  for (auto _ : state) {
    std::unique_ptr<SinogramSource> source;
    Status status = OpenNxtomo(kPath, options, &source);
    if (!status.ok()) return state.SkipWithError(status.Text().c_str());
    for (long z = 0; z < kRows; ++z) {
      status = source->Read(z, &sinogram);
      if (!status.ok()) return state.SkipWithError(status.Text().c_str());
    }
    reads = static_cast<NxtomoSource*>(source.get())->frame_reads();
    benchmark::DoNotOptimize(sinogram.values.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Frames()) * kRows * kWidth * 2);
  state.counters["reads"] = static_cast<double>(reads);
}

// The block reads alone: a fresh source per block, its first layer read
// (one block read and one layer's correction).
void NxtomoBlockRead(benchmark::State& state) {
  if (!EnsureScan()) return state.SkipWithError("cannot write the scan in /tmp");
  NxtomoOptions options;
  options.cache_bytes = BoundFor(kRows);
  LayerSinogram sinogram;
  for (auto _ : state) {
    std::unique_ptr<SinogramSource> source;
    Status status = OpenNxtomo(kPath, options, &source);
    if (status.ok()) status = source->Read(0, &sinogram);
    if (!status.ok()) return state.SkipWithError(status.Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Frames()) * kRows * kWidth * 2);
}

}  // namespace

BENCHMARK(NxtomoStack)->ArgName("block_rows")->Arg(64)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NxtomoBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
