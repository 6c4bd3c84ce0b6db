// velunor-view: watches the picture that a Velunor relay sends.
#include <unistd.h>

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/viewer/app/ViewerWindow.h"
#include "tools/viewer/lib/ClientThread.h"
#include "tools/viewer/lib/CommandLine.h"
#include "tools/viewer/lib/CommandLineRun.h"

int main(int argc, char** argv) {
    // A reader of --raw or --stats that goes away must not kill us mid-write.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    const auto args = viewer::ParseArgs(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args) {
        std::fprintf(stderr, "velunor-view: %s\n%s", error.c_str(), viewer::UsageText());
        return 2;
    }
    if (args->help) {
        std::fputs(viewer::UsageText(), stdout);
        return 0;
    }
    if (args->version) {
        std::puts("velunor-view " VELUNOR_VERSION);
        return 0;
    }
    if (args->mode != viewer::Mode::Window) {
        return viewer::RunCommandLine(*args, STDOUT_FILENO, stderr);
    }

    // The window mode keeps trying the first connection as well: the relay
    // may not have started yet.
    viewer::ClientOptions options;
    options.host = args->host;
    options.port = args->port;
    options.retryFirstConnect = true;
    viewer::ClientThread client(options);
    if (!client.Start()) {
        std::fprintf(stderr, "velunor-view: %s\n", client.Snapshot().error.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    viewer::ViewerWindow window(
        client, QString::fromStdString(args->host + ":" + std::to_string(args->port)), args->scale);
    window.show();
    if (args->seconds) {
        QTimer::singleShot(static_cast<int>(*args->seconds * 1000), &app, &QApplication::quit);
    }
    QTimer framesDone;
    if (args->frames) {
        QObject::connect(&framesDone, &QTimer::timeout, &app, [&] {
            if (client.Snapshot().stats.frames >= *args->frames) {
                app.quit();
            }
        });
        framesDone.start(20);
    }
    const int status = app.exec();
    client.Stop();
    return status;
}
