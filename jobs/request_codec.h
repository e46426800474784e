// A request as bytes and back, so that one process plans and others receive
// what it planned (MPI rank 0 broadcasts its settled request, job_plan.h's
// SettledRequest). Both ends run the same program on the same kind of
// machine; the bytes are not a file format.
#pragma once

#include <string>

#include "job_request.h"
#include "status.h"

std::string EncodeRequest(const JobRequest& request);

// Fails (kBadInput) on bytes that EncodeRequest did not make.
Status DecodeRequest(const std::string& bytes, JobRequest* request);
