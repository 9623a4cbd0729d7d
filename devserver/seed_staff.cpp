/*
 * Fills in the staff side of the demo company and turns a member into the record staff
 * administration shows. seedStaff first updates members already loaded, then adds new ones from a
 * table, drawing their photos with solidPng, which builds a PNG by hand from the small byte
 * helpers. staffMemberJson later reads the same member fields back. It compares mutes and absences
 * with the current clock, so these demo states run out while the server is up.
 */
#include "devserver/seed_staff.h"

#include "devserver/seed.h"

#include <QJsonArray>
#include <QtEndian>

namespace quorvane::devserver {

namespace {

// The CRC-32 that PNG requires, computed bit by bit without a table. The mask in the inner loop is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast stops a negative char from being sign-extended into the upper 24 bits.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// The length counts the data alone, while the checksum covers type and data together; PNG readers
// reject a chunk that mixes these up.
QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

struct StaffSeedMember
{
    const char *username;
    const char *role;
    const char *fullName;
    const char *telephone;
    const char *plate;
    const char *identityNumber;
    const char *state;
    quint32 photoColour; // 0: no photo
};

} // namespace

QByteArray solidPng(int size, quint32 rgb)
{
    QByteArray header;
    header += bigEndian(quint32(size));
    header += bigEndian(quint32(size));
    header += QByteArray::fromHex("0802000000"); // 8-bit RGB, no interlace
    QByteArray rows;
    for (int y = 0; y < size; ++y) {
        // Each PNG row starts with a filter byte, here 0 for unfiltered. At size 64 a row is
        // therefore 1 + 64 * 3 = 193 bytes.
        rows += '\0';
        for (int x = 0; x < size; ++x) {
            rows += char((rgb >> 16) & 0xFF);
            rows += char((rgb >> 8) & 0xFF);
            rows += char(rgb & 0xFF);
        }
    }
    // qCompress writes a 4-byte length before the zlib stream that PNG wants.
    const QByteArray compressed = qCompress(rows).mid(4);
    return QByteArray::fromHex("89504E470D0A1A0A") + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", {});
}

// Existing members are matched by company and username, and a name that is not found is passed
// over silently. Without company 1 nothing is changed.
void seedStaff(SeedData &seed, const QString &password)
{
    const QDateTime now = seed.now();
    // The local date, because staffMemberJson measures absences against the local
    // QDate::currentDate().
    const QDate today = now.toLocalTime().date();
    const int companyId = 1;
    if (!seed.companyById(companyId))
        return;

    struct Existing
    {
        const char *username;
        const char *identityNumber;
        int extras;
        bool extrasAllowed;
    };
    for (const Existing &e :
        { Existing { "conductor", "12345678Z", 3, true }, Existing { "conductora", "X1234567L", 1, true },
            Existing { "autonoma", "53535353B", 0, false }, Existing { "autonomo", "", 0, false },
            // Traffic members issue manual transport documents in their own name, which need an identity number.
            Existing { "trafico", "87654321X", 0, false }, Existing { "owner", "11223344B", 0, false } }) {
        for (SeedMember &m : seed.members) {
            if (m.companyId == companyId && m.username == QLatin1String(e.username)) {
                m.identityNumber = QString::fromUtf8(e.identityNumber);
                m.extrasMonthCount = e.extras;
                m.extrasAllowed = e.extrasAllowed;
            }
        }
    }

    const StaffSeedMember added[] = {
        { "ruta", "dispatcher", "Rosa Rutas", "+34600000007", "", "", "active", 0x7B61FF },
        { "baja", "driver", "Bruno Baja", "+34600000008", "2468HJK", "23456789D", "active", 0x2E9E5B },
        { "libre", "driver", "Laura Libre", "+34600000009", "1357KLM", "Y2345678Z", "active", 0xE8833A },
        { "vacaciones", "driver", "Víctor Vacaciones", "+34600000010", "8642PQR", "34567890V", "active", 0 },
        { "bloqueado", "driver", "Benito Bloqueado", "+34600000011", "9753STV", "45678901G", "blocked", 0 },
        { "silenciado", "driver", "Sara Silenciada", "+34600000012", "3141WXY", "56789012B", "active", 0xC0392B },
    };
    for (const StaffSeedMember &a : added) {
        SeedMember m;
        m.companyId = companyId;
        m.username = QString::fromUtf8(a.username);
        m.role = QString::fromUtf8(a.role);
        m.fullName = QString::fromUtf8(a.fullName);
        m.telephone = QString::fromUtf8(a.telephone);
        m.plate = QString::fromUtf8(a.plate);
        m.identityNumber = QString::fromUtf8(a.identityNumber);
        m.state = QString::fromUtf8(a.state);
        m.preferredLanguage = QStringLiteral("es");
        m.documentsApproved = true;
        m.canCreatePins = m.role == QLatin1String("dispatcher");
        m.canEditPins = m.canCreatePins;
        // Zero marks a missing photo, so pure black cannot be used as a photo colour.
        if (a.photoColour) {
            m.photo = solidPng(64, a.photoColour);
            m.photoContentType = QStringLiteral("image/png");
            m.photoVersion = QStringLiteral("1");
        }
        m.password = SeedData::hashSecret(password);
        // These branches are keyed by the usernames in the table above; renaming an entry there
        // without changing it here drops its special state.
        if (m.username == QLatin1String("baja")) {
            m.absenceKind = QStringLiteral("medical");
            m.absenceUntil = today.addDays(5);
        } else if (m.username == QLatin1String("libre")) {
            m.absenceKind = QStringLiteral("day_off");
            // The last day counts as absent: staffMemberJson reports it today with days_remaining
            // 0, and null from tomorrow.
            m.absenceUntil = today;
        } else if (m.username == QLatin1String("vacaciones")) {
            m.absenceKind = QStringLiteral("vacation");
            m.absenceUntil = today.addDays(9);
            m.extrasMonthCount = 2;
        } else if (m.username == QLatin1String("bloqueado")) {
            m.stateReason = QStringLiteral("Documentación del vehículo caducada.");
        } else if (m.username == QLatin1String("silenciado")) {
            // Silenced for 20 minutes from the seed's time, after which muted_until is reported as
            // null.
            m.mutedUntil = now.addSecs(20 * 60);
            m.extrasMonthCount = 5;
            m.extrasAllowed = true;
        }
        seed.addMember(m);
    }
}

// Works on its own copy of base and returns it; a key that base already has is overwritten.
QJsonObject staffMemberJson(const SeedMember &member, QJsonObject base)
{
    const QDate today = QDate::currentDate();
    // A default QJsonValue is null, so the key is present even without a number. muted_until and
    // absence follow the same rule.
    base.insert("identity_number", member.identityNumber.isEmpty() ? QJsonValue() : QJsonValue(member.identityNumber));
    base.insert("muted_until",
        member.mutedUntil.isValid() && member.mutedUntil > QDateTime::currentDateTimeUtc()
            ? QJsonValue(member.mutedUntil.toUTC().toString(Qt::ISODate))
            : QJsonValue());
    base.insert("extras_month_count", member.extrasMonthCount);
    base.insert("extras_allowed", member.extrasAllowed);
    base.insert("assignments_allowed", member.assignmentsAllowed);
    base.insert("password_change_required", member.initialPasswordChangeRequired);
    // An absence needs a kind, a valid end date and an end not yet past, which also keeps
    // days_remaining from going negative.
    if (!member.absenceKind.isEmpty() && member.absenceUntil.isValid() && member.absenceUntil >= today) {
        base.insert("absence",
            QJsonObject { { "kind", member.absenceKind }, { "days_remaining", today.daysTo(member.absenceUntil) } });
    } else {
        base.insert("absence", QJsonValue());
    }
    return base;
}

} // namespace quorvane::devserver
