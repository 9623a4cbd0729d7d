#pragma once

// The street address input: after three characters and a pause it lists the backend's address suggestions under
// the input; a tapped suggestion fills the input and is handed to the embedder with its position. Typed addresses
// without a pick stay valid input.

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// Suggestions of one answer: the objects with a non-empty `address`, in the answer's order.
QList<QJsonObject> addressSuggestions(const QJsonArray &answer);

class AddressField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumLength = 3;
    static constexpr int debounceMs = 600;

    explicit AddressField(QuorvaneApi *api, QWidget *parent = nullptr);

    // The address input (the embedder reads and sets its text; text set by the embedder starts no search).
    QLineEdit *input() const { return m_input; }
    const QList<QJsonObject> &suggestions() const { return m_suggestions; }
    std::optional<QString> message() const { return m_message; }
    bool loading() const { return m_loading; }
    // A search waits for the pause after the last edit.
    bool searchPending() const;
    // Picks the suggestion at the index, as a tap does.
    void pick(int index);

signals:
    void selected(const QJsonObject &suggestion);

private:
    void changed(const QString &text);
    QCoro::Task<> search(QString text, int generation);
    void render();

    QuorvaneApi *m_api;
    QLineEdit *m_input = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_messageLabel = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_list = nullptr;
    QLabel *m_credit = nullptr;
    QTimer *m_debounce = nullptr;
    int m_generation = 0;
    QString m_pendingText;
    QList<QJsonObject> m_suggestions;
    std::optional<QString> m_message;
    bool m_loading = false;
};

} // namespace quorvane
