/*
 * Builds a centred page with a message, a retry button and, for a signed-in account, a button to
 * the files kept offline. The constructor creates the widgets without text, and retranslate()
 * fills them in at its end and again on each language change. Retrying is left to the caller's
 * callback, while the library opens through the navigator found for this page.
 */
#include "quorvane/app/offline_startup_page.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/app/root_screens.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

OfflineStartupPage::OfflineStartupPage(
    QuorvaneApi *api, QString message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_api(api), m_message(std::move(message)), m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("offlineStartupPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(AppTheme::formSpacing);
    // This stretch and the equal one after the last button share the spare height, which centres
    // the content vertically.
    layout->addStretch(1);

    m_messageLabel = plainLabel();
    m_messageLabel->setObjectName(QStringLiteral("offlineMessage"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    layout->addWidget(m_messageLabel);

    m_retryButton = textButton(new QPushButton);
    m_retryButton->setObjectName(QStringLiteral("retry"));
    connect(m_retryButton, &QPushButton::clicked, this, [this]() {
        // Calling an empty std::function throws, so without a callback the click does nothing.
        if (m_onRetry)
            m_onRetry();
    });
    layout->addWidget(m_retryButton, 0, Qt::AlignHCenter);

    // The files kept on this device belong to an account: offered only while one is signed in.
    if (m_api && m_api->signedIn()) {
        // Decided once, during construction: signing in or out later neither adds nor removes the
        // button on an open page.
        m_libraryButton = outlinedButton(new QPushButton);
        m_libraryButton->setObjectName(QStringLiteral("localLibrary"));
        m_libraryButton->setIcon(rootIcon(RootIcon::OfflinePin, AppTheme::primary));
        m_libraryButton->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
        connect(m_libraryButton, &QPushButton::clicked, this, &OfflineStartupPage::openLocalLibrary);
        layout->addWidget(m_libraryButton, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);

    // Has to follow the creation of the widgets, since retranslate() uses the label and the retry
    // button without a null check.
    retranslate();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &OfflineStartupPage::retranslate);
}

void OfflineStartupPage::retranslate()
{
    // Starts from the stored original message each time, not from the label's text, which may
    // already be in another language.
    m_messageLabel->setText(UiStrings::serverError(m_message));
    m_retryButton->setText(quorvane::tr("Reintentar"));
    if (m_libraryButton)
        m_libraryButton->setText(quorvane::tr("Archivos sin conexión"));
}

void OfflineStartupPage::openLocalLibrary()
{
    // Looked up on the click, not in the constructor, where the page may not be inside a navigator
    // yet.
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    // The library page closes by itself; nothing here waits for it.
    navigator->push(createLocalLibraryPage(m_api));
}

} // namespace quorvane
