#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QTabBar;
class QStackedWidget;
class QLabel;
class QPushButton;

namespace quorvane {

// The legal documents of one bundle (terms, privacy information, data processing agreement) read-only, one tab per
// document, with the provider's facts. The bundle is fetched by the opener.
class LegalDocumentsPage : public QWidget
{
    Q_OBJECT
public:
    LegalDocumentsPage(QJsonObject record, QString tab, std::function<void()> openGuide, QWidget *parent = nullptr);

    static const QStringList &documentKeys(); // "terms", "privacy", "dpa"
    QTabBar *tabBar() const { return m_tabs; }
    QString currentDocument() const;
    // The texts shown on one tab, top to bottom (for reading the page without a window).
    QStringList documentTexts(const QString &document) const;

private:
    void rebuild();
    QWidget *buildDocument(const QString &document);

    QJsonObject m_record;
    std::function<void()> m_openGuide;
    QLabel *m_title = nullptr;
    QPushButton *m_back = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_guide = nullptr;
};

// The label of a provider fact in the set of the record's language ("en": English, any other: Spanish), translated.
QString providerFactLabel(const QString &key, bool english);
// The fifteen provider fact keys in display order.
const QStringList &providerFactKeys();
// A provider value as shown: its text, or "No indicado" when absent or empty.
QString providerFactValue(const QJsonValue &value);

} // namespace quorvane
