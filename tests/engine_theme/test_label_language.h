/*
 * Declares two data-driven tests, each with its row supplier.
 */
#pragma once

#include <QObject>

class TestLabelLanguage : public QObject
{
    Q_OBJECT

private slots:
    void textField_data();
    void textField();
    void styleRewrite_data();
    void styleRewrite();
};
