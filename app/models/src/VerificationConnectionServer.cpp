/*
 * Holds a shared offline flag and emits changedOffLine when it is set: setIsOffLine emits only on
 * a real change, while setOffLine emits on every call.
 */
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app {

VerificationConnectionServer::VerificationConnectionServer(QObject* parent) : QObject(parent) {}

void VerificationConnectionServer::setIsOffLine(bool value) {
    if (isOffLine_ == value) return;
    isOffLine_ = value;
    emit changedOffLine();
}

void VerificationConnectionServer::setOffLine(bool value) {
    isOffLine_ = value;
    emit changedOffLine();
}

}  // namespace zentrak::app
