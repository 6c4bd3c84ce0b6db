#pragma once
// The ramp camera is the test kit's (tests/kit/RampCamera.h).

#include "tests/kit/RampCamera.h"

namespace testsupport {

using testkit::RampCamera;

}  // namespace testsupport
