#include "app/headless_server.h"

#include "app/start_up_lines.h"
#include "platform/terminal.h"

namespace vesk2::app {

using settings::Colour;
using settings::LogTarget;

HeadlessServer::HeadlessServer(net::EventLoop& loop, const CommandLine& options, const std::string& programDir,
                               std::ostream& out)
    : net::EventTarget(loop),
      m_options(options),
      m_programDir(programDir),
      m_settingsFile(settings::settingsFilePath(programDir, options.rest.empty()
                                                                ? std::optional<std::string>()
                                                                : std::optional<std::string>(options.rest.front()))),
      m_stdout(out, platform::standardOutputIsTerminal()),
      m_ui([this](const std::string& text) { log(text, settings::clRed); }),
      m_log(m_settings, m_clientWindow, m_serverWindow, m_clock, &m_ui, programDir),
      m_stack(loop, m_settings, m_log, m_ui, programDir)
{
    // Only the server log is shown: the client side does not run headless.
    m_serverWindow.setSink(&m_stdout);
}

HeadlessServer::~HeadlessServer()
{
    m_serverWindow.setSink(nullptr);
}

void HeadlessServer::log(const std::string& text, Colour colour) { m_log.Log(LogTarget::Server, text, colour); }

bool HeadlessServer::start(std::string& error)
{
    m_settingsFile.load(m_settings);
    m_loadedSettings = m_settings;
    m_log.resetPreparedFiles();
    logStartUpLines(m_log, m_settingsFile, m_programDir);

    m_stack.startUp(m_options.bindAddr);
    m_listTimer = Loop().startTimer(*this, kListReloadIntervalMs);

    // The command line's port wins over the settings file's, and asks for the
    // server whatever StartServerOnStartUp says.
    if (m_options.port) {
        m_settings.ServerPort = *m_options.port;
        m_loadedSettings.ServerPort = *m_options.port; // for this run only: not saved
    }
    if (!m_settings.StartServerOnStartUp && !m_options.port) {
        error = "the server is not set to start (StartServerOnStartUp in " + m_settingsFile.path() +
                "); give --port N to start it anyway";
        return false;
    }
    error = m_stack.monitor().startServer();
    return error.empty();
}

void HeadlessServer::reloadLists()
{
    if (m_stack.reloadListsIfChanged())
        log("Server lists reloaded: their files changed on disk", settings::clBlue);
}

void HeadlessServer::onTimer(int timerId)
{
    if (timerId == m_listTimer)
        reloadLists();
}

void HeadlessServer::stop()
{
    if (const auto saved = m_settingsFile.saveChanges(m_loadedSettings, m_settings); !saved.ok)
        log("The settings were not saved: " + saved.error, settings::clRed);
    m_loadedSettings = m_settings;
    if (m_listTimer) {
        Loop().stopTimer(m_listTimer);
        m_listTimer = 0;
    }
    m_stack.monitor().stopServer();
    m_stack.monitor().kickAllUsers();
    m_stack.saveLists();
    m_stack.shutDown();
}

} // namespace vesk2::app
