#pragma once

#include "module/run_records.h"

namespace quelto {

// One complete run. Returns 0 when every subdomain is written, 1 when the specification is not
// loaded; inconsistent input ends the process through fatal_internal_error.
int gencoeffs_main(GencoeffsArgv argv);

}  // namespace quelto
