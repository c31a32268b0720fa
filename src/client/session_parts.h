#pragma once
// The parts of the client window that the session controller drives but does
// not own: the site manager, the local pane, the remote listing and the
// transfer queue. The window (or the command line) implements them; the
// controller calls them from its client event handlers, so each may start the
// next client request itself.

#include <cstdint>
#include <string>

namespace vesk2::sites {
struct SiteRecord;
}

namespace vesk2::client {

// The blue line of a directory made on the server, by the person or the queue.
inline constexpr char kLogCreated[] = "Successfully created ";

// What the site manager's Connect leaves in ConnectResult.
inline constexpr char kConnectResultConnect[] = "CONNECT";

// The site manager as the controller sees it.
class SiteManagerLink {
public:
    virtual ~SiteManagerLink() = default;

    // Shows the site manager modally and returns when it has closed.
    virtual void ShowModal() = 0;
    // CurrentSite: the site in the site manager's editor. Quick Connect writes
    // "21" into an empty Port, which the editor then shows.
    virtual sites::SiteRecord& CurrentSite() = 0;
    // "CONNECT" when the site manager closed with its Connect command.
    virtual std::string& ConnectResult() = 0;
};

// The local file pane.
class LocalPane {
public:
    virtual ~LocalPane() = default;

    // Shows the folder (an existing directory).
    virtual void navigate(const std::string& folder) = 0;
};

// The remote pane and its path box.
class RemoteListingSink {
public:
    virtual ~RemoteListingSink() = default;

    // A PWD completed: `directory` (the client's DirResult) is where the
    // server is now. The controller fetches its listing next.
    virtual void remoteDirectoryShown(const std::string& directory) = 0;
    // A LIST completed while connected and no queued directory transfer took
    // it: the listing is in `listingFile`; `status` is the request's result
    // (0: success). The controller enables cgBrowse afterwards.
    virtual void listingArrived(const std::string& listingFile, int status) = 0;
    // A MKD the user asked for completed (status 0: made).
    virtual void directoryMade(int status) { (void)status; }
    // The session closed: the directory history and the rows go.
    virtual void sessionClosed() = 0;
};

// The transfer queue. Every completion below arrives from the controller's
// request-completion driver; the queue starts its next entry from there.
class TransferQueueSink {
public:
    virtual ~TransferQueueSink() = default;

    // True while the first entry is a directory upload under way: it then
    // takes the PWD and MKD completions.
    virtual bool uploadingDirectory() const { return false; }
    // True when a queued directory transfer takes the listing that arrived.
    virtual bool claimsListing() const { return false; }

    virtual void downloadFinished(int status) = 0; // a Get or RestGet that was not the key check
    virtual void uploadFinished(int status) = 0;   // a Put or Append
    virtual void directoryCreated(int status) { (void)status; }
    virtual void deletionFinished(int status) { (void)status; }
    virtual void directoryUploadPwd() {}
    virtual void directoryListed(int status) { (void)status; }
    // Progress of the running transfer: `count` is the position in the file.
    virtual void progress(std::int64_t count) { (void)count; }
    // Starts the first waiting entry.
    virtual void RunQueue() {}
    // The session closed: the queue and the queue and transfer status lines empty.
    virtual void sessionClosed() {}
};

} // namespace vesk2::client
