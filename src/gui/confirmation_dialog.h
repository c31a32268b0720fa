#pragma once
// The file-exists confirmation box: draws dialogs::TConfirmationBox (the five
// texts, the three buttons with their enabled state and focus, the countdown
// label) and hands clicks and focus moves to it. It cannot be closed but by
// its buttons or its countdown: no title-bar buttons, Esc does nothing. It
// closes when the model's OnClose fires; the model's focusedButton() is then
// the result.
//
// Created once at start and kept: the model's countdown runs all the time.
// The transfer queue's ShowConfirmation hook calls runModal().

#include "dialogs/confirmation_box.h"

#include <QDialog>

#include <array>

class QLabel;
class QPushButton;

namespace vesk2::gui {

class ConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    // Takes the model's OnChanged and OnClose for as long as it lives.
    explicit ConfirmationDialog(dialogs::TConfirmationBox& box, QWidget* parent = nullptr);
    ~ConfirmationDialog() override;

    // Shows the box (the model's show(): default button, countdown from 15)
    // and returns when it has closed.
    void runModal();

    QPushButton* button(dialogs::TConfirmButton which) const { return m_buttons[which]; }

    // Draws the model again (OnChanged).
    void refresh();

public slots:
    // Esc and the window's close do nothing: only a button or the countdown end the box.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPath(QLabel* label, const std::string& path);
    void focusModelButton();

    dialogs::TConfirmationBox& m_box;
    QLabel* m_operation;
    QLabel* m_localFile;
    QLabel* m_localSize;
    QLabel* m_remoteFile;
    QLabel* m_remoteSize;
    QLabel* m_countdown;
    std::array<QPushButton*, 3> m_buttons{};
    int m_pathWidth = 0;
    bool m_refreshing = false;
};

} // namespace vesk2::gui
