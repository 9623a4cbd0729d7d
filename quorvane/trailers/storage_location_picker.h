#pragma once

// The storage place field of the trailer forms: shows the chosen parking or dock area and opens a search dialog over
// the choices the page hands it (familiar places first). It keeps no selection of its own: the page stores the
// chosen `choice_id` and sets it back.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

// The search dialog's content: the query field and the matching choices under their headers.
class StorageChoiceList : public QWidget
{
    Q_OBJECT
public:
    StorageChoiceList(QList<QJsonObject> choices, std::optional<QString> selectedId, QWidget *parent = nullptr);
    QLineEdit *searchField() const { return m_search; }
    // The texts shown, in order: headers, then each row's title (for tests).
    QStringList shownTexts() const;
    // The row buttons shown, in order.
    QList<QPushButton *> rows() const { return m_rows; }

private:
    void render();

    QList<QJsonObject> m_choices;
    std::optional<QString> m_selected;
    QLineEdit *m_search = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QPushButton *> m_rows;
    QStringList m_shown;
};

class StorageLocationPicker : public QWidget
{
    Q_OBJECT
public:
    using Chosen = std::function<void(QJsonObject)>;

    StorageLocationPicker(QList<QJsonObject> choices, std::optional<QString> selectedId, bool enabled, bool loading,
        Chosen onChosen, QWidget *parent = nullptr);

    void setChoices(QList<QJsonObject> choices);
    void setSelectedId(std::optional<QString> selectedId);
    void setFlags(bool enabled, bool loading);

    // The first choice whose `choice_id` is the selected id.
    std::optional<QJsonObject> selected() const;
    QString fieldText() const;
    QPushButton *field() const { return m_field; }
    bool spinning() const;

    // Opens the search dialog; calls back with the chosen record when it closes with one.
    QCoro::Task<> choose();

private:
    void render();

    QList<QJsonObject> m_choices;
    std::optional<QString> m_selectedId;
    bool m_enabled;
    bool m_loading;
    Chosen m_onChosen;
    QLabel *m_caption = nullptr;
    QPushButton *m_field = nullptr;
    QProgressBar *m_spinner = nullptr;
};

} // namespace quorvane
