#pragma once

// What the window is busy with while the user goes on using it: a "Start Converting" run and
// the folder walks. The list, Delete, "Clear List", the buttons and the pointer ask it; the
// pointer only shows it (a walk ending resets the pointer while a run still goes on).
class Activity
{
public:
    // From a run's first step to its last; a second press returns at once.
    bool converting() const { return m_converting; }
    void setConverting(bool converting) { m_converting = converting; }

    bool walking() const { return m_walks > 0; }
    bool busy() const { return m_converting || walking(); }

    // One folder walk from its start to its end; a drop may walk while another walk goes on.
    class Walk
    {
    public:
        explicit Walk(Activity& activity) : m_activity(activity) { ++m_activity.m_walks; }
        ~Walk() { --m_activity.m_walks; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        Activity& m_activity;
    };

private:
    bool m_converting = false;
    int m_walks = 0;
};
