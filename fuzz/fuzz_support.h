// What every harness shares: a private scratch folder for the files the
// library reads, and a check that makes a wrong result a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The harness's own folder under the system's temporary folder, made on first
// use and removed with its contents when the process ends.
const std::string& FuzzFolder();

// FuzzFolder() + "/" + name.
std::string FuzzPath(const std::string& name);

// Writes size bytes as the whole file path (replacing it).
void WriteBytes(const std::string& path, const void* data, size_t size);

// Removes every entry of the harness's folder.
void ClearFuzzFolder();

// Reports a broken promise of the library and ends the run as a finding.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* what);

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : FuzzFailure(__FILE__, __LINE__, #condition))
