#pragma once
// The client page: the encryption status line, the local and the remote pane
// side by side, the transfer queue with its two status lines, and the client
// log. It draws the workstation's client models and passes the person's
// selections, clicks and drops back to them.

#include "app/workstation.h"
#include "gui/main_actions.h"

#include <QTimer>

#include <cstdint>
#include <optional>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QTreeView;
class QToolButton;

namespace vesk2::gui {

class LocalTableModel;
class LogView;
class QueueTableModel;
class RemoteTableModel;
class StatusPanels;

class ClientPage : public QWidget {
    Q_OBJECT
public:
    ClientPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent = nullptr);
    ~ClientPage() override;

    // The control whose commands Delete, Refresh, Select All and the like act on.
    client::TActiveControl activeControl() const { return m_active; }
    std::vector<std::size_t> selectedQueueEntries() const;
    void focusQueueEntry(std::size_t index);

    // Reads the models' status texts (called at most ten times a second).
    void refreshStatus();
    void applyGridLines(bool on);
    void applyListingMode();

    QTreeView* localView() const { return m_localView; }
    QTreeView* remoteView() const { return m_remoteView; }
    QTreeView* queueView() const { return m_queueView; }
    QComboBox* remotePathBox() const { return m_remotePath; }
    LogView* logView() const { return m_log; }
    StatusPanels* encryptionLine() const { return m_encryptionLine; }
    StatusPanels* queueLine() const { return m_queueLine; }
    StatusPanels* transferLine() const { return m_transferLine; }
    LocalTableModel* localModel() const { return m_localModel; }
    RemoteTableModel* remoteModel() const { return m_remoteModel; }
    QueueTableModel* queueModel() const { return m_queueModel; }

private:
    void buildPanes(const MainActions& actions);
    void bindModels();
    void trackFocus(QWidget* now);
    void remoteChanged();
    void localChanged();
    void queueChanged();
    void pushRemoteSelection();
    void pushLocalSelection();
    void pullRemoteSelection();
    void pullLocalSelection();
    void enterLocal(const QModelIndex& index);
    void localFolderTyped();
    bool eventFilter(QObject* watched, QEvent* event) override;

    app::Workstation& m_ws;
    client::TActiveControl m_active = client::acLocalPane;
    StatusPanels* m_encryptionLine = nullptr;
    StatusPanels* m_queueLine = nullptr;
    StatusPanels* m_transferLine = nullptr;
    QLineEdit* m_localPath = nullptr;
    QTreeView* m_localView = nullptr;
    QComboBox* m_remotePath = nullptr;
    QToolButton* m_upButton = nullptr;
    QTreeView* m_remoteView = nullptr;
    QTreeView* m_queueView = nullptr;
    LogView* m_log = nullptr;
    LocalTableModel* m_localModel = nullptr;
    RemoteTableModel* m_remoteModel = nullptr;
    QueueTableModel* m_queueModel = nullptr;
    bool m_syncingSelection = false;
    std::optional<std::uint64_t> m_queueRevision; // the queue as last drawn
};

} // namespace vesk2::gui
