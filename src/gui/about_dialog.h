#pragma once
// The about box: the version text, the support address and the home page as
// links with their explaining lines, and "&Close". A link opens with the
// desktop's default "open" action (platform::DesktopActions): the support
// address as a new mail message with the version as its subject.
//
// Made afresh each time it is opened and gone when it closes: showAbout().

#include "platform/desktop_actions.h"

#include <QDialog>

namespace vesk2::gui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(platform::DesktopActions& desktop, QWidget* parent = nullptr);

    // The About command: a new box, shown modally, destroyed when closed.
    static void showAbout(platform::DesktopActions& desktop, QWidget* parent);
};

} // namespace vesk2::gui
