// Any bytes on two viewers' TCP connections, in any chunks, then a close,
// a reset or nothing. See RunTcpReadScenario for the input layout and checks.

#include <cstdint>
#include <span>

#include "tests/faults/kit/Scenarios.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velunor::fuzz::EnsureEngine();
    const auto failure = velunor::faults::RunTcpReadScenario({data, size});
    FUZZ_CHECK(failure.empty(), failure.c_str());
    return 0;
}
