#include "quorvane/app/quorvane_main.h"

#include "platform/navigator.h"
#include "platform/platform_text.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/core/app_configuration.h"
#include "quorvane/app/app_links.h"
#include "quorvane/core/build_config.h"
#include "quorvane/i18n/qt_translations.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/notifications/push_service.h"
#include "quorvane/core/platform_capabilities.h"
#include "quorvane/app/quorvane_production_app.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>

namespace quorvane {

namespace {

void showInView(QWidget *view, QWidget *content)
{
    if (QLayout *layout = view->layout())
        layout->addWidget(content);
    else
        content->setParent(view);
    content->show();
}

// The interface language chosen earlier, read through a short-lived client that is closed again
// before anything else starts. Any failure leaves the interface in Spanish.
QCoro::Task<> restoreInterfaceLanguage()
{
    QuorvaneApi api;
    try {
        const std::optional<QString> stored = co_await api.savedUiLanguage();
        if (stored)
            UiStrings::setCurrentLanguage(UiStrings::normalize(*stored));
    } catch (...) {
        // An unreadable store starts the interface in Spanish; the root reads it again later.
    }
    api.close();
}

} // namespace

QLabel *createUnconfiguredPage()
{
    auto *page = plainLabel(tr(
        "Esta versión no está configurada para conectar con Quorvane. Instala la versión facilitada por tu empresa."));
    page->setObjectName(QStringLiteral("unconfiguredPage"));
    page->setAlignment(Qt::AlignCenter);
    page->setWordWrap(true);
    page->setContentsMargins(24, 24, 24, 24);
    return page;
}

QCoro::Task<> runQuorvane(QWidget *view)
{
    return runQuorvane(view, QString::fromUtf8(buildConfig::apiBaseUrl()));
}

QCoro::Task<> runQuorvane(QWidget *view, QString configuredAddress)
{
    QPointer<QWidget> guard(view);
    setPlatformTranslator([](const QString &text) { return tr(text); });
    followQtTranslations();

    co_await PlatformCapabilities::initialize();
    co_await restoreInterfaceLanguage();
    if (!guard)
        co_return;

    if (AppConfiguration::validate(configuredAddress)) {
        // The reason is not shown: the member can only install the build the company provides.
        showInView(view, createUnconfiguredPage());
        co_return;
    }

    co_await initializeQuorvaneFirebase();
    if (!guard)
        co_return;

    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AppTheme::apply(*app);
    // Pages, dialogs and sheets of the application open over the root in the view's navigator.
    auto *navigator = new Navigator;
    showInView(view, navigator->host());
    auto *root = new QuorvaneProductionApp;
    navigator->setRoot(root);
    setAppLinkTarget(root);
}

} // namespace quorvane
