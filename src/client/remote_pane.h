#pragma once
// The remote pane: the rows of the last remote listing, their selection and
// order, the remote path box (RemoteDirHistory), and the browsing commands
// that act on the remote side. It is the controller's RemoteListingSink: the
// PWD step shows the directory here and the LIST step hands the listing over.
//
// Contract
// - Runs on the event loop's thread, inside the controller's completion
//   driver or from the window's commands.
// - LoadListing throws when the listing file cannot be read; inside the
//   driver that reaches the client's OnBgException (logged, session aborted).
// - Commands never throw: a request the client refuses to start is logged in red.

#include "client/listing_parser.h"
#include "client/local_pane.h"
#include "client/remote_dir_history.h"
#include "client/remote_row.h"
#include "client/session_parts.h"
#include "settings/log_colour.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vesk2::platform {
class Ui;
}
namespace vesk2::settings {
class LogWriter;
}
namespace vesk2::ftpclient {
class TFtpClient;
}

namespace vesk2::client {

class SessionController;

// Texts of the remote pane.
inline constexpr char kMsgListingError[] = "Error processing directory list";
inline constexpr char kChangeDirectoryCaption[] = "Change Directory";
inline constexpr char kChangeDirectoryLabel[] = "Type New Directory Name";
inline constexpr char kCreateDirectoryCaption[] = "Create New Directory";
inline constexpr char kCreateDirectoryLabel[] = "New Directory Name";
inline constexpr char kLogCreateFailed[] = "Failed to create directory ";

class RemotePane : public RemoteListingSink {
public:
    RemotePane(SessionController& controller, settings::LogWriter& log, platform::Ui& ui);

    // ---- the rows -------------------------------------------------------------
    const std::vector<RemoteRow>& rows() const { return m_rows; }
    bool isSelected(std::size_t index) const { return m_selected.at(index); }
    void select(std::size_t index, bool selected) { m_selected.at(index) = selected; }
    std::vector<std::size_t> selectedIndexes() const;
    // A row whose name contains "/" or is "." or ".." is shown but never queued.
    bool queueable(std::size_t index) const { return remoteNameQueueable(m_rows.at(index).name); }

    // Clears the pane, parses every line of the listing file into rows and
    // orders them. Throws std::runtime_error when the file cannot be read.
    void LoadListing(const std::string& listingFile);
    // One line: appends at most one row (and logs it when DirectoryLists is on).
    void ParseListingLine(std::string_view line);

    // ---- order ------------------------------------------------------------------
    int SortColumn = scolName;
    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending) { m_ascending = ascending; }
    // Orders the rows with the current column and direction.
    void sortRows();
    // A click on a column header: the same header as at the previous click
    // reverses the direction, another one keeps it.
    void HeaderClick(int column);

    // ---- the remote path box ------------------------------------------------------
    const RemoteDirHistory& history() const { return m_history; }

    // ---- browsing commands ----------------------------------------------------------
    // Double-click or Enter: with exactly one row selected, a directory or link
    // is entered and a file queues the selection (OnQueueSelection).
    void EnterSelected();
    // The up-one-level button and Backspace.
    void UpOneLevel();
    // Choosing an item of the remote path box.
    void ChoosePathItem(const std::string& directory);
    // Change Directory with the remote side active (only while up-one-level is enabled).
    void ChangeDirectory();
    // Make New Directory with the remote pane active (only while connected).
    void MakeNewDirectory();
    // Refresh with the remote pane active: the current directory is listed again.
    void Refresh();
    // Selects every row whose name is no local item's name (letter case ignored).
    void SynchDirectories(const LocalFilePane& local);
    void SelectAll();

    // "Include Directory Listings": every listing line goes to the client log
    // in red. A check box of the logging settings, off at every start and not
    // kept in the settings file.
    bool DirectoryLists = false;

    // Queues the selected rows for download at the end of the queue, without
    // starting it (the transfer queue's QueueRemoteSelection).
    std::function<void()> OnQueueSelection;
    // The rows or the path box changed (the window repaints).
    std::function<void()> OnChange;

    // ---- RemoteListingSink ------------------------------------------------------------
    void remoteDirectoryShown(const std::string& directory) override;
    void listingArrived(const std::string& listingFile, int status) override;
    void directoryMade(int status) override;
    void sessionClosed() override;

private:
    void changeDirectory(const std::string& directory);
    void logLine(const std::string& text, settings::Colour colour);
    // Runs a client request; a refusal is logged in red.
    void guarded(const std::function<void()>& body);
    void changed();

    SessionController& m_controller;
    ftpclient::TFtpClient& m_client;
    settings::LogWriter& m_log;
    platform::Ui& m_ui;
    std::vector<RemoteRow> m_rows;
    std::vector<bool> m_selected;
    bool m_ascending = true;
    int m_lastHeader = -1;
    RemoteDirHistory m_history;
};

// The directory a remote row leads into from `boxText`, or empty when the row
// is not entered (a file, or a link whose name begins with ".").
std::string enteredDirectory(const std::string& boxText, const RemoteRow& row);

} // namespace vesk2::client
