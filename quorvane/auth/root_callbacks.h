#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

// The root's callbacks as the first screens receive them.
using LoginCallback = std::function<void(const QJsonObject &session)>;
using LogoutCallback = std::function<void()>;
using LanguageCallback = std::function<void(const QString &code)>;
using AsyncAction = std::function<QCoro::Task<>()>;

// Pages of other features that the start-up screens open; the start-up folder makes them (app/root_screens.cpp), so
// that the sign-in, shell and profile screens open them without including the features above them.
QWidget *createLocalLibraryPage(QuorvaneApi *api);
QWidget *createUserGuidePage(QuorvaneApi *api, const QString &roleFilter, bool signedIn);

} // namespace quorvane
