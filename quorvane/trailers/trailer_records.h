#pragma once

// The trailer stock as the office reads it: the keys, titles, times and search of an inventory row, the sections of
// a place's list, the members who may receive a stored trailer, the storage places of the pickers and the texts of
// the loading handover, which keep a table of their own in the eight interface languages.

#include "quorvane/trip_records/stop_progress.h" // depositTime, tripInDeposit, driverSegmentDeposited

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>

namespace quorvane {

// The key of the place that holds a row: its storage key, else its pin id, else "name|address" lower-cased and
// trimmed.
QString depositParkingKey(const QJsonObject &row);
// The title of a row's place: "Muelles {0}" for a customer's dock area, else its parking name.
QString depositParkingName(const QJsonObject &row);
// Since when the trailer stands at its place, or when traffic recorded it there.
QString depositStoredLabel(const QJsonObject &row);
// Whether a row matches a search: plate, place, trip and driver as typed, or the plate without separators.
bool depositMatches(const QJsonObject &row, const QString &query);

// The sections of one place's list, in display order.
namespace DepositSection {
inline const QString all = QStringLiteral("all");
inline const QString available = QStringLiteral("available");
inline const QString loaded = QStringLiteral("loaded");
inline const QString waiting = QStringLiteral("waiting");
inline const QString assigned = QStringLiteral("assigned");
inline const QString incoming = QStringLiteral("incoming");
QStringList order();
} // namespace DepositSection

// Whether a row belongs to a section of a place's list.
bool depositInSection(const QJsonObject &row, const QString &section);

// Whether a member can receive a stored trailer and its trip: active, assignments not refused, a contractor with
// approved documents, and not absent.
bool depositAssignEligible(const QJsonObject &member);

// ---- Storage places ----------------------------------------------------------------------------------------------

// The search key of a text: lower-cased, common accents and Romanian letters folded, blanks and separators removed.
QString storageSearchKey(const QString &text);
// The display title of a storage choice ("Muelles {0}" for a dock area).
QString storageChoiceTitle(const QJsonObject &choice);
// The choices matching a query: familiar ones first, each group by the key of its display title.
QList<QJsonObject> storageChoices(const QList<QJsonObject> &choices, const QString &query);
// The parking pins of a pin list as storage choices.
QList<QJsonObject> storageParkingChoices(const QJsonArray &pins);

// ---- Loading handover texts --------------------------------------------------------------------------------------

enum class LoadingText {
    LeaveForLoading = 0,
    AssignedTrip,
    NotConfirmedNote,
    AwaitingAtDock,
    ConfirmLoading,
    ConfirmQuestion,
    NotYet,
    YesLoaded,
    ContinueNote,
    LoadingPending,
    AwaitingSection,
    LeftForLoading,
    ChooseTrip,
    LeaveNote,
    ConfirmAndLeave,
    LoadingConfirmed,
};
inline constexpr int loadingTextCount = 16;

// The text in the current interface language (Spanish for a language outside the eight).
QString loadingLabel(LoadingText entry);
// All the loading texts of one language code (none for a code outside the eight).
QStringList loadingTexts(const QString &language);
// The pickup line of a stored deposit: the loading note while loading is unconfirmed, else who is to collect it;
// none for a deposit not stored.
std::optional<QString> depotPickupLabel(const QJsonObject &deposit);
// The text of a take, drop or loading confirmation failure: the pending-loading text for the backend's code
// "loading_pending", else the failure's own display text.
QString loadingHandoverError(const std::exception &error);

} // namespace quorvane
