/*
 * Turns the files the user picks into delivery notes ready to send, giving each one a content type
 * derived only from its name.
 */
#include "quorvane/shell/shell_trip_albarans.h"

#include "quorvane/media/file_selection.h"

#include <QStringList>

namespace quorvane {

QString tripAlbaranContentType(const QString &fileName)
{
    // For "Nota.PDF" the dot is at 4, mid(5) gives "PDF" and the result is "pdf". Without a dot
    // lastIndexOf returns -1, so the whole name is compared.
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    return QStringLiteral("application/octet-stream");
}

QCoro::Task<QList<TripAlbaran>> selectTripAlbarans(QWidget *context)
{
    QStringList extensions { QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("png") };
    const std::optional<QList<BoundedFile>> picked = co_await pickBoundedFiles(context, extensions, true);
    QList<TripAlbaran> albarans;
    if (!picked)
        co_return albarans;
    // The notes keep the order of the picked files.
    for (const BoundedFile &file : *picked)
        albarans.append(TripAlbaran { file.name, tripAlbaranContentType(file.name), file.bytes });
    co_return albarans;
}

} // namespace quorvane
