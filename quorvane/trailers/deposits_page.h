#pragma once

// The traffic office's directory of the trailer stock, "Depósitos y parkings": the places that hold trailers, and
// for one place its loaded and empty trailers by section, with the actions traffic takes on them (couple, confirm a
// loading, hand a stored trailer to a driver, correct, move, edit, open the trip). Drivers get it read-only. The
// page reloads every 10 s while it is on top and the application in the foreground; cards are kept per place and
// per row and updated in place, so that the scroll position, the focus and the search survive a reload.

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QFrame>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QScrollArea;
class QVBoxLayout;
class QGridLayout;

namespace quorvane {

class GradientButton;
class KeyedCardColumn;

class ForegroundPoller;
class QuorvaneApi;
class TrailerLoadEstimate;
class DepositsPage;

// A place of the whole directory: its title, address and counts; pressed, it opens the place's own page.
class DepositGroupCard : public QAbstractButton
{
    Q_OBJECT
public:
    explicit DepositGroupCard(QWidget *parent = nullptr);
    void setGroup(const QString &key, const QList<QJsonObject> &rows);
    QString key() const { return m_key; }
    QString title() const;
    QString countsText() const;
    QString waitingText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_key;
    QLabel *m_title = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_counts = nullptr;
    QLabel *m_waiting = nullptr;
};

// One trailer of a place's list, loaded or empty; its buttons call the page's actions.
class DepositRowCard : public QFrame
{
    Q_OBJECT
public:
    DepositRowCard(DepositsPage *page, bool loaded, QWidget *parent = nullptr);
    void setRow(const QJsonObject &row, bool readOnly, bool busy);
    const QJsonObject &row() const { return m_row; }
    bool readOnly() const { return m_readOnly; }
    // While the page's load runs the card's waiting action is off; nothing else of the card changes.
    void setBusy(bool busy);
    bool loaded() const { return m_loaded; }
    QString status() const;
    // The texts of the card's lines, in order (for tests).
    QStringList lines() const;
    QPushButton *button(const QString &objectName) const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *lineAt(QVBoxLayout *box, QList<QLabel *> &labels, int index);
    void fillLines(QVBoxLayout *box, QList<QLabel *> &labels, const QList<QPair<QString, QString>> &lines);
    QPushButton *makeButton(const QString &objectName, bool filled);

    DepositsPage *m_page;
    bool m_loaded;
    bool m_readOnly = true;
    QJsonObject m_row;
    QLabel *m_plate = nullptr;
    QLabel *m_status = nullptr;
    QVBoxLayout *m_before = nullptr;
    QVBoxLayout *m_after = nullptr;
    QList<QLabel *> m_beforeLines;
    QList<QLabel *> m_afterLines;
    TrailerLoadEstimate *m_estimate = nullptr;
    QHash<QString, QPushButton *> m_buttons;
};

class DepositsPage : public QWidget
{
    Q_OBJECT
public:
    using OpenTrip = std::function<QCoro::Task<>(QJsonObject)>;

    DepositsPage(bool readOnly, QuorvaneApi *api, OpenTrip onOpenTrip, std::optional<QString> parkingKey = {},
        std::optional<QString> title = {}, QWidget *parent = nullptr);
    ~DepositsPage() override;

    // Whether a row belongs to a section of a place's list.
    static bool matches(const QJsonObject &row, const QString &section);

    // Loads the directory. A load asked while one runs (or while a loading confirmation runs) is remembered and
    // runs once when that ends, so that the state after an action is never lost.
    QCoro::Task<> load();
    QCoro::Task<> loadRights();

    // The actions of the cards and the add buttons.
    QCoro::Task<> addEmpty(bool loaded = false);
    QCoro::Task<> addParking();
    QCoro::Task<> linkTrailer(QJsonObject row);
    QCoro::Task<> assign(QJsonObject row);
    QCoro::Task<> confirmLoading(QJsonObject row);
    QCoro::Task<> correction(QJsonObject row);
    QCoro::Task<> moveTrailer(QJsonObject row);
    QCoro::Task<> editInventory(QJsonObject row);
    QCoro::Task<> editTrailerMetadata(QJsonObject row);
    QCoro::Task<> openTrip(QJsonObject row);

    // State, for tests and the shell.
    bool readOnly() const { return m_readOnly; }
    std::optional<QString> parkingKey() const { return m_parkingKey; }
    QString title() const;
    const QList<QJsonObject> &rows() const { return m_rows; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool canEditPins() const { return m_canEditPins; }
    QString error() const { return m_error; }
    QString filter() const { return m_filter; }
    void setFilter(const QString &section);
    QString query() const { return m_query; }
    int loadsFinished() const { return m_loadsFinished; }
    // The keys of the place cards, or the ids of the row cards, shown in order.
    QStringList shownKeys() const;
    DepositGroupCard *groupCard(const QString &key) const { return m_groupCards.value(key); }
    DepositRowCard *rowCard(const QString &id) const;
    QPushButton *chip(const QString &section) const { return m_chips.value(section); }
    QLineEdit *searchField() const { return m_search; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Whether the page is on top of its navigator (or visible, without one); ticks act only then.
    bool current() const;

private:
    void build();
    void retranslate();
    void render();
    void renderGroups();
    void renderRows();
    QString chipLabel(const QString &section) const;
    static QCoro::Task<> runLoad(QPointer<DepositsPage> self);

    bool m_readOnly;
    QPointer<QuorvaneApi> m_api;
    OpenTrip m_onOpenTrip;
    std::optional<QString> m_parkingKey;
    std::optional<QString> m_title;

    QList<QJsonObject> m_rows;
    // What the cards were last rendered from: an unchanged poll answer leaves them alone.
    QList<QJsonObject> m_renderedRows;
    QString m_renderedState;
    bool m_rendered = false;
    bool m_renderedBusy = false;
    bool m_canEditPins = false;
    bool m_loading = true;
    bool m_busy = false;
    bool m_reloadPending = false;
    QString m_error;
    QString m_filter = QStringLiteral("all");
    QString m_query;
    int m_loadsFinished = 0;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_titleLabel = nullptr;
    QToolButton *m_refresh = nullptr;
    QWidget *m_addRow = nullptr;
    GradientButton *m_addEmpty = nullptr;
    GradientButton *m_addLoaded = nullptr;
    QPushButton *m_addParking = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_addressBox = nullptr;
    QLabel *m_address = nullptr;
    QWidget *m_chipRow = nullptr;
    QHash<QString, QPushButton *> m_chips;
    QLabel *m_assignedNote = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_empty = nullptr;
    KeyedCardColumn *m_column = nullptr;
    int m_builtCards = 16; // how many of the cards shown are made (more while scrolling down)
    int m_shownCards = 0;
    QHash<QString, DepositGroupCard *> m_groupCards;
    QHash<QString, DepositRowCard *> m_rowCards; // by row id and kind
};

// Pushes the directory (or one place's page) over the context.
QCoro::Task<> pushDepositsPage(QWidget *context, QuorvaneApi *api, DepositsPage::OpenTrip onOpenTrip, bool readOnly,
    std::optional<QString> parkingKey = {}, std::optional<QString> title = {});

} // namespace quorvane
