/*
 * Prints a start step's message to stderr behind the program's prefix.
 */
#include "app/service/HostSteps.h"

#include <cstdio>

namespace velunor {

void ReportStep(const char* what) {
    std::fprintf(stderr, "velunor: %s\n", what);
}

}  // namespace velunor
