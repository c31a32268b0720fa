#pragma once
// The transfer queue: every download, upload and remote deletion of the
// client window. Commands add entries; RunQueue starts the first waiting
// entry; the completion of each entry, reported by the session controller's
// request-completion driver, removes it and starts the next. A directory
// entry is expanded into entries for its contents when its listing arrives,
// ahead of the rest of the queue, so a tree is transferred depth first.
// Before a file is overwritten the runner decides between resume, overwrite
// and skip: automatically (AutoResume, AutoSkip) or with the confirmation box.
//
// Contract
// - Runs on the event loop's thread, inside the controller's client events or
//   the window's commands. At most one entry runs at a time.
// - The queue knows the panes only through what the commands are given: the
//   remote path box text and the selected rows, the local folder and the
//   selected names. For a directory download the remote pane's rows come from
//   LoadListing (the window: the pane's LoadListing, then its rows).
// - The confirmation box is shown through ShowConfirmation, which returns only
//   after the box has closed (the window runs it modally; the command line
//   presses the box's default button at once).
// - Commands never throw: a request the client refuses is logged in red.
// - A remote name that contains "/", is empty, or is "." or ".." is never
//   queued (a red line names it): a download must stay in its local folder.
// - A failed download is logged in red ("Failed to download " + remote path)
//   and removed; the queue goes on. So does a directory download whose
//   listing is not the directory's (the server refused to change into it).
// - A "del" entry of a directory is refused: a red line names it, the entry
//   goes, and the queue goes on. Directories are not removed from the queue.

#include "client/queue_entry.h"
#include "client/queue_progress.h"
#include "client/remote_row.h"
#include "client/session_parts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::dialogs {
class TConfirmationBox;
class TViewer;
} // namespace vesk2::dialogs
namespace vesk2::platform {
class DesktopActions;
class Ui;
} // namespace vesk2::platform
namespace vesk2::settings {
class LogWriter;
struct Settings;
struct Colour;
} // namespace vesk2::settings

namespace vesk2::client {

class SessionController;

// Log lines of the queue.
inline constexpr char kLogDownloaded[] = "Downloaded ";
inline constexpr char kLogUploaded[] = "Uploaded ";
inline constexpr char kLogFailedDownload[] = "Failed to download ";
inline constexpr char kLogFailedUpload[] = "Failed to upload ";
inline constexpr char kLogSkipped[] = "Skipped ";
inline constexpr char kLogReceivedDirectory[] = "Received Directory ";
inline constexpr char kLogFailedCreate[] = "Failed to create directory ";
inline constexpr char kLogChangeError[] = "ERROR creating/changing into directory ";
inline constexpr char kLogUnableToPlay[] = "Unable to Play ";
inline constexpr char kLogUnsafeName[] = "Not queued, the name cannot name a local file: ";
inline constexpr char kLogDirectoryDelete[] = "Not deleted, directories are not deleted from the queue: ";

// The "File" caption panel of the queue status line.
inline constexpr char kCaptionFile[] = "File";
inline constexpr char kCaptionDirectoryDownload[] = "Directory <-";
inline constexpr char kCaptionFileDownload[] = "File <-";
inline constexpr char kCaptionFileUpload[] = "File ->";
inline constexpr char kCaptionDelete[] = "Delete";

// Titles of the queue file dialogs.
inline constexpr char kSaveQueueCaption[] = "Save Queue";
inline constexpr char kLoadQueueCaption[] = "Load Queue";

// The queue status line.
struct QueueStatusLine {
    std::string QueueSize;   // "Queue Size"
    std::string TotalBytes;  // "Total Bytes"
    std::string FileCaption; // the caption panel: "File", "Directory <-", ...
    std::string File;        // the current file or directory

    bool operator==(const QueueStatusLine&) const = default;
};

class TTransferQueue : public TransferQueueSink {
public:
    // The queue of `controller`'s session: it starts requests on the
    // controller's client, reads the site name from `siteManager`, the
    // after-download settings from `settings`, and writes the client log.
    TTransferQueue(SessionController& controller, SiteManagerLink& siteManager, const settings::Settings& settings,
                   settings::LogWriter& log, platform::Ui& ui, dialogs::TConfirmationBox& box,
                   platform::DesktopActions& desktop);
    ~TTransferQueue() override;
    TTransferQueue(const TTransferQueue&) = delete;
    TTransferQueue& operator=(const TTransferQueue&) = delete;

    // The window's parts (not owned; nullptr: none).
    void setLocalPane(LocalPane* pane) { m_localPane = pane; }
    void setViewer(dialogs::TViewer* viewer) { m_viewer = viewer; }

    // Shows the filled box modally; returns when it has closed.
    std::function<void(dialogs::TConfirmationBox&)> ShowConfirmation;
    // Fills the remote pane from the listing file and returns its rows, in
    // pane order. Without it the file is read as a UNIX-style listing (as
    // MLSD entries when the controller's ListingStyle is lsMachine).
    std::function<std::vector<RemoteRow>(const std::string& listingFile)> LoadListing;
    // Called after every change of the entries or the status lines.
    std::function<void()> OnChanged;
    // Counts the changes of the entries and the queue status line; progress
    // of the running transfer (the transfer line alone) leaves it as it is,
    // so a window redraws the queue only when this moved.
    std::uint64_t revision() const { return m_revision; }
    // Called when the runner has stopped with no request of its own under way:
    // nothing waits any more, the queue is empty, Stop took effect, or a
    // directory upload stopped it. After the last upload or deletion the
    // remote pane's PWD and LIST may still be running.
    std::function<void()> OnIdle;

    // ---- the entries ------------------------------------------------------------
    const std::vector<QueueEntry>& entries() const { return m_entries; }
    const QueueStatusLine& queueStatus() const { return m_queueStatus; }
    // The transfer status line; progress is put into its texts when it is read.
    const TransferStatusLine& transferStatus() const;
    // Completions that failed: downloads, uploads, deletions, directories.
    int failures() const { return m_failures; }
    // The delimiter of the .queue files, once a load chose one.
    std::optional<char> delimiter() const { return m_delimiter; }

    // Appends the entry, or inserts it before the first one when `atTop`.
    void AddQueueEntry(const std::string& local, const std::string& localSize, const std::string& direction,
                       bool atTop, int kind, const std::string& status, const std::string& host,
                       const std::string& remoteSize, const std::string& remote);
    // Queues the rows (the remote pane's selection, in pane order) as
    // downloads into `localFolder`; links are left out.
    void QueueRemoteSelection(const std::string& remoteDirectory, const std::vector<RemoteRow>& selectedRows,
                              const std::string& localFolder, bool atTop);
    // Queues the named items of `localFolder` (the local pane's selection, in
    // pane order) as uploads into `remoteDirectory`, whose rows are
    // `remoteRows` (the remote pane's sizes of files that exist already).
    void QueueLocalSelection(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                             const std::string& remoteDirectory, const std::vector<RemoteRow>& remoteRows,
                             bool atTop);
    // Recomputes the queue status line and switches cgQueue and cgStop.
    void UpdateQueueTotals();

    // ---- commands -----------------------------------------------------------------
    // Download and Upload of the toolbar: queue at the end, then run.
    void Download(const std::string& remoteDirectory, const std::vector<RemoteRow>& selectedRows,
                  const std::string& localFolder);
    void Upload(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                const std::string& remoteDirectory, const std::vector<RemoteRow>& remoteRows);
    // Delete with the remote pane active: one "del" entry per row; runs at
    // once when that leaves exactly one entry.
    void DeleteRemote(const std::string& remoteDirectory, const std::vector<RemoteRow>& selectedRows);
    // Transfer Queue.
    void TransferQueue() { RunQueue(); }
    // Remove from Queue: the entries at `selected` (indices).
    void Remove(std::vector<std::size_t> selected);
    // Remove All Items.
    void RemoveAll();
    // The four moves of the selected entry; each returns the entry's new
    // index, which keeps the selection and gets the focus.
    std::size_t MoveToTop(std::size_t index);
    std::size_t MoveToBottom(std::size_t index);
    std::size_t MoveUp(std::size_t index);
    std::size_t MoveDown(std::size_t index);
    // Save Queue and Load Queue with a file dialog starting in the program
    // directory; false when cancelled or failed (a red line says why).
    bool SaveQueue();
    bool LoadQueue();
    // The same without the dialog. Saving appends ".queue" to a name without
    // extension and writes nothing for an empty queue; loading appends.
    bool SaveQueueAs(const std::string& path);
    bool LoadQueueFrom(const std::string& path);

    // ---- the runner (TransferQueueSink) ------------------------------------------
    void RunQueue() override;
    bool uploadingDirectory() const override;
    bool claimsListing() const override;
    void downloadFinished(int status) override;
    void uploadFinished(int status) override;
    void directoryCreated(int status) override;
    void deletionFinished(int status) override;
    void directoryUploadPwd() override;
    void directoryListed(int status) override;
    void progress(std::int64_t count) override;
    void sessionClosed() override;

private:
    // What the runner has under way.
    enum class Running { none, file, deletion, directoryDownload, directoryMake, directoryChange, directoryList };

    // Runs the entry at `index`; true when a request was started, false
    // when nothing was (and the entry, if any, was dealt with).
    bool runOne(std::size_t index);
    // The resume decision for the running file entry: the box's button.
    int resumeDecision(const QueueEntry& entry, bool upload);
    // ContinueQueue of the controller, telling OnIdle when it stops.
    void continueQueue();
    void idle();
    void changed();
    void log(const std::string& text, const settings::Colour& colour);
    std::string siteName() const;
    // The index of the entry the runner started, if it is still there.
    std::optional<std::size_t> runningIndex() const;
    void eraseAt(std::size_t index);
    // The file entry of `direction` and `status` that the client's request was for.
    std::vector<QueueEntry>::iterator runningFileEntry(const char* direction, const char* status);
    // The blue line of a finished transfer: `prefix`, `name`, bytes, seconds and speed.
    void logTransferred(const char* prefix, const std::string& name);
    void afterDownloadActions(const std::string& localFile);
    std::vector<RemoteRow> listingRows(const std::string& listingFile);
    // Finishes the directory entry whose listing arrived (steps 1 to 3):
    // the rows of its listing, or nullopt when it failed.
    std::optional<std::vector<RemoteRow>> finishDirectory(int status, bool upload);
    void guarded(const std::function<void()>& body);

    SessionController& m_controller;
    SiteManagerLink& m_siteManager;
    const settings::Settings& m_settings;
    settings::LogWriter& m_log;
    platform::Ui& m_ui;
    dialogs::TConfirmationBox& m_box;
    platform::DesktopActions& m_desktop;
    LocalPane* m_localPane = nullptr;
    dialogs::TViewer* m_viewer = nullptr;

    std::vector<QueueEntry> m_entries;
    // A serial number per entry, beside m_entries: the runner finds its entry
    // by it whatever was inserted or moved meanwhile.
    std::vector<std::uint64_t> m_ids;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_runningId = 0;
    Running m_running = Running::none;
    // The local items selected when a directory upload's MKD completed.
    std::vector<std::string> m_uploadNames;
    QueueStatusLine m_queueStatus;
    // Written through transferLine(), which first takes in the pending progress.
    mutable TransferStatusLine m_transferStatus;
    // The last progress report, not yet turned into texts: a fast transfer
    // reports every chunk, and the texts are made only when somebody looks.
    struct PendingProgress {
        std::int64_t count;
        std::int64_t base;
        double seconds;
    };
    mutable std::optional<PendingProgress> m_pendingProgress;
    TransferStatusLine& transferLine();
    std::optional<char> m_delimiter;
    int m_failures = 0;
    std::uint64_t m_revision = 0;
};

} // namespace vesk2::client
