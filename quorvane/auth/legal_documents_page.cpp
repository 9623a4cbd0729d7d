/*
 * Shows one bundle of legal documents as tabs over a stack of scrollable pages, built from a JSON
 * record handed in by the opener. Tab number, stack page number and position in documentKeys are
 * the same index, which is what ties the three together. The stack is thrown away and built again
 * by rebuild, which is registered to follow the interface language. Labels that belong to the
 * documents follow the record's own language, while the back and guide buttons follow the
 * interface.
 */
#include "quorvane/auth/legal_documents_page.h"

#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/navigator.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_icons.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace quorvane {

// The order matters: it fixes the tabs, the stack pages and the index used to look a document up.
// A new key also needs its own label in documentTabLabel, which treats an unknown key as the data
// processing agreement.
const QStringList &LegalDocumentsPage::documentKeys()
{
    static const QStringList keys { QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("dpa") };
    return keys;
}

// Drives the list of facts in buildDocument, so a key left out here is not shown even when the
// record carries it.
const QStringList &providerFactKeys()
{
    static const QStringList keys { QStringLiteral("legal_name"), QStringLiteral("tax_id"), QStringLiteral("address"),
        QStringLiteral("country"), QStringLiteral("contact_email"), QStringLiteral("privacy_email"),
        QStringLiteral("registry"), QStringLiteral("governing_law"), QStringLiteral("courts"),
        QStringLiteral("retention_schedule"), QStringLiteral("hosting_locations"), QStringLiteral("subprocessors"),
        QStringLiteral("international_transfers"), QStringLiteral("return_deletion_procedure"),
        QStringLiteral("security_measures") };
    return keys;
}

// Picks between two source texts by the record's language and passes the chosen one through the
// translation table. A key without a label is returned as it is, so it still appears on the page.
QString providerFactLabel(const QString &key, bool english)
{
    if (key == QLatin1String("legal_name"))
        return english ? quorvane::tr("Provider") : quorvane::tr("Prestador");
    if (key == QLatin1String("tax_id"))
        return english ? quorvane::tr("Tax ID") : quorvane::tr("NIF / CIF");
    if (key == QLatin1String("address"))
        return english ? quorvane::tr("Address") : quorvane::tr("Dirección");
    if (key == QLatin1String("country"))
        return english ? quorvane::tr("Country") : quorvane::tr("País");
    if (key == QLatin1String("contact_email"))
        return english ? quorvane::tr("Contact") : quorvane::tr("Contacto");
    if (key == QLatin1String("privacy_email"))
        return english ? quorvane::tr("Privacy contact") : quorvane::tr("Contacto de privacidad");
    if (key == QLatin1String("registry"))
        return english ? quorvane::tr("Business register") : quorvane::tr("Registro mercantil");
    if (key == QLatin1String("governing_law"))
        return english ? quorvane::tr("Applicable law") : quorvane::tr("Ley aplicable");
    if (key == QLatin1String("courts"))
        return english ? quorvane::tr("Forum") : quorvane::tr("Foro");
    if (key == QLatin1String("retention_schedule"))
        return english ? quorvane::tr("Retention schedule") : quorvane::tr("Conservación");
    if (key == QLatin1String("hosting_locations"))
        return english ? quorvane::tr("Hosting locations") : quorvane::tr("Alojamiento");
    if (key == QLatin1String("subprocessors"))
        return english ? quorvane::tr("Subprocessors") : quorvane::tr("Subencargados");
    if (key == QLatin1String("international_transfers"))
        return english ? quorvane::tr("International transfers") : quorvane::tr("Transferencias internacionales");
    if (key == QLatin1String("return_deletion_procedure"))
        return english ? quorvane::tr("Return and deletion") : quorvane::tr("Devolución y supresión");
    if (key == QLatin1String("security_measures"))
        return english ? quorvane::tr("Security measures") : quorvane::tr("Medidas de seguridad");
    return key;
}

// Turns a JSON value of whatever type into one line. Null and absent values leave the text empty
// and so end as "No indicado", as does an empty string, while an empty list is shown as "[]".
QString providerFactValue(const QJsonValue &value)
{
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers lose their decimal part through the integer form: 30.0 becomes "30", while
        // 1.5 stays "1.5".
        text = number == qint64(number) ? QString::number(qint64(number)) : QString::number(number);
    } else if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isArray() || value.isObject())
        text = QString::fromUtf8((value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject()))
                                     .toJson(QJsonDocument::Compact));
    return text.isEmpty() ? quorvane::tr("No indicado") : text;
}

namespace {

// Narrower than providerFactValue: types other than text and number give an empty string, with no
// placeholder. It serves the version, which may come as 3 or as "3".
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == qint64(number) ? QString::number(qint64(number)) : QString::number(number);
    }
    return {};
}

QString documentTabLabel(const QString &document, bool english)
{
    if (document == QLatin1String("terms"))
        return english ? quorvane::tr("Terms") : quorvane::tr("Términos");
    if (document == QLatin1String("privacy"))
        return english ? quorvane::tr("Privacy") : quorvane::tr("Privacidad");
    return english ? quorvane::tr("Data processing") : quorvane::tr("Tratamiento de datos");
}

// For text taken from the record. The label is set to plain text because QLabel would otherwise
// guess the format and could treat "<b>" in a name as markup.
QLabel *selectable(AuthTextKind kind, const QString &text)
{
    QLabel *label = authLabel(kind);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// Builds the frame that stays for the life of the page: title row, tabs, an empty stack and the
// guide button. The document pages themselves come from rebuild.
LegalDocumentsPage::LegalDocumentsPage(
    QJsonObject record, QString tab, std::function<void()> openGuide, QWidget *parent)
    : QWidget(parent), m_record(std::move(record)), m_openGuide(std::move(openGuide))
{
    setObjectName(QStringLiteral("legal-documents-page"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppTheme::background);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QFrame;
    auto *barLayout = new QVBoxLayout(bar);
    auto *titleRow = new QHBoxLayout;
    m_back = textButton(new QPushButton);
    m_back->setIcon(themedIcon(QStringLiteral("arrow_back"), AppTheme::textPrimary));
    m_back->setIconSize(QSize(22, 22));
    connect(m_back, &QPushButton::clicked, this, [this]() {
        // Pops only while this page is the current one, so a late click cannot close a page opened
        // above it.
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    m_title = authLabel(AuthTextKind::Title);
    titleRow->addWidget(m_back);
    titleRow->addWidget(m_title, 1);
    barLayout->addLayout(titleRow);
    m_tabs = new QTabBar;
    m_tabs->setObjectName(QStringLiteral("legal-tabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    // The tabs start without text; rebuild names them, so a language change does not have to
    // recreate them.
    for (int i = 0; i < documentKeys().size(); ++i)
        m_tabs->addTab(QString());
    barLayout->addWidget(m_tabs);
    layout->addWidget(bar);

    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);

    auto *bottom = new QFrame;
    auto *bottomLayout = new QHBoxLayout(bottom);
    m_guide = outlinedButton(new QPushButton);
    m_guide->setObjectName(QStringLiteral("legal-guide"));
    m_guide->setProperty("outlined", true);
    m_guide->setIcon(authIcon(AuthIcon::Book, AppTheme::primary));
    connect(m_guide, &QPushButton::clicked, this, [this]() {
        if (m_openGuide)
            m_openGuide();
    });
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(m_guide);
    bottomLayout->addStretch(1);
    layout->addWidget(bottom);

    // An unknown tab name gives index -1, which becomes 0 and opens the terms. "privacy" gives 1.
    const int first = std::max<qsizetype>(0, documentKeys().indexOf(tab));
    keepTranslated(this, [this]() { rebuild(); });
    // Selected after rebuild is registered, since a stack ignores an index that has no page yet.
    // The stack is set as well as the tabs because a tab bar already at that index emits no
    // change.
    m_tabs->setCurrentIndex(first);
    m_stack->setCurrentIndex(first);
}

// Gives an empty string when no tab is selected, because value() tolerates an index out of range.
QString LegalDocumentsPage::currentDocument() const
{
    return documentKeys().value(m_tabs->currentIndex());
}

// Replaces every document page, so scroll positions and selections in the old ones are lost, while
// the chosen tab is kept.
void LegalDocumentsPage::rebuild()
{
    const bool english = m_record.value(QLatin1String("language")).toString() == QLatin1String("en");
    m_title->setText(english ? quorvane::tr("Legal information") : quorvane::tr("Información legal"));
    for (int i = 0; i < documentKeys().size(); ++i)
        m_tabs->setTabText(i, documentTabLabel(documentKeys().at(i), english));
    m_guide->setText(quorvane::tr("Guía de uso"));
    m_back->setToolTip(plainToolTip(quorvane::tr("Volver")));
    m_back->setAccessibleName(quorvane::tr("Volver"));
    // Read before the pages go, because removing them moves the stack's current index. On an empty
    // stack it is -1, which the last line turns into 0.
    const int current = m_stack->currentIndex();
    while (m_stack->count() > 0) {
        QWidget *old = m_stack->widget(0);
        m_stack->removeWidget(old);
        // removeWidget leaves the page alive, so it must be deleted here. Deletion waits for the
        // event loop, in case an event for the old page is still being handled.
        old->deleteLater();
    }
    for (const QString &document : documentKeys())
        m_stack->addWidget(buildDocument(document));
    m_stack->setCurrentIndex(std::max(0, current));
}

// Looks the page up by its key's position, so the answer is empty for an unknown key and while the
// stack has no page at that index. It collects whatever labels the page holds, including the
// notice when there is one.
QStringList LegalDocumentsPage::documentTexts(const QString &document) const
{
    QStringList texts;
    const int index = documentKeys().indexOf(document);
    if (index < 0 || index >= m_stack->count())
        return texts;
    for (QLabel *label : m_stack->widget(index)->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// Missing parts of the record do not stop the page: absent objects read as empty ones and absent
// texts as empty strings. The scroll area returned has no parent until the stack takes it.
QWidget *LegalDocumentsPage::buildDocument(const QString &document)
{
    const bool english = m_record.value(QLatin1String("language")).toString() == QLatin1String("en");
    const QJsonObject content = m_record.value(QLatin1String("content")).toObject();
    const QJsonObject doc = content.value(document).toObject();
    const QJsonObject provider = m_record.value(QLatin1String("provider")).toObject();

    QVBoxLayout *column = nullptr;
    QWidget *body = authColumn(&column, 12);
    body->setMaximumWidth(820);
    column->setContentsMargins(20, 20, 20, 20);

    // Anything but "approved" counts as pending, including a record without a status.
    if (m_record.value(QLatin1String("status")).toString() != QLatin1String("approved")) {
        QLabel *notice
            = selectable(AuthTextKind::Notice, quorvane::tr("Información del prestador pendiente de completar."));
        notice->setObjectName(QStringLiteral("legal-pending-notice"));
        column->addWidget(notice);
    }
    QLabel *title = selectable(AuthTextKind::Title, doc.value(QLatin1String("title")).toString());
    QFont font = title->font();
    font.setPixelSize(AppTheme::headlineSize);
    title->setFont(font);
    column->addWidget(title);
    // With version 3 and language "es" the line reads "Versión 3 · ES".
    column->addWidget(selectable(AuthTextKind::Caption,
        (english ? quorvane::tr("Version") : quorvane::tr("Versión")) + QLatin1Char(' ')
            + textOf(m_record.value(QLatin1String("version"))) + QStringLiteral(" · ")
            + m_record.value(QLatin1String("language")).toString().toUpper()));
    column->addWidget(selectable(AuthTextKind::Body, content.value(QLatin1String("summary")).toString()));
    for (const QString &key : providerFactKeys()) {
        QLabel *fact = selectable(AuthTextKind::Body,
            providerFactLabel(key, english) + QStringLiteral(": ") + providerFactValue(provider.value(key)));
        // The key in the object name lets one fact be found among many labels of the same kind.
        fact->setObjectName(QStringLiteral("provider-") + key);
        column->addWidget(fact);
    }
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    for (const QJsonValue &section : doc.value(QLatin1String("sections")).toArray()) {
        // A section is a pair of heading and text. at() gives an undefined value beyond the end,
        // so a short pair shows an empty label.
        const QJsonArray pair = section.toArray();
        column->addWidget(selectable(AuthTextKind::Heading, pair.at(0).toString()));
        QLabel *text = authLabel(AuthTextKind::Body);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Escaping has to come before the line breaks are put in, or the "<br>" tags would be
        // escaped too. "A & B", a new line and "C" become "A &amp; B<br>C".
        showMarkup(text,
            QStringLiteral("<div style=\"line-height:155%\">")
                + pair.at(1).toString().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
                + QStringLiteral("</div>"));
        // Keeps the section's source text beside the markup, so it can be read without the tags.
        text->setProperty("plainText", pair.at(1).toString());
        column->addWidget(text);
    }
    column->addStretch(1);

    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    // The body takes the width up to its limit of 820 pixels. In a wider window the two side
    // stretches share the rest and keep it centred.
    centreLayout->addStretch(0);
    centreLayout->addWidget(body, 1);
    centreLayout->addStretch(0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(centre);
    return scroll;
}

} // namespace quorvane
