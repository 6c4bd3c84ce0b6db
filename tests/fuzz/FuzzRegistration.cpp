// Registration datagrams of any bytes, from a connected viewer's host and
// from a foreign one, against a slot table with some slots busy and some
// registered. See RunRegistrationScenario for the input layout and checks.

#include <cstdint>
#include <span>

#include "tests/faults/kit/Scenarios.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velunor::fuzz::EnsureEngine();
    const auto failure = velunor::faults::RunRegistrationScenario({data, size});
    FUZZ_CHECK(failure.empty(), failure.c_str());
    return 0;
}
