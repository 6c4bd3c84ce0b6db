#include "platform/qt/widgets/DisplayCheck.h"

#include <xcb/xcb.h>
#include <QByteArray>
#include <QtGlobal>

namespace qtplat {

std::string DisplayUnavailableReason() {
    // The platform Qt would pick: the one it was told to use, else X11 (the
    // default of this build) unless the session is a Wayland one that Qt
    // prefers.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "xcb") {
        return {};
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (platform.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty()) {
            return {};
        }
        return "DISPLAY is not set";
    }
    // The same connection the X11 platform makes, authorisation included.
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) {
        return "cannot connect to the display " + display.toStdString();
    }
    return {};
}

}  // namespace qtplat
