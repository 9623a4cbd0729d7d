/*
 * Declares the factories that hand out label tests as plain QObjects.
 */
#pragma once

class QObject;

QObject *createCollisionRulesTest();
QObject *createLayoutIdentityTest();
QObject *createLabelFrameTest();
QObject *createLabelWorkerTest();
