#pragma once
// The settings page: every option of the settings file, grouped on tabs as a
// person looks for them (server, connection, transfers, logging, start-up),
// and the "Settings File" panel naming the file they are written to when the
// program closes. The page draws app::SettingsEditor and forwards every click
// and edit to it; a text the editor refuses is named in the message line
// above the tabs and the field goes back to the value that stays.
//
// A check box applies when clicked. A text field applies when the person
// leaves it or presses Enter, and before the window closes; the user limit
// applies at every change as it is typed. Browse buttons apply what was chosen.

#include "app/settings_editor.h"
#include "app/workstation.h"
#include "gui/main_actions.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace vesk2::gui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // Shows the options as the model holds them now (the page does this
    // itself each time it is shown; other pages may change options too).
    void reload();
    // Applies the text of the field being edited, as leaving it would.
    void commitEditing();

    // The message line's text; empty when the last change went through.
    QString message() const;
    QTabWidget* tabs() const { return m_tabs; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Check {
        const char* key;
        QCheckBox* box;
    };
    // A radio button shows whether `key` is `shownWhen` and a click sets `setKey` to `setTo`.
    struct Radio {
        const char* key;
        bool shownWhen;
        const char* setKey;
        bool setTo;
        QRadioButton* button;
    };
    struct Field {
        const char* key;
        QLineEdit* edit;
        QPushButton* browse; // nullptr when the field has no chooser
    };

    QWidget* buildServerTab();
    QWidget* buildLoginsTab();
    QWidget* buildConnectionTab();
    QWidget* buildTransfersTab();
    QWidget* buildLoggingTab();
    QWidget* buildStartUpTab();
    QWidget* buildSettingsFilePanel();
    QWidget* buildMessageLine();

    QCheckBox* addCheck(const char* key, const QString& caption, QWidget* parent);
    QRadioButton* addRadio(const char* key, bool shownWhen, const char* setKey, bool setTo, const QString& caption,
                           const QString& objectName, QWidget* parent);
    QLineEdit* addField(const char* key, QWidget* parent);
    // A row of `grid`: the caption (the field's buddy), the field, its browse
    // button when it has one, and an optional note after it.
    void addFieldRow(QGridLayout* grid, int row, const char* key, const QString& caption, QWidget* parent,
                     const QString& note = {});

    void flagClicked(const char* key, bool on);
    void radioClicked(const Radio& radio);
    void fieldFinished(const Field& field);
    void fieldTyped(const Field& field);
    void browseClicked(const Field& field);
    void showMessage(const std::string& text);

    app::Workstation& m_ws;
    app::SettingsEditor m_editor;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_messageLine = nullptr;
    QLabel* m_messageText = nullptr;
    QLineEdit* m_settingsFile = nullptr;
    std::vector<Check> m_checks;
    std::vector<Radio> m_radios;
    std::vector<Field> m_fields;
    QWidget* m_watchedWindow = nullptr;
};

} // namespace vesk2::gui
