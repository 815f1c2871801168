/*
 * Passes the parent to QObject, which deletes this object along with it.
 */
#include "app/SceneDelegate.h"

SceneDelegate::SceneDelegate(QObject *parent)
    : QObject(parent)
{
}
