#pragma once

#include "platform/map_view/lat_lng.h"
#include "quorvane/maps/zone_geometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;
class ZoneEditorPage;

// The summary line of a facility's own zones, from its own table of the eight interface languages.
QString zoneOwnershipSummary(int ownZones);
QString zoneOwnershipSummary(int ownZones, const QString &language);

// The zones of a customer facility: its whole site and its dock, waiting and exit areas (places linked to it by
// `facility_pin_id`), drawn in one zone editor with the zones of other places within 2 km in grey.
class FacilityAreasPage : public QWidget
{
    Q_OBJECT
public:
    FacilityAreasPage(QuorvaneApi *api, QJsonObject root, QWidget *parent = nullptr);

    const QJsonObject &root() const { return m_root; }
    const QList<QJsonObject> &areas() const { return m_areas; }
    const QList<QJsonObject> &nearby() const { return m_nearby; }
    std::optional<QJsonObject> selected() const { return m_selected; }
    QString role() const { return m_role; }
    QString errorText() const { return m_error; }
    bool loaded() const { return m_loaded; }
    bool busy() const { return m_busy; }
    int generation() const { return m_generation; }
    ZoneEditorPage *editor() const { return m_editor; }
    // The root (when it has a zone) and every area.
    QList<QJsonObject> ownZones() const;
    static QString label(const QString &role);
    // The body that makes the root a facility with the given zone.
    QJsonObject rootPayload(const QJsonValue &zone) const;

    QCoro::Task<> load(std::optional<QString> selectId = std::nullopt);
    QCoro::Task<> save(ZonePoints points, bool exitMark);
    QCoro::Task<> remove(bool confirmed = false);
    void choose(const std::optional<QJsonObject> &zone);
    void setRole(const QString &role);

private:
    void rebuild();
    QWidget *buildChooser();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_root;
    QList<QJsonObject> m_areas;
    QList<QJsonObject> m_nearby;
    std::optional<QJsonObject> m_selected;
    std::optional<LatLng> m_cameraCentre;
    std::optional<double> m_cameraZoom;
    QString m_role = QStringLiteral("dock");
    QString m_error;
    bool m_loaded = false;
    bool m_busy = false;
    int m_generation = 0;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_current = nullptr;
    ZoneEditorPage *m_editor = nullptr;
};

} // namespace quorvane
