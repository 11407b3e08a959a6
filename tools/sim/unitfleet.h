#pragma once

// Many simulated door phones in one process and one thread: each unit is a
// DoorPhone of its own (own sockets, identity, settings record, registration
// schedule and answers), set up from the shared options by its number.

#include "simoptions.h"

#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

class DoorPhone;

class UnitFleet : public QObject
{
    Q_OBJECT

public:
    enum class Fault { None, Silent, Refusing, Slow };

    explicit UnitFleet(const SimOptions &options, QObject *parent = nullptr);
    ~UnitFleet() override;

    // Binds every unit, prints their identities and ready lines, then
    // '# ready units N ...', and starts them registering.
    bool start(QString *error);
    void finish();
    // One line of standard input: 'unit K COMMAND' for unit K, 'quit', or a
    // command for every unit.
    void handleInputLine(const QString &line);

    // The fault of every unit, chosen by the seed; exactly the rounded
    // fraction of the units has each fault.
    static QVector<Fault> chooseFaults(const SimOptions &options);
    // The options of unit `index` (0-based) with that fault.
    static SimOptions unitOptions(const SimOptions &options, int index, quint32 address,
                                  Fault fault);

signals:
    void quitRequested();

private:
    SimOptions opt;
    std::vector<std::unique_ptr<DoorPhone>> units;
};
