/*
 * Builds six tabs of option controls, each bound to a key of app::SettingsEditor, and records them
 * in three lists (checks, radios, fields). reload() uses these lists to copy each value, enabled
 * state and echo mode from the editor. A click or finished edit goes to the editor first, and the
 * page then redraws from the editor through reload(). A refused text shows in the message line
 * above the tabs. While shown inside another window, the page filters that window's Close event,
 * so a field still being typed is applied through commitEditing() before the window closes.
 */
#include "gui/settings_page.h"

#include "gui/theme_icon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk2::gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Numbers and ports hold a few digits: wide enough for them, no wider.
void makeNarrow(QLineEdit* edit)
{
    const QFontMetrics metrics = edit->fontMetrics();
    // The width is the advance of seven zero digits plus twice the font's line height.
    edit->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("0000000")) + 2 * metrics.height());
}

QGroupBox* group(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

QGridLayout* gridOf(QGroupBox* box)
{
    auto* grid = new QGridLayout(box);
    // Only the field column takes extra width; the captions in column 0 and the Browse buttons in
    // column 2 keep their own size.
    grid->setColumnStretch(1, 1);
    return grid;
}

// A note beside or below a field; it wraps rather than widen the page.
QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A tab's content in a scroll area, so that no option is ever cut off in a small window.
QWidget* scrolled(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    // A resizable widget lets the tab content widen with the area, so only height scrolls when the
    // window is wide enough.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// Rows of group boxes: compact ones side by side, each as wide as it needs
// and sharing what is left, or one with paths in it across the whole width.
// Each box keeps its own height; a stretch below takes the rest.
QWidget* rows(QWidget* content, const QList<QList<QWidget*>>& boxes)
{
    // Returns the same widget it was given, now laid out, so callers can pass it straight on to
    // scrolled().
    auto* page = new QVBoxLayout(content);
    for (const QList<QWidget*>& row : boxes) {
        auto* line = new QHBoxLayout;
        for (QWidget* box : row) {
            auto* column = new QVBoxLayout;
            column->addWidget(box);
            // The stretch under each box stops a short box from growing to the height of its
            // taller neighbour in the row.
            column->addStretch(1);
            line->addLayout(column);
        }
        page->addLayout(line);
    }
    page->addStretch(1);
    return content;
}

} // namespace

SettingsPage::SettingsPage(app::Workstation& workstation, const MainActions& /*actions*/, QWidget* parent)
    : QWidget(parent), m_ws(workstation), m_editor(workstation)
{
    setObjectName(QStringLiteral("settingsPage"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    // Each tab's build function fills m_checks, m_radios and m_fields as it creates the controls.
    m_tabs->addTab(scrolled(buildServerTab(), m_tabs), themeIcon("network-server", QStyle::SP_ComputerIcon),
                   QStringLiteral("Se&rver"));
    m_tabs->addTab(scrolled(buildLoginsTab(), m_tabs), themeIcon("dialog-password", QStyle::SP_DialogYesButton),
                   QStringLiteral("Lo&gins"));
    m_tabs->addTab(scrolled(buildConnectionTab(), m_tabs),
                   themeIcon("network-workgroup", QStyle::SP_DriveNetIcon), QStringLiteral("C&onnection"));
    m_tabs->addTab(scrolled(buildTransfersTab(), m_tabs), themeIcon("folder-download", QStyle::SP_ArrowDown),
                   QStringLiteral("Tra&nsfers"));
    m_tabs->addTab(scrolled(buildLoggingTab(), m_tabs), themeIcon("text-x-generic", QStyle::SP_FileIcon),
                   QStringLiteral("&Logging"));
    m_tabs->addTab(scrolled(buildStartUpTab(), m_tabs), themeIcon("system-run", QStyle::SP_MediaPlay),
                   QStringLiteral("Start-&up"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildMessageLine());
    layout->addWidget(m_tabs, 1);
    layout->addWidget(buildSettingsFilePanel());
    // Called only after every tab exists, because reload() walks the lists the build functions
    // filled.
    reload();
}

SettingsPage::~SettingsPage()
{
    // A window is watched only after showEvent() found one; the filter is removed so the window
    // does not keep a filter pointing to a destroyed page.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

// ---- building --------------------------------------------------------------------

QCheckBox* SettingsPage::addCheck(const char* key, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(key));
    // The key pointer is stored, not copied, in both the lambda and m_checks, so it must stay
    // valid as long as the page does.
    connect(box, &QCheckBox::clicked, this, [this, key](bool on) { flagClicked(key, on); });
    m_checks.push_back({key, box});
    return box;
}

QRadioButton* SettingsPage::addRadio(const char* key, bool shownWhen, const char* setKey, bool setTo,
                                     const QString& caption, const QString& objectName, QWidget* parent)
{
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(objectName);
    const std::size_t index = m_radios.size();
    m_radios.push_back({key, shownWhen, setKey, setTo, button});
    // The lambda captures the index rather than a reference, because later push_back calls may
    // reallocate m_radios and move its entries.
    connect(button, &QRadioButton::clicked, this, [this, index] { radioClicked(m_radios[index]); });
    return button;
}

QLineEdit* SettingsPage::addField(const char* key, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(key));
    QPushButton* browse = nullptr;
    if (app::SettingsEditor::hasChooser(key)) {
        browse = new QPushButton(themeIcon("document-open", QStyle::SP_DirOpenIcon), QStringLiteral("Browse..."),
                                 parent);
        browse->setObjectName(QString::fromLatin1(key) + QStringLiteral("Browse"));
        // In a dialog, an auto-default button becomes the default that Enter presses; turning it
        // off keeps Enter in the field from opening the chooser.
        browse->setAutoDefault(false);
    }
    // Such a key's text changes only through its chooser.
    if (app::SettingsEditor::chosenOnly(key))
        edit->setReadOnly(true);
    if (app::SettingsEditor::holdsNumber(key))
        makeNarrow(edit);
    const std::size_t index = m_fields.size();
    m_fields.push_back({key, edit, browse});
    // editingFinished fires on Enter or when focus leaves the field; keys that apply while typed
    // are also applied at each edit.
    connect(edit, &QLineEdit::editingFinished, this, [this, index] { fieldFinished(m_fields[index]); });
    if (app::SettingsEditor::appliesWhileTyped(key))
        connect(edit, &QLineEdit::textEdited, this, [this, index] { fieldTyped(m_fields[index]); });
    if (browse)
        connect(browse, &QPushButton::clicked, this, [this, index] { browseClicked(m_fields[index]); });
    return edit;
}

void SettingsPage::addFieldRow(QGridLayout* grid, int row, const char* key, const QString& caption, QWidget* parent,
                               const QString& noteText)
{
    QLineEdit* edit = addField(key, parent);
    auto* label = new QLabel(caption, parent);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    // Number fields put the field, a short note and a stretch across columns 1 and 2, so their
    // note stays on the same grid row.
    if (app::SettingsEditor::holdsNumber(key)) {
        // A number and its note share the field's column.
        auto* line = new QHBoxLayout;
        line->addWidget(edit);
        if (!noteText.isEmpty())
            line->addWidget(new QLabel(noteText, parent));
        line->addStretch(1);
        grid->addLayout(line, row, 1, 1, 2);
        return;
    }
    grid->addWidget(edit, row, 1);
    // back() is the entry that addField() has just pushed for this key.
    if (QPushButton* browse = m_fields.back().browse)
        grid->addWidget(browse, row, 2);
    if (!noteText.isEmpty())
        grid->addWidget(note(noteText, parent), row + 1, 1, 1, 2);
}

QWidget* SettingsPage::buildMessageLine()
{
    m_messageLine = new QWidget(this);
    auto* row = new QHBoxLayout(m_messageLine);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(m_messageLine);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(themeIcon("dialog-warning", QStyle::SP_MessageBoxWarning).pixmap(size, size));
    m_messageText = new QLabel(m_messageLine);
    m_messageText->setObjectName(QStringLiteral("settingsMessage"));
    m_messageText->setWordWrap(true);
    // Plain text keeps an editor error from being read as rich text markup.
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(m_messageText, 1);
    // Hidden until showMessage() gets non-empty text.
    m_messageLine->hide();
    return m_messageLine;
}

QWidget* SettingsPage::buildSettingsFilePanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("settingsFilePanel"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    // reload() sets this text again, so a changed settings path shows at the next reload.
    m_settingsFile = new QLineEdit(qs(m_ws.settingsPath()), panel);
    m_settingsFile->setObjectName(QStringLiteral("settingsFile"));
    m_settingsFile->setReadOnly(true);
    m_settingsFile->setToolTip(QStringLiteral("Changes apply at once and are written to this file when VESK closes."));
    auto* caption = new QLabel(QStringLiteral("Settings File"), panel);
    caption->setBuddy(m_settingsFile);
    row->addWidget(caption);
    row->addWidget(m_settingsFile, 1);
    row->addWidget(new QLabel(QStringLiteral("(written when VESK closes)"), panel));
    return panel;
}

QWidget* SettingsPage::buildServerTab()
{
    auto* content = new QWidget;

    QGroupBox* server = group(QStringLiteral("Server"), content);
    QGridLayout* grid = gridOf(server);
    grid->addWidget(addCheck("StartServerOnStartUp", QStringLiteral("Start the server &when VESK starts"), server), 0,
                    0, 1, 3);
    addFieldRow(grid, 1, "ServerPort", QStringLiteral("Server &port:"), server,
                QStringLiteral("used at the next Start"));
    addFieldRow(grid, 2, "MaximumConcurrentUsers", QStringLiteral("&Maximum concurrent users:"), server,
                QStringLiteral("0: no limit"));
    // The idle count is placed by hand beside its check box instead of through addFieldRow(), so
    // it has no caption label and gets an accessible name instead; addField() still narrows it if
    // its key holds a number.
    QCheckBox* idle = addCheck("IdleTimeout", QStringLiteral("&Disconnect idle users after"), server);
    grid->addWidget(idle, 3, 0);
    auto* idleLine = new QHBoxLayout;
    QLineEdit* idleCount = addField("IdleCount", server);
    idleCount->setAccessibleName(QStringLiteral("Idle limit in seconds"));
    idleLine->addWidget(idleCount);
    idleLine->addWidget(new QLabel(QStringLiteral("seconds (60 to 3600)"), server));
    idleLine->addStretch(1);
    grid->addLayout(idleLine, 3, 1, 1, 2);

    QGroupBox* ipList = group(QStringLiteral("IP List"), content);
    auto* ipLayout = new QVBoxLayout(ipList);
    // With Deny off the list is an allow list, whatever Allow says.
    QRadioButton* allow = addRadio("Deny", false, "Allow", true,
                                   QStringLiteral("Allow only the addresses of the &IP list"),
                                   QStringLiteral("Allow"), ipList);
    // Which radio shows as checked depends only on Deny: shownWhen is false for the first and true
    // for the second. Each click writes its own setKey, and the following reload() shows whatever
    // Deny the editor then holds.
    QRadioButton* deny = addRadio("Deny", true, "Deny", true, QStringLiteral("Den&y the addresses of the IP list"),
                                  QStringLiteral("Deny"), ipList);
    // An exclusive button group makes the pair a single choice; checking one button in reload()
    // unchecks the other.
    auto* ipGroup = new QButtonGroup(ipList);
    ipGroup->addButton(allow);
    ipGroup->addButton(deny);
    ipLayout->addWidget(allow);
    ipLayout->addWidget(deny);
    ipLayout->addWidget(note(QStringLiteral("The list itself is kept on the administration page."), ipList));

    return rows(content, {{server, ipList}});
}

QWidget* SettingsPage::buildLoginsTab()
{
    auto* content = new QWidget;

    QGroupBox* clients = group(QStringLiteral("Clients"), content);
    auto* clientsLayout = new QVBoxLayout(clients);
    // Two radios on one key: the first is shown and sets true, the second is shown and sets false.
    QRadioButton* encryptedOnly = addRadio("EncryptedOnlyClients", true, "EncryptedOnlyClients", true,
                                           QStringLiteral("Encrypted Clients Onl&y"),
                                           QStringLiteral("EncryptedOnlyClients"), clients);
    QRadioButton* both = addRadio("EncryptedOnlyClients", false, "EncryptedOnlyClients", false,
                                  QStringLiteral("Encrypted an&d Normal Clients"),
                                  QStringLiteral("EncryptedAndNormalClients"), clients);
    auto* encryption = new QButtonGroup(clients);
    encryption->addButton(encryptedOnly);
    encryption->addButton(both);
    clientsLayout->addWidget(encryptedOnly);
    clientsLayout->addWidget(both);
    clientsLayout->addWidget(addCheck("ShowSuperUserWarnings", QStringLiteral("Show superuser &warnings"), clients));

    QGroupBox* guard = group(QStringLiteral("Login Protection"), content);
    QGridLayout* guardGrid = gridOf(guard);
    addFieldRow(guardGrid, 0, "LoginTimeout", QStringLiteral("Login time-out:"), guard,
                QStringLiteral("seconds (0: none)"));
    addFieldRow(guardGrid, 1, "LoginFailureLimit", QStringLiteral("Failed logins before bloc&king:"), guard,
                QStringLiteral("(0: never)"));
    addFieldRow(guardGrid, 2, "LoginFailureWindow", QStringLiteral("Counted within:"), guard,
                QStringLiteral("seconds"));
    addFieldRow(guardGrid, 3, "LoginBlockTime", QStringLiteral("&Block the address for:"), guard,
                QStringLiteral("seconds"));
    guardGrid->addWidget(note(QStringLiteral("The login time-out applies from the next Start of the server."), guard),
                         4, 0, 1, 3);

    QGroupBox* files = group(QStringLiteral("Home Directory and Message Files"), content);
    QGridLayout* grid = gridOf(files);
    addFieldRow(grid, 0, "DefaultHomeDirectory", QStringLiteral("Default ho&me directory:"), files,
                QStringLiteral("for accounts without a home directory of their own"));
    addFieldRow(grid, 2, "ConnectMessage", QStringLiteral("Message on connect:"), files);
    addFieldRow(grid, 3, "LoginMessage", QStringLiteral("Message after login:"), files);
    addFieldRow(grid, 4, "LogoutMessage", QStringLiteral("Message on logout:"), files);

    QGroupBox* tls = group(QStringLiteral("FTP over TLS"), content);
    QGridLayout* tlsGrid = gridOf(tls);
    addFieldRow(tlsGrid, 0, "TlsCertificateFile", QStringLiteral("Cert&ificate (PEM):"), tls);
    addFieldRow(tlsGrid, 1, "TlsKeyFile", QStringLiteral("&Private key (PEM):"), tls);
    tlsGrid->addWidget(addCheck("TlsRequired", QStringLiteral("Re&quire TLS before login"), tls), 2, 0, 1, 3);
    tlsGrid->addWidget(note(QStringLiteral("Offered when both files are named; applies from the next Start."), tls), 3,
                       0, 1, 3);

    // Row one holds the two compact boxes side by side; the boxes with paths each take a full row.
    return rows(content, {{clients, guard}, {files}, {tls}});
}

QWidget* SettingsPage::buildConnectionTab()
{
    auto* content = new QWidget;

    QGroupBox* mode = group(QStringLiteral("Data Connections"), content);
    auto* modeLayout = new QVBoxLayout(mode);
    modeLayout->addWidget(addCheck("PassiveMode", QStringLiteral("Default &Passive Mode"), mode));
    modeLayout->addWidget(note(QStringLiteral("for sites that do not set their own"), mode));

    QGroupBox* key = group(QStringLiteral("Public Key"), content);
    QGridLayout* keyGrid = gridOf(key);
    addFieldRow(keyGrid, 0, "CurrentKeyLength", QStringLiteral("Ke&y length:"), key);
    addFieldRow(keyGrid, 1, "CurrentKeyBits", QStringLiteral("Key &bits:"), key);
    keyGrid->addWidget(note(QStringLiteral("sent with the public-key command"), key), 2, 1, 1, 2);

    QGroupBox* proxy = group(QStringLiteral("Default SOCKS Proxy"), content);
    QGridLayout* grid = gridOf(proxy);
    addFieldRow(grid, 0, "SocksServer", QStringLiteral("Soc&ks Server:"), proxy);
    addFieldRow(grid, 1, "SocksPort", QStringLiteral("Port:"), proxy);
    addFieldRow(grid, 2, "SocksUsername", QStringLiteral("Socks Userna&me:"), proxy);
    addFieldRow(grid, 3, "SocksPassword", QStringLiteral("Socks Pass&word:"), proxy);

    // Stacking the two small boxes in one widget lets them share a single column beside the proxy
    // box.
    auto* left = new QWidget(content);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(mode);
    leftColumn->addWidget(key);
    return rows(content, {{left, proxy}});
}

QWidget* SettingsPage::buildTransfersTab()
{
    auto* content = new QWidget;

    QGroupBox* existing = group(QStringLiteral("Files That Already Exist"), content);
    auto* existingLayout = new QVBoxLayout(existing);
    existingLayout->addWidget(addCheck("AutoResume", QStringLiteral("Resu&me files that partially exist"), existing));
    existingLayout->addWidget(
        addCheck("AutoSkip", QStringLiteral("Skip files that already e&xist complete"), existing));

    QGroupBox* download = group(QStringLiteral("After a Download"), content);
    auto* downloadLayout = new QVBoxLayout(download);
    downloadLayout->addWidget(addCheck("ClientDownloadExecuteFile",
                                       QStringLiteral("O&pen the file with its associated program"), download));
    downloadLayout->addWidget(addCheck("ClientDownloadUseInternalViewer",
                                       QStringLiteral("Show pictures in the internal vie&wer"), download));

    QGroupBox* sounds = group(QStringLiteral("Sounds"), content);
    QGridLayout* grid = gridOf(sounds);
    // Each entry pairs a check key with its file key; the loop gives each sound two grid rows, the
    // check and then the field, so rows 0 to 5 are used.
    const struct {
        const char* flag;
        const char* file;
        const char* caption;
    } soundRows[] = {
        {"ClientDownloadPlaySound", "ClientDownloadSoundFilename", "Pla&y a sound after a download"},
        {"ClientUploadPlaySound", "ClientUploadSoundFilename", "Play a soun&d after an upload"},
        {"QueuePlaySound", "QueueSoundFilename", "Play a sound when the &queue finishes"},
    };
    int row = 0;
    for (const auto& sound : soundRows) {
        grid->addWidget(addCheck(sound.flag, QString::fromLatin1(sound.caption), sounds), row++, 0, 1, 3);
        addFieldRow(grid, row++, sound.file, QStringLiteral("Sound file:"), sounds);
    }

    QGroupBox* queue = group(QStringLiteral("When the Queue Finishes"), content);
    auto* queueLayout = new QVBoxLayout(queue);
    queueLayout->addWidget(addCheck("QueueDisconnectFromSite", QStringLiteral("Disconnect from the s&ite"), queue));
    queueLayout->addWidget(addCheck("QueueExitApplication", QStringLiteral("Exit VES&K"), queue));

    return rows(content, {{existing, download}, {sounds}, {queue}});
}

QWidget* SettingsPage::buildLoggingTab()
{
    auto* content = new QWidget;

    QGroupBox* windows = group(QStringLiteral("Log Windows"), content);
    auto* windowsLayout = new QVBoxLayout(windows);
    windowsLayout->addWidget(addCheck("ShowClientLogWindow", QStringLiteral("Show the client log win&dow"), windows));
    windowsLayout->addWidget(addCheck("ShowServerLogWindow", QStringLiteral("Show the server log window"), windows));
    windowsLayout->addWidget(
        addCheck("VerboseLogging", QStringLiteral("Ver&bose logging: every command and reply"), windows));
    windowsLayout->addWidget(addCheck(app::kDirectoryListsKey, QStringLiteral("&Include Directory Listings"), windows));

    QGroupBox* lines = group(QStringLiteral("Log Lines"), content);
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->addWidget(addCheck("TimestampEvents", QStringLiteral("Time-sta&mp every line"), lines));
    linesLayout->addWidget(addCheck("LogIPs", QStringLiteral("Log the clients' I&P addresses"), lines));
    linesLayout->addWidget(addCheck("MaskPasswords", QStringLiteral("Mas&k passwords"), lines));

    QGroupBox* files = group(QStringLiteral("Log Files"), content);
    QGridLayout* grid = gridOf(files);
    grid->addWidget(addCheck("LogToFile", QStringLiteral("&Write log files"), files), 0, 0, 1, 3);
    grid->addWidget(addCheck("TimestampLogs", QStringLiteral("A new file each run, named with its start time"), files),
                    1, 0, 1, 3);
    grid->addWidget(addCheck("AppendLogs", QStringLiteral("Append to e&xisting log files"), files), 2, 0, 1, 3);
    addFieldRow(grid, 3, "ClientLogFile", QStringLiteral("Client log file:"), files);
    addFieldRow(grid, 4, "ServerLogFile", QStringLiteral("Server log file:"), files,
                QStringLiteral("A file already started in this run keeps its name and mode."));

    return rows(content, {{windows, lines}, {files}});
}

QWidget* SettingsPage::buildStartUpTab()
{
    auto* content = new QWidget;

    QGroupBox* startUp = group(QStringLiteral("Start-up"), content);
    auto* startLayout = new QVBoxLayout(startUp);
    startLayout->addWidget(addCheck("CheckForUpdateOnStartup", QStringLiteral("Chec&k for an update"), startUp));
    startLayout->addWidget(addCheck("StartMaximized", QStringLiteral("Start &maximized"), startUp));
    startLayout->addWidget(addCheck("StartMinimized", QStringLiteral("Start m&inimized"), startUp));

    QGroupBox* window = group(QStringLiteral("Window and Exit"), content);
    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->addWidget(
        addCheck("MinimizeToTray", QStringLiteral("Minimi&ze to the notification area"), window));
    windowLayout->addWidget(
        addCheck("HideFromTaskbar", QStringLiteral("Hide from the task&bar when minimized there"), window));
    windowLayout->addWidget(addCheck("DontWarnWhenQuitting", QStringLiteral("Don't ask before &quitting"), window));
    windowLayout->addWidget(
        addCheck("DeleteTemporaryFiles", QStringLiteral("Delete tem&porary files when VESK closes"), window));

    QGroupBox* service = group(QStringLiteral("Start with the System"), content);
    QGridLayout* grid = gridOf(service);
    grid->addWidget(addCheck("RunAsService", QStringLiteral("Launch VESK &with Windows as a service"), service), 0, 0,
                    1, 3);
    addFieldRow(grid, 1, "ServiceSettingFile", QStringLiteral("Settings file:"), service,
                QStringLiteral("VESK starts when you log in to the desktop, with this settings file."));

    return rows(content, {{startUp, window}, {service}});
}

// ---- showing the model -----------------------------------------------------------------

void SettingsPage::reload()
{
    for (const Check& check : m_checks) {
        // The blocker silences the box while reload() sets it; clicked is emitted only by the
        // person's clicks, so values set here are not written back.
        const QSignalBlocker blocker(check.box);
        check.box->setChecked(m_editor.flag(check.key));
        check.box->setEnabled(m_editor.canChange(check.key));
    }
    for (const Radio& radio : m_radios) {
        const QSignalBlocker blocker(radio.button);
        // Only the matching button is checked; its exclusive group unchecks the partner, so no
        // explicit uncheck is needed.
        if (m_editor.flag(radio.key) == radio.shownWhen)
            radio.button->setChecked(true);
    }
    for (const Field& field : m_fields) {
        const bool enabled = m_editor.canChange(field.key);
        field.edit->setEnabled(enabled);
        if (field.browse)
            field.browse->setEnabled(enabled);
        // The enabled state and echo mode are set before the skip below, so they update even in a
        // field being typed in.
        field.edit->setEchoMode(m_editor.masked(field.key) ? QLineEdit::Password : QLineEdit::Normal);
        // A field the person is typing in keeps what is typed until it is applied.
        if (field.edit->hasFocus() && field.edit->isModified())
            continue;
        const QString text = qs(m_editor.text(field.key));
        // Setting the text only when it differs leaves an unchanged field's cursor and undo
        // history alone.
        if (field.edit->text() != text)
            field.edit->setText(text);
        // Clearing the modified flag keeps commitEditing() from applying a text that came from the
        // editor itself.
        field.edit->setModified(false);
    }
    m_settingsFile->setText(qs(m_ws.settingsPath()));
}

void SettingsPage::commitEditing()
{
    // Every modified field is applied, not just the focused one; browseClicked() and the window's
    // Close both rely on this.
    for (const Field& field : m_fields)
        if (field.edit->isModified())
            fieldFinished(field);
}

// A hidden message line counts as no message, whatever text its label still holds.
QString SettingsPage::message() const { return m_messageLine->isHidden() ? QString() : m_messageText->text(); }

void SettingsPage::showMessage(const std::string& text)
{
    m_messageText->setText(qs(text));
    // Empty text hides the line, so showMessage({}) clears a shown error.
    m_messageLine->setVisible(!text.empty());
}

void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Before the window closes, the field being edited is applied, so the
    // shut-down writes it to the file.
    if (QWidget* top = window(); top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        // If the page is its own top-level window, nothing is watched. Checking again at each show
        // follows the page into a new window if it is reparented.
        m_watchedWindow = top != this ? top : nullptr;
        if (m_watchedWindow)
            m_watchedWindow->installEventFilter(this);
    }
    // Every show reads the editor again, so changes made elsewhere while the page was hidden
    // appear.
    reload();
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* event)
{
    // The event passes on unchanged, so Close still reaches the window after the edit is applied.
    if (watched == m_watchedWindow && event->type() == QEvent::Close)
        commitEditing();
    return QWidget::eventFilter(watched, event);
}

// ---- the person's changes ------------------------------------------------------------------

void SettingsPage::flagClicked(const char* key, bool on)
{
    // An accepted change clears an earlier error; a refused one leaves the message line as it was.
    if (m_editor.setFlag(key, on))
        showMessage({});
    // Coupled options, enable rules and a refusal all show in the model.
    reload();
}

void SettingsPage::radioClicked(const Radio& radio)
{
    if (m_editor.setFlag(radio.setKey, radio.setTo))
        showMessage({});
    reload();
}

void SettingsPage::fieldFinished(const Field& field)
{
    const std::string typed = field.edit->text().toStdString();
    // The editor is called only for changed text, so leaving an untouched field keeps the current
    // message. A field showing "21" that is left as "21" does nothing here.
    if (typed != m_editor.text(field.key)) {
        std::string error;
        showMessage(m_editor.setText(field.key, typed, error) ? std::string() : error);
    }
    // A refused text gives way to the value that stays.
    field.edit->setText(qs(m_editor.text(field.key)));
    // Once synced to the editor, the field no longer counts as modified, so commitEditing() skips
    // it.
    field.edit->setModified(false);
}

void SettingsPage::fieldTyped(const Field& field)
{
    std::string error;
    // Each keystroke is applied and the error is shown or cleared, but the field's text is not
    // rewritten, so typing is not interrupted.
    showMessage(m_editor.setText(field.key, field.edit->text().toStdString(), error) ? std::string() : error);
}

void SettingsPage::browseClicked(const Field& field)
{
    // Pending typed values reach the editor before the chooser opens.
    commitEditing();
    if (m_editor.browse(field.key))
        showMessage({});
    // reload() skips a focused field that is still marked modified; clearing the mark lets it show
    // the chosen text.
    field.edit->setModified(false);
    reload();
}

} // namespace vesk2::gui
