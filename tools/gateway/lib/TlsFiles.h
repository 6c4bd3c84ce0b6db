#pragma once
// The certificate and key files of --tls-cert and --tls-key, read as they
// are now: at start, and again on SIGHUP for a renewed certificate. Both
// are PEM: the certificate file the server's certificate first, then any
// intermediate ones; the key file its private key, unencrypted. A key file
// that its group or others may read is refused: the key would be no
// secret.

#include <optional>
#include <string>

namespace gateway {

// The two files' texts; the key's is wiped when it goes.
struct TlsPem {
    std::string certificatePath;
    std::string keyPath;
    std::string certificate;
    std::string key;

    TlsPem() = default;
    TlsPem(const TlsPem&) = default;
    TlsPem& operator=(const TlsPem&) = default;
    ~TlsPem();
};

// Both files; nothing, with the reason in `error` (one line, never the
// key), when either cannot be read, is empty, or the key's mode lets
// others read it.
std::optional<TlsPem> ReadTlsFiles(const std::string& certificatePath, const std::string& keyPath,
                                   std::string& error);

}  // namespace gateway
