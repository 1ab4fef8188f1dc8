/*
 * Registers this object as the app's URL receiver once QML has completed it, and withdraws it on
 * destruction.
 */
#include "IncomingURLs.h"

#include "BrivelMobileApp.h"

namespace brivel {

IncomingURLs::IncomingURLs(QObject *parent) : QObject(parent) {}

IncomingURLs::~IncomingURLs()
{
    if (BrivelMobileApp *app = BrivelMobileApp::instance())
        app->clearURLReceiver(this);
}

void IncomingURLs::componentComplete()
{
    if (BrivelMobileApp *app = BrivelMobileApp::instance())
        app->setURLReceiver(this);
}

} // namespace brivel
