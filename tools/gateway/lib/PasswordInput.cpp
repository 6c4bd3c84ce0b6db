#include "tools/gateway/lib/PasswordInput.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gateway {

namespace {

constexpr std::size_t kMaxPassword = 1024;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's settings before echo was turned off, for a signal that
// ends the program meanwhile to put back.
termios g_saved{};

void RestoreAndEnd(int signal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// One line of standard input without its end (\n, \r\n); false at the end
// of input before any byte, or on an error, or a line longer than kMaxPassword.
bool ReadLine(std::string& line, std::string& error) {
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::string("cannot read the password: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            if (line.empty()) {
                error = "no password on standard input";
                return false;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        if (line.size() == kMaxPassword) {
            explicit_bzero(line.data(), line.size());
            error = "the password is longer than " + std::to_string(kMaxPassword) + " bytes";
            return false;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// Asks on standard error and reads a line from the terminal (whose echo is off).
bool AskTerminal(const char* prompt, std::string& line, std::string& error) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    return ReadLine(line, error);
}

}  // namespace

std::optional<std::string> ReadNewPassword(std::string& error) {
    std::string password;
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        if (!ReadLine(password, error)) {
            return std::nullopt;
        }
    } else {
        struct sigaction restore {};
        restore.sa_handler = &RestoreAndEnd;
        sigemptyset(&restore.sa_mask);
        struct sigaction before[std::size(kEndSignals)];
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
            sigaction(kEndSignals[i], &restore, &before[i]);
        }
        // Echo goes off before the first prompt and comes back after the
        // second: nothing typed once a prompt shows is ever shown. What was
        // typed before is dropped (it may have been shown).
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still ends the prompt's line
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::string again;
        const bool ok =
            AskTerminal("Password: ", password, error) && AskTerminal("Again: ", again, error);
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
            sigaction(kEndSignals[i], &before[i], nullptr);
        }
        const bool same = ok && password == again;
        explicit_bzero(again.data(), again.size());
        if (!ok) {
            explicit_bzero(password.data(), password.size());
            return std::nullopt;
        }
        if (!same) {
            explicit_bzero(password.data(), password.size());
            error = "the two passwords differ";
            return std::nullopt;
        }
    }
    if (password.empty()) {
        error = "the password is empty";
        return std::nullopt;
    }
    return password;
}

}  // namespace gateway
