#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace TestSupport {

// Closes every message box that appears while it lives and records it.
// Question boxes take the queued answers in order; with none queued the box
// gets Ok, else No, else its escape/default button.
class MessageBoxRecorder : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The button that Enter presses; NoButton when the box has none of
        // its own (Enter then presses the focused one, the first).
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit MessageBoxRecorder(QObject *parent = nullptr);

    void queueAnswer(QMessageBox::StandardButton answer) { answers.append(answer); }
    QList<Box> boxes() const { return recorded; }
    QStringList texts() const;
    int count() const { return recorded.size(); }
    void clear() { recorded.clear(); }

private:
    void poll();

    QTimer timer;
    QList<Box> recorded;
    QList<QMessageBox::StandardButton> answers;
};

} // namespace TestSupport
