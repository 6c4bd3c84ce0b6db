#pragma once
// The reliability tests' relay host is the test kit's (tests/kit/RelayHost.h).

#include "tests/kit/RelayHost.h"

namespace velunor::faults {

using testkit::ObservedEndpoint;
using testkit::RelayHost;

}  // namespace velunor::faults
