/*
 * Draws one transport as a card: a heading, the lines for driver and plates that have a value, and
 * one row per stage. The constructor builds it all from the JSON it is given, and the class offers
 * no update, so changed data needs a new card. stage() lays out icon and connector and takes its
 * texts from stageLines(), which chooses them by `stage_kind`. Times go through m_time and
 * durations through scheduleBetween(); m_active only decides the wording for a stop without an
 * exit.
 */
#include "quorvane/trips/transport_schedule_card.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/schedule_texts.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A missing key and an explicit null both count as absent; an empty string or a 0 counts as
// present and gets its line.
bool present(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

QString labelled(const QString &label, const QString &value)
{
    return label + QStringLiteral(": ") + value;
}

} // namespace

TransportScheduleCard::TransportScheduleCard(QJsonObject transport, bool active, TimeText time, QWidget *parent)
    : QWidget(parent), m_transport(std::move(transport)), m_active(active), m_time(std::move(time))
{
    setObjectName(QStringLiteral("transportScheduleCard"));
    // stageLines() calls m_time without testing it, so the default has to be in place before the
    // stages are built below.
    if (!m_time)
        m_time = scheduleTime;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *heading
        = selectableTextLine(quorvane::tr("Viaje {0}", jsonText(m_transport.value(QStringLiteral("reference")))));
    makeHeading(heading, 20);
    column->addWidget(heading);
    if (present(m_transport, "driver_name"))
        column->addWidget(selectableTextLine(
            labelled(quorvane::tr("Conductor"), jsonText(m_transport.value(QStringLiteral("driver_name"))))));
    if (present(m_transport, "plate"))
        column->addWidget(
            selectableTextLine(labelled(quorvane::tr("Camión"), jsonText(m_transport.value(QStringLiteral("plate"))))));
    if (present(m_transport, "trailer_plate"))
        column->addWidget(selectableTextLine(
            labelled(quorvane::tr("Remolque"), jsonText(m_transport.value(QStringLiteral("trailer_plate"))))));
    // Marks the first stage drawn, not the first element: an entry that is no object is skipped
    // without using up the flag, so the top row has no connector leading up to nothing.
    bool first = true;
    for (const QJsonValue &value : m_transport.value(QStringLiteral("stages")).toArray()) {
        if (!value.isObject())
            continue;
        column->addWidget(stage(value.toObject(), first));
        first = false;
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SoftCard(body));
}

QString TransportScheduleCard::between(const QJsonValue &from, const QJsonValue &to)
{
    return scheduleBetween(from, to);
}

QString TransportScheduleCard::stageLabel(const QString &kind)
{
    if (kind == QLatin1String("origin"))
        return quorvane::tr("Origen de carga");
    if (kind == QLatin1String("destination"))
        return quorvane::tr("Destino de descarga");
    if (kind == QLatin1String("storage"))
        return quorvane::tr("Almacenada");
    if (kind == QLatin1String("pickup"))
        return quorvane::tr("Recogida de remolque");
    if (kind == QLatin1String("load"))
        return quorvane::tr("Carga");
    // Every other kind ends here, "unload" as well as an unknown or missing one.
    return quorvane::tr("Descarga");
}

QStringList TransportScheduleCard::stageLines(const QJsonObject &s) const
{
    const QString kind = s.value(QStringLiteral("stage_kind")).toString();
    QString name;
    // The first key with a value names the stage. With the business "Almacén Sur" and the place
    // "Calle 1" the title ends in "Almacén Sur" and "Calle 1" follows as a second line; with the
    // place alone it is the name, and no second line repeats it.
    for (const char *key : { "parking_name", "business_name", "place" }) {
        if (present(s, key)) {
            name = jsonText(s.value(QLatin1String(key)));
            break;
        }
    }
    QStringList lines;
    lines.append(stageLabel(kind) + QStringLiteral(" · ") + name);
    // This line must come directly after the title, because stage() looks for the place at index 1
    // to grey it.
    if (present(s, "place") && jsonText(s.value(QStringLiteral("place"))) != name)
        lines.append(jsonText(s.value(QStringLiteral("place"))));
    // A missing key reaches m_time as an undefined value, so a function passed in has to cope with
    // that; the default gives "—".
    const auto time = [&](const char *key) { return m_time(s.value(QLatin1String(key))); };
    const auto people = [&]() {
        if (present(s, "driver_name"))
            lines.append(labelled(quorvane::tr("Conductor"), jsonText(s.value(QStringLiteral("driver_name")))));
        if (present(s, "plate"))
            lines.append(labelled(quorvane::tr("Camión"), jsonText(s.value(QStringLiteral("plate")))));
    };
    // A stored trailer has an entry and an exit but no driver, wait or operation. Its duration is
    // added only once it has been collected.
    if (kind == QLatin1String("storage")) {
        lines.append(labelled(quorvane::tr("Entrada"), time("stored_at")));
        lines.append(labelled(quorvane::tr("Salida"), time("collected_at")));
        if (present(s, "collected_at"))
            lines.append(labelled(quorvane::tr("Duración"),
                between(s.value(QStringLiteral("stored_at")), s.value(QStringLiteral("collected_at")))));
        if (present(s, "dock"))
            lines.append(quorvane::tr("Muelle {0}", jsonText(s.value(QStringLiteral("dock")))));
        return lines;
    }
    // A pickup has a single moment, `collected_at`, and therefore no duration.
    if (kind == QLatin1String("pickup")) {
        people();
        lines.append(labelled(quorvane::tr("Salida"), time("collected_at")));
        return lines;
    }
    // Only a real true counts. A missing flag, a null or the string "true" goes on to the full
    // list of times.
    const QJsonValue declared = s.value(QStringLiteral("declared_only"));
    if (declared.isBool() && declared.toBool()) {
        // stage() recognises this line by its wording to grey it, so the text must be the same in
        // both places.
        lines.append(quorvane::tr("Origen declarado · sin horarios de carga registrados."));
        return lines;
    }
    people();
    lines.append(labelled(quorvane::tr("Llegada"), time("arrived_at")));
    lines.append(labelled(quorvane::tr("Entrada"), time("started_at")));
    lines.append(labelled(quorvane::tr("Salida"), time("finished_at")));
    // No arrival, no total. With arrival 09:05, start 09:35 and finish 10:50 the lines from here
    // on give 1 h 45 min in total, 0 h 30 min of waiting and 1 h 15 min for the operation.
    if (present(s, "arrived_at")) {
        QString total;
        if (!present(s, "finished_at"))
            total = m_active ? quorvane::tr("En curso") : quorvane::tr("Sin registro");
        else
            total = between(s.value(QStringLiteral("arrived_at")), s.value(QStringLiteral("finished_at")));
        lines.append(labelled(quorvane::tr("Tiempo total en parada"), total));
    }
    // Shown as soon as there is a start; without an arrival scheduleBetween() makes it "—".
    if (present(s, "started_at"))
        lines.append(labelled(
            quorvane::tr("Espera"), between(s.value(QStringLiteral("arrived_at")), s.value(QStringLiteral("started_at")))));
    // The stage's kind decides the wording first and the stop's own `kind` only if that says
    // nothing: a "destination" stays an unloading even when its `kind` is "load".
    if (present(s, "started_at") && present(s, "finished_at")) {
        QString label;
        const QString stopKind = s.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("origin") || kind == QLatin1String("load"))
            label = quorvane::tr("Duración de la carga");
        else if (kind == QLatin1String("destination") || kind == QLatin1String("unload"))
            label = quorvane::tr("Duración de la descarga");
        else if (stopKind == QLatin1String("load"))
            label = quorvane::tr("Duración de la carga");
        else if (stopKind == QLatin1String("unload"))
            label = quorvane::tr("Duración de la descarga");
        else
            label = quorvane::tr("Duración de la operación");
        lines.append(labelled(label, between(s.value(QStringLiteral("started_at")), s.value(QStringLiteral("finished_at")))));
    }
    return lines;
}

QWidget *TransportScheduleCard::stage(const QJsonObject &s, bool first) const
{
    const QString kind = s.value(QStringLiteral("stage_kind")).toString();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("transportStage"));
    auto *layout = new QHBoxLayout(row);
    // The first row gets 8 pixels of space above; the later ones begin with the connector instead.
    layout->setContentsMargins(0, first ? 8 : 0, 0, 0);
    auto *iconColumn = new QVBoxLayout;
    iconColumn->setSpacing(0);
    if (!first) {
        auto *connector = new QFrame;
        connector->setFixedSize(2, 14);
        connector->setStyleSheet(QStringLiteral("background: #B3D4F5;"));
        iconColumn->addWidget(connector, 0, Qt::AlignHCenter);
    }
    const QString name = kind == QLatin1String("storage") ? QStringLiteral("local_parking")
        : kind == QLatin1String("pickup")                 ? QStringLiteral("link")
                                                          : QStringLiteral("location_on");
    auto *icon = plainLabel();
    icon->setObjectName(QStringLiteral("transportStageIcon"));
    icon->setProperty("icon", name);
    icon->setPixmap(themedIcon(name, QColor(0x1E, 0x88, 0xE5)).pixmap(20, 20));
    icon->setFixedWidth(26);
    icon->setAlignment(Qt::AlignCenter);
    iconColumn->addWidget(icon, 0, Qt::AlignHCenter);
    iconColumn->addStretch(1);
    layout->addLayout(iconColumn);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QStringList lines = stageLines(s);
    // stageLines() returns bare strings, so the place is recognised by position and content. When
    // the place already serves as the name, index 1 holds another line and is not greyed.
    const bool hasPlace = present(s, "place") && lines.size() > 1 && lines[1] == jsonText(s.value(QStringLiteral("place")));
    for (int i = 0; i < lines.size(); ++i) {
        const QString style = i == 0 ? QStringLiteral("font-weight: bold;")
            : (i == 1 && hasPlace) || lines[i].startsWith(quorvane::tr("Origen declarado · sin horarios de carga registrados."))
            ? QStringLiteral("color: #78909C;")
            : QString();
        texts->addWidget(selectableTextLine(lines[i], style));
    }
    layout->addLayout(texts, 1);
    return row;
}

} // namespace quorvane
