/*
 * Brings up the application, the event engine and the window manager in that order, and takes them
 * down in reverse. The engine needs an application object, and the manager's widgets need both, so
 * the order of the steps matters.
 */
#include "platform/qt/widgets/GuiEngineScope.h"

#include <QApplication>
#include <QEvent>

#include "platform/qt/engine/QtEngine.h"
#include "platform/qt/widgets/QtWindowManager.h"

namespace qtplat {

struct GuiEngineScope::Impl {
    // Qt keeps references to argc and argv for the application's life.
    int argc = 1;
    char name[8] = "velunor";
    char platformFlag[10] = "-platform";
    char offscreen[10] = "offscreen";
    char* argv[4] = {name, nullptr, nullptr, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QtEngine> engine;
    std::unique_ptr<QtWindowManager> manager;
};

GuiEngineScope::GuiEngineScope(Display display) : impl_(std::make_unique<Impl>()) {
    if (display == Display::Offscreen) {
        impl_->argv[1] = impl_->platformFlag;
        impl_->argv[2] = impl_->offscreen;
        impl_->argc = 3;
    }
    if (display == Display::Native) {
        // Comes before the application is made, because making it can already write such messages.
        KeepOnlySeriousQtMessages();
    }
    // An application that exists is used as it is: the arguments above then have no effect, and
    // app stays null, so the destructor leaves it alone.
    if (QCoreApplication::instance() == nullptr) {
        impl_->app = std::make_unique<QApplication>(impl_->argc, impl_->argv);
    }
    impl_->engine = std::make_unique<QtEngine>();
    win::InstallEngine(impl_->engine.get());
    impl_->manager = std::make_unique<QtWindowManager>();
    win::InstallWindowManager(impl_->manager.get());
}

GuiEngineScope::~GuiEngineScope() {
    // Uninstalled before it is destroyed, so the installed pointer does not outlive the manager.
    win::InstallWindowManager(nullptr);
    impl_->manager.reset();
    // Widgets of destroyed windows wait for deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    win::InstallEngine(nullptr);
    impl_->engine.reset();
    impl_->app.reset();
}

}  // namespace qtplat
