/*
 * Owns the parts of the running program and connects them. The constructor passes references
 * between members, then links the controller, queue and panes with pointers and callbacks. StartUp
 * runs once: it loads the settings, logs the start-up lines, finds the help file, fires the
 * optional window callbacks and starts the server. ShutDown saves the settings, may ask before
 * quitting, then stops the client and the server. The remaining methods turn the panes' selections
 * into transfer-queue operations.
 */
#include "app/workstation.h"

#include "admin/server_messages.h"
#include "app/start_up_lines.h"
#include "settings/autostart.h"
#include "settings/help_file.h"
#include "settings/temporary_files.h"

#include <filesystem>
#include <system_error>

namespace vesk2::app {

using settings::Colour;
using settings::LogTarget;

std::string usersConnectedQuestion(std::size_t users)
{
    return "You have " + std::to_string(users) + " users connected.  Still exit?";
}

Workstation::Workstation(net::EventLoop& loop, platform::Ui& ui, platform::DesktopActions& desktop,
                         WorkstationOptions options)
    : m_loop(loop),
      m_ui(ui),
      m_desktop(desktop),
      m_options(std::move(options)),
      m_settingsFile(settings::settingsFilePath(m_options.programDir, m_options.settingsArg)),
      m_log(m_settings, m_clientWindow, m_serverWindow, m_clock, &m_ui, m_options.programDir),
      m_server(loop, m_settings, m_log, m_ui, m_options.programDir),
      m_siteStore(sites::siteStorePath(m_options.programDir), m_options.homeDir),
      m_siteManager(m_siteStore, m_options.programDir, m_settings, m_ui),
      m_client(loop, m_encryption),
      m_controller(m_client, m_settings, m_log, m_ui, *this, m_options.programDir, m_options.homeDir),
      m_remotePane(m_controller, m_log, m_ui),
      m_browse(m_remotePane, m_localPane, m_ui),
      m_box(loop, m_options.confirmationIntervalMs),
      m_viewer(m_log),
      m_queue(m_controller, *this, m_settings, m_log, m_ui, m_box, m_desktop),
      m_updateCheck(m_log, m_ui, m_desktop, m_options.programDir)
{
    // These pointers all refer to members of this same Workstation, so they remain valid for as
    // long as it exists.
    m_controller.setLocalPane(&m_localPane);
    m_controller.setRemoteListing(&m_remotePane);
    m_controller.setTransferQueue(&m_queue);
    m_controller.setSiteStore(&m_siteStore);
    m_queue.setLocalPane(&m_localPane);
    m_queue.setViewer(&m_viewer);
    // The queue gets a way to load a listing file into the remote pane and receive its rows back.
    m_queue.LoadListing = [this](const std::string& listingFile) {
        m_remotePane.LoadListing(listingFile);
        return m_remotePane.rows();
    };
    // Queues the remote selection into the local folder, like QueueDownload but without the
    // empty-selection check.
    m_remotePane.OnQueueSelection = [this] {
        m_queue.QueueRemoteSelection(remoteDirectory(), selectedRemoteRows(), m_localPane.folder(), false);
    };
}

Workstation::~Workstation()
{
    // Sessions end before the parts their events reach go.
    m_client.OnSessionClosed = nullptr;
    if (m_client.Connected())
        m_client.Abort();
}

std::string Workstation::windowTitle() { return admin::kVersionString; }

void Workstation::logBoth(const std::string& text, Colour colour) { m_log.Log(LogTarget::Both, text, colour); }

void Workstation::StartUp()
{
    // A second call does nothing.
    if (m_startedUp)
        return;
    m_startedUp = true;
    m_settingsFile.load(m_settings);
    m_log.resetPreparedFiles();
    logStartUpLines(m_log, m_settingsFile, m_options.programDir);

    m_helpFile = settings::helpFilePath(m_options.programDir, m_options.helpDirs).value_or("");
    // A missing help file is only logged; the start goes on with m_helpFile empty.
    if (m_helpFile.empty())
        logBoth(settings::helpFileNotFoundText(m_options.programDir), settings::clRed);

    // Each window callback is optional and fires only when it is set.
    if (m_settings.StartMaximized && OnMaximize)
        OnMaximize();
    if (m_settings.CheckForUpdateOnStartup && OnCheckForUpdate)
        OnCheckForUpdate();
    if (m_settings.StartMinimized && OnMinimize)
        OnMinimize();

    m_server.startUp(m_options.bindAddr);
    m_localPane.navigate(m_options.homeDir);
    m_controller.SetControlGroup(client::cgSiteManager, true);
    // A --port value replaces ServerPort for this run and starts the server even when
    // StartServerOnStartUp is off. ShutDown puts the saved port back.
    if (m_options.port) {
        m_savedPort = m_settings.ServerPort;
        m_settings.ServerPort = *m_options.port;
    }
    if (m_settings.StartServerOnStartUp || m_options.port) {
        // A failed server start is logged to the server log only; the start continues.
        if (const std::string error = m_server.monitor().startServer(); !error.empty())
            m_log.Log(LogTarget::Server, error, settings::clRed);
    }
}

bool Workstation::ShutDown(bool ask)
{
    // Once shut down, later calls return true without saving again.
    if (m_shutDown)
        return true;
    // Saving and the accounts' shutDown happen before the questions below, so they have already
    // run even when the user declines and false is returned.
    settings::Settings toSave = m_settings;
    // With ServerPort 21 and --port 2121, the file keeps 21. If the port was changed to another
    // value during the run, that value is saved instead.
    if (m_options.port && toSave.ServerPort == *m_options.port)
        toSave.ServerPort = m_savedPort;
    if (const auto saved = m_settingsFile.save(toSave); !saved.ok)
        logBoth("The settings were not saved: " + saved.error, settings::clRed);
    m_server.accounts().shutDown();

    if (ask && !m_settings.DontWarnWhenQuitting) {
        using platform::UiAnswer;
        using platform::UiButtons;
        if (m_client.Connected() &&
            m_ui.message(kQuitCaption, kQuitConnectedQuestion, UiButtons::YesNo, platform::UiIcon::Question) !=
                UiAnswer::Yes)
            return false;
        const std::size_t users = static_cast<std::size_t>(m_server.server().SessionCount());
        if (users >= 1 && m_ui.message(kQuitCaption, usersConnectedQuestion(users), UiButtons::YesNo,
                                       platform::UiIcon::Question) != UiAnswer::Yes)
            return false;
    }

    // m_shutDown is set only after both questions, so a declined quit can be asked again.
    m_server.saveLists();
    m_shutDown = true;
    if (m_client.Connected())
        m_client.Abort();
    m_server.shutDown();
    if (m_settings.DeleteTemporaryFiles)
        deleteTemporaryFiles();
    return true;
}

void Workstation::deleteTemporaryFiles()
{
    const settings::TemporaryFilesResult result = settings::deleteTemporaryFiles(m_options.programDir);
    if (!result.error.empty())
        logBoth(result.error, settings::clRed);
    for (const auto& name : result.notDeleted)
        logBoth("Could not delete the temporary file " + m_options.programDir + name, settings::clRed);
}

bool Workstation::SetRunAsService(bool on)
{
    const auto executable = settings::runningExecutablePath();
    const settings::AutostartResult result =
        executable ? settings::applyAutostart(on, *executable, m_settings.ServiceSettingFile)
                   : settings::AutostartResult{false, "the program's own path cannot be read"};
    // The option changes only when applyAutostart succeeds. On failure, RunAsService keeps its old
    // value and the reason goes to both logs.
    if (!result.ok) {
        logBoth("Start with the system was not " + std::string(on ? "set up" : "removed") + ": " + result.error,
                settings::clRed);
        return false;
    }
    m_settings.RunAsService = on;
    return true;
}

bool Workstation::ChooseServiceSettingFile()
{
    const auto chosen = settings::chooseServiceSettingFile(m_ui);
    if (!chosen)
        return false;
    // The chosen file is stored even if registering start with the system again then fails.
    m_settings.ServiceSettingFile = *chosen;
    // A registered start uses the file named now.
    return !m_settings.RunAsService || SetRunAsService(true);
}

void Workstation::ShowModal()
{
    if (ShowSiteManager)
        ShowSiteManager();
}

bool Workstation::connected() const { return m_client.Connected(); }

std::vector<client::RemoteRow> Workstation::selectedRemoteRows() const
{
    std::vector<client::RemoteRow> rows;
    // The rows are copied in the order selectedIndexes gives them.
    for (std::size_t index : m_remotePane.selectedIndexes())
        rows.push_back(m_remotePane.rows()[index]);
    return rows;
}

std::vector<std::string> Workstation::selectedLocalNames() const
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < m_localPane.itemCount(); ++i)
        if (m_localPane.isSelected(i))
            names.push_back(m_localPane.itemName(i));
    return names;
}

void Workstation::Download()
{
    m_queue.Download(remoteDirectory(), selectedRemoteRows(), m_localPane.folder());
}

void Workstation::Upload()
{
    m_queue.Upload(m_localPane.folder(), selectedLocalNames(), remoteDirectory(), m_remotePane.rows());
}

void Workstation::QueueDownload()
{
    if (!m_remotePane.selectedIndexes().empty())
        m_queue.QueueRemoteSelection(remoteDirectory(), selectedRemoteRows(), m_localPane.folder(), false);
}

void Workstation::QueueUpload()
{
    const auto names = selectedLocalNames();
    if (!names.empty())
        m_queue.QueueLocalSelection(m_localPane.folder(), names, remoteDirectory(), m_remotePane.rows(), false);
}

void Workstation::DeleteFiles(const std::vector<std::size_t>& selectedQueueEntries)
{
    // Acts on the focused control. selectedQueueEntries is used only for the queue, and any other
    // control does nothing.
    switch (ActiveControl) {
    case client::acRemotePane:
        m_queue.DeleteRemote(remoteDirectory(), selectedRemoteRows());
        break;
    case client::acQueue:
        m_queue.Remove(selectedQueueEntries);
        break;
    case client::acLocalPane:
        for (const auto& error : m_localPane.deleteSelection())
            m_log.Log(LogTarget::Client, error, settings::clRed);
        break;
    default:
        break;
    }
}

bool Workstation::DropRemoteRows()
{
    // A drop is refused while disconnected. true means the selection was queued.
    if (!connected())
        return false;
    m_queue.QueueRemoteSelection(remoteDirectory(), selectedRemoteRows(), m_localPane.folder(), false);
    return true;
}

bool Workstation::DropLocalItems(const std::vector<std::string>& names)
{
    if (!connected() || names.empty())
        return false;
    m_queue.QueueLocalSelection(m_localPane.folder(), names, remoteDirectory(), m_remotePane.rows(), false);
    return true;
}

} // namespace vesk2::app
