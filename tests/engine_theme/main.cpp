/*
 * Runs four test objects one after another with the same arguments, each destroyed before the next
 * is built, and adds up their failures.
 */
#include "test_feature_states.h"
#include "test_label_language.h"
#include "test_theme_model.h"
#include "test_theme_reader.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    {
        TestThemeReader test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestThemeModel test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestFeatureStates test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestLabelLanguage test;
        failures += QTest::qExec(&test, argc, argv);
    }
    // Many systems keep only the low byte of an exit status, so 256 failures could read as
    // success.
    return failures == 0 ? 0 : 1;
}
