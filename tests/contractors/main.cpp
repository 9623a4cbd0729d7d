/*
 * Runs every registered test class in turn under a single QApplication, with the interface
 * language set to Spanish, and turns the sum of their failures into the exit code.
 */
#include "contractor_tests.h"

#include "platform/file_dialogs.h"
#include "quorvane/i18n/ui_strings.h"

#include <QApplication>
#include <QList>
#include <QTest>

namespace {
QList<ContractorTestFactory> &factories()
{
    // Function-local, so it is built on first use, even when another file's static initialiser
    // registers a class first.
    static QList<ContractorTestFactory> list;
    return list;
}
} // namespace

int registerContractorTest(ContractorTestFactory factory)
{
    factories().append(std::move(factory));
    return int(factories().size());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    quorvane::UiStrings::setCurrentLanguage(QStringLiteral("es"));
    int failures = 0;
    for (const ContractorTestFactory &factory : factories()) {
        const std::unique_ptr<QObject> test = factory();
        failures += QTest::qExec(test.get(), argc, argv);
        quorvane::FileDialogs::clearTestAnswers();
    }
    return failures == 0 ? 0 : 1;
}
