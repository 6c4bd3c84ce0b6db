// main() for the real-stack tests: GoogleTest with the event engine on a
// QCoreApplication, under the test camera. ctest lists the tests by running
// this program itself (a list needs no camera); to run them, the program
// runs itself again under velunor-fakecam, which gives it the private /dev
// with the camera, or exits with 77 (a skip to ctest) and says why where
// the camera cannot run here. So no test of this program ever runs without
// the camera, nor in the machine's own /dev.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/qt/engine/QtEngine.h"

namespace {

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void RunUnderTheTestCamera(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0) {
        std::fprintf(stderr, "%s: cannot find itself: %s\n", argv[0], std::strerror(errno));
        std::exit(1);
    }
    char launcher[] = VELUNOR_FAKECAM;
    char separator[] = "--";
    std::vector<char*> args{launcher, separator, self};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    ::execv(launcher, args.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], launcher, std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VELUNOR_FAKECAM_CONTROL") && !Listing(argc, argv)) {
        RunUnderTheTestCamera(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    qtplat::CoreEngineScope engine;
    return RUN_ALL_TESTS();
}
