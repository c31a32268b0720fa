/*
 * Builds the client page and ties its views to the workstation's local pane, remote pane, transfer
 * queue and encryption status. Changes flow both ways. Model callbacks set in bindModels reload
 * the Qt table models and copy each model's selection into its view ("pull"). Qt selection signals
 * copy the view's selection back into the model ("push"). m_syncingSelection stops a pull from
 * echoing back as a push. buildPanes must run before bindModels, because binding uses the views it
 * creates. The destructor clears the callbacks so the models never call into a deleted page. Focus
 * changes record which control is active on the workstation.
 */
#include "gui/client_page.h"

#include "client/encryption_status.h"
#include "gui/file_icons.h"
#include "gui/local_table_model.h"
#include "gui/log_view.h"
#include "gui/queue_table_model.h"
#include "gui/remote_table_model.h"
#include "gui/status_panels.h"

#include <QApplication>
#include <QFileInfo>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk2::gui {

namespace {

// Makes a flat tree view behave as a table. Whole rows are selected, several rows can be picked at
// once, the pop-up menu is built from the view's own actions, and drops default to copying.
QTreeView* makeTable(QWidget* parent, const QString& name)
{
    auto* view = new QTreeView(parent);
    view->setObjectName(name);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setDropIndicatorShown(true);
    return view;
}

void addSeparator(QWidget* widget)
{
    auto* separator = new QAction(widget);
    separator->setSeparator(true);
    widget->addAction(separator);
}

// The rows of `view` selected in the Qt view, as a set of flags.
std::vector<bool> viewSelection(const QTreeView* view, std::size_t rows)
{
    // The vector has one flag per model row. Indices outside [0, rows) are ignored, so a view that
    // lags behind its model cannot write past the end.
    std::vector<bool> selected(rows, false);
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < rows)
            selected[static_cast<std::size_t>(index.row())] = true;
    return selected;
}

// Selects exactly the rows for which `isSelected` is true, in ranges.
template <class Predicate>
void applySelection(QTreeView* view, std::size_t rows, Predicate isSelected)
{
    QItemSelection selection;
    // Each range runs from column 0 to the last column, so whole rows are selected.
    const int lastColumn = view->model()->columnCount() - 1;
    std::size_t i = 0;
    while (i < rows) {
        if (!isSelected(i)) {
            ++i;
            continue;
        }
        // Consecutive selected rows become one range. For example, with 6 rows and rows 1, 2 and 4
        // selected, this builds the ranges 1–2 and 4–4.
        std::size_t end = i;
        while (end + 1 < rows && isSelected(end + 1))
            ++end;
        selection.select(view->model()->index(static_cast<int>(i), 0),
                         view->model()->index(static_cast<int>(end), lastColumn));
        i = end + 1;
    }
    // ClearAndSelect replaces the old selection in one call. If no row is selected, the selection
    // is simply cleared.
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

} // namespace

ClientPage::ClientPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent)
    : QWidget(parent), m_ws(workstation)
{
    // The widgets must exist before bindModels sets their models and connects their signals.
    buildPanes(actions);
    bindModels();
    // focusChanged is reported for the whole application; trackFocus ignores widgets that do not
    // belong to this page.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { trackFocus(now); });
}

ClientPage::~ClientPage()
{
    // These callbacks capture this page, so they are reset before it goes away.
    m_ws.remotePane().OnChange = nullptr;
    m_ws.queue().OnChanged = nullptr;
    m_ws.controller().encryptionStatus().OnChange = nullptr;
}

void ClientPage::buildPanes(const MainActions& a)
{
    // The captions come from the client's encryption list in its own order, so each panel index
    // matches the client::TEncryptionPanel used in setValue.
    QStringList encryptionCaptions;
    for (const char* caption : client::kEncryptionCaptions)
        encryptionCaptions << QString::fromLatin1(caption);
    m_encryptionLine = new StatusPanels(encryptionCaptions, 9, this);
    m_encryptionLine->setObjectName(QStringLiteral("encryptionLine"));

    // Local side: a path box and the folder's items.
    auto* localSide = new QWidget(this);
    auto* localLayout = new QVBoxLayout(localSide);
    localLayout->setContentsMargins(0, 0, 0, 0);
    auto* localBar = new QHBoxLayout;
    auto* localUp = new QToolButton(localSide);
    localUp->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    localUp->setToolTip(QStringLiteral("Up one level (local)"));
    localUp->setAutoRaise(true);
    m_localPath = new QLineEdit(localSide);
    m_localPath->setObjectName(QStringLiteral("localPath"));
    m_localPath->setToolTip(QStringLiteral("Local folder: type a path and press Enter"));
    localBar->addWidget(new QLabel(QStringLiteral("Local:"), localSide));
    localBar->addWidget(m_localPath, 1);
    localBar->addWidget(localUp);
    localLayout->addLayout(localBar);
    m_localView = makeTable(localSide, QStringLiteral("localView"));
    localLayout->addWidget(m_localView);
    connect(localUp, &QToolButton::clicked, this, [this] {
        // cdUp fails at the root, and navigation is then skipped. The path box is redrawn either
        // way.
        QDir dir(QString::fromStdString(m_ws.localPane().folder()));
        if (dir.cdUp())
            m_ws.localPane().navigate(dir.absolutePath().toStdString());
        localChanged();
    });
    connect(m_localPath, &QLineEdit::returnPressed, this, &ClientPage::localFolderTyped);

    // Remote side: the remote path box, the up button and the rows.
    auto* remoteSide = new QWidget(this);
    auto* remoteLayout = new QVBoxLayout(remoteSide);
    remoteLayout->setContentsMargins(0, 0, 0, 0);
    auto* remoteBar = new QHBoxLayout;
    // The combo box lists the remote pane's history and is refilled in remoteChanged.
    m_remotePath = new QComboBox(remoteSide);
    m_remotePath->setObjectName(QStringLiteral("remotePath"));
    m_remotePath->setToolTip(QStringLiteral("Remote directories visited in this session"));
    m_remotePath->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_remotePath->setMinimumContentsLength(12);
    m_upButton = new QToolButton(remoteSide);
    // The button uses the shared action, so its enabled state and tooltip follow the main window's
    // Up One Level command.
    m_upButton->setDefaultAction(a.upOneLevel);
    m_upButton->setAutoRaise(true);
    remoteBar->addWidget(new QLabel(QStringLiteral("Remote:"), remoteSide));
    remoteBar->addWidget(m_remotePath, 1);
    remoteBar->addWidget(m_upButton);
    remoteLayout->addLayout(remoteBar);
    m_remoteView = makeTable(remoteSide, QStringLiteral("remoteView"));
    remoteLayout->addWidget(m_remoteView);

    auto* panes = new QSplitter(Qt::Horizontal, this);
    panes->addWidget(localSide);
    panes->addWidget(remoteSide);
    panes->setChildrenCollapsible(false);

    // The queue and its two status lines.
    auto* queueSide = new QWidget(this);
    auto* queueLayout = new QVBoxLayout(queueSide);
    queueLayout->setContentsMargins(0, 0, 0, 0);
    queueLayout->setSpacing(2);
    m_queueView = makeTable(queueSide, QStringLiteral("queueView"));
    // The queue accepts drops from the panes but never starts a drag itself.
    m_queueView->setDragDropMode(QAbstractItemView::DropOnly);
    queueLayout->addWidget(m_queueView);
    // The third caption here is a placeholder; queueChanged replaces it with the queue model's
    // FileCaption.
    m_queueLine = new StatusPanels({QStringLiteral("Queue Size"), QStringLiteral("Total Bytes"),
                                    QString::fromLatin1(client::kCaptionFile)},
                                   8, queueSide);
    m_queueLine->setObjectName(QStringLiteral("queueLine"));
    m_transferLine = new StatusPanels({QStringLiteral("File Size"), QStringLiteral("Bytes"),
                                       QStringLiteral("Total Bytes"), QStringLiteral("Speed (Kb/s)"),
                                       QStringLiteral("% Done"), QStringLiteral("Remain")},
                                      8, queueSide);
    m_transferLine->setObjectName(QStringLiteral("transferLine"));
    queueLayout->addWidget(m_queueLine);
    queueLayout->addWidget(m_transferLine);

    m_log = new LogView(m_ws.clientLog(), this);
    m_log->setObjectName(QStringLiteral("clientLog"));
    m_log->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_log->addAction(a.copy);
    m_log->addAction(a.selectAll);

    auto* rows = new QSplitter(Qt::Vertical, this);
    rows->addWidget(panes);
    rows->addWidget(queueSide);
    rows->addWidget(m_log);
    // The panes take about five parts of the height, and the queue and the log two parts each.
    rows->setStretchFactor(0, 5);
    rows->setStretchFactor(1, 2);
    rows->setStretchFactor(2, 2);
    rows->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_encryptionLine);
    layout->addWidget(rows, 1);

    // Pop-up menus share the main window's actions.
    for (QAction* action : {a.addToDownloadQueue, a.download, a.refresh, a.changeDirectory, a.makeNewDirectory,
                            a.deleteFiles, a.selectAll, a.synchDirectories})
        m_remoteView->addAction(action);
    for (QAction* action : {a.upload, a.queueUpload, a.refresh, a.changeDirectory, a.makeNewDirectory,
                            a.deleteFiles, a.selectAll})
        m_localView->addAction(action);
    // The separator divides the file commands from the sort commands in the local pop-up menu.
    addSeparator(m_localView);
    for (QAction* action : {a.sortByName, a.sortBySize, a.sortByType, a.sortByDate})
        m_localView->addAction(action);
    for (QAction* action : {a.transferQueue, a.stop, a.removeFromQueue, a.removeAll, a.moveToTop, a.moveUp,
                            a.moveDown, a.moveToBottom, a.saveQueue, a.loadQueue})
        m_queueView->addAction(action);
}

void ClientPage::bindModels()
{
    // The table models are parented to the page and read the workstation models directly.
    m_localModel = new LocalTableModel(m_ws.localPane(), this);
    m_remoteModel = new RemoteTableModel(m_ws.remotePane(), this);
    m_queueModel = new QueueTableModel(m_ws.queue(), this);
    m_localView->setModel(m_localModel);
    m_remoteView->setModel(m_remoteModel);
    m_queueView->setModel(m_queueModel);
    // Names and paths take the room that is left; the other columns are as
    // wide as their widest text (Qt measures a sample of the rows).
    for (QTreeView* view : {m_localView, m_remoteView, m_queueView}) {
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        // Columns cannot shrink below about four characters.
        view->header()->setMinimumSectionSize(view->fontMetrics().averageCharWidth() * 4);
    }
    // Column 3 of the queue stretches as well as the name column.
    m_queueView->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_remoteView->header()->setSectionsClickable(true);
    m_remoteView->header()->setSortIndicatorShown(true);

    m_ws.remotePane().OnChange = [this] { remoteChanged(); };
    m_ws.queue().OnChanged = [this] { queueChanged(); };
    m_ws.controller().encryptionStatus().OnChange = [this](client::TEncryptionPanel panel, const std::string& value) {
        m_encryptionLine->setValue(panel, QString::fromStdString(value));
    };
    // OnChange reports only later changes, so the line is seeded with the current value of every
    // panel.
    for (int panel = 0; panel < client::epPanelCount; ++panel)
        m_encryptionLine->setValue(panel, QString::fromStdString(m_ws.controller().encryptionStatus().value(
                                              static_cast<client::TEncryptionPanel>(panel))));

    // The view's selection is pushed first, so the model keeps the right rows selected while it
    // re-sorts. remoteChanged then redraws the rows and the sort indicator from the model.
    connect(m_remoteView->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        pushRemoteSelection();
        m_ws.remotePane().HeaderClick(column);
        remoteChanged();
    });
    connect(m_remoteView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { pushRemoteSelection(); });
    connect(m_localView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { pushLocalSelection(); });
    // EnterSelected works on the model's selection, so the view's selection is pushed just before
    // it.
    connect(m_remoteView, &QTreeView::activated, this, [this] {
        pushRemoteSelection();
        m_ws.remotePane().EnterSelected();
    });
    connect(m_localView, &QTreeView::activated, this, &ClientPage::enterLocal);
    connect(m_remotePath, &QComboBox::activated, this, [this](int index) {
        m_ws.remotePane().ChoosePathItem(m_remotePath->itemText(index).toStdString());
    });
    // Both the remote view and the queue turn a drop of local items into the same DropLocalItems
    // call with the item names.
    connect(m_remoteModel, &RemoteTableModel::localItemsDropped, this, [this](const QStringList& names) {
        std::vector<std::string> items;
        for (const QString& name : names)
            items.push_back(name.toStdString());
        m_ws.DropLocalItems(items);
    });
    // Remote rows dropped on the local pane or on the queue both lead to DropRemoteRows.
    connect(m_localModel, &LocalTableModel::remoteRowsDropped, this, [this] { m_ws.DropRemoteRows(); });
    connect(m_queueModel, &QueueTableModel::remoteRowsDropped, this, [this] { m_ws.DropRemoteRows(); });
    connect(m_queueModel, &QueueTableModel::localItemsDropped, this, [this](const QStringList& names) {
        std::vector<std::string> items;
        for (const QString& name : names)
            items.push_back(name.toStdString());
        m_ws.DropLocalItems(items);
    });
    // The filter catches Backspace in both panes (see eventFilter).
    m_remoteView->installEventFilter(this);
    m_localView->installEventFilter(this);
    // These calls make the first drawing, since the model callbacks fire only on later changes.
    localChanged();
    remoteChanged();
    queueChanged();
}

bool ClientPage::eventFilter(QObject* watched, QEvent* event)
{
    // Backspace is consumed in both panes even when nothing happens. On the remote side it acts
    // only while the Up One Level command is enabled; on the local side it does nothing at the
    // root.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
        if (watched == m_remoteView) {
            if (m_ws.controller().commands().enabled(client::scUpOneLevel))
                m_ws.remotePane().UpOneLevel();
            return true;
        }
        if (watched == m_localView) {
            QDir dir(QString::fromStdString(m_ws.localPane().folder()));
            if (dir.cdUp()) {
                m_ws.localPane().navigate(dir.absolutePath().toStdString());
                localChanged();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ClientPage::trackFocus(QWidget* now)
{
    // The walk climbs from the focused widget through its parents, so a child of a view still
    // counts as that view. Focus outside these widgets leaves m_active and ActiveControl as they
    // were.
    for (QWidget* widget = now; widget; widget = widget->parentWidget()) {
        if (widget == m_localView || widget == m_localPath)
            m_active = client::acLocalPane;
        else if (widget == m_remoteView || widget == m_remotePath)
            m_active = client::acRemotePane;
        else if (widget == m_queueView)
            m_active = client::acQueue;
        else if (widget == m_log)
            m_active = client::acLog;
        else
            continue;
        m_ws.ActiveControl = m_active;
        return;
    }
}

void ClientPage::remoteChanged()
{
    const client::RemotePane& pane = m_ws.remotePane();
    // Reloading and re-selecting fire selectionChanged; the flag keeps those signals from pushing
    // a half-built selection back into the model.
    m_syncingSelection = true;
    m_remoteModel->reload();
    pullRemoteSelection();
    m_syncingSelection = false;
    m_remoteView->header()->setSortIndicator(pane.SortColumn,
                                             pane.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    const auto& history = pane.history();
    QStringList items;
    for (const auto& item : history.items())
        items << QString::fromStdString(item);
    // Signals are blocked while the box is rebuilt. If the current text is not in the history,
    // indexOf gives -1 and no item is current.
    QSignalBlocker block(m_remotePath);
    m_remotePath->clear();
    m_remotePath->addItems(items);
    m_remotePath->setCurrentIndex(static_cast<int>(items.indexOf(QString::fromStdString(history.text()))));
}

void ClientPage::localChanged()
{
    m_syncingSelection = true;
    m_localModel->reload();
    pullLocalSelection();
    m_syncingSelection = false;
    m_localPath->setText(QString::fromStdString(m_ws.localPane().folder()));
}

void ClientPage::queueChanged()
{
    // A fast transfer reports every chunk: its progress is drawn by the
    // status timer, the queue only when its entries changed.
    if (m_queueRevision && *m_queueRevision == m_ws.queue().revision())
        return;
    m_queueRevision = m_ws.queue().revision();
    // The selection is kept as row numbers across the reload. applySelection only visits the new
    // row count, so rows past the end are dropped.
    const std::vector<std::size_t> selected = selectedQueueEntries();
    m_queueModel->reload();
    const std::size_t rows = m_ws.queue().entries().size();
    applySelection(m_queueView, rows, [&](std::size_t i) {
        return std::find(selected.begin(), selected.end(), i) != selected.end();
    });
    const client::QueueStatusLine& line = m_ws.queue().queueStatus();
    m_queueLine->setValue(0, QString::fromStdString(line.QueueSize));
    m_queueLine->setValue(1, QString::fromStdString(line.TotalBytes));
    m_queueLine->setCaption(2, QString::fromStdString(line.FileCaption));
    m_queueLine->setValue(2, QString::fromStdString(line.File));
    // The local pane may have been moved or filled by the queue.
    if (QString::fromStdString(m_ws.localPane().folder()) != m_localPath->text() ||
        static_cast<int>(m_ws.localPane().items().size()) != m_localModel->rowCount())
        localChanged();
    refreshStatus();
}

void ClientPage::refreshStatus()
{
    const client::TransferStatusLine& line = m_ws.queue().transferStatus();
    // The six values match the six captions of m_transferLine, in the same order.
    const std::string* values[] = {&line.FileSize, &line.Bytes,       &line.TotalBytes,
                                   &line.Speed,    &line.PercentDone, &line.Remain};
    for (int i = 0; i < 6; ++i)
        m_transferLine->setValue(i, QString::fromStdString(*values[i]));
    // The folder check is repeated here because this runs on the status timer even when the queue
    // did not change.
    if (QString::fromStdString(m_ws.localPane().folder()) != m_localPath->text())
        localChanged();
}

std::vector<std::size_t> ClientPage::selectedQueueEntries() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_queueView->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    // The rows come back in ascending order whatever order Qt reports them in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ClientPage::focusQueueEntry(std::size_t index)
{
    const QModelIndex row = m_queueModel->index(static_cast<int>(index), 0);
    // The row becomes current and is the only one selected, across all its columns.
    m_queueView->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    m_queueView->setFocus();
}

void ClientPage::pushRemoteSelection()
{
    // A pull is in progress, and the view is only mirroring the model.
    if (m_syncingSelection)
        return;
    client::RemotePane& pane = m_ws.remotePane();
    const auto selected = viewSelection(m_remoteView, pane.rows().size());
    // Every row's state is written, so rows that were deselected are cleared in the model too.
    for (std::size_t i = 0; i < selected.size(); ++i)
        pane.select(i, selected[i]);
}

void ClientPage::pushLocalSelection()
{
    if (m_syncingSelection)
        return;
    client::LocalPaneModel& pane = m_ws.localPane();
    const auto selected = viewSelection(m_localView, pane.itemCount());
    for (std::size_t i = 0; i < selected.size(); ++i)
        pane.select(i, selected[i]);
}

void ClientPage::pullRemoteSelection()
{
    const client::RemotePane& pane = m_ws.remotePane();
    applySelection(m_remoteView, pane.rows().size(), [&](std::size_t i) { return pane.isSelected(i); });
}

void ClientPage::pullLocalSelection()
{
    const client::LocalPaneModel& pane = m_ws.localPane();
    applySelection(m_localView, pane.itemCount(), [&](std::size_t i) { return pane.isSelected(i); });
}

void ClientPage::enterLocal(const QModelIndex& index)
{
    const auto& items = m_ws.localPane().items();
    // An invalid index, or a row the model no longer has, is ignored.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= items.size())
        return;
    const client::LocalItem& item = items[static_cast<std::size_t>(index.row())];
    if (!item.isDirectory)
        return;
    m_ws.localPane().navigate(client::joinLocalPath(m_ws.localPane().folder(), item.name));
    localChanged();
}

void ClientPage::localFolderTyped()
{
    // The typed text is trimmed and normalised first. For example, " /tmp/a/../b/ " becomes
    // "/tmp/b".
    const QString typed = QDir::cleanPath(m_localPath->text().trimmed());
    if (QFileInfo(typed).isDir()) {
        m_ws.localPane().navigate(typed.toStdString());
        localChanged();
    } else {
        // An unknown folder is logged in red, and the box goes back to the current folder.
        m_ws.log().Log(settings::LogTarget::Client, "No such folder: " + typed.toStdString(), settings::clRed);
        m_localPath->setText(QString::fromStdString(m_ws.localPane().folder()));
    }
}

void ClientPage::applyGridLines(bool on)
{
    // The grid is drawn as right and bottom item borders; an empty sheet removes it.
    const QString sheet = on ? QStringLiteral("QTreeView::item { border-right: 1px solid palette(mid); "
                                              "border-bottom: 1px solid palette(mid); }")
                             : QString();
    for (QTreeView* view : {m_localView, m_remoteView, m_queueView})
        view->setStyleSheet(sheet);
}

void ClientPage::applyListingMode()
{
    // The local rows are reloaded first, and the header is shown only in long listing.
    localChanged();
    m_localView->header()->setVisible(m_ws.localPane().LongListing);
}

} // namespace vesk2::gui
