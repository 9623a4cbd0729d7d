#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QWidget>

class QLabel;

namespace quorvane {

// A page of a feature that is not built yet, shown where the shell will place it: its title, and the values the
// shell hands it as dynamic properties, so that the shell's wiring can be seen and checked until the page exists.
// Periodic updates only change properties and the summary line; the page itself stays in place.
class ShellStandInPage : public QWidget
{
    Q_OBJECT
public:
    ShellStandInPage(const QString &objectName, const QString &titleKey, QWidget *parent = nullptr);

    // Sets one handed value and shows a short summary of the page's lists and counts.
    void setValue(const char *name, const QVariant &value);

private:
    void retranslate();

    QString m_titleKey;
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
};

// The poller of urgent staff messages until its feature exists: it only records that it was started and
// disposed, and sends nothing.
class UrgentStaffInboxStandIn : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void start() { m_started = true; }
    void dispose() { m_disposed = true; }
    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }

private:
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace quorvane
