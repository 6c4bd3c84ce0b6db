#pragma once
// The real velunor-gateway program for the tests: started with its standard
// error into a file, and that file read back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gatewaytest {

// Starts the program with its standard error into `errPath`; its pid, or -1.
// `extraEnv` ("NAME=value") is added to this process's environment, in
// place of a variable of the same name. A program still running when this
// process ends is killed then.
pid_t Spawn(std::vector<std::string> argv, const std::string& errPath,
            std::vector<std::string> extraEnv = {});

// Runs the program to its end with its standard output and error into
// `logPath`, or kills it after `limit`; its exit status, or -1 when it was
// killed, ended by a signal or could not start. `extraEnv` as for Spawn.
int RunWithin(std::vector<std::string> argv, const std::string& logPath,
              std::chrono::milliseconds limit, std::vector<std::string> extraEnv = {});

std::string ReadFile(const std::filesystem::path& path);

// The port in the line "velunor-gateway: serving SCHEME://127.0.0.1:PORT..."
// of the program's standard error `log`, once that line is whole; 0 when it
// is not there (yet).
std::uint16_t ServingPort(const std::string& log, const std::string& scheme);

// The CPU time the process has used so far, user and system, in seconds.
double CpuSeconds(pid_t pid);

}  // namespace gatewaytest
