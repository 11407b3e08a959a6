#pragma once

// What dormikon-cli prints: a short line for people or one JSON object per
// line for programs, and progress that updates in place on a terminal (one
// line per unit) or comes as plain lines at milestones otherwise.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

class CliReport;

class CliOutput
{
public:
    // `terminal`: standard output is a terminal (in-place progress lines).
    CliOutput(bool json, bool terminal);
    ~CliOutput();

    bool json() const { return jsonLines; }
    // Every event, note and progress milestone also goes to `record` (the
    // production record of --report); null for none.
    void setRecord(CliReport *record) { report = record; }

    // Input as a message shows it: at most `maxLength` characters (and "…"
    // when cut), control characters as '?'.
    static QString echoed(const QString &text, int maxLength = 64);

    // One event: the JSON object in JSON mode, the human text otherwise.
    void event(const QJsonObject &object, const QString &human);
    // An event that is no result (a unit found, for example): in JSON mode as
    // event(); for people on standard error, so that standard output holds
    // only the results (one unit's settings stay a bare JSON object).
    void note(const QJsonObject &object, const QString &human);
    // A unit's progress. On a terminal (not JSON) its line is updated in
    // place, at most ten times a second unless `milestone`; otherwise only
    // milestones are printed.
    void progress(const QString &unit, const QJsonObject &object, const QString &human,
                  bool milestone);
    // The unit's progress line goes away (its outcome follows as an event).
    void progressDone(const QString &unit);

private:
    void write(const QByteArray &bytes);
    void clearBlock();
    void drawBlock();

    CliReport *report = nullptr;
    bool jsonLines;
    bool inPlace;
    QStringList blockOrder;
    QMap<QString, QString> blockText;
    int drawnLines = 0;
    QElapsedTimer sinceDraw;
};
