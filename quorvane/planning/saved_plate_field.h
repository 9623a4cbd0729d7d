#pragma once

// Saved vehicle plates: the plate input with suggestions and its two actions (SavedPlateField), the sheet with the
// full list (SavedPlatePicker) and the truck-plate dialog of a member (editProfileTruckPlate).

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace quorvane {

class QuorvaneApi;

// A plate as stored: trimmed, upper case, without white space inside.
QString normalisedPlate(const QString &text);
// Whether a normalised plate has the shape of a real plate: 3 to 24 of A-Z, 0-9 and hyphens.
bool plausiblePlate(const QString &normalised);
// The plates of a lookup answer: texts of `plate`, no empty ones, no repetitions, the first five.
QStringList plateSuggestions(const QJsonArray &answer);

class SavedPlateField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int debounceMs = 200;

    SavedPlateField(QuorvaneApi *api, const QString &label, const QString &kind, QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    void setReadOnly(bool readOnly);
    void setKind(const QString &kind);
    const QStringList &suggestions() const { return m_suggestions; }
    bool loading() const { return m_loading; }
    // A search waits for the pause after the last edit.
    bool searchPending() const;
    void selectPlate(const QString &plate);
    QCoro::Task<> savePlate();
    QCoro::Task<> browse();

signals:
    void submitted(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed();
    QCoro::Task<> lookup(int generation, QString query);
    void render();

    QuorvaneApi *m_api;
    QString m_label;
    QString m_kind;
    bool m_readOnly = false;
    QLineEdit *m_input = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_panel = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_browse = nullptr;
    QTimer *m_debounce = nullptr;
    QString m_pendingQuery;
    int m_generation = 0;
    QStringList m_suggestions;
    bool m_selecting = false;
    bool m_loading = false;
};

// The plate field of a plate dialog: it starts with `plate`, Enter in it runs `submit`, and it takes the keyboard
// focus once the dialog is shown.
SavedPlateField *dialogPlateField(QWidget *dialog, QuorvaneApi *api, const QString &label, const QString &kind,
    const QString &plate, std::function<void()> submit);

// The sheet "Matrículas guardadas" of one kind; its content closes the sheet with the chosen plate.
class SavedPlatePicker : public QWidget
{
    Q_OBJECT
public:
    SavedPlatePicker(QuorvaneApi *api, const QString &kind, QWidget *parent = nullptr);
    QCoro::Task<> load();

private:
    void render();

    QuorvaneApi *m_api;
    QString m_kind;
    QLineEdit *m_query = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_list = nullptr;
    QTimer *m_debounce = nullptr;
    QJsonArray m_items;
    std::optional<QString> m_errorText;
    int m_generation = 0;
};

// Changes a member's truck plate; the member as answered, or none when cancelled.
QCoro::Task<std::optional<QJsonObject>> editProfileTruckPlate(
    QWidget *context, QuorvaneApi *api, QJsonObject member, bool ownProfile);

} // namespace quorvane
