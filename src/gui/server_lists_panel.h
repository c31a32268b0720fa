#pragma once
// The server's lists on the administration page: one panel per list (the IP
// list with its Allow/Deny mode, the virtual directories, the permanent
// links) and one for the three message files. They draw admin::ServerLists
// and the settings, and hand every click to admin::ListEditor, which asks,
// checks and rebuilds the server's tables; an edit applies to the next
// connection at once.

#include "admin/list_editor.h"

#include <QWidget>

#include <array>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vesk2::gui {

class RowsView;

class ServerListPanel : public QWidget {
    Q_OBJECT
public:
    ServerListPanel(admin::ServerListKind kind, admin::ListEditor& editor, admin::ServerLists& lists,
                    settings::Settings& settings, QWidget* parent = nullptr);

    // Draws the list (and the IP list's mode) as they are now.
    void refresh();

    admin::ServerListKind kind() const { return m_kind; }
    RowsView* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* clearButton() const { return m_clear; }
    // The IP list's mode; null on the other lists.
    QRadioButton* allowButton() const { return m_allow; }
    QRadioButton* denyButton() const { return m_deny; }

private:
    std::vector<QStringList> rows() const;

    admin::ServerListKind m_kind;
    admin::ListEditor& m_editor;
    admin::ServerLists& m_lists;
    settings::Settings& m_settings;
    RowsView* m_list;
    QPushButton* m_add;
    QPushButton* m_delete;
    QPushButton* m_clear;
    QRadioButton* m_allow = nullptr;
    QRadioButton* m_deny = nullptr;
};

class MessageFilesPanel : public QWidget {
    Q_OBJECT
public:
    MessageFilesPanel(admin::ListEditor& editor, settings::Settings& settings, QWidget* parent = nullptr);

    // Shows the three options as they are now.
    void refresh();

    QLineEdit* pathField(admin::MessageKind kind) const { return m_rows[index(kind)].path; }
    QPushButton* chooseButton(admin::MessageKind kind) const { return m_rows[index(kind)].choose; }
    QPushButton* editButton(admin::MessageKind kind) const { return m_rows[index(kind)].edit; }

private:
    struct Row {
        admin::MessageKind kind;
        QLineEdit* path = nullptr;
        QPushButton* choose = nullptr;
        QPushButton* edit = nullptr;
    };
    static std::size_t index(admin::MessageKind kind) { return static_cast<std::size_t>(kind); }

    admin::ListEditor& m_editor;
    settings::Settings& m_settings;
    std::array<Row, 3> m_rows;
};

} // namespace vesk2::gui
