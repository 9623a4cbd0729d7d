#include "quorvane/shell/shell_stand_ins.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/i18n/ui_strings.h"

#include "platform/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

ShellStandInPage::ShellStandInPage(const QString &objectName, const QString &titleKey, QWidget *parent, bool closable)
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
    if (closable) {
        m_close = new QPushButton;
        m_close->setObjectName(QStringLiteral("standInClose"));
        connect(m_close, &QPushButton::clicked, this, [this]() {
            if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
                navigator->pop();
        });
        layout->addWidget(m_close, 0, Qt::AlignRight);
    }
    retranslate();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { retranslate(); });
}

void ShellStandInPage::setValue(const char *name, const QVariant &value)
{
    if (property(name) == value)
        return;
    setProperty(name, value);
    QStringList parts;
    for (const QByteArray &key : dynamicPropertyNames()) {
        const QVariant v = property(key.constData());
        if (v.canConvert<QJsonArray>() && v.typeId() == QMetaType::QJsonArray)
            parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(key)).arg(v.toJsonArray().size());
        else if (v.typeId() == QMetaType::Int)
            parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(key)).arg(v.toInt());
    }
    m_summary->setText(parts.join(QStringLiteral(" · ")));
}

ShellStandInPage *ShellStandInPage::pushed(const QString &objectName, const QString &titleKey)
{
    return new ShellStandInPage(objectName, titleKey, nullptr, true);
}

void ShellStandInPage::setCallback(const QString &name, Callback callback)
{
    if (callback)
        m_callbacks.insert(name, std::move(callback));
    else
        m_callbacks.remove(name);
}

QStringList ShellStandInPage::callbackNames() const
{
    QStringList names = m_callbacks.keys();
    names.sort();
    return names;
}

bool ShellStandInPage::runCallback(const QString &name, const QVariant &argument) const
{
    const auto it = m_callbacks.constFind(name);
    if (it == m_callbacks.constEnd())
        return false;
    // A copy: the callback may replace or remove itself, or close the page.
    const Callback callback = it.value();
    callback(argument);
    return true;
}

void ShellStandInPage::retranslate()
{
    m_title->setText(quorvane::tr(m_titleKey));
    if (m_close)
        m_close->setText(quorvane::tr("Cerrar"));
}

QVariant standInObject(QObject *object)
{
    return QVariant::fromValue(object);
}

std::optional<QJsonObject> standInRecord(const QVariant &value)
{
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject();
    if (value.typeId() == QMetaType::QVariantMap)
        return QJsonObject::fromVariantMap(value.toMap());
    return std::nullopt;
}

} // namespace quorvane
