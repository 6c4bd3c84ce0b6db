#pragma once
// The real velunor-gateway program for the tests: started with its standard
// error into a file, and that file read back.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gatewaytest {

// Starts the program with its standard error into `errPath`; its pid, or -1.
// `extraEnv` ("NAME=value") is added to this process's environment, in
// place of a variable of the same name.
pid_t Spawn(std::vector<std::string> argv, const std::string& errPath,
            std::vector<std::string> extraEnv = {});

std::string ReadFile(const std::filesystem::path& path);

// The CPU time the process has used so far, user and system, in seconds.
double CpuSeconds(pid_t pid);

}  // namespace gatewaytest
