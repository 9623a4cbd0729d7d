// Run offscreen: QT_QPA_PLATFORM=offscreen ./office_bench. Prints each figure, its baseline and their ratio.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/daily_billing_page.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/office/traffic_archive_page.h"
#include "quorvane/ui/lazy_section_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvane;

namespace {

QCoro::Task<> none(QJsonObject)
{
    co_return;
}

QJsonObject boardAnswer(int round)
{
    QJsonArray drivers;
    for (int m = 0; m < 400; ++m) {
        QJsonArray trips;
        for (int t = 0; t < 6; ++t)
            trips.append(QJsonObject { { "id", m * 10 + t }, { "status", t == 0 ? "in_progress" : "scheduled" },
                { "origin", "Zaragoza" }, { "destination", "Huesca" } });
        // Each poll changes the counts of a tenth of the members.
        const int completed = (m % 4) + (m % 10 == round % 10 ? 1 : 0);
        drivers.append(QJsonObject { { "id", m }, { "full_name", QStringLiteral("Conductor %1").arg(m, 3, 10, QLatin1Char('0')) },
            { "role", "driver" }, { "completed", completed }, { "in_progress", 1 }, { "pending", 4 }, { "trips", trips } });
    }
    return QJsonObject { { "drivers", drivers } };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char *what, double figure, double baseline, double goalMs)
{
    std::printf("%-44s %8.2f ms   bare labels %8.2f ms   ratio %5.2f   ", what, figure, baseline,
        baseline > 0 ? figure / baseline : 0.0);
    if (goalMs > 0)
        std::printf("(goal %.0f ms, ratio <= 2)\n", goalMs);
    else
        std::printf("(ratio <= 2)\n");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // A part's name ("board", "archive") runs that part alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    // ---- Board: a poll answer applied in place ----
    // The page and the bare labels take turns, round by round, so that both see the machine as loaded as the other.
    if (only.isEmpty() || only == QLatin1String("board")) {
        DailyBillingPage page(nullptr, none);
        page.resize(1200, 900);
        page.show();
        page.applyAnswer(boardAnswer(0));
        // The same rows as bare labels: read the same answer and set one label per member.
        QWidget bare;
        auto *column = new QVBoxLayout(&bare);
        std::vector<QLabel *> labels;
        for (int m = 0; m < 400; ++m) {
            labels.push_back(new QLabel);
            column->addWidget(labels.back());
        }
        bare.show();
        QApplication::processEvents();
        std::vector<double> applied;
        std::vector<double> baseline;
        // The labels keep the answer they show, as the page does: each round drops the previous one, on both sides.
        OfficeRules::BoardData data;
        // Each side is timed applying the answer, and again until its widgets have been laid out at the next turn
        // of the event loop; the sides take turns at going first.
        std::vector<double> appliedAndLaidOut;
        std::vector<double> baselineAndLaidOut;
        const auto applyPage = [&page](const QJsonObject &answer) { page.applyAnswer(answer); };
        const auto applyBare = [&data, &labels](const QJsonObject &answer) {
            data = OfficeRules::readBoard(answer);
            for (int i = 0; i < int(data.drivers.size()); ++i)
                labels[size_t(i)]->setText(data.drivers[i].value("full_name").toString() + QStringLiteral(" · ")
                    + QString::number(OfficeRules::boardCount(data.drivers[i].value("completed"))));
        };
        for (int round = 1; round <= 16; ++round) {
            const QJsonObject answer = boardAnswer(round);
            for (int side = 0; side < 2; ++side) {
                const bool pageSide = (side == 0) == (round % 2 == 0);
                QElapsedTimer timer;
                timer.start();
                if (pageSide)
                    applyPage(answer);
                else
                    applyBare(answer);
                (pageSide ? applied : baseline).push_back(timer.nsecsElapsed() / 1e6);
                QApplication::processEvents();
                (pageSide ? appliedAndLaidOut : baselineAndLaidOut).push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        report("board poll applied (400 members, 2,400 trips)", median(applied), median(baseline), 10);
        report("  and laid out", median(appliedAndLaidOut), median(baselineAndLaidOut), 0);
    }

    // ---- Archive: filter, sort and the first screen ----
    if (only.isEmpty() || only == QLatin1String("archive")) {
        QList<QJsonObject> items;
        for (int i = 0; i < 5000; ++i)
            items << QJsonObject { { "id", QString::number(i) }, { "status", i % 3 ? "closed" : "scheduled" },
                { "assigned_member_id", QString::number(i % 40) },
                { "scheduled_at",
                    QDateTime(QDate(2025, 1, 1).addDays(i % 400), QTime(i % 24, (i * 7) % 60), Qt::UTC)
                        .toString(Qt::ISODateWithMs) },
                { "origin", "Zaragoza" }, { "destination", "Huesca" } };
        QList<QJsonObject> members;
        for (int m = 0; m < 40; ++m)
            members << QJsonObject { { "id", QString::number(m) }, { "full_name", QStringLiteral("Conductor %1").arg(m) } };

        std::vector<double> built;
        std::vector<double> baseline;
        int builtCards = 0;
        // The page and the bare labels take turns, as on the board.
        for (int round = 0; round < 7; ++round) {
            TrafficArchivePage page(nullptr, QStringLiteral("2"), none, none);
            page.resize(800, 900);
            page.show();
            QApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            page.apply(items, members);
            QApplication::processEvents();
            built.push_back(timer.nsecsElapsed() / 1e6);
            builtCards = page.list()->builtItemCount();
            page.hide();

            QWidget bare;
            auto *column = new QVBoxLayout(&bare);
            bare.resize(800, 900);
            bare.show();
            QApplication::processEvents();
            timer.start();
            const QList<QJsonObject> shown = OfficeRules::archiveList(items, std::nullopt);
            for (int i = 0; i < builtCards && i < int(shown.size()); ++i)
                for (const char *key : { "id", "status", "assigned_member_id", "scheduled_at", "origin", "destination" })
                    column->addWidget(new QLabel(shown[i].value(QLatin1String(key)).toString()));
            QApplication::processEvents();
            baseline.push_back(timer.nsecsElapsed() / 1e6);
        }
        report("archive first screen (5,000 trips)", median(built), median(baseline), 30);
        std::printf("%-44s %d of 5000 (only these ask for stops and traces)\n", "archive cards built", builtCards);
    }
    return 0;
}
