/*
 * Loads a certificate file and a private key file into memory, with the same reader for both and
 * stricter rules for the key. ReadTlsFiles reads the certificate first and goes on to the key only
 * if that worked, so the error names the first failure. Nothing here parses the PEM beyond looking
 * for a block's opening marker.
 */
#include "tools/gateway/lib/TlsFiles.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gateway {

namespace {

// A PEM file of ours is a few kilobytes; a longer one is no such file.
constexpr off_t kMaxFile = 1 << 20;

// The whole file, checked on the descriptor it is read from (so that the
// mode checked is that of the file read). `privateKey`: refused when its
// group or others may read it.
bool ReadWhole(const std::string& path, const char* what, bool privateKey, std::string& out,
               std::string& error) {
    // O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY keeps a path that
    // names a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error =
            std::string("cannot read the TLS ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        error =
            std::string("cannot read the TLS ") + what + " " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxFile) {
        error = std::string("the TLS ") + what + " " + path + " is no PEM file";
        ok = false;
    } else if (privateKey && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        // Masked with 07777, the mode is at most four octal digits, so it fits. A key at 0640 is
        // refused because of its group bit 040; one at 0600 passes.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the TLS key " + path + " may be read by others (mode " + mode +
                "): make it readable by its owner only (chmod 600)";
        ok = false;
    }
    out.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::string("cannot read the TLS ") + what + " " + path + ": " +
                    std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFile)) {
            // The size from fstat can be out of date if the file grows meanwhile, so the limit is
            // applied again to the bytes actually read.
            error = std::string("the TLS ") + what + " " + path + " is no PEM file";
            ok = false;
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The buffer may hold key bytes; unlike a plain memset before return, this wipe is not
    // optimised away.
    explicit_bzero(buffer, sizeof buffer);
    close(fd);
    // An empty file ends here too, since it has no marker.
    if (ok && out.find("-----BEGIN ") == std::string::npos) {
        error = std::string("the TLS ") + what + " " + path + " holds no PEM block";
        ok = false;
    }
    if (!ok) {
        explicit_bzero(out.data(), out.size());
        out.clear();
    }
    return ok;
}

}  // namespace

TlsPem::~TlsPem() {
    explicit_bzero(key.data(), key.size());
}

std::optional<TlsPem> ReadTlsFiles(const std::string& certificatePath, const std::string& keyPath,
                                   std::string& error) {
    TlsPem pem;
    pem.certificatePath = certificatePath;
    pem.keyPath = keyPath;
    if (!ReadWhole(certificatePath, "certificate", false, pem.certificate, error) ||
        !ReadWhole(keyPath, "key", true, pem.key, error)) {
        return std::nullopt;
    }
    // TlsPem declares copying and so has no implicit move: the optional gets a copy, and the
    // local's destructor wipes its own key.
    return pem;
}

}  // namespace gateway
