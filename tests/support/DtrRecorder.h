// DtrRecorder: the serial component with its DTR line replaced by a log.
//
// A pty has no modem lines, so the pulse cannot be seen on one. This
// component opens, writes and reads like the real one, but every DTREnable
// assignment and every change it would drive onto the open port's line is
// recorded with the time it happened instead.
#pragma once

#include "RecordingComm.h"

#include <chrono>
#include <vector>

namespace kestrow::test {

class DtrRecorder : public RecordingComm
{
public:
    using Clock = std::chrono::steady_clock;
    struct Step
    {
        Clock::time_point at;
        bool value = false;
    };

    using RecordingComm::RecordingComm;

    void setDTREnable(bool enable) override
    {
        m_assigned.push_back({Clock::now(), enable});
        RecordingComm::setDTREnable(enable);
    }

    const std::vector<Step>& assigned() const { return m_assigned; }
    const std::vector<Step>& line() const { return m_line; }
    void clearSteps()
    {
        m_assigned.clear();
        m_line.clear();
    }

protected:
    void applyDtr(bool enable) override { m_line.push_back({Clock::now(), enable}); }

private:
    std::vector<Step> m_assigned;
    std::vector<Step> m_line;
};

} // namespace kestrow::test
