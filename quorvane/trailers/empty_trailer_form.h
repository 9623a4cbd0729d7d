#pragma once

// The stock registration form: adds an empty or a loaded trailer at a parking or a customer's dock area, or edits
// one of the stock (an empty one may become loaded). Saving checks the inputs locally, then sends the request of the
// mode; the backend's stock conflicts are settled here: a trailer coupled to a truck or kept in the empty stock
// is confirmed in a dialog and sent again, one parked elsewhere is shown in a notice with the offer to move it.
// Closes with true after a save or a move.

#include "quorvane/trailers/trailer_stock.h"

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QFrame;
class QVBoxLayout;

namespace quorvane {

class FormLayout;
class QuorvaneApi;
class SavedBusinessField;
class SavedPlateField;
class StorageLocationPicker;

class EmptyTrailerForm : public QWidget
{
    Q_OBJECT
public:
    EmptyTrailerForm(QuorvaneApi *api, bool loaded, bool atDock, std::optional<QJsonObject> record,
        std::optional<QString> parkingName, std::optional<QString> parkingAddress, std::optional<QString> parkingPinId,
        QWidget *parent = nullptr);

    // The form's values as a save would read them.
    TrailerFormInputs inputs() const;
    // "dock:" or "parking:" and the chosen pin id; none without a place.
    std::optional<QString> choiceId() const;

    QCoro::Task<> load();
    QCoro::Task<> save();
    // Sends the body of the mode and settles the conflicts; whether the trailer was saved.
    QCoro::Task<bool> saveInventory(QJsonObject body);
    QCoro::Task<> moveExistingStock();
    void chooseLocation(const QJsonObject &choice);
    QCoro::Task<> chooseInventoryAppointment(bool unloading);
    void setLoaded(bool loaded);
    void clearAppointment(bool unloading);

    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    bool atDock() const { return m_atDock; }
    QString error() const { return m_error; }
    std::optional<QJsonObject> stockNotice() const { return m_notice; }
    bool moveOffer() const { return m_moveOffer; }
    const QList<QJsonObject> &choices() const { return m_choices; }
    std::optional<QDateTime> appointment(bool unloading) const { return unloading ? m_unloadingAt : m_loadingAt; }

    QLineEdit *plateInput() const;
    QLineEdit *titleInput() const { return m_title; }
    QPlainTextEdit *descriptionInput() const { return m_description; }
    QLineEdit *dockInput() const { return m_dock; }
    QLineEdit *parkingNameInput() const { return m_parkingName; }
    QLineEdit *parkingAddressInput() const { return m_parkingAddress; }
    QLineEdit *companyInput(bool unloading) const;
    QLineEdit *addressInput(bool unloading) const { return unloading ? m_unloadingAddress : m_loadingAddress; }
    QLineEdit *taxInput(bool unloading) const { return unloading ? m_unloadingTax : m_loadingTax; }
    SavedBusinessField *businessField(bool unloading) const { return unloading ? m_unloadingName : m_loadingName; }
    StorageLocationPicker *picker() const { return m_picker; }
    QPushButton *saveButton() const { return m_save; }
    QFrame *noticeBox() const { return m_noticeBox; }
    FormLayout *formLayout() const { return m_form; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void showStockPosition(const QJsonObject &detail);
    QCoro::Task<bool> confirmConflict(QJsonObject detail);
    QLineEdit *lineField(QVBoxLayout *column, const char *labelKey, int maxLength, const QString &name);
    // The control a failed local check points at.
    QWidget *issueField(TrailerFormField field) const;
    void closeWith(bool saved);

    QPointer<QuorvaneApi> m_api;
    std::optional<QJsonObject> m_record;
    bool m_loaded;
    bool m_atDock;
    std::optional<QString> m_pinId;
    std::optional<QString> m_loadingBusinessId;
    std::optional<QString> m_unloadingBusinessId;
    std::optional<QDateTime> m_loadingAt;
    std::optional<QDateTime> m_unloadingAt;
    QList<QJsonObject> m_choices;
    bool m_loading = true;
    std::optional<QJsonObject> m_notice;
    bool m_moveOffer = false;
    bool m_busy = false;
    QString m_error;

    QList<QPair<QLabel *, const char *>> m_labels;
    QLabel *m_pageTitle = nullptr;
    QLabel *m_heading = nullptr;
    FormLayout *m_form = nullptr;
    SavedPlateField *m_plate = nullptr;
    QLineEdit *m_fixedPlate = nullptr;
    QLineEdit *m_title = nullptr;
    QLabel *m_titleCounter = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QWidget *m_modeChips = nullptr;
    QPushButton *m_emptyChip = nullptr;
    QPushButton *m_loadedChip = nullptr;
    QWidget *m_loadedSections = nullptr;
    QLabel *m_loadingHeading = nullptr;
    QLabel *m_unloadingHeading = nullptr;
    SavedBusinessField *m_loadingName = nullptr;
    SavedBusinessField *m_unloadingName = nullptr;
    QLineEdit *m_loadingAddress = nullptr;
    QLineEdit *m_loadingTax = nullptr;
    QLineEdit *m_unloadingAddress = nullptr;
    QLineEdit *m_unloadingTax = nullptr;
    QPushButton *m_loadingTime = nullptr;
    QToolButton *m_loadingClear = nullptr;
    QPushButton *m_unloadingTime = nullptr;
    QToolButton *m_unloadingClear = nullptr;
    StorageLocationPicker *m_picker = nullptr;
    QWidget *m_dockBox = nullptr;
    QLineEdit *m_dock = nullptr;
    QLineEdit *m_parkingName = nullptr;
    QLineEdit *m_parkingAddress = nullptr;
    QFrame *m_noticeBox = nullptr;
    QVBoxLayout *m_noticeLines = nullptr;
    QPushButton *m_noticeMove = nullptr;
    QPushButton *m_offerMove = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace quorvane
