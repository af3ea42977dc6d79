#include "Consent.h"

namespace e2e {

HeldPrompt::HeldPrompt(std::function<void()> whileUp) {
    static int s_count = 0;
    m_name = "orvex-e2e-prompt-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_count);
    m_asked = CreateEventA(nullptr, TRUE, FALSE, (m_name + ".asked").c_str());
    m_agreed = CreateEventA(nullptr, TRUE, FALSE, m_name.c_str());
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, whileUp = std::move(whileUp)] {
        HANDLE both[2] = {m_asked, m_stop};
        if (WaitForMultipleObjects(2, both, FALSE, 120000) != WAIT_OBJECT_0) return;
        if (whileUp) whileUp();
        m_shown = true;
        SetEvent(m_agreed);
    });
}

HeldPrompt::~HeldPrompt() {
    SetEvent(m_stop);
    m_thread.join();
    for (HANDLE h : {m_asked, m_agreed, m_stop})
        if (h) CloseHandle(h);
}

}  // namespace e2e
