#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a Qt signal in the event loop (SIGHUP and
// SIGQUIT not when the program was started with them ignored). The handler only writes the
// signal's number into a pipe; everything else happens in the loop, where it is safe.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    // Gives the signals it took back their default actions.
    ~StopSignals() override;

    // The first signal caught, or 0; known from the moment it arrives.
    int caught() const;

Q_SIGNALS:
    // Once per signal delivered.
    void stopRequested(int signal);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
