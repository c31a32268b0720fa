/*
 * Builds the server tab: buttons bound to the window's start, stop and kick actions, the
 * idle-timeout and user-limit controls, a sortable session table over the server monitor, the
 * server log and a status strip. Changes to the controls go straight to the monitor or to the
 * workstation's options. Redraws flow the other way through applyNow, which syncs the session
 * model, the status panels and the controls from those same sources. refresh() does not redraw at
 * once. It schedules applyNow on a single-shot timer, so bursts of changes are gathered and
 * redraws through refresh() come at most about once a second.
 */
#include "gui/server_page.h"

#include "gui/log_view.h"
#include "gui/session_table_model.h"
#include "gui/status_panels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk2::gui {

namespace {

// A row's texts are redrawn at most this often, however fast its transfer runs.
constexpr int kRedrawIntervalMs = 1000;
// After a quiet spell the first change is shown this soon; what the same
// command changes besides (a login's slot, refresh and log) comes along.
constexpr int kGatherMs = 100;
// The title of the message box that reports a refused user limit.
constexpr char kMaxUsersCaption[] = "Maximum Concurrent Users";
constexpr char kMaxUsersTip[] = "How many clients may be connected at once (0: no limit)";
// The user limit as the field takes it: digits only, as many as the option reads.
constexpr int kMaxUsersDigits = 9;

// The button takes the focus by click as well as by Tab, so it joins the tab order set at the end
// of buildControls.
QToolButton* actionButton(QAction* action, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

ServerPage::ServerPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent)
    : QWidget(parent), m_ws(workstation)
{
    // The controls are built before they are bound, so filling them never fires a handler.
    // applyNow then gives them their first values.
    buildControls(actions);
    bindControls();
    // Single-shot, so several calls to refresh() leave at most one pending redraw.
    m_redraw.setSingleShot(true);
    // Never early: a row is redrawn at most once a second.
    m_redraw.setTimerType(Qt::PreciseTimer);
    connect(&m_redraw, &QTimer::timeout, this, &ServerPage::applyNow);
    // Draws once and starts m_sinceRedraw, which refresh() measures from.
    applyNow();
}

ServerPage::~ServerPage() = default;

void ServerPage::buildControls(const MainActions& a)
{
    const admin::ServerMonitor& monitor = m_ws.serverSide().monitor();

    m_startButton = actionButton(a.startServer, this);
    m_startButton->setObjectName(QStringLiteral("startServerButton"));
    m_stopButton = actionButton(a.stopServer, this);
    m_stopButton->setObjectName(QStringLiteral("stopServerButton"));
    m_kickButton = actionButton(a.kickAllUsers, this);
    m_kickButton->setObjectName(QStringLiteral("kickAllUsersButton"));

    m_idleBox = new QCheckBox(QStringLiteral("Disconnect &idle users after"), this);
    m_idleBox->setObjectName(QStringLiteral("idleTimeout"));
    m_idleBox->setToolTip(QStringLiteral("Sessions that send nothing for this long are disconnected "
                                         "(checked every 5 seconds)"));
    m_idleLimit = new QSpinBox(this);
    m_idleLimit->setObjectName(QStringLiteral("idleLimit"));
    // The range comes from the settings key; without it the spin box keeps Qt's default range.
    if (const settings::SettingsKey* key = settings::findSettingsKey(settings::kServerOptions, "IdleCount"))
        m_idleLimit->setRange(key->minimum, key->maximum);
    m_idleLimit->setSuffix(QStringLiteral(" seconds"));
    // Typing "90" passes "9" on the way; the limit changes once the number is complete.
    m_idleLimit->setKeyboardTracking(false);
    m_idleLimit->setAccelerated(true);

    auto* maxUsersLabel = new QLabel(QStringLiteral("Maximum Concurrent &Users:"), this);
    m_maxUsers = new QLineEdit(this);
    m_maxUsers->setObjectName(QStringLiteral("maximumConcurrentUsers"));
    // Digits only. An empty text also passes, so the field can be cleared before a new number is
    // typed.
    m_maxUsers->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_maxUsers));
    m_maxUsers->setMaxLength(kMaxUsersDigits);
    m_maxUsers->setToolTip(QString::fromLatin1(kMaxUsersTip));
    // About ten digits wide plus 12 pixels of frame: with a 7-pixel digit that is 82 pixels.
    m_maxUsers->setMaximumWidth(m_maxUsers->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 12);
    maxUsersLabel->setBuddy(m_maxUsers);

    // Two short rows rather than one long one: the page fits the window's
    // default width with every caption whole.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_kickButton);
    buttons->addStretch(1);
    auto* limits = new QHBoxLayout;
    limits->setSpacing(6);
    limits->addWidget(m_idleBox);
    limits->addWidget(m_idleLimit);
    limits->addSpacing(18);
    limits->addWidget(maxUsersLabel);
    limits->addWidget(m_maxUsers);
    limits->addStretch(1);

    m_sessionView = new QTreeView(this);
    m_sessionView->setObjectName(QStringLiteral("sessionView"));
    m_sessionView->setRootIsDecorated(false);
    m_sessionView->setUniformRowHeights(true);
    m_sessionView->setItemsExpandable(false);
    m_sessionView->setAllColumnsShowFocus(true);
    m_sessionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_sessionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sessionView->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_sessionView->addAction(a.kickAllUsers);

    m_sessionModel = new SessionTableModel(monitor.rows(), this);
    m_sortModel = new SessionSortModel(this);
    m_sortModel->setSourceModel(m_sessionModel);
    m_sessionView->setModel(m_sortModel);

    QHeaderView* header = m_sessionView->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(m_sessionView->fontMetrics().averageCharWidth() * 6);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 4 is the only stretched column; the others fit their contents.
    header->setSectionResizeMode(4, QHeaderView::Stretch); // File/Location takes the room left
    // The monitor's own order (by session slot) until the person picks a column.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The view's own sorting is not enabled, so the header's indicator drives the proxy
    // explicitly. The initial -1 keeps the proxy in the monitor's order.
    connect(header, &QHeaderView::sortIndicatorChanged, m_sortModel,
            [this](int column, Qt::SortOrder order) { m_sortModel->sort(column, order); });

    m_log = new LogView(m_ws.serverLog(), this);
    m_log->setObjectName(QStringLiteral("serverLog"));
    m_log->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_log->addAction(a.copy);
    m_log->addAction(a.selectAll);

    auto* rows = new QSplitter(Qt::Vertical, this);
    rows->addWidget(m_sessionView);
    rows->addWidget(m_log);
    rows->setStretchFactor(0, 2);
    rows->setStretchFactor(1, 3);
    rows->setChildrenCollapsible(false);

    const std::array<std::string, 4> panels = monitor.statusPanels();
    // Entries 0 and 2 become the two panels' captions; applyNow fills their values from entries 1
    // and 3.
    m_panels = new StatusPanels({QString::fromStdString(panels[0]), QString::fromStdString(panels[2])}, 22, this);
    m_panels->setObjectName(QStringLiteral("serverStatusPanels"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(buttons);
    layout->addLayout(limits);
    layout->addWidget(rows, 1);
    layout->addWidget(m_panels);

    // The tab order follows the layout: buttons, limits, then the table and the log.
    setTabOrder(m_startButton, m_stopButton);
    setTabOrder(m_stopButton, m_kickButton);
    setTabOrder(m_kickButton, m_idleBox);
    setTabOrder(m_idleBox, m_idleLimit);
    setTabOrder(m_idleLimit, m_maxUsers);
    setTabOrder(m_maxUsers, m_sessionView);
    setTabOrder(m_sessionView, m_log);
}

void ServerPage::bindControls()
{
    admin::ServerMonitor& monitor = m_ws.serverSide().monitor();
    // The option is read back rather than using `on`, so the spin box follows whatever the option
    // holds after the monitor handled the change.
    connect(m_idleBox, &QCheckBox::toggled, this, [this, &monitor](bool on) {
        monitor.setIdleTimeout(on);
        m_idleLimit->setEnabled(m_ws.options().IdleTimeout);
    });
    // With keyboard tracking off, this fires on arrow steps and finished edits, not on every typed
    // digit.
    connect(m_idleLimit, &QSpinBox::valueChanged, this, [this](int seconds) { m_ws.options().IdleCount = seconds; });
    connect(m_maxUsers, &QLineEdit::textEdited, this, &ServerPage::maximumUsersEdited);
    connect(m_maxUsers, &QLineEdit::editingFinished, this, &ServerPage::maximumUsersFinished);
}

void ServerPage::maximumUsersEdited(const QString& text)
{
    // Every change applies at once; one the monitor refuses leaves the limit
    // as it was and is reported when the person is done typing, so that
    // clearing the field to type a new number does not interrupt.
    std::string error;
    if (m_ws.serverSide().monitor().maximumConcurrentUsersChanged(text.toStdString(), error))
        m_maxUsersError.clear();
    else
        m_maxUsersError = error;
    // While a refused text stands, the tooltip shows the error instead of the usual hint.
    m_maxUsers->setToolTip(m_maxUsersError.empty() ? QString::fromLatin1(kMaxUsersTip)
                                                   : QString::fromStdString(m_maxUsersError));
}

void ServerPage::maximumUsersFinished()
{
    // The flag stops a nested editingFinished, raised while the message box is open, from opening
    // a second message.
    if (m_maxUsersError.empty() || m_reporting)
        return;
    m_reporting = true;
    // The message shows a copy, so it keeps this error even if m_maxUsersError changes while the
    // box is open.
    const std::string error = m_maxUsersError;
    m_ws.ui().message(kMaxUsersCaption, error, platform::UiButtons::Ok, platform::UiIcon::Error);
    m_reporting = false;
}

void ServerPage::refresh()
{
    // A redraw is already pending and will pick up this change too.
    if (m_redraw.isActive())
        return;
    // Never redrawn counts as a full interval. If the last redraw was 300 ms ago, the wait is
    // max(100, 700) = 700 ms. If it was 2 s ago, max(100, -1000) gives 100 ms.
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : kRedrawIntervalMs;
    m_redraw.start(static_cast<int>(std::max<qint64>(kGatherMs, kRedrawIntervalMs - since)));
}

void ServerPage::applyNow()
{
    // Stopping the timer lets a direct call, from construction or showEvent, replace a pending
    // redraw. The restart makes the next refresh() measure from this redraw.
    m_redraw.stop();
    m_sinceRedraw.restart();
    const admin::ServerMonitor& monitor = m_ws.serverSide().monitor();
    const settings::Settings& options = m_ws.options();

    m_sessionModel->sync();
    const std::array<std::string, 4> panels = monitor.statusPanels();
    m_panels->setValue(0, QString::fromStdString(panels[1]));
    m_panels->setValue(1, QString::fromStdString(panels[3]));

    // The same options can be changed elsewhere (the settings, the start-up).
    if (m_idleBox->isChecked() != options.IdleTimeout) {
        // Blocking the signal keeps this programmatic change from going back to
        // monitor.setIdleTimeout.
        const QSignalBlocker block(m_idleBox);
        m_idleBox->setChecked(options.IdleTimeout);
    }
    m_idleLimit->setEnabled(options.IdleTimeout);
    // The value is not overwritten while the person is working in the spin box.
    if (m_idleLimit->value() != options.IdleCount && !m_idleLimit->hasFocus()) {
        const QSignalBlocker block(m_idleLimit);
        m_idleLimit->setValue(options.IdleCount);
    }
    // A refused text stays in the field until the person changes it.
    if (m_maxUsersError.empty() && !m_maxUsers->hasFocus() &&
        m_maxUsers->text() != QString::fromStdString(options.MaximumConcurrentUsers))
        m_maxUsers->setText(QString::fromStdString(options.MaximumConcurrentUsers));
    // Raised after every redraw, whether the timer or a direct call started it.
    emit redrawn();
}

QString ServerPage::statusText() const { return m_panels->value(0); }

void ServerPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A redraw on showing brings in changes made while the page was hidden, without waiting for
    // the timer.
    applyNow();
}

} // namespace vesk2::gui
