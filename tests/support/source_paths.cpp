/*
 * Joins paths onto the source folder that the build supplies as a string literal macro; an empty
 * relative path gives the folder itself without a trailing slash.
 */
#include "support/source_paths.h"

namespace quorvane::test {

namespace {

QString below(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

} // namespace

QString sourcePath(const QString &relative)
{
    return below(QStringLiteral(QUORVANE_SOURCE_DIR), relative);
}

QString testDataPath(const QString &relative)
{
    return below(QStringLiteral(QUORVANE_SOURCE_DIR "/tests/data"), relative);
}

} // namespace quorvane::test
