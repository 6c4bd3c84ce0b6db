#pragma once
// Headless Chromium driven over its DevTools protocol on a pipe (the
// browser reads commands on descriptor 3 and writes replies on 4, each a
// JSON text ended by a NUL): a tab opened at a URL, and expressions
// evaluated in it (promises awaited), each with a time limit. One thread
// per object. The browser runs on a fresh profile of its own, removed at
// the end.

#include <sys/types.h>

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gatewaytest {

// The Chromium of the system, or "" when there is none.
std::string FindChromium();

class Chromium {
public:
    Chromium() = default;
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // Starts the browser (with `extra` arguments), its standard error into
    // `log`; false with the reason in `error`.
    bool Start(const std::filesystem::path& log, const std::vector<std::string>& extra,
               std::string& error);
    // Opens a tab at `url` and attaches to it; false with the reason.
    bool Open(const std::string& url, std::string& error);
    // The value of `expression` in the tab (a promise's once it resolves),
    // or nothing with the reason in `error` (an exception, the time limit).
    std::optional<QJsonValue> Evaluate(const std::string& expression,
                                       std::chrono::milliseconds limit, std::string& error);
    // Ends the browser at once, as a crash or a power cut would.
    void Kill();

private:
    // Sends a command (to the tab when `toTab`), and waits for its reply.
    std::optional<QJsonObject> Call(const std::string& method, const QJsonObject& params,
                                    bool toTab, std::chrono::milliseconds limit,
                                    std::string& error);

    pid_t m_pid = -1;
    int m_commands = -1;  // ours to write
    int m_replies = -1;   // ours to read
    std::string m_buffer;
    int m_nextId = 1;
    std::string m_session;  // the tab's
    std::filesystem::path m_profile;
};

}  // namespace gatewaytest
