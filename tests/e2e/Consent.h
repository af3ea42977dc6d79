// The tests' consent step (tests/tools/consent.cpp) with its prompt held up: a program whose
// environment holds Environment() waits inside runas until the prompt has been answered.
// While it waits, whileUp runs on a thread of the driver (to change what the elevated run
// will meet, as a user or another program could while the prompt is up); then the user agrees.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace e2e {

class HeldPrompt {
public:
    explicit HeldPrompt(std::function<void()> whileUp);
    ~HeldPrompt();
    HeldPrompt(const HeldPrompt&) = delete;
    HeldPrompt& operator=(const HeldPrompt&) = delete;
    // ORVEX_CONSENT and its value, for the first run's environment.
    std::pair<std::string, std::string> Environment() const { return {"ORVEX_CONSENT", "wait:" + m_name}; }
    // Whether a prompt came up and whileUp ran.
    bool Shown() const { return m_shown; }

private:
    std::string m_name;
    HANDLE m_asked = nullptr;
    HANDLE m_agreed = nullptr;
    HANDLE m_stop = nullptr;
    bool m_shown = false;
    std::thread m_thread;
};

}  // namespace e2e
