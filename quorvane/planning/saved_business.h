#pragma once

// The company's saved businesses: the name input that suggests them (SavedBusinessField), the row that shows one
// (BusinessTile), the directory (SavedBusinessesPage) and the editor (BusinessEditorPage).

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quorvane {

class AddressField;
class QuorvaneApi;

// "/businesses?q=..." with `trip_id` when a trip is given, each value encoded as a query component.
QString businessPath(const QString &query, const std::optional<QString> &tripId = std::nullopt);
// The objects of a list answer.
QList<QJsonObject> jsonObjects(const QJsonArray &answer);

// One business as a row: name, address and tax number, and, when it can be managed, the menu "Editar empresa" /
// "Eliminar" (archive with undo).
class BusinessTile : public QWidget
{
    Q_OBJECT
public:
    BusinessTile(QuorvaneApi *api, QJsonObject business, bool canManage, std::function<void()> onTap,
        std::function<QCoro::Task<>()> onChanged, QWidget *parent = nullptr);

    const QJsonObject &business() const { return m_business; }
    QCoro::Task<> action(QString value);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QuorvaneApi *m_api;
    QJsonObject m_business;
    std::function<void()> m_onTap;
    std::function<QCoro::Task<>()> m_onChanged;
};

// The business name input with saved-business suggestions.
class SavedBusinessField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumLength = 2;
    static constexpr int debounceMs = 300;

    SavedBusinessField(QuorvaneApi *api, const QString &label, std::optional<QString> tripId = std::nullopt,
        QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    const QList<QJsonObject> &options() const { return m_options; }
    std::optional<QJsonObject> picked() const { return m_picked; }
    bool loading() const { return m_loading; }
    // A search waits for the pause after the last edit.
    bool searchPending() const;
    void select(const QJsonObject &record);
    QCoro::Task<> open();

signals:
    void selected(const QJsonObject &record);
    void cleared(const QJsonObject &previous);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed(const QString &text);
    void textChanged(const QString &text);
    QCoro::Task<> search(QString text, int generation);
    QCoro::Task<> refreshOptions();
    void render();

    QuorvaneApi *m_api;
    QString m_label;
    std::optional<QString> m_tripId;
    QLineEdit *m_input = nullptr;
    QPushButton *m_directory = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_messageLabel = nullptr;
    QLabel *m_caption = nullptr;
    QScrollArea *m_box = nullptr;
    QWidget *m_list = nullptr;
    QTimer *m_debounce = nullptr;
    QString m_pendingText;
    int m_generation = 0;
    QList<QJsonObject> m_options;
    std::optional<QJsonObject> m_picked;
    std::optional<QString> m_message;
    bool m_loading = false;
    bool m_selecting = false;
};

// The directory "Empresas guardadas": closes with the tapped business.
class SavedBusinessesPage : public QWidget
{
    Q_OBJECT
public:
    SavedBusinessesPage(
        QuorvaneApi *api, std::optional<QString> tripId, const QString &initialQuery, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> create();
    const QList<QJsonObject> &items() const { return m_items; }
    bool loading() const { return m_loading; }
    QLineEdit *query() const { return m_query; }

private:
    void queryEdited();
    void render();

    QuorvaneApi *m_api;
    std::optional<QString> m_tripId;
    QLabel *m_title = nullptr;
    QPushButton *m_create = nullptr;
    QLineEdit *m_query = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QTimer *m_debounce = nullptr;
    int m_generation = 0;
    QList<QJsonObject> m_items;
    bool m_loading = true;
    std::optional<QString> m_errorText;
};

// "Nueva empresa" / "Editar empresa": closes with the saved record.
class BusinessEditorPage : public QWidget
{
    Q_OBJECT
public:
    BusinessEditorPage(QuorvaneApi *api, std::optional<QJsonObject> business, QWidget *parent = nullptr);

    QCoro::Task<> save();
    QJsonObject body() const;
    QLineEdit *nameInput() const { return m_name; }
    AddressField *addressField() const { return m_address; }

private:
    void render();

    QuorvaneApi *m_api;
    std::optional<QJsonObject> m_business;
    QLabel *m_title = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_legalName = nullptr;
    AddressField *m_address = nullptr;
    QLineEdit *m_fiscalAddress = nullptr;
    QLineEdit *m_taxId = nullptr;
    QLineEdit *m_telephone = nullptr;
    QLabel *m_error = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_save = nullptr;
    std::optional<double> m_pinnedLat;
    std::optional<double> m_pinnedLng;
    QString m_pinnedAddress;
    std::optional<QString> m_errorText;
    bool m_saving = false;
};

} // namespace quorvane
