// The shell's own menu, the own photo, the language, settings, legal documents, the personal summary and the
// first-use guide.

#include "quorvane/app/authenticated_shell.h"

#include "quorvane/i18n/ui_strings.h"

#include <QToolButton>

namespace quorvane {

// Has no popup: a click signs out directly, the same action runOwnMenuEntry() takes for "logout".
// The button is made without a parent, so the caller has to place or delete it.
QToolButton *AuthenticatedShell::ownMenu()
{
    auto *menu = new QToolButton;
    menu->setObjectName(QStringLiteral("ownMenu"));
    menu->setText(QStringLiteral("⋮"));
    menu->setToolTip(quorvane::tr("Cerrar sesión"));
    connect(menu, &QToolButton::clicked, this, [this]() { signOut(); });
    return menu;
}

// These are keys, not labels: runOwnMenuEntry() compares against the same text, so a new entry
// needs a branch there too.
QStringList AuthenticatedShell::ownMenuEntries() const
{
    return { QStringLiteral("logout") };
}

// The value is passed by copy so that it lives in the coroutine's frame. An unknown one ends the
// coroutine without effect.
QCoro::Task<> AuthenticatedShell::runOwnMenuEntry(QString value)
{
    if (value == QLatin1String("logout"))
        co_await signOut();
}

QCoro::Task<> AuthenticatedShell::loadPhoto() { co_return; }
QCoro::Task<> AuthenticatedShell::choosePhoto() { co_return; }
QCoro::Task<> AuthenticatedShell::chooseLanguage() { co_return; }
QCoro::Task<> AuthenticatedShell::openOwnSettings() { co_return; }
QCoro::Task<> AuthenticatedShell::showPersonalSummary() { co_return; }
QCoro::Task<> AuthenticatedShell::openUsageGuide() { co_return; }
QCoro::Task<> AuthenticatedShell::openLegalDocuments() { co_return; }
QCoro::Task<> AuthenticatedShell::maybeStartQuickGuide() { co_return; }
QCoro::Task<> AuthenticatedShell::startQuickStart() { co_return; }

} // namespace quorvane
