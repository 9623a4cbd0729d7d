#pragma once

// A walk through the application's screens as a person would do it: from a start screen, press every enabled and
// visible button, menu entry and tab, breadth first up to a depth, and come back from each new screen by its own
// back control (or Esc for dialogs, sheets and menus). Each step checks the screen it reached: the texts shown are
// translations of the interface language or data the backend sent (never identifiers or untranslated texts), no
// request was refused with a 4xx status, Qt logged no warning, and the application did not leave the screen it walks.
// At the end, every control found was pressed (or is listed as left on purpose) and every expected page class showed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;
class QJsonValue;

namespace quorvane {
class MapView;
class MarkerLayer;
class Navigator;
}

namespace quorvane::test {

// Outside pages, phone calls and mails are only noted: the walk never leaves the application.
class OutsideLinks : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// What the application sets up at start-up, for a walked one: the lifecycle resumed, the platform's texts (pickers,
// dialogs) in the interface language, outside links noted by `links`, and file dialogs answered with nothing.
void prepareWalkedApplication(OutsideLinks *links);
// Undoes prepareWalkedApplication once the walks are over.
void releaseWalkedApplication();
// Closes menus and overlays and returns the navigator to the root's screen.
void closeAll(Navigator *navigator);

// The requests of one client as they end: the refused ones and every text the backend sent.
class RequestRecorder
{
public:
    void attach(QNetworkAccessManager *network);
    int inFlight() const;

    struct Refusal
    {
        QString method;
        QString path;
        int status = 0;
        QString body;
    };
    QList<Refusal> refusals; // 4xx answers, in order
    QSet<QString> dataTexts; // every text and number of every JSON answer

private:
    void finished(QNetworkReply *reply);
    void collect(const QJsonValue &value);
    QPointer<QNetworkAccessManager> m_network;
};

// What a text on screen is, for the interface language in force.
class ScreenTexts
{
public:
    explicit ScreenTexts(const RequestRecorder &recorder);
    // Empty when the text may be shown; otherwise why not.
    QString problem(const QString &text);
    // Texts of the application that are neither interface texts nor backend data (the brand, language names).
    void allow(const QString &text) { m_extra.insert(text); }

private:
    void prepare();
    bool known(const QString &part);

    const RequestRecorder &m_recorder;
    QString m_language;
    QSet<QString> m_translations;
    QList<QRegularExpression> m_patterns;
    QSet<QString> m_spanishOnly; // keys whose translation differs in the current language
    QSet<QString> m_extra;
    QSet<QString> m_dates;
    QStringList m_datesByLength;
    QHash<QString, QString> m_checked;
};

// One control of a screen, found again by its key.
struct Control
{
    QString key;
    QString label;
};

// A control the walk finds and leaves unpressed on purpose: on the surface of a page class (or "*" for any), the
// control with that key ("name:<object name>", "text:<Spanish text key>", translated when matched, or a key prefix
// ending in "*"), and why it is not pressed.
struct UnpressedControl
{
    const char *page;
    const char *control;
    const char *reason;
};

// The Qt messages (warnings and worse) logged while it lives, apart from a reasoned list of harmless platform ones.
class QtMessageWatch
{
public:
    QtMessageWatch();
    ~QtMessageWatch();
    QtMessageWatch(const QtMessageWatch &) = delete;
    QtMessageWatch &operator=(const QtMessageWatch &) = delete;
    // The messages logged since the last call.
    QStringList take();
    static bool harmless(const QString &message);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

// Whether a form's error shows where the eye is: empty when the widget is visible and inside the viewport of the
// scroll area around it (if any); otherwise why not.
QString errorOutOfSight(QWidget *error);

// The page classes a role's walk reaches and which of them lists which roles: page_classes.txt beside the test.
struct PageClassList
{
    QHash<QString, QStringList> roles; // class -> roles that reach it (empty: none, see reasons)
    QHash<QString, QString> reasons; // class -> why no role's walk reaches it
    QStringList problems; // lines that could not be read
    static PageClassList read(const QString &fileName);
};
// The page classes declared in the sources under `folder` (classes named ...Page, ...Dialog, ...Sheet).
QStringList declaredPageClasses(const QString &folder);

class UiWalker
{
public:
    struct Options
    {
        QString name; // the walk's name at the start of every path ("owner")
        int depth = 3; // screens reached in fewer presses are expanded
        // And, in fewer than these minus one, screens of a class no expanded screen had; in fewer than these,
        // screens of a class never shown before.
        int classDepth = 0;
        int pressBudget = 600; // presses at most, replays included
        // Texts of controls that end the walk (sign-out, account deletion): never pressed during the walk.
        QStringList endingLabels;
        // Texts of controls that are pressed only at the end (or skipped): e.g. interface languages.
        QStringList skippedLabels;
        // A 4xx answer the screen causes on purpose (method, path) is not a fault.
        std::function<bool(const RequestRecorder::Refusal &)> expectedRefusal;
        // The signature of the application's own state beyond the navigator (the shell's section), or empty.
        std::function<QString()> stateSignature;
        // Returns the application to the start screen (the first page, the start section).
        std::function<void()> reset;
        // False once the application left the screens the walk belongs to (signed out).
        std::function<bool()> stillWalking;
        // Controls found and not pressed on purpose; every other control found must be pressed.
        QList<UnpressedControl> unpressed;
        // The page classes the walk notes when they show; those of `expectedPages` must show at least once.
        QSet<QString> pageClasses;
        QStringList expectedPages;
        // Page classes shown for many items of a list whose items offer different controls (a place's trailers): a
        // screen of such a class seen before by another path, in fewer presses than `depth`, is looked at again and
        // expanded where it shows controls its class has not shown yet.
        QSet<QString> revisitedPages;
        // Controls (by object name) pressed also where they lie scrolled out of view, as a person scrolls to them:
        // the last actions at the end of a long list or form.
        QSet<QString> revealedControls;
        // Map marker layers (by object name) whose painted markers are pressed like buttons, each through its layer
        // at the point where it is drawn (a truck drawn over a place does not take the press): "marker:<layer>:<key>".
        QSet<QString> markerLayers;
        // Work a screen does without a request in flight (a map drawn and captured into a picture, whose button
        // shows only then): while it returns true for the application's window, the screen has not settled.
        std::function<bool(QWidget *)> busy;
    };

    UiWalker(Navigator *navigator, RequestRecorder &recorder, Options options);

    // Walks from the current screen; returns the faults found, each with its path.
    QStringList walk();
    // The paths of controls that end the walk, as found.
    QList<QStringList> endingPaths() const { return m_endingPaths; }
    // Waits until no request is in flight, the screen is not busy and the event queue is empty (or the time is up).
    bool settle(int timeoutMs = 20000);
    // Presses the control of the current screen with that key; false when there is none.
    bool press(const QString &key);
    QString signature();
    QList<Control> controls();
    int presses() const { return m_presses; }
    int screens() const { return int(m_seen.size()); }
    // The texts with a tag that screens showed as written (never read as markup).
    QSet<QString> literalMarkup() const { return m_literalMarkup; }
    // The page classes that showed during the walk.
    QSet<QString> reachedPages() const { return m_reachedPages; }
    // The class a surface is named by in the allow-list: its page, its dialog's or sheet's page class, or a menu's.
    QString surfaceClass();

private:
    struct Surface
    {
        QWidget *root = nullptr;
        QString signature;
        enum Kind { Page, Overlay, Menu } kind = Page;
        QString below; // the signature of the screen under a menu or an overlay
    };
    Surface surface();
    QWidget *widgetFor(const QString &key);
    // The painted markers of the surface that are pressed, by key, with the map and the point to click.
    struct Marker
    {
        QString key;
        QString label;
        QPointer<MarkerLayer> layer;
        QPointer<MapView> view;
        QPoint at;
    };
    QList<Marker> markers(QWidget *root);
    bool listed(QWidget *widget) const;
    QString pathText(const QStringList &path) const;
    bool replay(const QStringList &path);
    bool goBack(const Surface &from, const Surface &to);
    void checkScreen(const QStringList &path);
    void saveShot(const QStringList &path);
    void checkRequests(const QStringList &path, int firstRefusal);
    bool isBackControl(QWidget *widget) const;
    bool skipped(const QString &label) const;
    bool allowedUnpressed(const QString &where, const QString &key) const;
    void checkMessages(const QStringList &path);
    void fault(const QStringList &path, const QString &problem);
    void checkText(const QStringList &path, const QString &what, const QString &text);

    Navigator *m_navigator;
    RequestRecorder &m_recorder;
    Options m_options;
    ScreenTexts m_texts;
    QSet<QString> m_seen;
    QStringList m_faults;
    QSet<QString> m_reported;
    QList<QStringList> m_endingPaths;
    QSet<QString> m_literalMarkup;
    QSet<QString> m_reachedPages;
    QtMessageWatch *m_messages = nullptr;
    QStringList m_backLabels;
    int m_presses = 0;
    int m_shots = 0;
};

// Walks and logs what the walk did: its screens and presses, the page classes it reached, and each fault on a line
// of its own with the path that led to it (a test's own message is cut short). Returns the faults.
QStringList walkAndLog(UiWalker &walker);

} // namespace quorvane::test
