/*
 * Shows a centred title over a one-line summary of the values handed to the page. setValue stores
 * a value as a dynamic property and rebuilds the summary from the properties set so far, while a
 * language change rewrites the title alone.
 */
#include "quorvane/app/shell_stand_ins.h"

#include "quorvane/app/app_theme.h"
#include "quorvane/i18n/ui_strings.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvane {

ShellStandInPage::ShellStandInPage(const QString &objectName, const QString &titleKey, QWidget *parent)
    : QWidget(parent), m_titleKey(titleKey)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    m_title = new QLabel;
    QFont font = m_title->font();
    font.setPixelSize(AppTheme::headlineSize);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setAlignment(Qt::AlignCenter);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("standInSummary"));
    m_summary->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(m_title);
    layout->addWidget(m_summary);
    layout->addStretch(1);
    retranslate();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { retranslate(); });
}

void ShellStandInPage::setValue(const char *name, const QVariant &value)
{
    // An unchanged value returns early, so periodic updates do not rebuild the summary for
    // nothing.
    if (property(name) == value)
        return;
    setProperty(name, value);
    QStringList parts;
    for (const QByteArray &key : dynamicPropertyNames()) {
        const QVariant v = property(key.constData());
        // Arrays show their size and ints their value: a 3-element array "items" and an int
        // "unread" of 5 give "items: 3 · unread: 5". Values of other types are stored but left out
        // of the summary.
        if (v.canConvert<QJsonArray>() && v.typeId() == QMetaType::QJsonArray)
            parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(key)).arg(v.toJsonArray().size());
        else if (v.typeId() == QMetaType::Int)
            parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(key)).arg(v.toInt());
    }
    m_summary->setText(parts.join(QStringLiteral(" · ")));
}

void ShellStandInPage::retranslate()
{
    m_title->setText(quorvane::tr(m_titleKey));
}

} // namespace quorvane
