#pragma once

// The trip planner: a new trip (typed or read from a loading order), the edit of a scheduled or running trip, the
// dispatch of a loaded trailer from a dock, and a trip offer for contractors. It closes with the backend's answer to
// its save, or with nothing when the user goes back.

#include "quorvane/planning/trip_plan.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

class AddressField;
class GradientButton;
class QuorvaneApi;
class SavedBusinessField;
class SavedPlateField;
class StopCard;

class TripPlannerPage : public QWidget
{
    Q_OBJECT
public:
    TripPlannerPage(QuorvaneApi *api, TripPlanInputs inputs, QWidget *parent = nullptr);
    ~TripPlannerPage() override;

    TripPlanForm &form() { return m_form; }
    const QJsonArray &drivers() const { return m_drivers; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> weightError() const { return m_weightError; }
    bool saving() const { return m_saving; }
    bool loadingDrivers() const { return m_loadingDrivers; }
    bool loadingPlan() const { return m_loadingPlan; }
    bool planLoadFailed() const { return m_planLoadFailed; }
    bool calculatingKm() const { return m_calculatingKm; }
    QList<StopCard *> stopCards() const;

    QCoro::Task<> submit();
    QCoro::Task<> loadDrivers();
    QCoro::Task<> loadExistingPlan();
    QCoro::Task<> calculateKm();
    QCoro::Task<> removeStop(int index);
    QCoro::Task<> chooseAppointment(int index);
    QCoro::Task<> choosePublication();
    void addStop();
    // Replaces what the user typed in a stop field (as typing does).
    void stopsChanged();

private:
    // The control that a failed check points at.
    QWidget *issueField(const TripPlanForm::Issue &issue) const;
    friend class StopCard;
    void buildDataCard(QVBoxLayout *column);
    QWidget *buildOfferCard();
    void rebuildStopCards();
    void rebuildReferences();
    void render();
    void renderDrivers();
    QString saveLabel() const;

    QuorvaneApi *m_api;
    TripPlanForm m_form;
    QJsonArray m_drivers;
    std::optional<QString> m_error;
    std::optional<QString> m_weightError;
    bool m_saving = false;
    bool m_loadingDrivers = true;
    bool m_loadingPlan = false;
    bool m_planLoadFailed = false;
    bool m_calculatingKm = false;

    QLabel *m_title = nullptr;
    QLabel *m_importWarning = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_dataHeading = nullptr;
    QLineEdit *m_reference = nullptr;
    QWidget *m_references = nullptr;
    QPushButton *m_addReference = nullptr;
    SavedPlateField *m_plate = nullptr;
    QLineEdit *m_weight = nullptr;
    QLabel *m_weightErrorLabel = nullptr;
    QProgressBar *m_driversProgress = nullptr;
    QLabel *m_driverLabel = nullptr;
    QComboBox *m_driver = nullptr;
    QLabel *m_driverHint = nullptr;
    QWidget *m_stopsBox = nullptr;
    QHash<const StopDraft *, StopCard *> m_cards;
    QPushButton *m_addStop = nullptr;
    QCheckBox *m_cargoLoaded = nullptr;
    QWidget *m_offerCard = nullptr;
    QLabel *m_offerHeading = nullptr;
    QLineEdit *m_price = nullptr;
    QLineEdit *m_distance = nullptr;
    QPushButton *m_calculate = nullptr;
    QLabel *m_estimateNote = nullptr;
    QLabel *m_perKm = nullptr;
    QCheckBox *m_schedule = nullptr;
    QLabel *m_scheduleHint = nullptr;
    QPushButton *m_publishAt = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    GradientButton *m_save = nullptr;
};

// The card of one stop; it keeps its draft, editors and focus while stops before it come and go.
class StopCard : public QWidget
{
    Q_OBJECT
public:
    StopCard(TripPlannerPage *planner, QuorvaneApi *api, StopDraftPtr draft);

    const StopDraftPtr &draft() const { return m_draft; }
    SavedBusinessField *businessField() const { return m_business; }
    AddressField *addressField() const { return m_address; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *appointmentButton() const { return m_appointment; }
    QComboBox *kindBox() const { return m_kind; }
    void render();
    // Puts the draft's texts into the editors (after the draft was filled from a record).
    void loadDraft();

private:
    int index() const;

    QPointer<TripPlannerPage> m_planner;
    StopDraftPtr m_draft;
    QLabel *m_heading = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_kindLabel = nullptr;
    QComboBox *m_kind = nullptr;
    SavedBusinessField *m_business = nullptr;
    QLineEdit *m_taxId = nullptr;
    AddressField *m_address = nullptr;
    QPushButton *m_appointment = nullptr;
    QLineEdit *m_reference = nullptr;
    QLineEdit *m_dock = nullptr;
    QLineEdit *m_notes = nullptr;
    QLineEdit *m_phone = nullptr;
};

} // namespace quorvane
