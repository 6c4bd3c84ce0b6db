/*
 * Runs openssl and other command-line tools through the shell, and talks to loopback servers over
 * bare sockets, so that tests can see a server's TLS from outside. MakeCertificate and PeerSerial
 * build their commands as text, pass them to RunShell and judge by its status or output.
 * ClosesWithin is PlainReply with the reply thrown away and only the close kept. No state is
 * shared between calls; what lasts is the files written to the caller's directory.
 */
#include "tests/gateway/TlsKit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/gateway/HttpClient.h"

namespace gatewaytest {

// The process id keeps test processes running at once apart; within one process, two live objects
// need different names.
ScratchDir::ScratchDir(const std::string& name)
    : m_path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    // With an error code the removal reports failure instead of throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ShellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // one and reopens it: it's becomes 'it'\''s'.
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

Ran RunShell(const std::string& command) {
    Ran ran;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return ran;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        ran.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    // For a pipeline this is the last command's exit status, as the shell reports it.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

TestCertificate MakeCertificate(const std::filesystem::path& dir, const std::string& name,
                                const std::string& serialHex) {
    TestCertificate made{dir / (name + ".pem"), dir / (name + ".key")};
    const Ran ran = RunShell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 -subj /CN=velunor-gateway-test "
        "-addext subjectAltName=IP:127.0.0.1 -set_serial 0x" +
        serialHex + " -keyout " + ShellWord(made.key.string()) + " -out " +
        ShellWord(made.certificate.string()) + " 2>&1");
    if (ran.status != 0 || chmod(made.key.c_str(), 0600) != 0) {
        std::fprintf(stderr, "openssl: %s\n", ran.out.c_str());
        return {};
    }
    return made;
}

std::string PeerSerial(unsigned port) {
    const Ran ran = RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                             " </dev/null 2>/dev/null | openssl x509 -noout -serial 2>/dev/null");
    const std::string prefix = "serial=";
    // The output decides, not the status: without a certificate nothing starts with the prefix.
    if (ran.out.rfind(prefix, 0) != 0) {
        return "";
    }
    std::string serial = ran.out.substr(prefix.size());
    // Drops the newline too: "serial=A1B2\n" ends as "a1b2".
    serial.erase(std::remove_if(serial.begin(), serial.end(),
                                [](unsigned char c) { return std::isxdigit(c) == 0; }),
                 serial.end());
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return serial;
}

bool ClosesWithin(unsigned port, const std::string& bytes, std::chrono::milliseconds limit) {
    // Stays false when connecting or sending fails, as PlainReply then leaves it unwritten.
    bool closed = false;
    PlainReply(port, bytes, limit, &closed);
    return closed;
}

std::string PlainReply(unsigned port, const std::string& request, std::chrono::milliseconds limit,
                       bool* closed) {
    int fd = ConnectLoopback(static_cast<std::uint16_t>(port));
    std::string reply;
    if (fd >= 0 && SendAll(fd, request)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (ReadMore(fd, reply, end)) {
        }
        // ReadMore closes the connection once it has ended.
        if (closed != nullptr) {
            *closed = fd < 0;
        }
    }
    CloseSocket(fd);
    return reply;
}

}  // namespace gatewaytest
