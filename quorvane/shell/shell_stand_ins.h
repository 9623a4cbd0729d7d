#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

// A page of a feature that is not built yet, shown where the shell will place it: its title and one button per
// callback the shell hands it (labelled with what the callback does), so that every role can walk through the
// program until the page exists. The values the shell hands it are kept as dynamic properties, never shown.
// Periodic updates only change properties and the records the buttons hand over; the page itself stays in place.
// A pushed stand-in (closable) has a button that closes it without a result.
class ShellStandInPage : public QWidget
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QVariant &)>;

    ShellStandInPage(
        const QString &objectName, const QString &titleKey, QWidget *parent = nullptr, bool closable = false);

    // A stand-in to push onto the navigator: closable, named after the page it stands for.
    static ShellStandInPage *pushed(const QString &objectName, const QString &titleKey);

    // Sets one handed value.
    void setValue(const char *name, const QVariant &value);

    // Callbacks handed to the page, run by their name (tests run them as the real page would). Each has a button;
    // pressing it runs the callback with the record the page holds for it (see setArgument), or with none.
    void setCallback(const QString &name, Callback callback);
    // What the button of a callback hands over, read when the button is pressed.
    void setArgument(const QString &name, std::function<QVariant()> argument);
    // One button per record that runs the callback with that record, labelled with the record's `labelKey` text
    // (data, shown as it is), in the list's order; records without an `id` are left out.
    void setRecordButtons(const QString &callbackName, const QJsonArray &records, const QString &labelKey);
    // The button that runs a callback (none when the page was not given one of that name).
    QPushButton *callbackButton(const QString &name) const { return m_buttons.value(name); }
    // The translated label of a callback's button.
    static QString callbackLabel(const QString &name);
    bool hasCallback(const QString &name) const { return m_callbacks.contains(name); }
    QStringList callbackNames() const;
    // Runs a callback; false when the page was not given one of that name.
    bool runCallback(const QString &name, const QVariant &argument = {}) const;

private:
    void retranslate();
    void pressed(const QString &name) const;

    QString m_titleKey;
    QLabel *m_title = nullptr;
    QWidget *m_buttonBox = nullptr;
    QWidget *m_records = nullptr;
    QWidget *m_recordBox = nullptr;
    QPushButton *m_close = nullptr;
    QHash<QString, Callback> m_callbacks;
    QHash<QString, std::function<QVariant()>> m_arguments;
    QHash<QString, QPushButton *> m_buttons;
    QList<QPushButton *> m_recordButtons; // in the order of m_recordIds
    QStringList m_recordIds;
};

// A handed object as a stand-in page keeps it (the client, usually).
QVariant standInObject(QObject *object);

// A record handed back by a page or a callback: a JSON object or a variant map; none for anything else.
std::optional<QJsonObject> standInRecord(const QVariant &value);

} // namespace quorvane
