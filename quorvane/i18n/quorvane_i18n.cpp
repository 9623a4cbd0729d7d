/*
 * Resolves the shell's short keys in two steps: the key gives a Spanish text, and that Spanish
 * text is in turn the key UiStrings::lookup translates. The constant array is the single source; a
 * hash built from it serves the lookups, while the array itself supplies the order of keys().
 * Changing a Spanish text here therefore also changes the key looked up in the translation table.
 */
#include "quorvane/i18n/quorvane_i18n.h"

#include "quorvane/i18n/ui_strings.h"

#include <QtCore/QHash>

#include <utility>

namespace quorvane {

namespace {

using ShortText = std::pair<const char *, const char *>;

// clang-format off
constexpr ShortText kShortTexts[] = {
    {"driver", "Conductor"},
    {"traffic", "Jefe de tráfico"},
    {"my_trips", "Mis viajes"},
    {"trips_today", "Viajes de hoy"},
    {"history", "Historial"},
    {"documents", "Documentos"},
    {"settings", "Ajustes"},
    {"chat", "Chat"},
    {"profile", "Perfil"},
    {"trips", "Viajes"},
    {"personal_summary", "Resumen personal"},
    {"call", "Llamar"},
    {"extra_trips", "Viajes extra"},
    {"add_trip", "Añadir viaje"},
    {"date", "Fecha"},
    {"choose_day", "Elegir día"},
    {"scheduled", "Programado"},
    {"in_progress", "En curso"},
    {"open_trip", "Viaje abierto"},
    {"warehouse_addresses", "Direcciones recibidas"},
    {"deca", "Documento electrónico de control (DeCA)"},
    {"view_deca", "Ver PDF / QR"},
    {"create_deca", "Crear DeCA"},
    {"closed", "Cerrado"},
    {"cancelled", "Cancelado"},
    {"loading", "Carga"},
    {"unloading", "Descarga"},
    {"arrived", "He llegado"},
    {"start", "Iniciar"},
    {"finish", "Finalizar"},
    {"close_trip", "Cerrar viaje"},
    {"upload_delivery_note", "Subir albarán"},
    {"later", "Más tarde"},
    {"vacation", "Solicitar vacaciones"},
    {"incidents", "Incidencias"},
    {"language", "Idioma"},
    {"change_language", "Cambiar idioma"},
    {"language_saved", "Idioma guardado"},
    {"language_warning", "Idioma"},
    {"logout", "Cerrar sesión"},
    {"notifications", "Notificaciones"},
    {"fleet", "Flota"},
    {"routes", "Rutas"},
    {"truck", "Camión"},
    {"hide", "Ocultar"},
};
// clang-format on

const QHash<QString, QString> &shortTexts()
{
    // Built on the first call and kept for the life of the program. Should a key be entered twice,
    // the later text would win, because insert() replaces an existing value.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const auto &[key, text] : kShortTexts)
            out.insert(QString::fromUtf8(key), QString::fromUtf8(text));
        return out;
    }();
    return table;
}

} // namespace

QString QuorvaneI18n::spanish(const QString &key)
{
    // The key doubles as the default value, so a text that is not a short key passes through
    // unchanged.
    return shortTexts().value(key, key);
}

QString QuorvaneI18n::get(const QString &language, const QString &key)
{
    // For "logout" the text looked up is "Cerrar sesión". An unknown key goes to the lookup as it
    // stands, so a full Spanish text can be passed here as well.
    return UiStrings::lookup(language, spanish(key));
}

QStringList QuorvaneI18n::keys()
{
    QStringList out;
    // Read from the array because a QHash has no fixed iteration order.
    for (const auto &entry : kShortTexts)
        out << QString::fromUtf8(entry.first);
    return out;
}

} // namespace quorvane
