#pragma once

// "Editar datos": the title (2 to 180 characters) and description (up to 3000) of a trailer of the stock. Esc
// cancels, Enter in the title saves.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvane {

class TrailerMetadataDialog : public QWidget
{
    Q_OBJECT
public:
    explicit TrailerMetadataDialog(const QJsonObject &record, QWidget *parent = nullptr);

    // Shows the dialog over the context; the trimmed `title` and `description`, or none when cancelled.
    static QCoro::Task<std::optional<QJsonObject>> ask(QWidget *context, QJsonObject record);

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QString titleError() const;
    // Validates and closes with the values; shows the title error otherwise.
    void save();

private:
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QLabel *m_titleError = nullptr;
};

} // namespace quorvane
