#include "ui_walker.h"

#include "platform/app_lifecycle.h"
#include "platform/file_dialogs.h"
#include "platform/navigator.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/overlay.h"
#include "platform/platform_style.h"
#include "platform/platform_text.h"
#include "quorvane/fleet/aerial_imagery.h"
#include "quorvane/i18n/medium_date.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/facility_areas_page.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/quick_start_guide.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QQueue>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace quorvane::test {

// ---- Requests ---------------------------------------------------------------------------------------------------

void RequestRecorder::attach(QNetworkAccessManager *network)
{
    m_network = network;
    QObject::connect(
        network, &QNetworkAccessManager::finished, network, [this](QNetworkReply *reply) { finished(reply); });
}

int RequestRecorder::inFlight() const
{
    if (!m_network)
        return 0;
    int running = 0;
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>()) {
        if (reply->isRunning())
            ++running;
    }
    return running;
}

void RequestRecorder::finished(QNetworkReply *reply)
{
    // A request cancelled before its answer (a page that went, a deadline) ends closed, with nothing to read.
    if (!reply->isReadable())
        return;
    // The manager tells before the client reads the answer: peeking leaves it for the client.
    const QByteArray body = reply->peek(reply->bytesAvailable());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 && status < 500) {
        static const QHash<int, QString> methods { { QNetworkAccessManager::GetOperation, QStringLiteral("GET") },
            { QNetworkAccessManager::PostOperation, QStringLiteral("POST") },
            { QNetworkAccessManager::PutOperation, QStringLiteral("PUT") },
            { QNetworkAccessManager::DeleteOperation, QStringLiteral("DELETE") } };
        QString method = methods.value(reply->operation());
        if (method.isEmpty())
            method
                = QString::fromLatin1(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
        QString path = reply->url().path();
        if (path.startsWith(QLatin1String("/api")))
            path = path.mid(4);
        if (reply->url().hasQuery())
            path += QLatin1Char('?') + reply->url().query();
        refusals.append({ method, path, status, QString::fromUtf8(body.left(300)) });
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        collect(document.object());
    else if (document.isArray())
        collect(document.array());
}

void RequestRecorder::collect(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (!text.isEmpty() && text.size() < 400)
            dataTexts.insert(text);
        // Pages may show a multi-line body line by line, and a "label: value" line by its value.
        if (text.contains(QLatin1Char('\n'))) {
            for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString trimmed = line.trimmed();
                if (trimmed.isEmpty() || trimmed.size() >= 400)
                    continue;
                dataTexts.insert(trimmed);
                const qsizetype colon = trimmed.indexOf(QLatin1String(": "));
                if (colon > 0)
                    dataTexts.insert(trimmed.mid(colon + 2).trimmed());
            }
        }
    } else if (value.isDouble()) {
        dataTexts.insert(QString::number(value.toDouble()));
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collect(item);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collect(it.value());
    }
}

// ---- Texts ------------------------------------------------------------------------------------------------------

ScreenTexts::ScreenTexts(const RequestRecorder &recorder) : m_recorder(recorder)
{
    m_extra.insert(QStringLiteral("Quorvane"));
    m_extra.insert(QStringLiteral("WhatsApp")); // a service's name, as the share button writes it
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        m_extra.insert(language.name);
        m_extra.insert(language.code.toUpper());
        // The loading-handover texts keep a table of their own in every language.
        for (const QString &text : loadingTexts(language.code))
            m_extra.insert(text);
        // So do the roadside texts.
        for (const QString &text : roadsideTexts(language.code))
            m_extra.insert(text);
        // So do the alternate-names texts of a place and the summary of a facility's zones.
        for (int i = 0; i <= 4; ++i)
            m_extra.insert(pinAliasLabel(i, language.code));
        for (int n = 0; n <= 40; ++n)
            m_extra.insert(zoneOwnershipSummary(n, language.code));
    }
    // The credits of the aerial imagery are the sources' own names, licences and pages.
    for (const AerialSource &source : aerialSources()) {
        for (const QString &text : { source.attribution, source.licence, source.sourcePage })
            m_extra.insert(text);
    }
}

void ScreenTexts::prepare()
{
    if (m_language == UiStrings::currentLanguage)
        return;
    m_language = UiStrings::currentLanguage;
    m_checked.clear();
    m_translations.clear();
    m_patterns.clear();
    m_spanishOnly.clear();
    m_dates.clear();
    const QStringList &keys = TranslationTable::keys();
    const QStringList &texts = TranslationTable::list(m_language);
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    for (qsizetype i = 0; i < keys.size() && i < texts.size(); ++i) {
        m_translations.insert(texts[i]);
        if (texts[i].contains(placeholder))
            m_patterns.append(UiStrings::pattern(texts[i]));
        if (keys[i] != texts[i])
            m_spanishOnly.insert(keys[i]);
    }
    // Counts are written in the language's plural forms ("1 versión antigua").
    for (const auto &[row, form] : TranslationTable::pluralForms(m_language)) {
        m_translations.insert(form);
        if (form.contains(placeholder))
            m_patterns.append(UiStrings::pattern(form));
    }
    // Dates as the interface writes them, a year either side of today.
    const QDate today = QDate::currentDate();
    for (QDate day = today.addDays(-400); day <= today.addDays(400); day = day.addDays(1)) {
        m_dates.insert(UiStrings::fullDate(day, true));
        m_dates.insert(UiStrings::fullDate(day, false));
        m_dates.insert(UiStrings::monthYear(day));
        m_dates.insert(mediumDate(day));
    }
    for (const QString &weekday : UiStrings::weekdays())
        m_dates.insert(weekday);
    m_datesByLength = QStringList(m_dates.begin(), m_dates.end());
    std::sort(m_datesByLength.begin(), m_datesByLength.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

bool ScreenTexts::known(const QString &part)
{
    if (part.isEmpty() || std::none_of(part.begin(), part.end(), [](QChar c) { return c.isLetter(); }))
        return true;
    // Codes and plates from data (letters with digits, no space) and unit symbols ("kg", "km") are not texts.
    static const QRegularExpression code(QStringLiteral("^(?=\\S*\\d)[A-Za-z0-9./-]+$"));
    static const QRegularExpression unit(QStringLiteral("^(kg|km|h|min|t|€|m)$"));
    if (code.match(part).hasMatch() || unit.match(part).hasMatch())
        return true;
    // A badge's count before its label ("2 sin leer", "99+ avisos").
    static const QRegularExpression counted(QStringLiteral("^\\d+\\+?\\s+(\\S.*)$"));
    if (const QRegularExpressionMatch m = counted.match(part); m.hasMatch() && known(m.captured(1)))
        return true;
    // Month and day names come from the locale (calendars), not from the table.
    const QLocale locale;
    for (int i = 1; i <= 12; ++i) {
        for (const QLocale::FormatType format : { QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat }) {
            if (part.compare(locale.monthName(i, format), Qt::CaseInsensitive) == 0
                || part.compare(locale.standaloneMonthName(i, format), Qt::CaseInsensitive) == 0
                || (i <= 7 && part.compare(locale.dayName(i, format), Qt::CaseInsensitive) == 0))
                return true;
        }
    }
    if (m_translations.contains(part) || m_extra.contains(part) || m_dates.contains(part)
        || m_recorder.dataTexts.contains(part))
        return true;
    for (const QRegularExpression &pattern : m_patterns) {
        if (pattern.match(part).hasMatch())
            return true;
    }
    return false;
}

QString ScreenTexts::problem(const QString &raw)
{
    prepare();
    const QString text = raw.trimmed();
    // A pattern whose last value is empty ends in a blank that the trimmed text lost.
    if (text != raw && known(raw))
        return {};
    const auto cached = m_checked.constFind(text);
    if (cached != m_checked.constEnd())
        return cached.value();
    QString result;
    // A symbol drawn before a text ("🏭 Muelle: 3", "✓ Registrando…") is an icon, not part of the text.
    static const QRegularExpression leadingSymbols(QStringLiteral("^[\\p{So}\\p{Sm}\\s]+"));
    QString bare = text;
    bare.remove(leadingSymbols);
    if (!known(text) && (bare == text || !known(bare))) {
        // A text made of data and interface texts: the backend's texts are taken out (longest first), the rest is
        // read part by part.
        QStringList data(m_recorder.dataTexts.begin(), m_recorder.dataTexts.end());
        std::sort(data.begin(), data.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // Parts joined by strong separators first ("Conductor · 1234 ABC"), then by weak ones inside a part
        // ("NIF / CIF" is one text, "Ana / Luis" two).
        static const QRegularExpression strong(
            QStringLiteral("\\s*(?:[\\p{So}\\p{Sm}·|→—–;•…›\\n]|:\\s|,\\s|\\s-\\s|\\s\\s)\\s*"));
        static const QRegularExpression weak(QStringLiteral("\\s*[:,()\\[\\]/]\\s*"));
        static const QRegularExpression camel(QStringLiteral("\\b[a-z]+[A-Z][A-Za-z0-9]*\\b"));
        static const QRegularExpression snake(QStringLiteral("\\b[A-Za-z0-9]+_[A-Za-z0-9_]+\\b"));
        // What is left unknown of `shown` once the data and dates are taken out of it; empty when all is known.
        auto unknownPart = [&](const QString &shown) -> QString {
            QString residual = shown;
            // Dates as the interface writes them, longest first (a full date holds its weekday), before the data:
            // a backend value may be a piece of a date ("2026", a month's name) and would leave the rest of the
            // date unknown.
            for (const QString &date : m_datesByLength) {
                if (residual.contains(date))
                    residual.replace(date, QStringLiteral(" · "));
            }
            for (const QString &value : data) {
                if (value.size() >= 3 && residual.contains(value))
                    residual.replace(value, QStringLiteral(" · "));
            }
            for (QString part : residual.split(strong, Qt::SkipEmptyParts)) {
                part = part.trimmed();
                if (known(part))
                    continue;
                const QStringList pieces = part.split(weak, Qt::SkipEmptyParts);
                if (std::all_of(pieces.begin(), pieces.end(), [this](const QString &p) { return known(p.trimmed()); }))
                    continue;
                return part;
            }
            return {};
        };
        QString part = unknownPart(text);
        if (!part.isEmpty()) {
            // A backend value may also be a word of an interface text ("viajes" in "Sin viajes asignados"): the
            // text's own parts that are known as they stand are read before any value is taken out.
            QStringList rest;
            for (const QString &own : text.split(strong, Qt::SkipEmptyParts))
                if (!known(own.trimmed()))
                    rest << own.trimmed();
            if (unknownPart(rest.join(QStringLiteral(" · "))).isEmpty())
                part.clear();
        }
        if (part.isEmpty()) {
            // every part of the text is known
        } else if (camel.match(part).hasMatch() || snake.match(part).hasMatch()) {
            result = QStringLiteral("an identifier on screen: \"%1\"").arg(text);
        } else if (UiStrings::currentLanguage != QLatin1String("es") && m_spanishOnly.contains(part)) {
            result = QStringLiteral("not translated into \"%1\": \"%2\"").arg(UiStrings::currentLanguage, text);
        } else {
            result = QStringLiteral("a text missing from the translation table: \"%1\"").arg(text);
        }
    }
    m_checked.insert(text, result);
    return result;
}

// ---- Qt messages ------------------------------------------------------------------------------------------------

namespace {
QMutex messageMutex;
QStringList *watchedMessages = nullptr;
QtMessageHandler previousHandler = nullptr;
} // namespace

QtMessageWatch::QtMessageWatch()
{
    const QMutexLocker lock(&messageMutex);
    watchedMessages = new QStringList;
    previousHandler = qInstallMessageHandler(&QtMessageWatch::handler);
}

QtMessageWatch::~QtMessageWatch()
{
    qInstallMessageHandler(previousHandler);
    const QMutexLocker lock(&messageMutex);
    delete watchedMessages;
    watchedMessages = nullptr;
}

QStringList QtMessageWatch::take()
{
    const QMutexLocker lock(&messageMutex);
    QStringList taken;
    if (watchedMessages)
        taken.swap(*watchedMessages);
    return taken;
}

bool QtMessageWatch::harmless(const QString &message)
{
    // The platform the tests run on (offscreen, no window manager) cannot raise, grab, reparent or resize native
    // windows; it says so for every popup and tooltip, where a desktop does what is asked.
    static const QRegularExpression platform(QStringLiteral("^This plugin does not support "));
    return platform.match(message).hasMatch();
}

void QtMessageWatch::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // The harmless ones are left out of the log too: a walk would drown in them.
        if (harmless(message))
            return;
        const QMutexLocker lock(&messageMutex);
        if (watchedMessages)
            watchedMessages->append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// ---- Forms and page classes -------------------------------------------------------------------------------------

QString errorOutOfSight(QWidget *error)
{
    if (!error)
        return QStringLiteral("no error shown");
    if (!error->isVisible())
        return QStringLiteral("the error \"%1\" is not visible").arg(error->objectName());
    for (QWidget *parent = error->parentWidget(); parent; parent = parent->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(parent);
        if (!area)
            continue;
        QWidget *viewport = area->viewport();
        const QRect shown(error->mapTo(viewport, QPoint(0, 0)), error->size());
        if (!viewport->rect().contains(shown))
            return QStringLiteral("the error \"%1\" lies outside its scroll area's view (%2,%3 %4x%5 in %6x%7)")
                .arg(error->objectName())
                .arg(shown.x())
                .arg(shown.y())
                .arg(shown.width())
                .arg(shown.height())
                .arg(viewport->width())
                .arg(viewport->height());
    }
    QWidget *window = error->window();
    if (!window->rect().contains(QRect(error->mapTo(window, QPoint(0, 0)), error->size())))
        return QStringLiteral("the error \"%1\" lies outside the window").arg(error->objectName());
    if (error->visibleRegion().isEmpty())
        return QStringLiteral("the error \"%1\" is covered").arg(error->objectName());
    return {};
}

PageClassList PageClassList::read(const QString &fileName)
{
    PageClassList list;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        list.problems << QStringLiteral("cannot read %1").arg(fileName);
        return list;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        const QString name = words.first();
        if (words.size() < 2 || list.roles.contains(name)) {
            list.problems << QStringLiteral("line %1: %2").arg(number).arg(line);
            continue;
        }
        if (words.at(1) == QLatin1String("-")) {
            list.roles.insert(name, {});
            list.reasons.insert(name, words.mid(2).join(QLatin1Char(' ')));
            if (words.size() < 4)
                list.problems << QStringLiteral("line %1: no reason given: %2").arg(number).arg(line);
        } else {
            list.roles.insert(name, words.mid(1));
        }
    }
    return list;
}

QStringList declaredPageClasses(const QString &folder)
{
    static const QRegularExpression declaration(
        QStringLiteral("^class\\s+(?:\\w+_EXPORT\\s+)?([A-Z]\\w*(?:Page|Dialog|Sheet))\\s*(?:final\\s*)?(?::|\\{|$)"),
        QRegularExpression::MultilineOption);
    QStringList found;
    QDirIterator it(
        folder, { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = declaration.globalMatch(text); match.hasNext();)
            found << match.next().captured(1);
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

// ---- Walker -----------------------------------------------------------------------------------------------------

namespace {

// A text as a widget that never reads markup shows it (a button, a tab, a menu entry): mnemonics removed.
QString withoutMnemonics(QString shown)
{
    // Mnemonics: "&&" is a literal ampersand.
    shown.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    shown.remove(QLatin1Char('&'));
    shown.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return shown;
}

// Whether the label reads its text as markup.
bool readsMarkup(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

QString plain(const QString &text)
{
    QString shown = text;
    if (Qt::mightBeRichText(shown)) {
        QTextDocument document;
        document.setHtml(shown);
        shown = document.toPlainText();
    }
    return withoutMnemonics(shown);
}

QString labelOf(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        const QString text = plain(button->text()).simplified();
        const bool glyph = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
        if (!text.isEmpty() && !glyph)
            return text;
    }
    if (!widget->toolTip().isEmpty())
        return plain(widget->toolTip()).simplified();
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return plain(button->text()).simplified();
    return widget->objectName();
}

bool shownOnScreen(QWidget *widget)
{
    return widget->isVisible() && widget->isEnabled() && !widget->visibleRegion().isEmpty();
}

// A widget that is pressed like a button although it is none (the member's avatar).
bool clickable(QWidget *widget)
{
    return widget->metaObject()->indexOfSignal("clicked()") >= 0 && !qobject_cast<QAbstractButton *>(widget)
        && widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

UiWalker::UiWalker(Navigator *navigator, RequestRecorder &recorder, Options options)
    : m_navigator(navigator), m_recorder(recorder), m_options(std::move(options)), m_texts(recorder)
{ }

bool UiWalker::settle(int timeoutMs)
{
    // Settled once no request has been in flight and the screen was not busy for four checks in a row; QTest's
    // wait runs the events (and the deferred deletions) in between.
    int quiet = 0;
    return QTest::qWaitFor(
        [&]() {
            const bool busy = m_options.busy && m_options.busy(m_navigator->host());
            quiet = m_recorder.inFlight() == 0 && !busy ? quiet + 1 : 0;
            return quiet >= 4;
        },
        timeoutMs);
}

UiWalker::Surface UiWalker::surface()
{
    QWidget *host = m_navigator->host();
    const QString state = m_options.stateSignature ? m_options.stateSignature() : QString();
    QWidget *page = m_navigator->currentPage();
    QString pageName = page
        ? QString::fromLatin1(page->metaObject()->className()) + QLatin1Char('#') + page->objectName()
        : QStringLiteral("none");
    if (m_navigator->depth() <= 1)
        pageName += QLatin1Char('/') + state;
    Surface found { page ? page : host, pageName, Surface::Page, QString() };
    Overlay *open = nullptr;
    for (Overlay *overlay : host->findChildren<Overlay *>()) {
        if (!overlay->isClosed() && overlay->isVisible())
            open = overlay;
    }
    if (open) {
        QString name;
        for (QWidget *child : open->card()->findChildren<QWidget *>()) {
            if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_"))) {
                name = child->objectName();
                break;
            }
        }
        if (name.isEmpty()) {
            if (QLabel *label = open->card()->findChild<QLabel *>())
                name = label->text();
        }
        found = { open->card(), pageName + QStringLiteral(" > overlay:") + name, Surface::Overlay, pageName };
    }
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible())
            return { menu, found.signature + QStringLiteral(" > menu:") + menu->objectName(), Surface::Menu,
                found.signature };
    }
    return found;
}

QString UiWalker::signature()
{
    return surface().signature;
}

namespace {
// The page class of the widget or of one of its bases among `classes`, or empty.
QString pageClassOf(const QWidget *widget, const QSet<QString> &classes)
{
    for (const QMetaObject *meta = widget->metaObject(); meta; meta = meta->superClass()) {
        const QString name = QString::fromLatin1(meta->className()).section(QLatin1String("::"), -1);
        if (classes.contains(name))
            return name;
    }
    return {};
}
} // namespace

QString UiWalker::surfaceClass()
{
    const Surface s = surface();
    QWidget *page = m_navigator->currentPage();
    QString name = page ? QString::fromLatin1(page->metaObject()->className()).section(QLatin1String("::"), -1)
                        : QStringLiteral("none");
    if (m_navigator->depth() <= 1 && m_options.stateSignature)
        name += QLatin1Char('/') + m_options.stateSignature();
    if (s.kind == Surface::Page)
        return name;
    if (s.kind == Surface::Menu)
        return name + QStringLiteral(" menu");
    for (QWidget *child : s.root->findChildren<QWidget *>()) {
        const QString cls = pageClassOf(child, m_options.pageClasses);
        if (!cls.isEmpty())
            return cls;
    }
    // A dialog or sheet of the platform's (a date picker) is the same wherever it opens.
    return s.signature.section(QStringLiteral(" > "), -1);
}

bool UiWalker::allowedUnpressed(const QString &where, const QString &key) const
{
    static const QRegularExpression repeat(QStringLiteral("#\\d+$"));
    QString bare = key;
    bare.remove(repeat);
    for (const UnpressedControl &entry : m_options.unpressed) {
        const QString page = QString::fromUtf8(entry.page);
        const bool pagePrefix = page.endsWith(QLatin1Char('*'));
        if (page != QLatin1String("*") && !(pagePrefix ? where.startsWith(page.chopped(1)) : where == page))
            continue;
        QString control = QString::fromUtf8(entry.control);
        const bool prefix = control.endsWith(QLatin1Char('*'));
        if (prefix)
            control.chop(1);
        const qsizetype colon = control.indexOf(QLatin1Char(':'));
        const QString kind = control.left(colon + 1);
        if (kind == QLatin1String("text:") || kind == QLatin1String("action:") || kind == QLatin1String("tab:"))
            control = kind + quorvane::tr(control.mid(colon + 1));
        if (prefix ? bare.startsWith(control) : bare == control)
            return true;
    }
    return false;
}

void UiWalker::fault(const QStringList &path, const QString &problem)
{
    if (m_reported.contains(problem))
        return;
    m_reported.insert(problem);
    m_faults << QStringLiteral("%1: %2").arg(pathText(path), problem);
}

void UiWalker::checkMessages(const QStringList &path)
{
    if (!m_messages)
        return;
    for (const QString &message : m_messages->take())
        fault(path, QStringLiteral("a Qt warning in the log: \"%1\"").arg(message));
}

void UiWalker::checkText(const QStringList &path, const QString &what, const QString &text)
{
    // A text of several lines may be one translation as a whole; else each line is read on its own.
    if (text.contains(QLatin1Char('\n')) && m_texts.problem(text).isEmpty())
        return;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString problem = m_texts.problem(line);
        if (!problem.isEmpty())
            fault(path, what.isEmpty() ? problem : what + QStringLiteral(": ") + problem);
    }
}

bool UiWalker::isBackControl(QWidget *widget) const
{
    static const QStringList names { QStringLiteral("shellBack"), QStringLiteral("standInClose"),
        QStringLiteral("standIn-back") };
    const QString name = widget->objectName();
    if (names.contains(name) || name.contains(QLatin1String("back"), Qt::CaseInsensitive))
        return true;
    auto *button = qobject_cast<QAbstractButton *>(widget);
    const QString text = button ? plain(button->text()).simplified() : QString();
    for (const QString &label : m_backLabels) {
        if (text == label || widget->toolTip() == label || widget->accessibleName() == label)
            return true;
    }
    return false;
}

bool UiWalker::skipped(const QString &label) const
{
    return m_options.skippedLabels.contains(label);
}

QList<Control> UiWalker::controls()
{
    const Surface s = surface();
    QList<Control> found;
    QHash<QString, int> repeats;
    auto add = [&](const QString &base, const QString &label) {
        const int n = repeats[base]++;
        found.append({ n == 0 ? base : base + QStringLiteral("#%1").arg(n), label });
    };
    if (s.kind == Surface::Menu) {
        for (QAction *action : static_cast<QMenu *>(s.root)->actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
                continue;
            add(QStringLiteral("action:") + plain(action->text()), plain(action->text()));
        }
        return found;
    }
    QList<QWidget *> widgets { s.root };
    widgets += s.root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!listed(widget))
            continue;
        if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->isTabEnabled(i) && tabs->isTabVisible(i) && i != tabs->currentIndex())
                    add(QStringLiteral("tab:") + plain(tabs->tabText(i)), plain(tabs->tabText(i)));
            }
            continue;
        }
        if (!qobject_cast<QAbstractButton *>(widget) && !clickable(widget))
            continue;
        // Tabs of a tab bar are its own buttons' business; scroll arrows are no control of the page.
        if (qobject_cast<QTabBar *>(widget->parentWidget()))
            continue;
        if (isBackControl(widget))
            continue;
        const QString label = labelOf(widget);
        const QString name = widget->objectName();
        add(name.isEmpty() || name.startsWith(QLatin1String("qt_")) ? QStringLiteral("text:") + label
                                                                    : QStringLiteral("name:") + name,
            label);
    }
    for (const Marker &marker : markers(s.root))
        add(marker.key, marker.label);
    return found;
}

QList<UiWalker::Marker> UiWalker::markers(QWidget *root)
{
    QList<Marker> found;
    if (m_options.markerLayers.isEmpty())
        return found;
    for (MarkerLayer *layer : root->findChildren<MarkerLayer *>()) {
        if (!m_options.markerLayers.contains(layer->objectName()))
            continue;
        // The map the layer draws on: its own parent, or the map of the page that owns it (a layer drawn through
        // another one).
        auto *view = qobject_cast<MapView *>(layer->parent());
        if (!view) {
            if (auto *owner = qobject_cast<QWidget *>(layer->parent()))
                view = owner->findChild<MapView *>();
        }
        if (!view || !shownOnScreen(view))
            continue;
        const QRegion visible = view->visibleRegion();
        for (const MapMarker &marker : layer->markers()) {
            const QPoint at = layer->markerRect(marker, view->camera()).center().toPoint();
            if (marker.key.isEmpty() || marker.widget || marker.pixmap.isNull())
                continue;
            if (!visible.contains(at))
                continue;
            found.append({ QStringLiteral("marker:%1:%2").arg(layer->objectName(), marker.key),
                QStringLiteral("marker %1").arg(marker.key), layer, view, at });
        }
    }
    return found;
}

bool UiWalker::listed(QWidget *widget) const
{
    if (shownOnScreen(widget))
        return true;
    // Scrolled out of view inside a scroll area that shows on screen.
    if (!widget->isVisible() || !widget->isEnabled())
        return false;
    const QString name = widget->objectName();
    if (!std::any_of(m_options.revealedControls.cbegin(), m_options.revealedControls.cend(),
            [&name](const QString &listed) {
                return listed.endsWith(QLatin1Char('*')) ? name.startsWith(listed.chopped(1)) : name == listed;
            }))
        return false;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(parent))
            return !area->visibleRegion().isEmpty();
    }
    return false;
}

QWidget *UiWalker::widgetFor(const QString &key)
{
    const Surface s = surface();
    if (s.kind == Surface::Menu)
        return nullptr;
    QList<QWidget *> widgets { s.root };
    widgets += s.root->findChildren<QWidget *>();
    QHash<QString, int> repeats;
    for (QWidget *widget : widgets) {
        if (!listed(widget) || qobject_cast<QTabBar *>(widget))
            continue;
        if ((!qobject_cast<QAbstractButton *>(widget) && !clickable(widget))
            || qobject_cast<QTabBar *>(widget->parentWidget()) || isBackControl(widget))
            continue;
        const QString name = widget->objectName();
        const QString base = name.isEmpty() || name.startsWith(QLatin1String("qt_"))
            ? QStringLiteral("text:") + labelOf(widget)
            : QStringLiteral("name:") + name;
        const int n = repeats[base]++;
        if ((n == 0 ? base : base + QStringLiteral("#%1").arg(n)) == key)
            return widget;
    }
    return nullptr;
}

bool UiWalker::press(const QString &key)
{
    ++m_presses;
    const Surface s = surface();
    if (s.kind == Surface::Menu) {
        auto *menu = static_cast<QMenu *>(s.root);
        QHash<QString, int> repeats;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
                continue;
            const QString base = QStringLiteral("action:") + plain(action->text());
            const int n = repeats[base]++;
            if ((n == 0 ? base : base + QStringLiteral("#%1").arg(n)) == key) {
                // A chosen entry closes the menu first, as a click does.
                menu->hide();
                action->trigger();
                return true;
            }
        }
        return false;
    }
    if (key.startsWith(QLatin1String("tab:"))) {
        const QString text = key.mid(4);
        for (QTabBar *tabs : s.root->findChildren<QTabBar *>()) {
            if (!shownOnScreen(tabs))
                continue;
            for (int i = 0; i < tabs->count(); ++i) {
                if (plain(tabs->tabText(i)) == text) {
                    tabs->setCurrentIndex(i);
                    return true;
                }
            }
        }
        return false;
    }
    if (key.startsWith(QLatin1String("marker:"))) {
        for (const Marker &marker : markers(s.root)) {
            if (marker.key == key && marker.view && marker.layer) {
                // The layer takes the tap as the map hands it on, whatever is drawn above the marker.
                return marker.layer->handleTap(QPointF(marker.at), marker.view->camera());
            }
        }
        return false;
    }
    QWidget *widget = widgetFor(key);
    if (!widget)
        return false;
    // A control out of view is scrolled to first.
    if (widget->visibleRegion().isEmpty()) {
        for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(parent)) {
                area->ensureWidgetVisible(widget);
                break;
            }
        }
    }
    // A button that drops a menu down (a calendar's month) would run the menu's own event loop inside the click:
    // the menu is opened as the button opens it, without waiting for it.
    auto *tool = qobject_cast<QToolButton *>(widget);
    if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
        tool->menu()->popup(tool->mapToGlobal(QPoint(0, tool->height())));
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

QString UiWalker::pathText(const QStringList &path) const
{
    return (QStringList { m_options.name } + path).join(QStringLiteral(" > "));
}

void UiWalker::saveShot(const QStringList &path)
{
    // With QUORVANE_WALK_SHOTS set to a folder, every screen reached for the first time is kept there as a picture,
    // listed with its path in index.txt, for a person to look through.
    static const QString folder = qEnvironmentVariable("QUORVANE_WALK_SHOTS");
    if (folder.isEmpty())
        return;
    QWidget *window = QApplication::activeWindow();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!window && top->isVisible() && !qobject_cast<QMenu *>(top))
            window = top;
    }
    if (!window)
        return;
    QDir().mkpath(folder);
    const QString name = QStringLiteral("%1-%2.png").arg(m_options.name).arg(++m_shots, 3, 10, QLatin1Char('0'));
    window->grab().save(QDir(folder).filePath(name));
    QFile index(QDir(folder).filePath(QStringLiteral("index.txt")));
    if (index.open(QIODevice::Append | QIODevice::Text))
        index.write((name + QLatin1Char('\t') + pathText(path) + QLatin1Char('\n')).toUtf8());
}

namespace {

// A push or tool button (or a class built on one) that the style draws as it stands (a native bevel, the platform's
// hover) instead of one of the application's looks. The date picker's own parts (named qt_*) and the line edits'
// clear buttons are the platform's, styled where the platform layer makes them; a button class that paints itself
// (a card, a row) is built on QAbstractButton.
QString lookProblem(const QAbstractButton *button)
{
    const QMetaObject *kind = button->metaObject();
    if (!qobject_cast<const QPushButton *>(button) && !qobject_cast<const QToolButton *>(button))
        return {};
    // A line edit's own actions (a search field's clear, a password's eye) are drawn by the field.
    if (qobject_cast<const QLineEdit *>(button->parentWidget()))
        return {};
    if (button->objectName().startsWith(QLatin1String("qt_")) || quorvane::hasApplicationLook(button)
        || quorvane::PlatformStyle::hasPlatformLook(button))
        return {};
    const QString name = !button->objectName().isEmpty() ? button->objectName()
        : !button->text().isEmpty()                       ? button->text()
                                                          : button->toolTip();
    QStringList within;
    for (const QWidget *w = button->parentWidget(); w && within.size() < 3; w = w->parentWidget())
        within << QString::fromLatin1(w->metaObject()->className());
    return QStringLiteral("the %1 \"%2\" (in %3) wears none of the application's looks")
        .arg(QString::fromLatin1(kind->className()), name, within.join(QStringLiteral(" < ")));
}

} // namespace

void UiWalker::checkScreen(const QStringList &path)
{
    QList<QWidget *> widgets;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            widgets << top;
            widgets += top->findChildren<QWidget *>();
        }
    }
    // Backend texts that hold a tag: a label or tooltip that reads one as markup shows something else than what
    // the member wrote (or loads a picture from the disk).
    QStringList tagged;
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!]"));
    for (const QString &data : std::as_const(m_recorder.dataTexts)) {
        if (data.contains(tag))
            tagged << data;
    }
    auto holdsTagged = [&tagged](const QString &text) {
        return std::any_of(
            tagged.cbegin(), tagged.cend(), [&text](const QString &data) { return text.contains(data); });
    };
    auto markupFault = [this, &path](QWidget *widget, const QString &what, const QString &text) {
        const QString problem = QStringLiteral("%1 of %2 reads a backend text as markup: \"%3\"")
                                    .arg(what, QString::fromLatin1(widget->metaObject()->className()), text);
        if (m_reported.contains(problem))
            return;
        m_reported.insert(problem);
        m_faults << QStringLiteral("%1: %2").arg(pathText(path), problem);
    };

    QStringList texts;
    // Texts a person reads on hovering or through a screen reader (tooltips, painted cards' descriptions).
    QList<std::pair<QString, QString>> described;
    for (QWidget *widget : widgets) {
        // A page covered all over by its own parts (a scroll area) paints nothing itself, and shows all the same.
        if (widget->isVisible()) {
            const QString page = pageClassOf(widget, m_options.pageClasses);
            if (!page.isEmpty())
                m_reachedPages.insert(page);
        }
        if (!widget->isVisible() || widget->visibleRegion().isEmpty())
            continue;
        const QString tip = widget->toolTip();
        if (!tip.isEmpty() && Qt::mightBeRichText(tip) && holdsTagged(tip))
            markupFault(widget, QStringLiteral("the tooltip"), tip);
        if (!tip.isEmpty())
            described.append({ QStringLiteral("a tooltip"), plain(tip) });
        if (!widget->accessibleDescription().isEmpty())
            described.append({ QStringLiteral("an accessible description"), widget->accessibleDescription() });
        if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
            // Painted rows show their model's texts: those of the rows in view, their tooltips and descriptions.
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (!view->visualRect(index).intersects(view->viewport()->rect()))
                    continue;
                const QVariant display = model->data(index, Qt::DisplayRole);
                if (display.typeId() == QMetaType::QString)
                    texts << display.toString();
                for (const auto &[role, what] : { std::pair { int(Qt::ToolTipRole), QStringLiteral("a tooltip") },
                         std::pair { int(Qt::AccessibleTextRole), QStringLiteral("an accessible text") },
                         std::pair {
                             int(Qt::AccessibleDescriptionRole), QStringLiteral("an accessible description") } }) {
                    const QVariant value = model->data(index, role);
                    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
                        described.append({ what, plain(value.toString()) });
                }
            }
        }
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (!readsMarkup(label)) {
                const QString shown = label->buddy() ? withoutMnemonics(label->text()) : label->text();
                texts << shown;
                if (shown.contains(tag))
                    m_literalMarkup.insert(shown);
            } else if (holdsTagged(label->text())) {
                // Its rendered text is not what the backend sent: that fault is enough.
                markupFault(widget, QStringLiteral("a label"), label->text());
            } else {
                texts << plain(label->text());
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            texts << withoutMnemonics(button->text());
            if (const QString problem = lookProblem(button); !problem.isEmpty() && !m_reported.contains(problem)) {
                m_reported.insert(problem);
                m_faults << QStringLiteral("%1: %2").arg(pathText(path), problem);
            }
        }
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->placeholderText();
        else if (auto *box = qobject_cast<QGroupBox *>(widget))
            texts << withoutMnemonics(box->title());
        else if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << withoutMnemonics(tabs->tabText(i));
        } else if (auto *menu = qobject_cast<QMenu *>(widget)) {
            for (QAction *action : menu->actions())
                texts << withoutMnemonics(action->text());
        }
    }
    for (const QString &text : texts)
        checkText(path, QString(), text);
    for (const auto &[what, text] : described)
        checkText(path, what, text);
}

void UiWalker::checkRequests(const QStringList &path, int firstRefusal)
{
    for (qsizetype i = firstRefusal; i < m_recorder.refusals.size(); ++i) {
        const RequestRecorder::Refusal &r = m_recorder.refusals[i];
        if (m_options.expectedRefusal && m_options.expectedRefusal(r))
            continue;
        const QString fault
            = QStringLiteral("%1 %2 answered %3 (%4)").arg(r.method, r.path).arg(r.status).arg(r.body.simplified());
        if (m_reported.contains(fault))
            continue;
        m_reported.insert(fault);
        m_faults << QStringLiteral("%1: %2").arg(pathText(path), fault);
    }
}

bool UiWalker::replay(const QStringList &path)
{
    if (m_options.reset)
        m_options.reset();
    settle();
    // The first screen as the walk found it: scrolled to its start (a field that took the focus scrolls it), so that
    // the controls it listed in view are in view again.
    for (QAbstractScrollArea *area : m_navigator->host()->findChildren<QAbstractScrollArea *>()) {
        if (area->isVisible() && !qobject_cast<QAbstractItemView *>(area)) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
        }
    }
    for (const QString &key : path) {
        if (!press(key))
            return false;
        settle();
    }
    return true;
}

bool UiWalker::goBack(const Surface &from, const Surface &to)
{
    Q_UNUSED(from);
    if (to.kind == Surface::Menu || to.kind == Surface::Overlay) {
        // Dialogs, sheets and menus close with Esc, or with their own close button.
        QWidget *target = to.root;
        if (to.kind == Surface::Overlay && target->parentWidget())
            target = target->parentWidget();
        QTest::keyClick(QApplication::focusWidget() && target->isAncestorOf(QApplication::focusWidget())
                ? QApplication::focusWidget()
                : target,
            Qt::Key_Escape);
        settle();
        if (surface().signature != to.signature)
            return true;
        // The first-use coach marks end only through their last step: a person presses on to the end.
        if (QPointer<QuickStartGuide> guide = qobject_cast<QuickStartGuide *>(to.root->parentWidget())) {
            for (int step = 0; step <= QuickStartGuide::steps && guide && !guide->isClosed(); ++step) {
                if (QPushButton *next = guide->nextButton(); next->isEnabled())
                    next->click();
                settle();
            }
            return true;
        }
    }
    // The screen's own back control.
    QList<QWidget *> widgets { to.root };
    widgets += to.root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (shownOnScreen(widget) && (qobject_cast<QAbstractButton *>(widget) || clickable(widget))
            && isBackControl(widget)) {
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                button->click();
            else
                QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
            settle();
            return true;
        }
    }
    return false;
}

QStringList UiWalker::walk()
{
    m_backLabels = { quorvane::tr("Atrás"), quorvane::tr("Cerrar"), quorvane::tr("Volver"), quorvane::tr("Cancelar") };
    QtMessageWatch messages;
    m_messages = &messages;
    settle();
    m_seen.insert(signature());
    checkScreen({});
    checkMessages({});
    // Every control found on a screen the walk expands, by the class of its screen and its key, with the path that
    // found it; the ones pressed.
    QHash<QString, QString> found;
    QSet<QString> pressed;
    saveShot({});
    // A path as pressed (control keys) and as reported (their labels).
    struct Step
    {
        QStringList keys;
        QStringList labels;
        QString signature; // the screen it reaches
        QStringList trail; // the screens on the way, one for each key (the last one is `signature`)
        QString from; // the class of the screen its last key was pressed on
        // A screen seen before by another path (another place of a list opens the same page): expanded only if it
        // shows controls its class has not shown yet.
        bool again = false;
    };
    QQueue<Step> queue;
    queue.enqueue({ {}, {}, signature(), {}, {} });
    // Other paths to a screen to expand, for when its first one no longer leads there (a press on the way changed
    // the data: a trip accepted, a trailer moved).
    QHash<QString, QList<Step>> alternatives;
    QSet<QString> expandedClasses { surfaceClass() };
    QSet<QString> seenClasses = expandedClasses;
    bool atStart = true;
    while (!queue.isEmpty() && m_presses < m_options.pressBudget) {
        Step step = queue.dequeue();
        // Reaches the screen being expanded again, by its path or by another one that led to a screen on the way.
        const auto reach = [&]() {
            if (replay(step.keys))
                return true;
            for (qsizetype at = step.trail.size(); at-- > 0;) {
                for (const Step &other : alternatives.value(step.trail.at(at))) {
                    if (other.keys == step.keys.mid(0, at + 1))
                        continue;
                    const QStringList keys = other.keys + step.keys.mid(at + 1);
                    if (replay(keys) && surface().signature == step.signature) {
                        step = { keys, other.labels + step.labels.mid(at + 1), step.signature,
                            other.trail + step.trail.mid(at + 1), step.from, step.again };
                        return true;
                    }
                }
            }
            return false;
        };
        if (!atStart && !reach()) {
            // A screen seen before that no longer shows has nothing new to press.
            if (step.again)
                continue;
            // Listed by the control that led there, on the screen it was pressed on.
            if (!allowedUnpressed(step.from, step.keys.last()))
                fault(step.labels,
                    QStringLiteral("a screen reached once is not reached again to press its controls (%1 %2)")
                        .arg(step.from, step.keys.last()));
            continue;
        }
        atStart = false;
        const Surface here = surface();
        const QString where = surfaceClass();
        const QList<Control> list = controls();
        // A control is known by its screen's class and its key without its place among its like ("#2"): one of
        // the cards of a list pressed is the card pressed.
        static const QRegularExpression place(QStringLiteral("#\\d+$"));
        const auto identity = [&where](const Control &control) {
            return where + QLatin1Char('\t') + QString(control.key).remove(place);
        };
        const auto pressable = [this](const Control &control) {
            return !m_options.endingLabels.contains(control.label) && !skipped(control.label);
        };
        if (step.again && std::none_of(list.begin(), list.end(), [&](const Control &control) {
                return pressable(control) && !found.contains(identity(control));
            }))
            continue;
        for (const Control &control : list) {
            if (pressable(control) && !found.contains(identity(control)))
                found.insert(identity(control),
                    pathText(step.labels + QStringList { control.label.isEmpty() ? control.key : control.label }));
        }
        for (const Control &control : list) {
            if (m_presses >= m_options.pressBudget)
                break;
            Step next { step.keys + QStringList { control.key },
                step.labels + QStringList { control.label.isEmpty() ? control.key : control.label }, QString(),
                step.trail, where };
            if (m_options.endingLabels.contains(control.label)) {
                m_endingPaths << next.keys;
                continue;
            }
            if (skipped(control.label))
                continue;
            if (surface().signature != here.signature && !reach()) {
                qInfo().noquote() << "walk: path no longer reachable:" << pathText(step.labels);
                break;
            }
            qInfo().noquote() << "walk:" << pathText(next.labels);
            const int refusals = int(m_recorder.refusals.size());
            if (!press(control.key)) {
                // A press before may have changed the screen in place (a card opened, a row chosen): the screen is
                // reached afresh once.
                if (!reach() || !press(control.key)) {
                    qInfo().noquote() << "walk: control gone:" << pathText(next.labels);
                    continue;
                }
            }
            pressed.insert(identity(control));
            settle();
            checkMessages(next.labels);
            if (m_options.stillWalking && !m_options.stillWalking()) {
                m_faults << QStringLiteral("%1: the walk left the signed-in screens").arg(pathText(next.labels));
                m_messages = nullptr;
                return m_faults;
            }
            checkRequests(next.labels, refusals);
            // Also what a press shows on the same screen: a message, a changed line.
            checkScreen(next.labels);
            const Surface reached = surface();
            if (reached.signature == here.signature)
                continue;
            const bool fresh = !m_seen.contains(reached.signature);
            m_seen.insert(reached.signature);
            next.signature = reached.signature;
            next.trail << reached.signature;
            if (fresh)
                saveShot(next.labels);
            // Screens are expanded up to the depth, and deeper those of a class no screen expanded so far showed
            // (a control is known by its screen's class and its key: the same class elsewhere has the same ones).
            // Deepest of all, only where a class shows for the first time.
            const QString reachedClass = surfaceClass();
            const bool firstShown = !seenClasses.contains(reachedClass);
            seenClasses.insert(reachedClass);
            const bool expands = next.keys.size() < m_options.depth
                || (!expandedClasses.contains(reachedClass) && next.keys.size() < m_options.classDepth - 1)
                || (firstShown && next.keys.size() < m_options.classDepth);
            if (fresh && expands) {
                queue.enqueue(next);
                expandedClasses.insert(reachedClass);
            } else if (!fresh && next.keys.size() < m_options.depth
                && m_options.revisitedPages.contains(reachedClass)) {
                // The same page for another item of a list (another place's trailers) may show controls the first
                // one did not (a step only that item is at): it is looked at again once the screens before it are
                // expanded, and expanded if it has any.
                Step again = next;
                again.again = true;
                queue.enqueue(again);
            }
            if (!fresh && next.keys.size() < std::max(m_options.depth, m_options.classDepth)
                && alternatives.value(reached.signature).size() < 3) {
                alternatives[reached.signature].append(next);
            }
            // A menu or a sheet closes when one of its entries is chosen: coming back below it is coming back.
            const auto returned = [&]() {
                const QString now = surface().signature;
                return now == here.signature || (here.kind != Surface::Page && now == here.below);
            };
            // A press may open two pages at once (a profile opened at its extras): each has its way back. And a
            // page may lead back past the screen it came from (a dialog whose cancel reloads the list below the
            // picker that opened it): a back control that ends on a screen seen before is a way back too.
            bool backed = goBack(here, reached);
            Surface now = surface();
            for (int more = 0; backed && !returned() && more < 3 && !m_seen.contains(now.signature); ++more) {
                backed = goBack(here, now);
                now = surface();
            }
            const bool ledBack = backed && now.signature != reached.signature && m_seen.contains(now.signature);
            if (!returned() && ledBack) {
                if (!reach()) {
                    qInfo().noquote() << "walk: path no longer reachable:" << pathText(step.labels);
                    break;
                }
                continue;
            }
            if (!backed || !returned()) {
                // A screen reached for the first time must lead back where it came from.
                if (fresh)
                    m_faults
                        << QStringLiteral("%1: no way back (reached %2)").arg(pathText(next.labels), reached.signature);
                if (!reach()) {
                    qInfo().noquote() << "walk: path no longer reachable:" << pathText(step.labels);
                    break;
                }
            }
        }
    }
    if (!queue.isEmpty())
        fault({},
            QStringLiteral("the walk spent its %1 presses with %2 screens left to expand")
                .arg(m_options.pressBudget)
                .arg(queue.size()));
    QStringList unpressed;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const QString where = it.key().section(QLatin1Char('\t'), 0, 0);
        const QString key = it.key().section(QLatin1Char('\t'), 1);
        if (!pressed.contains(it.key()) && !allowedUnpressed(where, key))
            unpressed << QStringLiteral("%1: a control found and never pressed (%2 %3)").arg(it.value(), where, key);
    }
    unpressed.sort();
    m_faults += unpressed;
    for (const QString &page : m_options.expectedPages) {
        if (!m_reachedPages.contains(page))
            m_faults << QStringLiteral("%1: the page class %2 was never reached").arg(m_options.name, page);
    }
    checkMessages({});
    m_messages = nullptr;
    return m_faults;
}

void prepareWalkedApplication(OutsideLinks *links)
{
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    setPlatformTranslator([](const QString &text) { return quorvane::tr(text); });
    for (const char *scheme : { "tel", "mailto", "http", "https" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), links, "open");
    FileDialogs::setTestAnswers(
        { [](const QStringList &, bool) { return QStringList(); }, [](const QString &) { return QString(); } });
}

void releaseWalkedApplication()
{
    FileDialogs::clearTestAnswers();
    for (const char *scheme : { "tel", "mailto", "http", "https" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
}

void closeAll(Navigator *navigator)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu *>(top) && top->isVisible())
            top->hide();
    }
    for (Overlay *overlay : navigator->host()->findChildren<Overlay *>())
        overlay->finish(QVariant());
    navigator->popUntilFirst();
}

QStringList walkAndLog(UiWalker &walker)
{
    const QStringList faults = walker.walk();
    qInfo().noquote() << QStringLiteral("walk: %1 screens, %2 presses").arg(walker.screens()).arg(walker.presses());
    QStringList reached(walker.reachedPages().cbegin(), walker.reachedPages().cend());
    reached.sort();
    qInfo().noquote() << "walk: page classes reached:" << reached.join(QLatin1Char(' '));
    for (const QString &fault : faults)
        qWarning().noquote() << "walk fault:" << fault;
    return faults;
}

} // namespace quorvane::test
