#pragma once
// QtUi: the questions of the core (platform::Ui) asked with Qt's dialogs.
// Every call runs its dialog with exec(), so the program's event loop keeps
// running through the LoopBridge while the person answers. A dialog is parented
// to the modal window in front (a dialog asking from inside a dialog stays on
// top of it), else to the widget given with setParentWidget().

#include "platform/ui.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QListView;
class QStringListModel;

namespace vesk2::gui {

// The core's file filter, pairs of description and patterns separated by "|"
// ("Settings File (*.ini)|*.ini|All Files (*.*)|*.*"), as Qt writes it
// ("Settings File (*.ini);;All Files (*)"): each description names its own
// patterns, "*.*" becomes "*" and ";" between patterns a blank.
QString qtFileFilter(const std::string& filter);

// The list dialog of choose() and chooseMany(): a label, the choices, OK and
// Cancel. A double click on a row of a single choice answers with that row.
class ChoiceDialog : public QDialog {
    Q_OBJECT
public:
    ChoiceDialog(const QString& caption, const QString& label, const std::vector<std::string>& choices,
                 bool many, QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    // The selected rows in list order.
    std::vector<std::size_t> selectedRows() const;

private:
    QListView* m_list;
    QStringListModel* m_choices;
};

class QtUi final : public platform::Ui {
public:
    explicit QtUi(QWidget* parent = nullptr) : m_parent(parent) {}

    // The window the dialogs belong to when no modal window is in front.
    void setParentWidget(QWidget* parent) { m_parent = parent; }
    QWidget* parentWidget() const { return m_parent; }

    platform::UiAnswer message(const std::string& caption, const std::string& text, platform::UiButtons buttons,
                               platform::UiIcon icon) override;
    std::optional<std::string> prompt(const std::string& caption, const std::string& label,
                                      const std::string& initial, bool secret) override;
    std::optional<std::size_t> choose(const std::string& caption, const std::string& label,
                                      const std::vector<std::string>& choices) override;
    std::optional<std::vector<std::size_t>> chooseMany(const std::string& caption, const std::string& label,
                                                       const std::vector<std::string>& choices) override;
    std::optional<std::string> openFile(const std::string& caption, const std::string& filter) override;
    std::optional<std::string> saveFile(const std::string& caption, const std::string& filter,
                                        const std::string& initialName) override;
    std::optional<std::string> chooseFolder(const std::string& caption, const std::string& initial) override;

private:
    QWidget* dialogParent() const;

    QPointer<QWidget> m_parent;
};

} // namespace vesk2::gui
