#pragma once

// The host route to the door phone through every usable local address, added
// and deleted while "Маршрутизация" is checked; each attempt's outcome is a
// line of the event list, a refused one drawn as a failure.

#include <QObject>

class EventLog;
class QCheckBox;
class QString;

class HostRoutes : public QObject
{
    Q_OBJECT

public:
    HostRoutes(QCheckBox *routing, EventLog *log, QObject *parent);

    // Nothing while routing is unchecked or the address is the placeholder.
    void add(const QString &address);
    void remove(const QString &address);

private:
    void change(bool add, const QString &address);

    QCheckBox *routing;
    EventLog *log;
};
