#pragma once
// What the user and the group editor of the administration page share: the
// list of names with New, Clone, Rename, Delete, Save and Discard, the name,
// home directory and Enabled fields, and the access list with the seven rights.
// The panel draws an admin::RecordEditor and forwards every click and typed
// change to it; the editor decides, asks and tells through Ui.
//
// Typed text goes to the editor at every change. Text the editor refuses (too
// long for its field, a control character) stays in the field, marked, and is
// offered to the editor again before any other action: while it is still
// refused the action does not happen, so the edit is never dropped silently.

#include "admin/record_editor.h"

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vesk2::gui {

class RowsView;

// The record editor's calls without its record type.
class RecordEditorPort {
public:
    virtual ~RecordEditorPort() = default;
    virtual std::vector<std::string> names() const = 0;
    virtual std::optional<std::size_t> selectedIndex() const = 0;
    virtual bool select(std::size_t index) = 0;
    virtual void createNew() = 0;
    virtual void cloneSelected() = 0;
    virtual void renameSelected() = 0;
    virtual void deleteSelected() = 0;
    virtual bool save() = 0;
    virtual void discard() = 0;
    virtual void reloadFromFiles() = 0;
    virtual bool hasRecord() const = 0;
    virtual std::string nameField() const = 0;
    virtual std::string homeDirectory() const = 0;
    virtual bool setHomeDirectory(const std::string& text) = 0;
    virtual void browseHomeDirectory() = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    // The used entries in slot order.
    virtual std::vector<admin::AccessEntry> accessEntries() const = 0;
    virtual void addAccessEntry() = 0;
    virtual void selectAccessEntry(std::size_t shownIndex) = 0;
    virtual std::optional<std::size_t> selectedAccessEntry() const = 0;
    virtual bool rightsEnabled() const = 0;
    virtual std::array<bool, admin::kRightCount> shownRights() const = 0;
    virtual void setRight(admin::Right right, bool on) = 0;
    virtual void removeAccessEntry() = 0;
    virtual bool isChanged() const = 0;
};

template <class Record>
class RecordEditorAdapter final : public RecordEditorPort {
public:
    explicit RecordEditorAdapter(admin::RecordEditor<Record>& editor) : m_e(editor) {}
    std::vector<std::string> names() const override { return m_e.names(); }
    std::optional<std::size_t> selectedIndex() const override { return m_e.selectedIndex(); }
    bool select(std::size_t index) override { return m_e.select(index); }
    void createNew() override { m_e.createNew(); }
    void cloneSelected() override { m_e.cloneSelected(); }
    void renameSelected() override { m_e.renameSelected(); }
    void deleteSelected() override { m_e.deleteSelected(); }
    bool save() override { return m_e.save(); }
    void discard() override { m_e.discard(); }
    void reloadFromFiles() override { m_e.reloadFromFiles(); }
    bool hasRecord() const override { return !m_e.buffer().key().empty(); }
    std::string nameField() const override { return m_e.nameField(); }
    std::string homeDirectory() const override { return m_e.homeDirectory(); }
    bool setHomeDirectory(const std::string& text) override { return m_e.setHomeDirectory(text); }
    void browseHomeDirectory() override { m_e.browseHomeDirectory(); }
    bool enabled() const override { return m_e.enabled(); }
    void setEnabled(bool on) override { m_e.setEnabled(on); }
    std::vector<admin::AccessEntry> accessEntries() const override
    {
        std::vector<admin::AccessEntry> used;
        for (const admin::AccessEntry& entry : m_e.buffer().Access)
            if (entry.used())
                used.push_back(entry);
        return used;
    }
    void addAccessEntry() override { m_e.addAccessEntry(); }
    void selectAccessEntry(std::size_t shownIndex) override { m_e.selectAccessEntry(shownIndex); }
    std::optional<std::size_t> selectedAccessEntry() const override { return m_e.selectedAccessEntry(); }
    bool rightsEnabled() const override { return m_e.rightsEnabled(); }
    std::array<bool, admin::kRightCount> shownRights() const override { return m_e.shownRights(); }
    void setRight(admin::Right right, bool on) override { m_e.setRight(right, on); }
    void removeAccessEntry() override { m_e.removeAccessEntry(); }
    bool isChanged() const override { return m_e.isChanged(); }

private:
    admin::RecordEditor<Record>& m_e;
};

// The captions that differ between the two panels.
struct RecordPanelTexts {
    QString nameColumn;     // "User Name"
    QString nameLabel;      // "User Name:"
    QString enabledCaption; // "Account Enabled"
};

class RecordEditorPanel : public QWidget {
    Q_OBJECT
public:
    RecordEditorPanel(std::unique_ptr<RecordEditorPort> port, const RecordPanelTexts& texts,
                      QWidget* parent = nullptr);
    ~RecordEditorPanel() override;

    // Draws the editor as it is now.
    void refresh();
    // Refresh (F5): the names and, unless there are unsaved edits, the record
    // read again from the files.
    void reload();
    // The editor is changed or a field holds a refused text.
    bool isChanged() const;

    RowsView* names() const { return m_names; }
    RowsView* accessList() const { return m_access; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* homeField() const { return m_home; }
    QCheckBox* enabledBox() const { return m_enabled; }
    QCheckBox* rightBox(admin::Right right) const { return m_rights[static_cast<std::size_t>(right)]; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* cloneButton() const { return m_clone; }
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* discardButton() const { return m_discard; }
    QPushButton* browseButton() const { return m_browseHome; }
    QPushButton* addAccessButton() const { return m_addAccess; }
    QPushButton* removeAccessButton() const { return m_removeAccess; }

signals:
    // The panel's unsaved state (the editor changed, or a refused text
    // waiting in a field) went on or off.
    void changedStateChanged(bool changed);

protected:
    // Adds a row to the record's fields (after the name field).
    void insertField(int row, const QString& label, QWidget* field);
    // Where the subclass puts its own check boxes and boxes.
    QHBoxLayout* flagsLayout() const { return m_flags; }
    QVBoxLayout* detailsLayout() const { return m_details; }

    // The subclass's fields drawn from the editor.
    virtual void refreshOwnFields() {}
    // Offers the subclass's refused texts to the editor again; false while
    // one is still refused.
    virtual bool commitOwnFields() { return true; }
    // Forgets refused texts (the record they were typed for is gone).
    virtual void dropOwnPending() {}
    // Whether one of the subclass's fields holds a refused text.
    virtual bool hasOwnPending() const { return false; }

    // A typed change of `field`: `store` gives it to the editor. A refused
    // text stays in the field, marked.
    template <class Store>
    void typed(QLineEdit* field, Store store)
    {
        markRefused(field, !store(field->text().toStdString()));
        refreshState();
    }
    // Offers the field's text again when it was refused; false while it still is.
    template <class Store>
    bool commitField(QLineEdit* field, Store store)
    {
        if (!isRefused(field))
            return true;
        const bool stored = store(field->text().toStdString());
        markRefused(field, !stored);
        return stored;
    }
    // Writes `text` into the field unless it holds a refused text.
    void showText(QLineEdit* field, const std::string& text);
    void markRefused(QLineEdit* field, bool refused);
    static bool isRefused(const QLineEdit* field);
    void forgetRefused(QLineEdit* field) { markRefused(field, false); }
    bool hasRecord() const { return m_port->hasRecord(); }

    // Enables Save and Discard and shows Save bold while the editor is
    // changed or a field holds a refused text (Save then says why again).
    void refreshState();

private:
    void buildWidgets(const RecordPanelTexts& texts);
    void connectWidgets();
    // Every pending text offered again; false (the action is dropped) while one is refused.
    bool commitPending();
    void dropPending();
    // Runs a list action after the pending texts went in.
    template <class Action>
    void listAction(Action action);
    void nameChosen();
    void accessChosen();

    std::unique_ptr<RecordEditorPort> m_port;
    RowsView* m_names = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_clone = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_discard = nullptr;
    QFormLayout* m_form = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_home = nullptr;
    QPushButton* m_browseHome = nullptr;
    QHBoxLayout* m_flags = nullptr;
    QCheckBox* m_enabled = nullptr;
    QGroupBox* m_accessBox = nullptr;
    RowsView* m_access = nullptr;
    QPushButton* m_addAccess = nullptr;
    QPushButton* m_removeAccess = nullptr;
    std::array<QCheckBox*, admin::kRightCount> m_rights{};
    QVBoxLayout* m_details = nullptr;
    QWidget* m_recordSide = nullptr;
    bool m_lastChanged = false;
};

} // namespace vesk2::gui
