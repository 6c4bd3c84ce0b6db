#pragma once
// Counts the calls of operator new made on the calling thread between
// Start and Stop (the test program's operator new is replaced for this).

namespace outtest {

void StartCountingAllocations();
// The number of allocations since StartCountingAllocations.
long StopCountingAllocations();

}  // namespace outtest
