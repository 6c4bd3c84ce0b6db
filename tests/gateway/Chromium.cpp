/*
 * Runs a headless Chromium as a child process and exchanges JSON messages with it over two pipes.
 * Start makes a profile folder and the pipes and spawns the browser, Open creates a tab and stores
 * its session, and Evaluate runs script in that session, so they must be called in this order.
 * Open and Evaluate go through Call, which writes one command and reads until the reply with the
 * same id arrives; bytes read beyond it stay in a buffer for the next call.
 */
#include "tests/gateway/Chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace gatewaytest {

using Clock = std::chrono::steady_clock;

std::string FindChromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// Kill comes first, since a running browser would go on writing into the profile being removed.
// Errors in the removal are dropped, as a destructor cannot report them.
Chromium::~Chromium() {
    Kill();
    if (!m_profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
    }
}

// May be called twice or with no browser started: the pid and the descriptors become -1 once dealt
// with, so a later call, such as the destructor's, finds nothing to do.
void Chromium::Kill() {
    if (m_pid > 0) {
        // The whole process group: the browser's helpers go with it.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    for (int* fd : {&m_commands, &m_replies}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

bool Chromium::Start(const std::filesystem::path& log, const std::vector<std::string>& extra,
                     std::string& error) {
    const std::string browser = FindChromium();
    if (browser.empty()) {
        error = "no chromium";
        return false;
    }
    char profileTemplate[] = "/tmp/velunor-gateway-cdp-XXXXXX";
    if (mkdtemp(profileTemplate) == nullptr) {
        error = "cannot make a profile folder";
        return false;
    }
    m_profile = profileTemplate;
    int commands[2];
    int replies[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
        error = "cannot make pipes";
        return false;
    }
    // Above the descriptors 3 and 4 they go to, so that neither is taken
    // by the other's dup2.
    for (int* fd : {&commands[0], &commands[1], &replies[0], &replies[1]}) {
        // Takes the lowest free number from 10 up and keeps close-on-exec, so of these pipes the
        // browser inherits just the copies on 3 and 4, where dup2 leaves that flag off.
        const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
        close(*fd);
        *fd = moved;
    }
    std::vector<std::string> argv = {browser,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--mute-audio",
                                     "--autoplay-policy=no-user-gesture-required",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + m_profile.string(),
                                     "--window-size=800,600"};
    if (geteuid() == 0) {
        argv.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("about:blank");
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child leads a new process group whose number is its own pid. Kill relies on
    // this to signal -m_pid without hitting the group of the test itself.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawn(&m_pid, raw[0], &actions, &attributes, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies of the browser's ends must go: while a write end of the reply pipe
    // stayed open here, Call would not see end of file when the browser dies.
    close(commands[0]);
    close(replies[1]);
    m_commands = commands[1];
    m_replies = replies[0];
    if (rc != 0) {
        // A failed spawn leaves the pid unspecified, and Kill would signal whatever number it
        // held. The pipe ends are already stored, so Kill closes them.
        m_pid = -1;
        error = "cannot start " + browser;
        return false;
    }
    return true;
}

std::optional<QJsonObject> Chromium::Call(const std::string& method, const QJsonObject& params,
                                          bool toTab, std::chrono::milliseconds limit,
                                          std::string& error) {
    // Ids start at 1 and go up, so the late reply to a command that timed out carries a smaller id
    // and the next call skips it.
    const int id = m_nextId++;
    QJsonObject command{{"id", id}, {"method", QString::fromStdString(method)}, {"params", params}};
    if (toTab) {
        command["sessionId"] = QString::fromStdString(m_session);
    }
    std::string text = QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString();
    text.push_back('\0');
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(m_commands, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            error = "the browser is gone (" + method + ")";
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::size_t end = 0;
        // Messages already read are gone through before the deadline is checked. One read can
        // bring several messages or part of one; an unfinished tail waits in m_buffer for its NUL.
        while ((end = m_buffer.find('\0')) != std::string::npos) {
            const QJsonObject reply =
                QJsonDocument::fromJson(QByteArray::fromStdString(m_buffer.substr(0, end)))
                    .object();
            m_buffer.erase(0, end + 1);
            // An event has no id and so reads as 0, a number no command gets.
            if (reply.value("id").toInt() != id) {
                continue;  // an event, or another command's reply
            }
            if (reply.contains("error")) {
                error = method + ": " +
                        reply.value("error").toObject().value("message").toString().toStdString();
                return std::nullopt;
            }
            return reply.value("result").toObject();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = method + ": no reply in time";
            return std::nullopt;
        }
        pollfd fd{m_replies, POLLIN, 0};
        // When a signal interrupts poll, revents is still 0, so the loop comes round and waits for
        // just the time left.
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            error = "cannot wait for the browser";
            return std::nullopt;
        }
        if ((fd.revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[65536];
            const ssize_t n = read(m_replies, chunk, sizeof chunk);
            if (n <= 0) {
                error = "the browser is gone (" + method + ")";
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

// Each successful attach replaces the stored session, so Evaluate works on the tab attached last.
// Opening about:blank itself ends in the time limit, because the wait below wants another address.
bool Chromium::Open(const std::string& url, std::string& error) {
    using namespace std::chrono_literals;
    const auto target =
        Call("Target.createTarget", {{"url", QString::fromStdString(url)}}, false, 30s, error);
    if (!target) {
        return false;
    }
    const auto attached =
        Call("Target.attachToTarget", {{"targetId", target->value("targetId")}, {"flatten", true}},
             false, 30s, error);
    if (!attached) {
        return false;
    }
    m_session = attached->value("sessionId").toString().toStdString();
    if (m_session.empty()) {
        error = "no session for the tab";
        return false;
    }
    // Until the page is there and loaded (the tab begins on about:blank).
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        std::string ignored;
        // A failed evaluation counts as "not ready yet" and is tried again after the pause.
        const auto ready = Evaluate(
            "location.href !== 'about:blank' && document.readyState === 'complete'", 5s, ignored);
        if (ready && ready->toBool()) {
            return true;
        }
        usleep(50 * 1000);
    }
    error = "the page did not load within 60 s: " + url;
    return false;
}

std::optional<QJsonValue> Chromium::Evaluate(const std::string& expression,
                                             std::chrono::milliseconds limit, std::string& error) {
    const auto result = Call("Runtime.evaluate",
                             {{"expression", QString::fromStdString(expression)},
                              {"awaitPromise", true},
                              {"returnByValue", true}},
                             true, limit, error);
    if (!result) {
        return std::nullopt;
    }
    if (result->contains("exceptionDetails")) {
        const QJsonObject details = result->value("exceptionDetails").toObject();
        error = "the page threw: " +
                details.value("exception").toObject().value("description").toString().toStdString();
        // A thrown value need not have a description (a plain string has none), so the general
        // text of the exception stands in for it.
        if (error == "the page threw: ") {
            error += details.value("text").toString().toStdString();
        }
        return std::nullopt;
    }
    // An expression that gives undefined has no "value" in the reply: the caller then gets an
    // undefined QJsonValue, not an empty optional.
    return result->value("result").toObject().value("value");
}

}  // namespace gatewaytest
