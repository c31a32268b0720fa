#pragma once
// The transfer queue's fixture: the session fixture with a queue wired to the
// controller, its confirmation box on the same loop, a desktop that records
// what it was asked to do, and helpers that run the queue until it is idle.

#include "client/session_fixture.h"
#include "client/transfer_queue.h"
#include "dialogs/confirmation_box.h"
#include "platform/desktop_actions.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk2::client::testing {

class RecordingDesktop : public platform::DesktopActions {
public:
    std::vector<std::string> sounds, opened;
    bool playSound(const std::string& path) override
    {
        sounds.push_back(path);
        return true;
    }
    bool openWithDefault(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
};

inline RemoteRow dirRow(const std::string& name) { return {name, riDirectory, {kDirMarker, ""}}; }
inline RemoteRow fileRow(const std::string& name, const std::string& size) { return {name, riFile, {size, ""}}; }

class QueueTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        box = std::make_unique<dialogs::TConfirmationBox>(loop);
        queue = std::make_unique<TTransferQueue>(*controller, sites, settings, *log, ui, *box, desktop);
        controller->setTransferQueue(queue.get());
        queue->OnIdle = [this] { ++idles; };
        // Nobody is there to answer the box in these tests.
        queue->ShowConfirmation = [this](dialogs::TConfirmationBox&) { ++boxesShown; };
    }

    void TearDown() override
    {
        if (client && client->Connected()) {
            controller->Disconnect();
            waitForEnd();
        }
        controller->setTransferQueue(nullptr);
        queue.reset();
        box.reset();
        SessionTest::TearDown();
    }

    // Runs the loop until the queue has gone idle `count` more times after
    // `before` and the client has no request under way.
    bool waitForIdle(int before, int count = 1)
    {
        return test::runUntil(
            loop, [&] { return idles >= before + count && client->State() == ftpclient::fcsReady; }, kSessionMs);
    }

    // The remote paths of the entries, in queue order.
    std::vector<std::string> remotes() const
    {
        std::vector<std::string> r;
        for (const QueueEntry& e : queue->entries())
            r.push_back(e.Remote);
        return r;
    }

    // The log lines from `from` on that start with one of `starts`, each cut
    // before its last " in " (where the time and speed follow).
    std::vector<std::string> linesStarting(std::size_t from, const std::vector<std::string>& starts) const
    {
        std::vector<std::string> found;
        for (std::size_t i = from; i < clientLog.lines().size(); ++i)
            for (const std::string& s : starts) {
                const std::string& text = clientLog.lines()[i].text;
                if (text.rfind(s, 0) == 0)
                    found.push_back(text.substr(0, text.rfind(" in ")));
            }
        return found;
    }

    std::unique_ptr<dialogs::TConfirmationBox> box;
    std::unique_ptr<TTransferQueue> queue;
    RecordingDesktop desktop;
    int idles = 0;
    int boxesShown = 0;
};

} // namespace vesk2::client::testing
