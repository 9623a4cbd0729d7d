#pragma once

// Corrects one trailer of the stock with a written reason: an empty trailer is taken out of the available stock, a
// loaded one's deposit ends unloaded on the spot or gone from the depot. A pickup assigned to a driver must be
// cancelled explicitly, and the request carries the assignment version it saw, so that a pickup assigned meanwhile
// is refused by the backend rather than dropped. Closes with true after a correction.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace quorvane {

class QuorvaneApi;

class InventoryCorrectionPage : public QWidget
{
    Q_OBJECT
public:
    InventoryCorrectionPage(QuorvaneApi *api, const QJsonObject &record, QWidget *parent = nullptr);

    bool removal() const { return m_removal; }
    // The request of the current inputs: its path and body.
    QString requestPath() const;
    QJsonObject requestBody() const;
    // The local check: none when the inputs may be sent.
    std::optional<QString> check() const;

    QCoro::Task<> apply();
    void setMode(const QString &mode);
    QString mode() const { return m_mode; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QPlainTextEdit *reasonField() const { return m_reason; }
    QCheckBox *cancelPickupBox() const { return m_cancelPickup; }
    QPushButton *applyButton() const { return m_apply; }

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_record;
    bool m_removal;
    QString m_mode = QStringLiteral("left_depot");
    bool m_busy = false;
    QString m_error;

    QLabel *m_title = nullptr;
    QLabel *m_explanation = nullptr;
    QRadioButton *m_emptyHere = nullptr;
    QRadioButton *m_leftDepot = nullptr;
    QLabel *m_reasonLabel = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QCheckBox *m_cancelPickup = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_apply = nullptr;
};

} // namespace quorvane
