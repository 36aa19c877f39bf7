// NRipJobDouble.cpp (qorRipEngine tests)
// Only the job's runtime-class record: the tests' job (TestJob) is an element whose record
// names NRipJob as its base, which is all the job model asks of a job.

#include "NRipJob.h"

QOR_IMPLEMENT_RUNTIME_CLASS(NRipJob, NRipBaseObject)
