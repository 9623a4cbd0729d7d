/*
 * Declares the theme model tests; the last slot and the adopt test run without data rows.
 */
#pragma once

#include <QObject>

class TestThemeModel : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void globalStatesKey_data();
    void globalStatesKey();
    void adoptReplacesTheEntryOfTheDefaults();
    void backgroundColor_data();
    void backgroundColor();
    void serialsAreNeverReused();
};
