#pragma once
// TLS for the gateway's tests: self-signed certificates for 127.0.0.1 made
// with openssl, the serial of the certificate a server shows a new
// connection, and the command-line clients (curl, ffprobe, openssl) run
// and read.

#include <chrono>
#include <filesystem>
#include <string>

namespace gatewaytest {

// A directory of its own under the system's temporary one, removed with
// everything in it when this goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    operator const std::filesystem::path&() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct TestCertificate {
    std::filesystem::path certificate;  // also the CA a client trusts: it is self-signed
    std::filesystem::path key;          // mode 0600
};

// A new EC key and a self-signed certificate for IP 127.0.0.1 with this
// serial (hex, as openssl prints it: "1234"), in `dir` as NAME.pem and
// NAME.key. Empty paths when openssl fails.
TestCertificate MakeCertificate(const std::filesystem::path& dir, const std::string& name,
                                const std::string& serialHex);

// What a shell command wrote to standard output, and its exit status (-1
// when it did not end normally).
struct Ran {
    int status = -1;
    std::string out;
};
Ran RunShell(const std::string& command);

// The serial of the certificate that a TLS server on 127.0.0.1:`port`
// shows a new connection (lower-case hex), or "" when the handshake fails.
std::string PeerSerial(unsigned port);

// What a server on 127.0.0.1:`port` answers to `request` sent in the
// clear, read until it closes (`closed`, when given) or `limit` passes.
std::string PlainReply(unsigned port, const std::string& request, std::chrono::milliseconds limit,
                       bool* closed = nullptr);

// Whether a server on 127.0.0.1:`port` closes a connection that sends it
// `bytes` and no more within `limit`.
bool ClosesWithin(unsigned port, const std::string& bytes, std::chrono::milliseconds limit);

// A word of the shell that stands for `text` itself.
std::string ShellWord(const std::string& text);

}  // namespace gatewaytest
