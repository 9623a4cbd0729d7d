#include "devserver/seed_office.h"

#include "devserver/seed.h"

#include <algorithm>

namespace quorvane::devserver {

OfficeData seedOffice(SeedData &seed)
{
    OfficeData data;
    for (const SeedVacation &vacation : seed.vacations) {
        data.vacations.append({ vacation.id, vacation.memberId, vacation.fromDate, vacation.toDate,
            QStringLiteral("vacation"), vacation.status });
        data.nextVacationId = std::max(data.nextVacationId, vacation.id + 1);
    }
    const QDate today = seed.now().toLocalTime().date();
    for (const SeedMember &member : seed.members) {
        if (member.username == QLatin1String("conductora")) {
            data.vacations.append({ data.nextVacationId++, member.id, today.addDays(-12), today.addDays(-10),
                QStringLiteral("medical"), QStringLiteral("approved") });
            data.vacations.append({ data.nextVacationId++, member.id, today.addDays(9), today.addDays(9),
                QStringLiteral("day_off"), QStringLiteral("rejected") });
        }
        if (member.username == QLatin1String("conductor") || member.username == QLatin1String("conductora")) {
            const QDate day = today.addDays(today.dayOfWeek() == 1 ? -3 : -1);
            data.notes.append({ member.id, day, QStringLiteral("Descarga lenta en el puerto"),
                QStringLiteral("Tráfico Demo"), QDateTime(day, QTime(17, 40)) });
            data.notes.append({ member.id, today.addDays(-7), QStringLiteral("Cambio de remolque en la base"),
                member.fullName, QDateTime(today.addDays(-7), QTime(9, 15)) });
        }
    }
    return data;
}

} // namespace quorvane::devserver
