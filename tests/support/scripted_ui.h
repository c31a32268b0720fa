/*
 * Implements platform::Ui for tests: each dialog method records a Call in m_calls, then takes its
 * answer from the front of its own queue, which the answer methods fill beforehand. Kinds do not
 * consume each other's answers, so a test queues answers per kind in the order the code under test
 * will ask. An empty queue adds a gtest failure and returns an empty value, except that an OK-only
 * message box is answered Ok silently. File dialogs have no queue and always fail. allAnswered()
 * lets a test check afterwards that no queued answer went unused.
 */
#pragma once
// A Ui that answers from a script and records every question it was asked.
// Each kind of call takes the next answer queued for it; a question with no
// answer queued fails the test, except a plain message box (OK only), which is
// answered Ok.

#include "platform/ui.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::test {

class ScriptedUi : public platform::Ui {
public:
    // For kinds other than the choice dialogs, choices stays empty; for anything but a message,
    // buttons keeps its default Ok.
    struct Call {
        std::string kind; // "message", "prompt", "choose", "chooseMany", "folder", "openFile", "saveFile"
        std::string caption;
        std::string text; // message text or prompt label
        std::vector<std::string> choices;
        // Set only for prompts and folder dialogs, from the initial argument.
        std::string initial; // what a prompt or folder dialog was preset with
        platform::UiButtons buttons = platform::UiButtons::Ok; // of a message box
    };

    // Answers are used oldest first, one per question of that kind.
    void answerMessage(platform::UiAnswer answer) { m_messages.push_back(answer); }
    void answerPrompt(std::optional<std::string> answer) { m_prompts.push_back(std::move(answer)); }
    void answerFolder(std::optional<std::string> answer) { m_folders.push_back(std::move(answer)); }
    // The answer is returned as queued; it is not checked against the size of the choices offered.
    void answerChoose(std::optional<std::size_t> answer) { m_choices.push_back(answer); }
    void answerChooseMany(std::optional<std::vector<std::size_t>> answer) { m_many.push_back(std::move(answer)); }

    const std::vector<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // Returns copies, in the order the questions were asked.
    std::vector<Call> callsOf(const std::string& kind) const
    {
        std::vector<Call> found;
        for (const Call& c : m_calls)
            if (c.kind == kind)
                found.push_back(c);
        return found;
    }
    std::vector<std::string> messageTexts() const
    {
        std::vector<std::string> texts;
        for (const Call& c : callsOf("message"))
            texts.push_back(c.text);
        return texts;
    }
    // Every queue counts, the message queue included, so an unused Ok queued for a message box
    // makes this false.
    bool allAnswered() const
    {
        return m_messages.empty() && m_prompts.empty() && m_folders.empty() && m_choices.empty() && m_many.empty();
    }

    platform::UiAnswer message(const std::string& caption, const std::string& text, platform::UiButtons buttons,
                               platform::UiIcon) override
    {
        m_calls.push_back({"message", caption, text, {}, {}, buttons});
        // With no queued answer, an OK-only box is answered Ok without failing; any other set of
        // buttons fails the test and is answered Cancel.
        if (m_messages.empty()) {
            if (buttons != platform::UiButtons::Ok)
                ADD_FAILURE() << "unscripted question: " << text;
            return buttons == platform::UiButtons::Ok ? platform::UiAnswer::Ok : platform::UiAnswer::Cancel;
        }
        return take(m_messages);
    }

    std::optional<std::string> prompt(const std::string& caption, const std::string& label,
                                      const std::string& initial, bool) override
    {
        m_calls.push_back({"prompt", caption, label, {}, initial});
        // The failure text names the label here, while the other dialogs name their caption.
        return takeOrFail(m_prompts, label);
    }

    std::optional<std::size_t> choose(const std::string& caption, const std::string& label,
                                      const std::vector<std::string>& choices) override
    {
        m_calls.push_back({"choose", caption, label, choices, {}});
        return takeOrFail(m_choices, caption);
    }

    std::optional<std::vector<std::size_t>> chooseMany(const std::string& caption, const std::string& label,
                                                       const std::vector<std::string>& choices) override
    {
        m_calls.push_back({"chooseMany", caption, label, choices, {}});
        return takeOrFail(m_many, caption);
    }

    std::optional<std::string> openFile(const std::string& caption, const std::string&) override
    {
        // No answer can be queued for file dialogs: every call records itself, fails the test and
        // returns no file.
        m_calls.push_back({"openFile", caption, "", {}, {}});
        ADD_FAILURE() << "unscripted file dialog: " << caption;
        return std::nullopt;
    }

    std::optional<std::string> saveFile(const std::string& caption, const std::string&, const std::string&) override
    {
        m_calls.push_back({"saveFile", caption, "", {}, {}});
        ADD_FAILURE() << "unscripted file dialog: " << caption;
        return std::nullopt;
    }

    std::optional<std::string> chooseFolder(const std::string& caption, const std::string& initial) override
    {
        m_calls.push_back({"folder", caption, "", {}, initial});
        return takeOrFail(m_folders, caption);
    }

private:
    // take needs a non-empty queue; message() and takeOrFail check this before calling it.
    template <class T>
    static T take(std::deque<T>& queue)
    {
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
    template <class T>
    static T takeOrFail(std::deque<T>& queue, const std::string& what)
    {
        if (queue.empty()) {
            ADD_FAILURE() << "unscripted question: " << what;
            // For the optional answer types, T{} is an empty optional, so the code under test sees
            // no answer.
            return T{};
        }
        return take(queue);
    }

    std::vector<Call> m_calls;
    std::deque<platform::UiAnswer> m_messages;
    std::deque<std::optional<std::string>> m_prompts;
    std::deque<std::optional<std::string>> m_folders;
    std::deque<std::optional<std::size_t>> m_choices;
    std::deque<std::optional<std::vector<std::size_t>>> m_many;
};

} // namespace vesk2::test
